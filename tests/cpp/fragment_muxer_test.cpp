// FragmentMuxer: the bundled sample cut into pieces in memory, the pieces
// read back with libavformat (Demuxer): alone after the init segment, and
// all of them one after the other with the time stamps they went in with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/Demuxer.h"
#include "container/FragmentMuxer.h"
#include "test_util.h"

extern "C" {
#include <libavutil/error.h>
}

namespace fs = std::filesystem;
using rdd::test::FixturePath;

namespace {

using Bytes = std::vector<uint8_t>;

// The sample's time stamps start near 0 and its decoding times below it:
// moved on so that the pieces carry times of their own.
constexpr int64_t kShiftUs = 10'000'000;

struct Unit {
  int stream;
  Bytes data;
  int64_t ptsUs;
  int64_t dtsUs;
  bool key;
};

struct Source {
  std::vector<Unit> units;
  Bytes parameterSets;  // SPS and PPS of the first picture, Annex B
  Bytes audioConfig;
};

Source ReadSample() {
  Source s;
  Demuxer d;
  EXPECT_EQ(0, d.open(FixturePath("sample_720p_av.mp4").c_str(), 0));
  int size = 0;
  const uint8_t* asc = d.Extradata(1, &size);
  if (asc != nullptr) s.audioConfig.assign(asc, asc + size);
  while (d.Read() == 1) {
    const Demuxer::Packet& p = d.current();
    s.units.push_back(Unit{static_cast<int>(p.stream), Bytes(p.data, p.data + p.size), p.ptsUs + kShiftUs,
                           p.dtsUs + kShiftUs, (p.flags & 1) != 0});
  }
  // The NAL units before the first picture's first slice.
  const Bytes& first = s.units.at(0).data;
  for (size_t i = 0; i + 4 < first.size(); ++i) {
    if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1) {
      const int type = first[i + 3] & 0x1f;
      if (type == 1 || type == 5) {
        s.parameterSets.assign(first.begin(), first.begin() + static_cast<long>(i > 0 && first[i - 1] == 0 ? i - 1 : i));
        break;
      }
    }
  }
  return s;
}

struct ReadBack {
  int video = 0;
  int audio = 0;
  std::vector<int64_t> videoDts;
  int64_t firstVideoPts = Demuxer::kNoTime;
  int result = 0;
};

ReadBack Demux(const fs::path& file) {
  ReadBack r;
  Demuxer d;
  r.result = d.open(file.c_str(), 0);
  if (r.result < 0) return r;
  while ((r.result = d.Read()) == 1) {
    const Demuxer::Packet& p = d.current();
    Demuxer::StreamInfo info;
    d.Info(static_cast<int>(p.stream), &info);
    if (info.kind == Demuxer::kVideo) {
      r.video++;
      r.videoDts.push_back(p.dtsUs);
      if (r.firstVideoPts == Demuxer::kNoTime) r.firstVideoPts = p.ptsUs;
    } else if (info.kind == Demuxer::kAudio) {
      r.audio++;
    }
  }
  return r;
}

fs::path WriteFile(const fs::path& file, const std::vector<const Bytes*>& parts) {
  std::ofstream out(file, std::ios::binary);
  for (const Bytes* b : parts) out.write(reinterpret_cast<const char*>(b->data()), static_cast<long>(b->size()));
  return file;
}

Bytes Take(FragmentMuxer& m) {
  Bytes b = m.output();
  m.TakeOutput();
  return b;
}

bool StartsWithBox(const Bytes& b, const char* type) {
  return b.size() >= 8 && std::memcmp(b.data() + 4, type, 4) == 0;
}

// The tfdt of a fragment's first track fragment, in its track's time scale.
int64_t FirstTfdt(const Bytes& b) {
  for (size_t i = 4; i + 16 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, "tfdt", 4) == 0) {
      const uint8_t* v = b.data() + i + 8;  // after version and flags
      int64_t t = 0;
      const int n = b[i + 4] == 1 ? 8 : 4;
      for (int k = 0; k < n; ++k) t = (t << 8) | v[k];
      return t;
    }
  }
  return -1;
}

}  // namespace

