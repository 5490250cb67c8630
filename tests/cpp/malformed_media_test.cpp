// Regression table of malformed media: each input, derived from a committed
// fixture or built here, goes through the decoder the natives drive, and each
// has its expected result. Run under AddressSanitizer and UBSan in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AudioDecoder.h"
#include "MP3AudioDecoder.h"
#include "NOpusDecoder.h"
#include "VideoDecoder.h"
#include "ffmpeg/picture.h"
#include "test_util.h"

using rdd::test::AccessUnits;
using rdd::test::ReadFixture;
using Bytes = std::vector<uint8_t>;
using Chunks = std::vector<Bytes>;

namespace {

// Zero bytes appended after each audio input by DecodeEach; the decoder is told only the unpadded
// length, so reads into the padding land in owned memory.
constexpr size_t kPadding = 64;
// Number of baseline access units fed after every video case; the test asks for a picture from at
// least two of these three.
constexpr size_t kRecoveryUnits = 3;

// Deterministic pseudo-random bytes.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    // Linear congruential step; only the top byte is kept because the low bits of such a generator
    // repeat quickly. Example: seed 1 becomes 1015568748, and 1015568748 >> 24 is 60, so Noise(1,
    // 1) is {60}.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Joins the parts in the order given; empty parts add nothing.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kStartCode = {0, 0, 0, 1};

// The NAL units of an access unit, each with its 4-byte start code.
std::vector<Bytes> Nals(const Bytes& unit) {
  // Only 4-byte start codes count, so bytes before the first one are dropped and a 3-byte 00 00 01
  // stays inside the NAL unit before it.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) starts.push_back(i);
  }
  std::vector<Bytes> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Each NAL unit runs up to the next start code, or to the end of the unit for the last one.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : unit.size();
    nals.emplace_back(unit.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                      unit.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return nals;
}

// Compares the low five bits of the header byte (nal_unit_type) and returns the first match, or an
// empty vector if none matches. Cat then adds nothing for it; the table uses 8 for the PPS and 5
// for the IDR slice.
Bytes NalOfType(const Bytes& unit, int type) {
  for (const Bytes& n : Nals(unit)) {
    if (n.size() > 4 && (n[4] & 0x1F) == type) return n;
  }
  return {};
}

// Writes an RBSP bit by bit, with exp-Golomb codes, and wraps it as a NAL unit.
class BitWriter {
 public:
  // Writes the low `bits` bits of v, most significant first.
  BitWriter& u(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  BitWriter& ue(uint32_t v) {
    // Exp-Golomb: with x = v + 1, it writes floor(log2 x) zeros and then x in that many bits plus
    // one. Example: v = 2 gives x = 3, len 1, bits 0 1 1; v = 0 gives the single bit 1. The 64-bit
    // x keeps v = 0xFFFFFFFF from wrapping to 0.
    const uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    for (int i = len; i >= 0; --i) bit(static_cast<int>((x >> i) & 1));
    return *this;
  }
  // Ends the RBSP with the stop bit and zero alignment, then copies it after the start code and
  // header byte. It inserts an emulation prevention byte 3 wherever two zero bytes are followed by
  // a byte of 3 or less: 00 00 01 becomes 00 00 03 01. The zero count restarts after each inserted
  // 3.
  Bytes Nal(uint8_t header) {
    bit(1);  // rbsp_stop_one_bit
    while (nbits_ % 8 != 0) bit(0);
    Bytes out = kStartCode;
    out.push_back(header);
    int zeros = 0;
    for (uint8_t b : rbsp_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(int b) {
    // A new zero byte is opened at every byte boundary, so only the 1 bits need setting.
    if (nbits_ % 8 == 0) rbsp_.push_back(0);
    // Bit k of the current byte, counted from the most significant, is 0x80 >> k.
    if (b) rbsp_.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
    ++nbits_;
  }
  Bytes rbsp_;
  size_t nbits_ = 0;
};

// A baseline SPS (id 0) of the given size in macroblocks.
Bytes Sps(uint32_t widthMbs, uint32_t heightMbs) {
  BitWriter w;
  // H.264 SPS fields in syntax order: profile_idc 66, constraint flags, level_idc,
  // seq_parameter_set_id 0, log2_max_frame_num_minus4 0, pic_order_cnt_type 2 and
  // max_num_ref_frames 1. The final u(1, 0) is gaps_in_frame_num_allowed.
  w.u(8, 66).u(8, 0xC0).u(8, 40).ue(0).ue(0).ue(2).ue(1).u(1, 0);
  // The sizes are written minus one, so Sps(8192, 8192) writes ue(8191) for a picture 131072
  // pixels wide. They are followed by frame_mbs_only 1, direct_8x8_inference 1, no cropping and no
  // VUI.
  w.ue(widthMbs - 1).ue(heightMbs - 1).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
  // Header 0x67 is nal_ref_idc 3 with type 7 (SPS).
  return w.Nal(0x67);
}

// What a run of inputs gave: each decode() result and each picture's size.
struct VideoRun {
  // One entry per decode() call, the case's chunks first and then the recovery units.
  std::vector<int> results;
  // Only calls that returned 1 add an entry, so indexes here need not match results.
  std::vector<std::pair<int, int>> sizes;
};

// Each run uses its own decoder, so no state carries over between cases.
VideoRun DecodeVideo(const Chunks& chunks) {
  VideoRun run;
  VideoDecoder decoder;
  // The decoder's own printing is captured here and thrown away at the end.
  testing::internal::CaptureStdout();
  decoder.open();
  // Stamps go up by 40 before each call, so the first chunk is stamped 40.
  uint32_t ts = 0;
  Bytes picture;
  auto one = [&](const Bytes& c) {
    const int r = decoder.decode(reinterpret_cast<const signed char*>(c.data()),
                                 static_cast<int>(c.size()), ts += 40);
    run.results.push_back(r);
    if (r == 1) {
      const AVFrame* f = decoder.frame;
      // Taken from the decoder's current frame right after a call returned 1.
      run.sizes.emplace_back(f->width, f->height);
      // Pack as the natives do: the planes must hold what the size says.
      picture.assign(static_cast<size_t>(rdd::I420Layout{f->width, f->height}.BufferSize()), 0);
      rdd::PackI420(f, f->width, f->height, picture.data());
    }
  };
  for (const Bytes& c : chunks) one(c);
  // Whatever came before, a stream that starts again at an IDR access unit
  // decodes (a picture may come out one call late after errors).
  const Chunks again = AccessUnits(ReadFixture("avc_320x240_baseline.h264"));
  for (size_t i = 0; i < kRecoveryUnits; ++i) one(again[i]);
  decoder.close();
  testing::internal::GetCapturedStdout();
  return run;
}

struct VideoCase {
  const char* name;
  // Built when the test runs, so fixture reads happen inside each test.
  std::function<Chunks()> input;
  // Expected result of each input chunk (the recovery unit is checked apart);
  // a value of 2 stands for "0 or 1" where concealment may yield a picture.
  std::function<std::vector<int>(size_t count)> expected;
};

std::vector<int> All(size_t n, int v) { return std::vector<int>(n, v); }

Chunks Baseline() { return AccessUnits(ReadFixture("avc_320x240_baseline.h264")); }

const VideoCase kVideoCases[] = {
    {"empty", [] { return Chunks{Bytes{}}; }, [](size_t n) { return All(n, -1); }},
    {"one byte", [] { return Chunks{{0x00}}; }, [](size_t n) { return All(n, -1); }},
    {"three bytes of start code", [] { return Chunks{{0, 0, 0}}; }, [](size_t n) { return All(n, -1); }},
    {"three-byte start code", [] { return Chunks{Bytes{0, 0, 1, 0x65, 0x88, 0x84}}; },
     [](size_t n) { return All(n, -1); }},
    {"start code alone", [] { return Chunks{kStartCode, kStartCode}; }, [](size_t n) { return All(n, 0); }},
    {"random bytes after a start code",
     [] {
       Chunks c;
       // Twenty chunks of 50, 100, … 1000 noise bytes, each with its own seed.
       for (uint32_t s = 1; s <= 20; ++s) c.push_back(Cat({kStartCode, Noise(50 * s, s)}));
       return c;
     },
     [](size_t n) { return All(n, 0); }},
    {"truncated NAL units",
     [] {
       Chunks c;
       // Keeps the first half of each access unit, rounded down.
       for (const Bytes& u : Baseline()) c.push_back(Bytes(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(u.size() / 2)));
       return c;
     },
     [](size_t n) { return All(n, 2); }},
    {"NAL units cut to their header",
     [] {
       Chunks c;
       for (const Bytes& u : Baseline()) {
         Bytes cut;
         // Five bytes per NAL unit: the start code and the header byte alone.
         for (const Bytes& nal : Nals(u)) cut.insert(cut.end(), nal.begin(), nal.begin() + 5);
         c.push_back(cut);
       }
       return c;
     },
     [](size_t n) { return All(n, 0); }},
    {"corrupt NAL units",
     [] {
       Chunks c = Baseline();
       for (Bytes& u : c) {
         // Every seventh byte from offset 8 is flipped, leaving the first start code, header and
         // three bytes after it intact.
         for (size_t i = 8; i < u.size(); i += 7) u[i] ^= 0x5A;
       }
       return c;
     },
     [](size_t n) { return All(n, 2); }},
    {"absurd SPS dimensions",
     [] {
       const Bytes idr = Baseline()[0];
       // The real PPS and IDR slice of the first baseline unit, placed after each synthetic SPS.
       const Bytes pps = NalOfType(idr, 8), slice = NalOfType(idr, 5);
       return Chunks{Cat({Sps(8192, 8192), pps, slice}), Cat({Sps(1, 65535), pps, slice}),
                     Cat({Sps(65535, 1), pps, slice}), Cat({Sps(4096, 4096), pps, slice})};
     },
     [](size_t n) { return All(n, 0); }},
    {"SPS smaller than its slices",
     [] {
       const Bytes idr = Baseline()[0];
       // A one-macroblock SPS in front of slices coded for a 320x240 picture.
       return Chunks{Cat({Sps(1, 1), NalOfType(idr, 8), NalOfType(idr, 5)})};
     },
     [](size_t n) { return All(n, 2); }},
    {"size changes every picture",
     [] {
       const Chunks a = Baseline(), b = AccessUnits(ReadFixture("avc_size_change.h264"));
       Chunks c;
       // Three rounds of the same three units, so the size changes on every call.
       for (int i = 0; i < 3; ++i) c.insert(c.end(), {a[0], b[0], b[5]});
       return c;
     },
     [](size_t n) { return All(n, 1); }},
    {"P pictures of another size after an IDR",
     [] {
       const Chunks a = Baseline(), b = AccessUnits(ReadFixture("avc_size_change.h264"));
       // Enough of them that the decoder is given up as stuck.
       Chunks c = {a[0]};
       // Odd i takes a[1 + i % 4] and even i takes b[1 + i % 4]; for example i = 0..3 gives b[1],
       // a[2], b[3], a[4]. Units 1 to 4 of both fixtures are needed.
       for (int i = 0; i < 2 * VideoDecoder::kStuckInputs; ++i) c.push_back(i % 2 ? a[1 + i % 4] : b[1 + i % 4]);
       return c;
     },
     [](size_t n) { return All(n, 2); }},
};

class MalformedVideo : public testing::TestWithParam<VideoCase> {};

TEST_P(MalformedVideo, GivesItsResultAndTheDecoderRecovers) {
  const VideoCase& c = GetParam();
  const Chunks chunks = c.input();
  const VideoRun run = DecodeVideo(chunks);
  const std::vector<int> expected = c.expected(chunks.size());
  // Checked first so the indexing below stays within results.
  ASSERT_EQ(run.results.size(), chunks.size() + kRecoveryUnits);
  for (size_t i = 0; i < chunks.size(); ++i) {
    // 2 is the marker for "0 or 1", not a decode result.
    if (expected[i] == 2) {
      EXPECT_TRUE(run.results[i] == 0 || run.results[i] == 1) << "chunk " << i << ": " << run.results[i];
    } else {
      EXPECT_EQ(run.results[i], expected[i]) << "chunk " << i;
    }
  }
  // Counts pictures among the last kRecoveryUnits results only; one recovery unit may come out
  // empty.
  EXPECT_GE(std::count(run.results.end() - kRecoveryUnits, run.results.end(), 1), 2)
      << "the stream decodes again from its next IDR access unit";
  ASSERT_FALSE(run.sizes.empty());
  // The last picture has to come from the recovery units, whatever the case left behind.
  EXPECT_EQ(run.sizes.back(), std::make_pair(320, 240));
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedVideo, testing::ValuesIn(kVideoCases),
                         [](const testing::TestParamInfo<VideoCase>& info) {
                           std::string name = info.param.name;
                           // gtest parameter names accept only letters, digits and underscores, so
                           // "one byte" becomes "one_byte".
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                           return name;
                         });

TEST(MalformedVideo, SizeChangingEveryPictureReportsEachSize) {
  const Chunks a = Baseline(), b = AccessUnits(ReadFixture("avc_size_change.h264"));
  const VideoRun run = DecodeVideo({a[0], b[0], b[5], a[0], b[5]});
  // Eight sizes for five chunks plus three recovery units: each call has to give one picture, so
  // entry i belongs to call i.
  const std::vector<std::pair<int, int>> sizes = {{320, 240}, {640, 480}, {640, 360}, {320, 240},
                                                  {640, 360}, {320, 240}, {320, 240}, {320, 240}};
  EXPECT_EQ(run.sizes, sizes);
}

// ---------------------------------------------------------------------------
// Audio: a decoder per case, each input a padded copy as the natives make.

template <class Decode>
std::vector<int> DecodeEach(const Chunks& inputs, Decode&& decode) {
  // Results come back in input order, one per input.
  std::vector<int> results;
  Bytes padded;
  for (const Bytes& in : inputs) {
    padded = in;
    // An empty input becomes 64 zero bytes passed with length 0.
    padded.resize(in.size() + kPadding, 0);
    results.push_back(decode(padded.data(), static_cast<int>(in.size())));
  }
  return results;
}

Chunks AdtsUnits(const std::string& fixture, size_t count) {
  // ADTS frames as the decoder gets them: header (7 bytes, no CRC) stripped.
  const Bytes s = ReadFixture(fixture);
  Chunks units;
  size_t pos = 0;
  while (pos + 7 <= s.size() && units.size() < count) {
    // The 13-bit aac_frame_length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits
    // of byte 5. Example: 0x01, 0x7F, 0xE0 gives 2048 + 1016 + 7 = 3071. It includes the header.
    const size_t len = ((s[pos + 3] & 3u) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    // Stops at the first length that cannot hold the header or that runs past the end. No sync
    // word is checked.
    if (len < 7 || pos + len > s.size()) break;
    units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos + 7),
                       s.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  return units;
}

struct AacCase {
  const char* name;
  Bytes config;
  // Any value other than 0 means no unit is decoded, and mayDecode is not consulted.
  int open;  // AudioDecoder::open() result
  std::function<Chunks()> units;
  // Allowed results of each unit: 0 only, or 0 / whole frames (1024).
  bool mayDecode;
};

Chunks AacGarbage() {
  Chunks c = {Bytes{}, Bytes{0xFF}, Noise(200, 7), Noise(1500, 8), Bytes(3000, 0xFF), Bytes(10, 0)};
  // u is a copy, so the flips below do not touch the fixture's bytes. Each of the six frames adds
  // a one-third cut and a corrupted copy.
  for (Bytes u : AdtsUnits("aac_lc_44100_stereo.adts", 6)) {
    c.push_back(Bytes(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(u.size() / 3)));
    for (size_t i = 2; i < u.size(); i += 5) u[i] ^= 0xA5;
    c.push_back(u);
  }
  return c;
}

const AacCase kAacCases[] = {
    {"empty config", {}, -1, AacGarbage, false},
    {"one-byte config", {0x12}, -1, AacGarbage, false},
    {"reserved rate index 13", {0x16, 0x90}, -1, AacGarbage, false},
    {"explicit rate index 15", {0x17, 0x90, 0x00, 0x00, 0x00}, -1, AacGarbage, false},
    {"LC stereo, garbage units", {0x12, 0x10}, 0, AacGarbage, true},
    {"channel configuration 0", {0x12, 0x00}, 0, AacGarbage, true},
    {"channel configuration 7 with stereo units", {0x12, 0x38}, 0,
     [] { return AdtsUnits("aac_lc_44100_stereo.adts", 8); }, true},
    {"mono config with stereo units", {0x12, 0x08}, 0,
     [] { return AdtsUnits("aac_lc_44100_stereo.adts", 8); }, true},
    {"SBR object type", {0x2B, 0x92, 0x08, 0x00}, 0,
     [] { return AdtsUnits("aac_lc_44100_stereo.adts", 8); }, true},
    {"escape object type and garbage tail", Cat({{0xF8, 0x10}, Noise(40, 3)}), 0, AacGarbage, true},
    {"main profile, garbage units", {0x0A, 0x10}, 0, AacGarbage, true},
};

class MalformedAac : public testing::TestWithParam<AacCase> {};

TEST_P(MalformedAac, GivesItsResult) {
  const AacCase& c = GetParam();
  AudioDecoder decoder;
  testing::internal::CaptureStdout();
  // The config has to be in place before open(), which reads it.
  decoder.SetConfig(c.config.data(), c.config.size());
  const int opened = decoder.open();
  std::vector<int> results;
  // Units are decoded only after a successful open; otherwise results stays empty and only the
  // open result is checked.
  if (opened == 0) {
    results = DecodeEach(c.units(), [&](const uint8_t* p, int n) { return decoder.decode(p, n); });
  }
  decoder.close();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(opened, c.open);
  for (size_t i = 0; i < results.size(); ++i) {
    if (c.mayDecode) {
      EXPECT_TRUE(results[i] == 0 || results[i] == 1024) << "unit " << i << ": " << results[i];
    } else {
      EXPECT_EQ(results[i], 0) << "unit " << i;
    }
  }
  // Checked after close(), across every unit of the case.
  EXPECT_LE(decoder.pcmLength, AudioDecoder::kPcmCapacity);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedAac, testing::ValuesIn(kAacCases),
                         [](const testing::TestParamInfo<AacCase>& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                           return name;
                         });

// MP3 and Opus: garbage gives nothing (or an error), and real data decodes
// again right after it.
struct GarbageCase {
  const char* name;
  std::function<Chunks()> input;
};

Chunks Mp3Frames(size_t count) {
  // Whole MPEG-1 Layer III frames, found by their sync word and header size.
  static const int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[] = {44100, 48000, 32000, 0};
  const Bytes s = ReadFixture("mp3_stereo_44100.mp3");
  Chunks frames;
  size_t pos = 0;
  while (pos + 4 <= s.size() && frames.size() < count) {
    // 0xFF followed by 0xFA or 0xFB (either protection bit) marks an MPEG-1 Layer III header.
    if (s[pos] == 0xFF && (s[pos + 1] & 0xFE) == 0xFA) {
      const int br = kBitrates[s[pos + 2] >> 4], rate = kRates[(s[pos + 2] >> 2) & 3];
      // The top nibble of byte 2 is the bitrate index, bits 3 and 2 the rate index, and bit 1 the
      // padding. Example: 128 kbit/s at 44100 Hz gives 18432000 / 44100 = 417, or 418 with
      // padding. Table entries of 0 make len 0, and the scan moves on by one byte.
      const size_t len = br && rate ? static_cast<size_t>(144000 * br / rate + ((s[pos + 2] >> 1) & 1)) : 0;
      if (len > 4 && pos + len <= s.size()) {
        frames.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos),
                            s.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        continue;
      }
    }
    ++pos;
  }
  return frames;
}

const GarbageCase kMp3Cases[] = {
    {"empty", [] { return Chunks{Bytes{}}; }},
    {"one byte", [] { return Chunks{{0xFF}}; }},
    {"sync word alone", [] { return Chunks{{0xFF, 0xFB}, {0xFF, 0xFB, 0x90}}; }},
    {"random bytes", [] { return Chunks{Noise(417, 1), Noise(4000, 2), Noise(65536, 3)}; }},
    {"header with garbage body", [] { return Chunks{Cat({{0xFF, 0xFB, 0x90, 0x64}, Noise(413, 4)})}; }},
    {"reserved rate and layer", [] { return Chunks{Cat({{0xFF, 0xF9, 0x0C, 0x00}, Noise(400, 5)})}; }},
    {"truncated frames",
     [] {
       Chunks c;
       for (const Bytes& f : Mp3Frames(6)) c.emplace_back(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(f.size() / 3));
       return c;
     }},
    {"many frames in one buffer", [] {
       Bytes all;
       // Forty whole frames in one input; a call may still return at most one frame's samples.
       for (const Bytes& f : Mp3Frames(40)) all.insert(all.end(), f.begin(), f.end());
       return Chunks{all};
     }},
};

class MalformedMp3 : public testing::TestWithParam<GarbageCase> {};

TEST_P(MalformedMp3, NeverDeliversMoreThanOneFrameAndRecovers) {
  MP3AudioDecoder decoder;
  testing::internal::CaptureStdout();
  decoder.open();
  const std::vector<int> garbage =
      DecodeEach(GetParam().input(), [&](const uint8_t* p, int n) { return decoder.decode(p, n); });
  const std::vector<int> real =
      DecodeEach(Mp3Frames(8), [&](const uint8_t* p, int n) { return decoder.decode(p, n); });
  decoder.close();
  testing::internal::GetCapturedStdout();
  // 1152 is the sample count of one MPEG-1 Layer III frame.
  for (int r : garbage) EXPECT_TRUE(r == 0 || r == 1152) << r;
  // Allows two of the eight real frames to give no samples.
  EXPECT_GE(std::count(real.begin(), real.end(), 1152), 6) << "real frames decode after the garbage";
  // Both sides are cast so that the comparison is unsigned whatever the two fields' types.
  EXPECT_LE(static_cast<size_t>(decoder.pcmLength), static_cast<size_t>(decoder.pcmCapacity));
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedMp3, testing::ValuesIn(kMp3Cases),
                         [](const testing::TestParamInfo<GarbageCase>& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                           return name;
                         });

// A real 20 ms stereo Opus packet: CELT fullband, one frame (TOC 0xFC).
Bytes OpusPacket() {
  // The first audio packet of the fixture: skip the Ogg pages of the two
  // headers and take the first segment of the third page.
  const Bytes s = ReadFixture("opus_stereo_20ms.opus");
  size_t pos = 0;
  for (int page = 0; page < 2; ++page) {
    // An Ogg page header is 27 bytes with the segment count at offset 26, followed by that many
    // lacing values whose sum is the body size.
    const size_t segments = s[pos + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += s[pos + 27 + i];
    pos += 27 + segments + body;
  }
  const size_t segments = s[pos + 26];
  size_t len = 0;
  for (size_t i = 0; i < segments; ++i) {
    // A packet ends at the first lacing value below 255; for example 255 then 40 gives 295 bytes.
    len += s[pos + 27 + i];
    if (s[pos + 27 + i] < 255) break;
  }
  const size_t body = pos + 27 + segments;
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(body),
               s.begin() + static_cast<std::ptrdiff_t>(body + len));
}

const GarbageCase kOpusCases[] = {
    {"one byte code 3 without count", [] { return Chunks{{0xFF}}; }},
    {"code 3 with 48 frames of 120 ms", [] { return Chunks{{0x1B, 0x30}, Cat({{0x1B, 0xB0, 0xFF}, Noise(100, 9)})}; }},
    {"code 2 with a length past the end", [] { return Chunks{{0xFE, 0xFF, 0xFF, 0x01}}; }},
    {"random bytes", [] { return Chunks{Noise(1, 1), Noise(77, 2), Noise(1275, 3), Noise(4000, 4)}; }},
    {"truncated packet", [] { Bytes p = OpusPacket(); p.resize(p.size() / 2); return Chunks{p}; }},
    {"corrupt packet", [] {
       Bytes p = OpusPacket();
       // Byte 0, the TOC byte, is left as is; every third byte from 1 is flipped.
       for (size_t i = 1; i < p.size(); i += 3) p[i] ^= 0xFF;
       return Chunks{p};
     }},
};

class MalformedOpus : public testing::TestWithParam<GarbageCase> {};

TEST_P(MalformedOpus, GivesAnErrorOrWholeFramesAndRecovers) {
  for (int channels : {1, 2}) {
    // A new decoder for each channel count, so each garbage run starts from a fresh state.
    NOpusDecoder decoder;
    decoder.outChannels = channels;
    testing::internal::CaptureStdout();
    decoder.open();
    const std::vector<int> garbage =
        DecodeEach(GetParam().input(), [&](const uint8_t* p, int n) { return decoder.decode(p, n); });
    const std::vector<int> real =
        DecodeEach({OpusPacket(), OpusPacket()}, [&](const uint8_t* p, int n) { return decoder.decode(p, n); });
    decoder.close();
    testing::internal::GetCapturedStdout();
    for (int r : garbage) {
      // 120 samples is 2.5 ms at 48 kHz, the shortest Opus frame, so a valid result is a whole
      // number of those frames up to kMaxFrameSamples.
      EXPECT_TRUE(r < 0 || (r > 0 && r <= NOpusDecoder::kMaxFrameSamples && r % 120 == 0)) << r;
    }
    // Both real packets have to decode fully right after the garbage, as 960 samples each.
    EXPECT_EQ(real, (std::vector<int>{960, 960}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedOpus, testing::ValuesIn(kOpusCases),
                         [](const testing::TestParamInfo<GarbageCase>& info) {
                           std::string name = info.param.name;
                           // Same naming rule as the other tables.
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                           return name;
                         });

}  // namespace
