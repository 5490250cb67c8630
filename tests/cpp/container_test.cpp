// The container natives: Demuxer over every container the main job takes and
// over bad files, SegmentMuxer writing HLS renditions, Resampler shapes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/Demuxer.h"
#include "container/Resampler.h"
#include "container/SegmentMuxer.h"
#include "test_util.h"

extern "C" {
#include <libavutil/error.h>
}

namespace fs = std::filesystem;
using rdd::test::FixturePath;
using rdd::test::ReadFixture;

namespace {

struct Counts {
  std::map<uint32_t, int> packets;  // per stream
  bool annexB = true;               // every H.264 packet starts with a start code
  int64_t firstVideoPts = Demuxer::kNoTime;
  int result = 0;                   // what ended the reading: 0 end, < 0 error
};

Counts ReadAll(Demuxer& d, int videoStream) {
  Counts c;
  for (int i = 0; i < 100000; ++i) {
    c.result = d.Read();
    if (c.result <= 0) break;
    const Demuxer::Packet& p = d.current();
    c.packets[p.stream]++;
    if (static_cast<int>(p.stream) == videoStream) {
      const bool startCode = p.size >= 4 && p.data[0] == 0 && p.data[1] == 0 &&
                             (p.data[2] == 1 || (p.data[2] == 0 && p.data[3] == 1));
      c.annexB = c.annexB && startCode;
      if (c.firstVideoPts == Demuxer::kNoTime || p.ptsUs < c.firstVideoPts) c.firstVideoPts = p.ptsUs;
    }
  }
  return c;
}

fs::path TempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("rdd_container_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// One row per container: the streams found and the packets read, against
// what ffprobe reports for the fixture.
TEST(Demuxer, ReadsEveryContainerTheJobTakes) {
  struct Row {
    const char* file;
    uint32_t audioCodec;
    uint32_t sampleRate;
    uint32_t channels;
    int pictures;
    uint32_t width;
  } rows[] = {
      {"sample_720p_av.mp4", Demuxer::kAac, 48000, 2, 120, 1280},
      {"av_320x240_mp3.flv", Demuxer::kMp3, 22050, 1, 25, 320},
      {"av_320x240_aac.ts", Demuxer::kAac, 44100, 2, 25, 320},
      {"av_320x240_opus.mkv", Demuxer::kOpus, 48000, 2, 25, 320},
      {"avc_320x240_high.h264", Demuxer::kUnknown, 0, 0, 15, 320},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Demuxer d;
    ASSERT_EQ(0, d.open(FixturePath(row.file).c_str(), 25));
    int video = -1;
    int audio = -1;
    for (int s = 0; s < d.StreamCount(); ++s) {
      Demuxer::StreamInfo info;
      ASSERT_TRUE(d.Info(s, &info));
      if (info.kind == Demuxer::kVideo && video < 0) {
        video = s;
        EXPECT_EQ(Demuxer::kH264, info.codec);
        EXPECT_STREQ("h264", d.CodecName(s));
        EXPECT_EQ(row.width, info.width);
        EXPECT_GT(info.frameRateNum, 0u);
      }
      if (info.kind == Demuxer::kAudio && audio < 0) {
        audio = s;
        EXPECT_EQ(row.audioCodec, info.codec);
        EXPECT_EQ(row.sampleRate, info.sampleRate);
        EXPECT_EQ(row.channels, info.channels);
      }
    }
    ASSERT_GE(video, 0);
    EXPECT_EQ(row.audioCodec == Demuxer::kUnknown, audio < 0);
    if (row.audioCodec == Demuxer::kAac) {
      int size = 0;
      EXPECT_NE(nullptr, d.Extradata(audio, &size));
      EXPECT_GE(size, 2) << "AudioSpecificConfig";
    }
    Counts c = ReadAll(d, video);
    EXPECT_EQ(0, c.result);
    EXPECT_EQ(row.pictures, c.packets[video]);
    EXPECT_TRUE(c.annexB) << "H.264 comes out as Annex B";
    if (audio >= 0) {
      EXPECT_GT(c.packets[audio], 0);
    }
    EXPECT_EQ(0, d.Read()) << "the end stays the end";
  }
}

TEST(Demuxer, NamesOtherVideoCodecs) {
  Demuxer d;
  ASSERT_EQ(0, d.open(FixturePath("hevc_320x240.mp4").c_str(), 0));
  Demuxer::StreamInfo info;
  ASSERT_TRUE(d.Info(0, &info));
  EXPECT_EQ(Demuxer::kVideo, info.kind);
  EXPECT_EQ(Demuxer::kHevc, info.codec);
  EXPECT_STREQ("hevc", d.CodecName(0));
  EXPECT_FALSE(d.Info(1, &info));
  EXPECT_EQ(nullptr, d.CodecName(-1));
}

// Files that are not media, or not whole: open refuses them or reading ends
// early with an error or with fewer packets; nothing crashes.
TEST(Demuxer, BadFiles) {
  const fs::path dir = TempDir("bad");
  const std::vector<uint8_t> sample = ReadFixture("sample_720p_av.mp4");
  const std::vector<uint8_t> ts = ReadFixture("av_320x240_aac.ts");
  auto write = [&](const std::string& name, const void* data, size_t n) {
    std::ofstream(dir / name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return (dir / name).string();
  };
  const std::string text = "not a video\njust some text\n";
  struct Row {
    std::string path;
    bool opens;
    bool packets;
  } rows[] = {
      {write("text.txt", text.data(), text.size()), false, false},
      {write("empty.mp4", "", 0), false, false},
      {(dir / "missing.mp4").string(), false, false},
      {dir.string(), false, false},                                       // a folder
      {write("head.mp4", sample.data(), 100), true, false},               // cut inside the index: no streams
      {write("half.mp4", sample.data(), sample.size() / 2), true, true},  // index whole, media cut
      {write("half.ts", ts.data(), ts.size() / 2 + 77), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Demuxer d;
    const int r = d.open(row.path.c_str(), 0);
    if (!row.opens) {
      EXPECT_LT(r, 0);
      EXPECT_EQ(0, d.StreamCount());
      EXPECT_LT(d.Read(), 0) << "a demuxer that did not open reads nothing";
      continue;
    }
    ASSERT_EQ(0, r);
    const Counts c = ReadAll(d, 0);
    int total = 0;
    for (const auto& [stream, n] : c.packets) total += n;
    EXPECT_LE(c.result, 0);
    EXPECT_EQ(row.packets, total > 0);
  }
  fs::remove_all(dir);
}

// The sample's video and audio through one rendition: a playlist of
// segments that start at key frames, whole when finished.
TEST(SegmentMuxer, WritesAPlaylistOfSegments) {
  for (int type : {SegmentMuxer::kFmp4, SegmentMuxer::kMpegTs}) {
    SCOPED_TRACE(type);
    const fs::path dir = TempDir("mux" + std::to_string(type));
    Demuxer d;
    ASSERT_EQ(0, d.open(FixturePath("sample_720p_av.mp4").c_str(), 0));
    int asc = 0;
    const uint8_t* config = d.Extradata(1, &asc);
    ASSERT_NE(nullptr, config);
    SegmentMuxer m;
    ASSERT_EQ(0, m.open((dir / "v1.m3u8").c_str(), 1000, type));
    // The first packet of the sample is an IDR picture led by SPS and PPS:
    // close enough to a configuration for the muxer.
    ASSERT_EQ(1, d.Read());
    const std::vector<uint8_t> first(d.current().data, d.current().data + d.current().size);
    EXPECT_EQ(0, m.AddVideo(1280, 720, 30, 1, first.data(), 40, 500000));
    EXPECT_EQ(1, m.AddAudio(48000, 2, config, asc, 96000));
    EXPECT_LT(m.write(0, first.data(), static_cast<int>(first.size()), 0, 0, true), 0) << "before begin";
    ASSERT_EQ(0, m.begin());
    EXPECT_LT(m.AddAudio(48000, 2, config, asc, 96000), 0) << "after begin";
    int pictures = 0;
    do {
      const Demuxer::Packet& p = d.current();
      // Only the sample's IDR pictures (every 2 s) are key frames.
      const bool key = p.stream == 0 && (p.flags & 1);
      ASSERT_EQ(0, m.write(static_cast<int>(p.stream), p.data, static_cast<int>(p.size), p.ptsUs,
                           p.dtsUs, key));
      pictures += p.stream == 0;
    } while (d.Read() == 1);
    EXPECT_EQ(120, pictures);
    ASSERT_EQ(0, m.finish());
    EXPECT_LT(m.finish(), 0) << "once";
    m.close();
    const std::string playlist = ReadText(dir / "v1.m3u8");
    EXPECT_NE(std::string::npos, playlist.find("#EXT-X-ENDLIST")) << playlist;
    const char* ext = type == SegmentMuxer::kFmp4 ? ".m4s" : ".ts";
    // Key frames every 2 s with a 1 s segment length: two segments.
    EXPECT_NE(std::string::npos, playlist.find(std::string("v1_00000") + ext)) << playlist;
    EXPECT_NE(std::string::npos, playlist.find(std::string("v1_00001") + ext)) << playlist;
    EXPECT_EQ(std::string::npos, playlist.find(std::string("v1_00002") + ext)) << playlist;
    if (type == SegmentMuxer::kFmp4) {
      EXPECT_NE(std::string::npos, playlist.find("v1_init.mp4")) << playlist;
      EXPECT_TRUE(fs::exists(dir / "v1_init.mp4"));
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(std::string::npos, entry.path().string().find(".tmp")) << "no temporary file left";
    }
    fs::remove_all(dir);
  }
}

TEST(SegmentMuxer, RefusesWhatItCannotWrite) {
  const fs::path dir = TempDir("unwritable");
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const uint8_t config[] = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
  struct Row {
    std::string playlist;
    int segmentMillis;
    int type;
    bool opens;
  } rows[] = {
      {(dir / "missing" / "v.m3u8").string(), 2000, 0, true},
      {(dir / "v.txt").string(), 2000, 0, false},
      {(dir / "v.m3u8").string(), 0, 0, false},
      {(dir / "v.m3u8").string(), 2000, 7, false},
      // root may write anywhere: this row only counts for other users
      {(locked / "v.m3u8").string(), 2000, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.playlist);
    SegmentMuxer m;
    const int r = m.open(row.playlist.c_str(), row.segmentMillis, row.type);
    if (!row.opens) {
      EXPECT_LT(r, 0);
      EXPECT_LT(m.begin(), 0);
      continue;
    }
    ASSERT_EQ(0, r);
    EXPECT_LT(m.begin(), 0) << "no streams";
    ASSERT_EQ(0, m.AddAudio(48000, 2, config, 2, 64000));
    if (row.playlist.find("locked") != std::string::npos && geteuid() == 0) continue;
    EXPECT_LT(m.begin(), 0);
  }
  fs::permissions(locked, fs::perms::owner_all);
  fs::remove_all(dir);
}

TEST(Resampler, Shapes) {
  struct Row {
    int inChannels, inRate, outChannels, outRate;
  } rows[] = {{1, 22050, 2, 48000}, {2, 44100, 2, 44100}, {6, 48000, 2, 48000}, {2, 8000, 1, 44100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.inChannels) + "@" + std::to_string(row.inRate));
    Resampler r;
    ASSERT_EQ(0, r.open(row.inChannels, row.inRate, row.outChannels, row.outRate));
    // One second of a constant level in, in blocks of 1000 samples.
    std::vector<int16_t> in(1000 * row.inChannels, 1000);
    std::vector<int16_t> out(static_cast<size_t>(r.MaxOutput(1000)) * row.outChannels);
    int64_t total = 0;
    int64_t blocks = row.inRate / 1000;
    for (int64_t b = 0; b < blocks; ++b) {
      const int n = r.convert(in.data(), 1000, out.data(), static_cast<int>(out.size()) / row.outChannels);
      ASSERT_GE(n, 0);
      total += n;
    }
    for (int n; (n = r.convert(nullptr, 0, out.data(), static_cast<int>(out.size()) / row.outChannels)) > 0;) {
      total += n;
    }
    EXPECT_NEAR(static_cast<double>(row.outRate) * blocks * 1000 / row.inRate, total, 2);
  }
  Resampler bad;
  EXPECT_LT(bad.open(0, 48000, 2, 48000), 0);
  EXPECT_LT(bad.open(2, 48000, 2, 1000), 0);
  EXPECT_LT(bad.open(9, 48000, 2, 48000), 0);
  int16_t sample[2] = {0, 0};
  EXPECT_LT(bad.convert(sample, 1, sample, 1), 0) << "not open";
}
