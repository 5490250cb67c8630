// LibavVideoEncoder with libavcodec's real libx264 and libsvtav1: every
// picture comes out once, in order, with its own stamp, key pictures exactly
// where they are asked for (a scene cut adds none), the bit rate near the
// target, a second stream after Drain(); and settings the encoder refuses
// give an error code, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LibavVideoEncoder.h"
#include "coded_units.h"
#include "test_util.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kKey = 30;

// A moving picture: a drifting gradient with a moving square under grain
// that changes every picture (what keeps the encoder busy at its rate); from
// picture `cut` on a different scene (stripes), which an encoder left to
// itself would start with a key picture.
void Paint(AVFrame* f, int t, int cut) {
  const bool second = t >= cut;
  uint32_t grain = 2654435761u * static_cast<uint32_t>(t + 1);
  for (int y = 0; y < f->height; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < f->width; ++x) {
      int v = second ? (((x + 3 * t) / 8 + y / 8) % 2) * 160 + 40 : 16 + ((x + y + 2 * t) & 0xBF);
      const int sx = (t * 4) % f->width;
      if (!second && x >= sx && x < sx + 48 && y >= 80 && y < 128) v = 235 - (x - sx) * 2;
      grain = grain * 1103515245u + 12345u;
      v += static_cast<int>((grain >> 16) % 13) - 6;
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < f->height / 2; ++y) {
      uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
      for (int x = 0; x < f->width / 2; ++x) {
        row[x] = static_cast<uint8_t>(second ? 128 + (p == 1 ? 40 : -40) : 128 + ((x + t) & 31) - 16);
      }
    }
  }
}

AVFrame* Picture() {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = kWidth;
  f->height = kHeight;
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  return f;
}

struct Out {
  uint32_t stamp;
  bool skipped;
  bool flaggedKey;  // the packet's key flag
  bool bitstreamKey;  // an IDR picture with SPS and PPS / a key frame with a sequence header
  size_t size;
};

void Take(const LibavVideoEncoder& e, std::vector<Out>* out) {
  for (const LibavVideoEncoder::Unit& u : e.units()) {
    Out o{u.stamp, u.packet == nullptr, u.key, false, 0};
    if (u.packet != nullptr) {
      o.size = static_cast<size_t>(u.packet->size);
      if (e.codec() == AV_CODEC_ID_H264) {
        const std::vector<int> t = rdd::test::NalTypes(u.packet->data, o.size);
        o.bitstreamKey = rdd::test::HasNal(t, 5) && rdd::test::HasNal(t, 7) && rdd::test::HasNal(t, 8);
      } else {
        o.bitstreamKey = rdd::test::Av1KeyWithSequenceHeader(u.packet->data, o.size);
      }
    }
    out->push_back(o);
  }
}

struct Case {
  const char* encoder;
  const char* preset;
  AVCodecID codec;
};

class EncoderCase : public testing::TestWithParam<Case> {};

LibavVideoEncoder::Settings SettingsOf(const Case& c) {
  LibavVideoEncoder::Settings s;
  s.encoder = c.encoder;
  s.width = kWidth;
  s.height = kHeight;
  s.frameRate = kFps;
  s.bitRate = 300000;
  s.keyInterval = kKey;
  s.preset = c.preset;
  return s;
}

// 120 pictures (4 s), key pictures asked for at 0, 30, 60, 90; a scene cut
// at 45. Every picture comes out once, in order, with its stamp; key
// pictures exactly at the asked ones; the lookahead holds pictures back
// until Drain(); about the target bit rate.
TEST_P(EncoderCase, EveryPictureOnceInOrderWithItsStampAndKeysWhereAsked) {
  const Case c = GetParam();
  LibavVideoEncoder e;
  ASSERT_EQ(e.Open(SettingsOf(c)), 0);
  EXPECT_EQ(e.codec(), c.codec);
  AVFrame* f = Picture();
  std::vector<Out> out;
  size_t mostHeld = 0;
  const int pictures = 120;
  for (int i = 0; i < pictures; ++i) {
    ASSERT_EQ(av_frame_make_writable(f), 0);
    Paint(f, i, 45);
    e.Encode(f, static_cast<uint32_t>(1000 + 33 * i), i % kKey == 0);
    Take(e, &out);
    mostHeld = std::max(mostHeld, e.held());
  }
  e.Drain();
  Take(e, &out);
  av_frame_free(&f);
  EXPECT_EQ(e.error(), 0);
  EXPECT_EQ(e.held(), 0u);
  ASSERT_EQ(out.size(), static_cast<size_t>(pictures));
  size_t bytes = 0;
  for (int i = 0; i < pictures; ++i) {
    const Out& o = out[static_cast<size_t>(i)];
    EXPECT_EQ(o.stamp, static_cast<uint32_t>(1000 + 33 * i)) << "picture " << i;
    EXPECT_FALSE(o.skipped) << "picture " << i;
    EXPECT_EQ(o.flaggedKey, i % kKey == 0) << "picture " << i;
    EXPECT_EQ(o.bitstreamKey, i % kKey == 0) << "picture " << i;
    bytes += o.size;
  }
  if (c.codec == AV_CODEC_ID_H264) {
    EXPECT_GT(mostHeld, 1u) << "x264's lookahead holds pictures back";
  }
  const double kbits = bytes * 8.0 / 1000 / (pictures / static_cast<double>(kFps));
  EXPECT_NEAR(kbits, 300, 300 * 0.25) << c.encoder;
}