// Pieces of 15 pictures (half a second), each cut when the first picture of
// the next one arrives, the sound in the same pieces.
TEST(FragmentMuxer, CutsPiecesThatPlayAloneAndTogether) {
  const Source src = ReadSample();
  ASSERT_FALSE(src.parameterSets.empty());
  const fs::path dir = fs::temp_directory_path() / ("rdd_fragments_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int container : {FragmentMuxer::kFmp4, FragmentMuxer::kMpegTs}) {
    SCOPED_TRACE(container);
    const bool fmp4 = container == FragmentMuxer::kFmp4;
    FragmentMuxer m;
    ASSERT_EQ(0, m.open(container));
    // Declared at 25 pictures a second, stamped at 30: the stamps rule.
    ASSERT_EQ(0, m.AddVideo(FragmentMuxer::kH264, 1280, 720, 25, 1, src.parameterSets.data(),
                            static_cast<int>(src.parameterSets.size()), 1000000));
    ASSERT_EQ(1, m.AddAudio(48000, 2, src.audioConfig.data(), static_cast<int>(src.audioConfig.size()), 128000));
    const int initSize = m.begin();
    ASSERT_GE(initSize, 0);
    const Bytes init = Take(m);
    EXPECT_EQ(static_cast<size_t>(initSize), init.size());
    if (fmp4) {
      EXPECT_TRUE(StartsWithBox(init, "ftyp"));
      EXPECT_NE(std::string::npos, std::string(init.begin(), init.end()).find("moov"));
    } else {
      EXPECT_TRUE(init.empty());
    }
    EXPECT_EQ(0, m.Cut()) << "nothing written yet";
    std::vector<Bytes> pieces;
    std::vector<bool> pieceKey;  // whether the piece starts with a key picture
    int pictures = 0;
    bool key = true;
    for (const Unit& u : src.units) {
      ASSERT_EQ(0, m.write(u.stream, u.data.data(), static_cast<int>(u.data.size()), u.ptsUs, u.dtsUs, u.key));
      if (u.stream != 0) continue;
      if (pictures > 0 && pictures % 15 == 0) {
        const int n = m.Cut();
        ASSERT_GT(n, 0);
        pieces.push_back(Take(m));
        EXPECT_EQ(static_cast<size_t>(n), pieces.back().size());
        pieceKey.push_back(key);
        key = u.key;
      }
      pictures++;
    }
    const int n = m.Drain();
    ASSERT_GT(n, 0);
    pieces.push_back(Take(m));
    EXPECT_EQ(static_cast<size_t>(n), pieces.back().size());
    pieceKey.push_back(key);
    EXPECT_EQ(8u, pieces.size());
    EXPECT_EQ(0, m.Drain()) << "nothing left";
    // A write whose decoding time does not rise is refused.
    const Unit& last = src.units.back();
    EXPECT_EQ(AVERROR(EINVAL), m.write(last.stream, last.data.data(), static_cast<int>(last.data.size()),
                                       last.ptsUs, last.dtsUs, false));

    for (size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      if (fmp4) {
        EXPECT_TRUE(StartsWithBox(pieces[i], "moof"));
      } else {
        // 188-byte packets led by the tables: SDT, PAT (PID 0), PMT.
        ASSERT_GE(pieces[i].size(), 3 * 188u);
        EXPECT_EQ(0u, pieces[i].size() % 188);
        bool pat = false;
        for (size_t k = 0; k < 3 * 188; k += 188) {
          EXPECT_EQ(0x47, pieces[i][k]);
          pat = pat || (((pieces[i][k + 1] & 0x1f) << 8) | pieces[i][k + 2]) == 0;
        }
        EXPECT_TRUE(pat);
      }
      // A piece that starts with a key picture plays alone after the init segment.
      if (!pieceKey[i]) continue;
      const ReadBack alone = Demux(WriteFile(dir / (std::to_string(i) + (fmp4 ? ".mp4" : ".ts")), {&init, &pieces[i]}));
      EXPECT_EQ(0, alone.result);
      EXPECT_EQ(15, alone.video);
      EXPECT_GT(alone.audio, 0);
    }
    std::vector<const Bytes*> all{&init};
    for (const Bytes& p : pieces) all.push_back(&p);
    const ReadBack together = Demux(WriteFile(dir / (fmp4 ? "all.mp4" : "all.ts"), all));
    EXPECT_EQ(0, together.result);
    EXPECT_EQ(120, together.video);
    // Every picture at the decoding time it went in with (the sound's
    // packets likewise): the last picture of each piece lasted as long as
    // the gap to the next.
    std::vector<int64_t> want;
    int audio = 0;
    for (const Unit& u : src.units) {
      if (u.stream == 0) want.push_back(u.dtsUs);
      audio += u.stream == 1;
    }
    EXPECT_EQ(audio, together.audio);
    ASSERT_EQ(want.size(), together.videoDts.size());
    // MPEG-TS adds the muxer's delay to every time stamp.
    const int64_t offset = together.videoDts[0] - want[0];
    EXPECT_EQ(0, fmp4 ? offset : 0);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i] + offset, together.videoDts[i], 12) << i;
    if (fmp4) {
      // The first fragment's tfdt is the first picture's own decoding time (90 kHz).
      EXPECT_NEAR(want[0] * 9 / 100, FirstTfdt(pieces[0]), 1);
    }
  }
  fs::remove_all(dir);
}

