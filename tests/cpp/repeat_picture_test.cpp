// RepeatPictures on OpenH264's own streams: repeats put between the
// encoder's pictures decode (libavcodec) to the picture before them, the
// encoder's pictures to what they decode to without repeats, and every
// picture carries an order count 2 past the one before (read back with the
// ffmpeg command line's trace_headers). Streams it cannot repeat say so, and
// broken input never breaks it.
#include "h264/repeat_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "h264/nal_units.h"
#include "openh264/COpenLoader.h"
#include "openh264/encoder.h"
#include "openh264/encoder_params.h"
#include "test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// A moving picture: a gradient sliding right and a square sliding down, so
// that no two pictures are alike.
Bytes MovingPicture(int w, int h, int t) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes p(static_cast<size_t>(w * h + 2 * cw * ch));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool square = x >= 40 && x < 72 && y >= (5 * t) % h && y < (5 * t) % h + 32;
      p[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>(square ? 235 : ((x * 2 + y + 7 * t) & 0xFF) / 2 + 40);
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      p[static_cast<size_t>(w * h + y * cw + x)] = static_cast<uint8_t>(128 + ((x + t) & 31));
      p[static_cast<size_t>(w * h + cw * ch + y * cw + x)] =
          static_cast<uint8_t>(128 - ((y + 2 * t) & 31));
    }
  }
  return p;
}