// After Drain() the encoder takes a new stream: its pictures come out, the
// first one (asked to be) a key picture.
TEST_P(EncoderCase, TakesANewStreamAfterDrain) {
  const Case c = GetParam();
  LibavVideoEncoder e;
  ASSERT_EQ(e.Open(SettingsOf(c)), 0);
  AVFrame* f = Picture();
  std::vector<Out> out;
  for (int stream = 0; stream < 2; ++stream) {
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(av_frame_make_writable(f), 0);
      Paint(f, i, 100);
      e.Encode(f, static_cast<uint32_t>(stream * 1000 + i), i == 0);
      Take(e, &out);
    }
    e.Drain();
    Take(e, &out);
  }
  av_frame_free(&f);
  ASSERT_EQ(out.size(), 24u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].stamp, static_cast<uint32_t>((i / 12) * 1000 + i % 12));
    EXPECT_FALSE(out[i].skipped);
    EXPECT_EQ(out[i].bitstreamKey, i % 12 == 0) << "unit " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderCase,
                         testing::Values(Case{"libx264", "veryfast", AV_CODEC_ID_H264},
                                         Case{"libsvtav1", "10", AV_CODEC_ID_AV1}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.encoder); });

// Settings the encoder refuses: an error code from Open(), and later
// pictures come out as units without a packet.
TEST(LibavVideoEncoder, RefusedSettingsGiveAnErrorNotACrash) {
  struct Refused {
    const char* what;
    const char* encoder;
    const char* preset;
    const char* tune;
    std::vector<std::pair<std::string, std::string>> options;
    int width;
    int expected;  // 0: any negative code
  };
  const std::vector<Refused> cases = {
      {"unknown encoder", "libnothing", "", "", {}, kWidth, AVERROR_ENCODER_NOT_FOUND},
      {"not a video codec it carries", "aac", "", "", {}, kWidth, AVERROR(ENOSYS)},
      {"x264 preset it does not know", "libx264", "warpspeed", "", {}, kWidth, 0},
      {"x264 tune it does not know", "libx264", "veryfast", "cartoonish", {}, kWidth, 0},
      {"SVT-AV1 preset that is not a number", "libsvtav1", "fast", "", {}, kWidth, 0},
      {"SVT-AV1 preset out of range", "libsvtav1", "99", "", {}, kWidth, 0},
      {"option the encoder lacks", "libx264", "veryfast", "", {{"no-such-option", "1"}}, kWidth,
       AVERROR_OPTION_NOT_FOUND},
      {"B pictures", "libx264", "veryfast", "", {{"x264-params", "bframes=3"}}, kWidth, AVERROR(EINVAL)},
      {"no width", "libx264", "veryfast", "", {}, 0, AVERROR(EINVAL)},
  };
  for (const Refused& r : cases) {
    LibavVideoEncoder e;
    LibavVideoEncoder::Settings s;
    s.encoder = r.encoder;
    s.width = r.width;
    s.height = kHeight;
    s.bitRate = 300000;
    s.preset = r.preset;
    s.tune = r.tune;
    s.options = r.options;
    int result = 0;
    rdd::test::Printed([&] { result = e.Open(s); });
    if (r.expected != 0) {
      EXPECT_EQ(result, r.expected) << r.what;
    } else {
      EXPECT_LT(result, 0) << r.what;
    }
    EXPECT_FALSE(e.IsOpen()) << r.what;
    AVFrame* f = Picture();
    EXPECT_EQ(e.Encode(f, 7, true), 1) << r.what;
    ASSERT_EQ(e.units().size(), 1u);
    EXPECT_EQ(e.units()[0].packet, nullptr) << r.what;
    EXPECT_EQ(e.units()[0].stamp, 7u);
    EXPECT_EQ(e.Drain(), 0) << r.what;
    av_frame_free(&f);
  }
}

// Options by name reach the encoder: libavcodec's generic ones and the
// encoder's own parameter string, the caller's after the library's.
TEST(LibavVideoEncoder, OptionsReachTheEncoder) {
  LibavVideoEncoder e;
  LibavVideoEncoder::Settings s = SettingsOf(Case{"libx264", "veryfast", AV_CODEC_ID_H264});
  s.options = {{"x264-params", "rc-lookahead=3"}, {"b", "200k"}};
  ASSERT_EQ(e.Open(s), 0);
  EXPECT_EQ(e.bitRate(), 200000);
  AVFrame* f = Picture();
  size_t mostHeld = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(av_frame_make_writable(f), 0);
    Paint(f, i, 100);
    e.Encode(f, static_cast<uint32_t>(i), i == 0);
    mostHeld = std::max(mostHeld, e.held());
  }
  av_frame_free(&f);
  EXPECT_LE(mostHeld, 4u) << "a lookahead of 3 pictures";
}

}  // namespace