TEST(FragmentMuxer, RefusesWhatItCannotMux) {
  const uint8_t asc[] = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
  const uint8_t au[] = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};
  FragmentMuxer m;
  EXPECT_EQ(AVERROR(EINVAL), m.begin()) << "not open";
  EXPECT_EQ(AVERROR(EINVAL), m.open(7));
  ASSERT_EQ(0, m.open(FragmentMuxer::kMpegTs));
  EXPECT_EQ(AVERROR(EINVAL), m.begin()) << "no stream";
  EXPECT_EQ(AVERROR(EINVAL), m.AddVideo(FragmentMuxer::kAv1, 320, 240, 30, 1, nullptr, 0, 0)) << "AV1 in MPEG-TS";
  EXPECT_EQ(AVERROR(EINVAL), m.AddVideo(5, 320, 240, 30, 1, nullptr, 0, 0));
  EXPECT_EQ(AVERROR(EINVAL), m.AddAudio(4000, 2, asc, 2, 0));
  ASSERT_EQ(0, m.AddAudio(48000, 2, asc, 2, 64000));
  EXPECT_EQ(AVERROR(EINVAL), m.write(0, au, sizeof au, 0, 0, true)) << "before begin";
  EXPECT_EQ(AVERROR(EINVAL), m.Cut()) << "before begin";
  ASSERT_EQ(0, m.begin());
  EXPECT_EQ(AVERROR(EINVAL), m.AddAudio(48000, 2, asc, 2, 64000)) << "after begin";
  EXPECT_EQ(AVERROR(EINVAL), m.write(1, au, sizeof au, 0, 0, true)) << "no such stream";
  EXPECT_EQ(AVERROR(EINVAL), m.write(0, au, 0, 0, 0, true)) << "empty";
  ASSERT_EQ(0, m.write(0, au, sizeof au, 0, 0, true));
  EXPECT_EQ(AVERROR(EINVAL), m.write(0, au, sizeof au, 0, 0, true)) << "the same time again";
  EXPECT_EQ(0, m.Cut()) << "the only packet is held";
  EXPECT_GT(m.Drain(), 0);
}