struct StreamCase {
  const char* name;
  int width, height;
  bool cabac;
  EProfileIdc profile;
  int deblocking;  // loopFilterDisableIdc: 0 on, 1 off
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// OpenH264's access units for the input pictures `encoded` (indices into
// the input), an IDR picture at each of `keys`.
std::vector<Bytes> EncodeWithOpenH264(const StreamCase& c, const std::vector<int>& encoded,
                                      const std::set<int>& keys) {
  std::vector<Bytes> units;
  OpenH264Loader().LoadQuietly();
  ISVCEncoder* encoder = rdd::openh264::CreateEncoder();
  EXPECT_NE(encoder, nullptr) << "OpenH264 did not load";
  if (encoder == nullptr) return units;
  SEncParamExt defaults{};
  encoder->GetDefaultParams(&defaults);
  rdd::openh264::EncoderSettings s;
  s.width = static_cast<uint32_t>(c.width);
  s.height = static_cast<uint32_t>(c.height);
  s.frameRate = 25;
  s.bitRate = 600000;
  s.entropyCoding = c.cabac ? 1 : 0;
  s.profileIdc = c.profile;
  s.loopFilterDisableIdc = c.deblocking;
  s.keyInterval = 1000;  // IDR pictures only where asked for
  s = rdd::openh264::CorrectSettings(s, defaults);
  const SEncParamExt params = rdd::openh264::BuildEncoderParams(s, defaults);
  EXPECT_EQ(encoder->InitializeExt(&params), 0);
  const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
  for (int i : encoded) {
    const Bytes picture = MovingPicture(c.width, c.height, i);
    const uint8_t* planes[3] = {picture.data(), picture.data() + c.width * c.height,
                                picture.data() + c.width * c.height + cw * ch};
    const int strides[3] = {c.width, cw, cw};
    if (keys.count(i) != 0 && i != encoded.front()) encoder->ForceIntraFrame(true);
    SFrameBSInfo info;
    int64_t size = 0;
    const auto outcome = rdd::openh264::EncodePicture(encoder, planes, strides, c.width, c.height,
                                                      i * 40, &info, &size);
    EXPECT_EQ(outcome, rdd::openh264::Outcome::kEncoded) << "picture " << i;
    if (outcome != rdd::openh264::Outcome::kEncoded) break;
    Bytes unit(static_cast<size_t>(size));
    rdd::openh264::CopyLayers(info, unit.data());
    units.push_back(std::move(unit));
  }
  rdd::openh264::DestroyEncoder(encoder);
  return units;
}

bool HasIdrSlice(const Bytes& unit) {
  for (const auto& nal : rdd::h264::NalUnits(unit.data(), unit.size()))
    if (nal.type() == rdd::h264::kIdrSlice) return true;
  return false;
}

// The planes of each picture libavcodec's H.264 decoder makes of `units`,
// in output order, each checked to come from the next unit (time stamps)
// and to be free of damage. Any error the decoder notices fails decoding.
std::vector<Bytes> Decode(const std::vector<Bytes>& units) {
  std::vector<Bytes> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->pts, static_cast<int64_t>(pictures.size())) << "picture out of order";
      EXPECT_EQ(frame->decode_error_flags, 0) << "picture " << pictures.size();
      EXPECT_EQ(frame->flags & AV_FRAME_FLAG_CORRUPT, 0) << "picture " << pictures.size();
      Bytes planes;
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? frame->width : (frame->width + 1) / 2;
        const int h = p == 0 ? frame->height : (frame->height + 1) / 2;
        for (int y = 0; y < h; ++y) {
          const uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
          planes.insert(planes.end(), row, row + w);
        }
      }
      pictures.push_back(std::move(planes));
      av_frame_unref(frame);
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes padded = units[i];
    padded.resize(units[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(units[i].size());
    packet->pts = static_cast<int64_t>(i);
    EXPECT_EQ(avcodec_send_packet(ctx, packet), 0) << "unit " << i;
    receive();
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return pictures;
}

// What the ffmpeg command line's trace_headers reads of a stream's slice
// headers, one record a slice.
struct TracedSlice {
  int refIdc = -1, type = -1, frameNum = -1, pocLsb = -1, idrPicId = -1, qpDelta = 0;
};
struct Trace {
  std::vector<TracedSlice> slices;
  int log2MaxFrameNum = 0, log2MaxPocLsb = 0, picInitQp = 26;
};

void WriteFile(const std::string& path, const std::vector<Bytes>& units) {
  std::ofstream file(path, std::ios::binary);
  for (const Bytes& u : units)
    file.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
}

Trace TraceHeaders(const std::vector<Bytes>& units) {
  static int files = 0;
  const std::string path = std::string(RDD_BINARY_DIR) + "/repeat_picture_test_" +
                           std::to_string(getpid()) + "_" + std::to_string(++files) + ".h264";
  WriteFile(path, units);
  const std::string command = "ffmpeg -hide_banner -nostdin -loglevel info -f h264 -i '" + path +
                              "' -c copy -bsf:v trace_headers -f null - 2>&1";
  Trace trace;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return trace;
  int refIdc = -1;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    const std::string text(line);
    const size_t eq = text.rfind("= ");
    if (eq == std::string::npos) continue;
    const int value = std::atoi(text.c_str() + eq + 2);
    auto is = [&](const char* field) {
      return text.find(std::string(" ") + field + " ") != std::string::npos;
    };
    if (is("nal_ref_idc")) refIdc = value;
    if (is("nal_unit_type") && (value == 1 || value == 5)) {
      trace.slices.emplace_back();
      trace.slices.back().refIdc = refIdc;
      trace.slices.back().type = value;
    }
    if (is("log2_max_frame_num_minus4")) trace.log2MaxFrameNum = value + 4;
    if (is("log2_max_pic_order_cnt_lsb_minus4")) trace.log2MaxPocLsb = value + 4;
    if (is("pic_init_qp_minus26")) trace.picInitQp = 26 + value;
    if (trace.slices.empty()) continue;
    if (is("frame_num")) trace.slices.back().frameNum = value;
    if (is("pic_order_cnt_lsb")) trace.slices.back().pocLsb = value;
    if (is("idr_pic_id")) trace.slices.back().idrPicId = value;
    if (is("slice_qp_delta")) trace.slices.back().qpDelta = value;
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::remove(path.c_str());
  return trace;
}

class RepeatOpenH264 : public testing::TestWithParam<StreamCase> {};

TEST_P(RepeatOpenH264, RepeatsDecodeToThePictureBeforeThemAndLeaveTheEncodersAlone) {
  const StreamCase& c = GetParam();
  // 16 input pictures, IDR pictures at 0 and 8; repeats right after each
  // IDR picture, four in a row up to the next IDR picture, two at the end.
  const int kPictures = 16;
  const std::set<int> keys = {0, 8};
  const std::set<int> repeats = {1, 4, 5, 6, 7, 9, 14, 15};
  std::vector<int> encoded;
  for (int i = 0; i < kPictures; ++i)
    if (repeats.count(i) == 0) encoded.push_back(i);

  const std::vector<Bytes> units = EncodeWithOpenH264(c, encoded, keys);
  ASSERT_EQ(units.size(), encoded.size());
  for (size_t k = 0; k < encoded.size(); ++k)
    EXPECT_EQ(HasIdrSlice(units[k]), keys.count(encoded[k]) != 0) << "picture " << encoded[k];
  const std::vector<Bytes> plain = Decode(units);
  ASSERT_EQ(plain.size(), units.size());

  rdd::h264::RepeatPictures repeater;
  EXPECT_FALSE(repeater.Available());
  std::vector<Bytes> stream;
  std::vector<int> qps;  // LastQp() after each of the encoder's pictures
  size_t next = 0;
  for (int i = 0; i < kPictures; ++i) {
    Bytes out;
    if (repeats.count(i) != 0) {
      ASSERT_TRUE(repeater.Available()) << "picture " << i;
      ASSERT_TRUE(repeater.MakeRepeat(&out));
      EXPECT_LE(out.size(), 16u) << "picture " << i;
    } else {
      ASSERT_TRUE(repeater.Follow(units[next].data(), units[next].size(), &out));
      qps.push_back(repeater.LastQp());
      ++next;
    }
    stream.push_back(std::move(out));
  }

  const std::vector<Bytes> decoded = Decode(stream);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kPictures));
  next = 0;
  for (int i = 0; i < kPictures; ++i) {
    if (repeats.count(i) != 0) {
      EXPECT_TRUE(decoded[i] == decoded[i - 1])
          << "repeat " << i << " differs from the picture before";
    } else {
      EXPECT_TRUE(decoded[i] == plain[next])
          << "picture " << i << " decodes otherwise with repeats";
      if (i > 0) {
        EXPECT_FALSE(decoded[i] == decoded[i - 1]) << "picture " << i << " does not move";
      }
      ++next;
    }
  }

  // Order counts rising by 2 from 0 at each IDR picture; a repeat takes
  // frame_num one past the last reference picture's, the encoder's pictures
  // keep theirs.
  const Trace trace = TraceHeaders(stream);
  const Trace plainTrace = TraceHeaders(units);
  ASSERT_EQ(trace.slices.size(), static_cast<size_t>(kPictures)) << "one slice a picture";
  ASSERT_EQ(plainTrace.slices.size(), units.size());
  ASSERT_GE(trace.log2MaxPocLsb, 4);
  ASSERT_GE(trace.log2MaxFrameNum, 4);
  int idr = 0, lastRefFrameNum = 0;
  next = 0;
  for (int i = 0; i < kPictures; ++i) {
    const TracedSlice& slice = trace.slices[static_cast<size_t>(i)];
    if (keys.count(i) != 0) idr = i;
    EXPECT_EQ(slice.pocLsb, (2 * (i - idr)) % (1 << trace.log2MaxPocLsb)) << "picture " << i;
    if (repeats.count(i) != 0) {
      EXPECT_EQ(slice.refIdc, 0) << "picture " << i;
      EXPECT_EQ(slice.frameNum, (lastRefFrameNum + 1) % (1 << trace.log2MaxFrameNum))
          << "picture " << i;
    } else {
      EXPECT_EQ(slice.frameNum, plainTrace.slices[next].frameNum) << "picture " << i;
      EXPECT_EQ(qps[next], trace.picInitQp + slice.qpDelta) << "picture " << i;
      if (slice.refIdc != 0) lastRefFrameNum = slice.frameNum;
      ++next;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RepeatOpenH264,
    testing::Values(StreamCase{"Cavlc176x144", 176, 144, false, PRO_BASELINE, 1},
                    StreamCase{"Cavlc200x120Deblocked", 200, 120, false, PRO_BASELINE, 0},
                    StreamCase{"CabacMain176x144Deblocked", 176, 144, true, PRO_MAIN, 0},
                    StreamCase{"CabacHigh200x120", 200, 120, true, PRO_HIGH, 1}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(NalEscaping, AddsAndTakesOutThreeBytes) {
  struct Case {
    Bytes rbsp, nal;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x01, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x04}, {0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
      {{0x65, 0x00, 0x00, 0x10, 0x00, 0x00}, {0x65, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03}},
      {{0x80, 0x00, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03}},
      {{0x00, 0x01, 0x00, 0x02}, {0x00, 0x01, 0x00, 0x02}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Bytes nal = {0xAA};
    rdd::h264::AppendEscaped(c.rbsp.data(), c.rbsp.size(), &nal);
    EXPECT_EQ(Bytes(nal.begin() + 1, nal.end()), c.nal);
    Bytes rbsp = {0x55};
    rdd::h264::Unescape(c.nal.data(), c.nal.size(), &rbsp);
    EXPECT_EQ(rbsp, c.rbsp);
  }
}

// Bits of a hand-made RBSP.
struct RbspWriter {
  Bytes bytes;
  int used = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
  void Ue(uint32_t v) {
    int length = 0;
    while (((uint64_t{v} + 1) >> length) > 1) ++length;
    Put(0, length);
    Put(v + 1, length + 1);
  }
  void Se(int v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  Bytes Nal(uint8_t header) {
    Put(1, 1);
    while (used != 0) Put(0, 1);
    Bytes nal = {0, 0, 0, 1, header};
    rdd::h264::AppendEscaped(bytes.data(), bytes.size(), &nal);
    return nal;
  }
};

// A hand-made stream of 16x16 pictures, each one I_PCM macroblock of
// shade `shade`: a High-profile SPS with scaling lists and frame_num 16
// bits wide, a PPS, IDR pictures (idr_pic_id 32767: 15 zeros, 1, 15 zeros)
// and P pictures (slice_qp_delta 16: 00000100000).
struct HandMadeStream {
  int log2MaxPocLsb = 16;

  Bytes Sps() const {
    RbspWriter w;
    w.Put(100, 8);  // profile_idc: High
    w.Put(0, 8);
    w.Put(30, 8);
    w.Ue(0);      // seq_parameter_set_id
    w.Ue(1);      // chroma_format_idc
    w.Ue(0);      // bit_depth_luma_minus8
    w.Ue(0);      // bit_depth_chroma_minus8
    w.Put(0, 1);  // qpprime_y_zero_transform_bypass_flag
    w.Put(1, 1);  // seq_scaling_matrix_present_flag
    for (int list = 0; list < 8; ++list) {
      w.Put(list == 0 || list == 6 ? 1 : 0, 1);
      if (list == 0)
        for (int j = 0; j < 16; ++j) w.Se(j % 2 ? -3 : 4);
      if (list == 6) w.Se(-8);  // the default list
    }
    w.Ue(12);  // log2_max_frame_num_minus4
    w.Ue(0);   // pic_order_cnt_type
    w.Ue(static_cast<uint32_t>(log2MaxPocLsb - 4));
    w.Ue(1);      // max_num_ref_frames
    w.Put(0, 1);  // gaps_in_frame_num_value_allowed_flag
    w.Ue(0);      // pic_width_in_mbs_minus1
    w.Ue(0);      // pic_height_in_map_units_minus1
    w.Put(1, 1);  // frame_mbs_only_flag
    w.Put(1, 1);  // direct_8x8_inference_flag
    w.Put(0, 2);  // frame_cropping_flag, vui_parameters_present_flag
    return w.Nal(0x67);
  }
  static Bytes Pps() {
    RbspWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Put(0, 2);  // CAVLC, bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);      // num_slice_groups_minus1
    w.Ue(0);
    w.Ue(0);
    w.Put(0, 3);  // weighted_pred_flag, weighted_bipred_idc
    w.Se(0);
    w.Se(0);
    w.Se(0);
    w.Put(4, 3);  // deblocking_filter_control_present_flag 1, constrained_intra_pred_flag,
                  // redundant_pic_cnt_present_flag
    return w.Nal(0x68);
  }
  Bytes Idr(uint32_t pocLsb, int shade) const {
    RbspWriter w;
    w.Ue(0);
    w.Ue(7);
    w.Ue(0);
    w.Put(0, 16);  // frame_num
    w.Ue(32767);   // idr_pic_id
    w.Put(pocLsb, log2MaxPocLsb);
    w.Put(0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    w.Se(0);
    w.Ue(1);
    w.Ue(25);  // mb_type I_PCM
    Pcm(&w, shade);
    return w.Nal(0x65);
  }
  Bytes P(uint32_t frameNum, uint32_t pocLsb, int shade) const {
    RbspWriter w;
    w.Ue(0);
    w.Ue(5);
    w.Ue(0);
    w.Put(frameNum, 16);
    w.Put(pocLsb, log2MaxPocLsb);
    w.Put(0, 3);  // num_ref_idx_active_override_flag, ref_pic_list_modification_flag_l0,
                  // adaptive_ref_pic_marking_mode_flag
    w.Se(16);
    w.Ue(1);
    w.Ue(0);   // mb_skip_run
    w.Ue(30);  // mb_type I_PCM
    Pcm(&w, shade);
    return w.Nal(0x41);
  }
  // The samples of a picture of `shade`: Y, then Cb and Cr, as Decode
  // gives them.
  static Bytes Samples(int shade) {
    Bytes samples;
    for (int i = 0; i < 256; ++i) samples.push_back(static_cast<uint8_t>(16 + 3 * shade + i % 16));
    for (int i = 0; i < 128; ++i) samples.push_back(static_cast<uint8_t>(100 + 5 * shade + i % 8));
    return samples;
  }
  static void Pcm(RbspWriter* w, int shade) {
    while (w->used != 0) w->Put(0, 1);  // pcm_alignment_zero_bit
    for (uint8_t sample : Samples(shade)) w->Put(sample, 8);
  }
};

// The new order counts need an 03 where there was none (the IDR
// picture's 0x0101 -> 0, the field byte-aligned after zeros) and none where
// there was one (the P picture's 0 -> 2): trace_headers reads the fields
// after them as they were, and the pictures decode as before.
TEST(RepeatPictures, RewritesOrderCountsAcrossThreeBytes) {
  const HandMadeStream hand;
  Bytes head = hand.Sps();
  const Bytes pps = hand.Pps();
  head.insert(head.end(), pps.begin(), pps.end());
  const Bytes idr = hand.Idr(0x0101, 1);
  head.insert(head.end(), idr.begin(), idr.end());
  const std::vector<Bytes> units = {head, hand.P(1, 0, 2)};

  rdd::h264::RepeatPictures repeater;
  EXPECT_FALSE(repeater.Available()) << "no picture yet";
  std::vector<Bytes> stream(3);
  ASSERT_TRUE(repeater.Follow(units[0].data(), units[0].size(), &stream[0]));
  EXPECT_EQ(stream[0].size(), units[0].size() + 1);
  ASSERT_TRUE(repeater.Follow(units[1].data(), units[1].size(), &stream[1]));
  EXPECT_EQ(stream[1].size(), units[1].size() - 1);
  ASSERT_NE(repeater.FindSps(0), nullptr);
  EXPECT_EQ(repeater.FindSps(0)->log2MaxPocLsb, 16);
  ASSERT_TRUE(repeater.Available());
  ASSERT_TRUE(repeater.MakeRepeat(&stream[2]));

  const Trace trace = TraceHeaders(stream);
  ASSERT_EQ(trace.slices.size(), 3u);
  EXPECT_EQ(trace.log2MaxPocLsb, 16);
  EXPECT_EQ(trace.slices[0].idrPicId, 32767);
  EXPECT_EQ(trace.slices[0].pocLsb, 0);
  EXPECT_EQ(trace.slices[0].qpDelta, 0);
  EXPECT_EQ(trace.slices[1].frameNum, 1);
  EXPECT_EQ(trace.slices[1].pocLsb, 2);
  EXPECT_EQ(trace.slices[1].qpDelta, 16);
  EXPECT_EQ(trace.slices[2].refIdc, 0);
  EXPECT_EQ(trace.slices[2].frameNum, 2);
  EXPECT_EQ(trace.slices[2].pocLsb, 4);

  const std::vector<Bytes> decoded = Decode(stream);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_TRUE(decoded[0] == HandMadeStream::Samples(1));
  EXPECT_TRUE(decoded[1] == HandMadeStream::Samples(2));
  EXPECT_TRUE(decoded[2] == HandMadeStream::Samples(2));
}

// With a 4-bit order count (16 values) the decoder reads each count within
// 8 of the last reference picture's: three repeats in a row, then none
// until the encoder's next picture. The counts wrap and still decode in
// order.
TEST(RepeatPictures, RepeatsInARowStayWithinHalfTheOrderCountRange) {
  HandMadeStream hand;
  hand.log2MaxPocLsb = 4;
  std::vector<Bytes> units = {hand.Sps(), HandMadeStream::Pps(), hand.Idr(0, 0)};
  for (size_t i = 1; i < units.size(); ++i)
    units[0].insert(units[0].end(), units[i].begin(), units[i].end());
  units.resize(1);
  for (int k = 1; k <= 3; ++k)
    units.push_back(hand.P(static_cast<uint32_t>(k), static_cast<uint32_t>(2 * k) & 15, k));

  rdd::h264::RepeatPictures repeater;
  std::vector<Bytes> stream;
  std::vector<bool> repeat;
  for (const Bytes& unit : units) {
    stream.emplace_back();
    ASSERT_TRUE(repeater.Follow(unit.data(), unit.size(), &stream.back()));
    repeat.push_back(false);
    int inARow = 0;
    while (repeater.Available() && inARow < 10) {
      stream.emplace_back();
      ASSERT_TRUE(repeater.MakeRepeat(&stream.back()));
      repeat.push_back(true);
      ++inARow;
    }
    EXPECT_EQ(inARow, 3);
  }

  const Trace trace = TraceHeaders(stream);
  ASSERT_EQ(trace.slices.size(), stream.size());
  for (size_t i = 0; i < stream.size(); ++i)
    EXPECT_EQ(trace.slices[i].pocLsb, static_cast<int>(2 * i) % 16) << i;
  const std::vector<Bytes> decoded = Decode(stream);
  ASSERT_EQ(decoded.size(), stream.size());
  int shade = -1;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (!repeat[i]) ++shade;
    EXPECT_TRUE(decoded[i] == HandMadeStream::Samples(shade)) << i;
  }
}

// slice_type of a slice header's first bytes (no 03 among them), -1 when
// they end first.
int SliceType(const uint8_t* header, size_t size) {
  size_t bit = 0;
  auto ue = [&]() -> int {
    int zeros = 0;
    while (bit < size * 8 && ((header[bit / 8] >> (7 - bit % 8)) & 1) == 0) ++zeros, ++bit;
    if (++bit + static_cast<size_t>(zeros) > size * 8 || zeros > 16) return -1;
    int value = 1;
    for (int i = 0; i < zeros; ++i, ++bit)
      value = value * 2 + ((header[bit / 8] >> (7 - bit % 8)) & 1);
    return value - 1;
  };
  return ue() < 0 ? -1 : ue();
}

// x264's access units for `options` (8 pictures of 176x144).
std::vector<Bytes> X264Units(const std::string& options) {
  const std::string command =
      "ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 "
      "-frames:v 8 -c:v libx264 " +
      options + " -f h264 -";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  Bytes stream;
  if (pipe != nullptr) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      stream.insert(stream.end(), buffer, buffer + n);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  return rdd::test::AccessUnits(stream);
}

TEST(RepeatPictures, RefusesStreamsItCannotRepeat) {
  struct Case {
    const char* options;
    bool unchanged;  // every unit passed on as it came
  };
  const Case cases[] = {
      // Order counts of type 2: no two pictures in a row can be no reference.
      {"-x264-params bframes=0", true},
      // Type 0 with B pictures, whose order is not their decoding order.
      {"-x264-params bframes=2:b-adapt=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<Bytes> units = X264Units(c.options);
    ASSERT_EQ(units.size(), 8u);
    rdd::h264::RepeatPictures repeater;
    bool sawB = false;
    for (const Bytes& unit : units) {
      Bytes out;
      ASSERT_TRUE(repeater.Follow(unit.data(), unit.size(), &out));
      if (c.unchanged) {
        EXPECT_EQ(out, unit);
      }
      for (const auto& nal : rdd::h264::NalUnits(unit.data(), unit.size()))
        if (nal.slice() &&
            SliceType(unit.data() + nal.payload + 1, nal.end - nal.payload - 1) % 5 == 1)
          sawB = true;
      if (c.unchanged || sawB) {
        EXPECT_FALSE(repeater.Available());
      }
      if (!repeater.Available()) {
        Bytes repeat = {1};
        EXPECT_FALSE(repeater.MakeRepeat(&repeat));
        EXPECT_TRUE(repeat.empty());
      }
    }
    if (!c.unchanged) {
      EXPECT_TRUE(sawB);
    }
  }
}

// Cut, damaged and made-up units never make Follow read or write outside
// them, nor MakeRepeat fail to give a unit when it says one is available.
TEST(RepeatPictures, BrokenInputNeverBreaksIt) {
  const StreamCase c{"Cabac", 64, 48, true, PRO_MAIN, 0};
  const std::vector<Bytes> units = EncodeWithOpenH264(c, {0, 1, 2}, {0});
  ASSERT_EQ(units.size(), 3u);
  std::vector<Bytes> inputs;
  for (const Bytes& unit : units)
    for (size_t cut = 0; cut <= unit.size(); cut += 3)
      inputs.emplace_back(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(cut));
  for (unsigned seed = 0; seed < 64; ++seed) {
    const auto noise = rdd::test::PseudoRandomBytes(1 + seed * 5, seed);
    Bytes unit(noise.begin(), noise.end());
    if (seed % 2 == 0)
      unit.insert(unit.begin(), {0, 0, 0, 1, static_cast<uint8_t>(0x60 | (seed % 3 == 0 ? 5 : 1))});
    inputs.push_back(unit);
    Bytes damaged = units[seed % units.size()];
    for (size_t i = 5 + seed; i < damaged.size(); i += 11 + seed)
      damaged[i] ^= static_cast<uint8_t>(1u << (seed % 8));
    inputs.push_back(damaged);
  }
  inputs.push_back({0, 0, 1});
  inputs.push_back({0, 0, 0, 1, 0x67});

  rdd::h264::RepeatPictures repeater;
  Bytes out;
  EXPECT_TRUE(repeater.Follow(nullptr, 0, &out));
  EXPECT_TRUE(out.empty());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_TRUE(repeater.Follow(inputs[i].data(), inputs[i].size(), &out)) << i;
    // A unit keeps its size but for an 03 or so a slice.
    EXPECT_LE(out.size(), inputs[i].size() + 8) << i;
    if (repeater.Available()) {
      EXPECT_TRUE(repeater.MakeRepeat(&out)) << i;
      EXPECT_GT(out.size(), 5u) << i;
    }
  }
}

}  // namespace
