// MIRVProcessor with an encoder per rendition: OpenH264, libx264 and
// libsvtav1 side by side on one input. Every picture reaches every
// rendition once, in order and with its own stamp, although x264 holds
// pictures back; key pictures fall on the same input pictures in every
// rendition; more threads change no byte; a rendition whose encoder cannot
// open says why and skips its pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MIRVProcessor.h"
#include "RenditionSink.h"
#include "VideoDecoder.h"
#include "coded_units.h"
#include "test_util.h"

extern "C" {
#include <libavutil/error.h>
}

using Bytes = std::vector<uint8_t>;

namespace {

struct Unit {
  uint32_t stamp;
  bool skipped;
  Bytes bytes;
  size_t write;  // the input it was delivered in (the flush: one past the last)
};

class Recorder : public RenditionSink {
 public:
  bool Deliver(uint32_t index, uint32_t timestamp, const uint8_t* data, int32_t size) override {
    got[index].push_back({timestamp, data == nullptr, data != nullptr ? Bytes(data, data + size) : Bytes(), write});
    return true;
  }
  std::map<uint32_t, std::vector<Unit>> got;
  size_t write = 0;
};

struct Rung {
  unsigned index;
  int width, height;
  const char* encoder;  // "" : OpenH264
  const char* preset;
  int pictureWidth = 0;     // videoPictureWidth: black bars beside it
  const char* option = "";  // videoEncoderOption
};

// Index 1: OpenH264; 2: libx264 (lookahead of 5); 3: libsvtav1 (low delay);
// 4: libsvtav1 in its random-access structure (hidden pictures, held longer).
const std::vector<Rung> kLadder = {{1, 160, 120, "", ""},
                                   {2, 128, 96, "libx264", "veryfast", 0, "x264-params=rc-lookahead=5"},
                                   {3, 96, 72, "libsvtav1", "10"},
                                   {4, 96, 72, "libsvtav1", "10", 0, "svtav1-params=pred-struct=2"}};

std::unique_ptr<MIRVProcessor> Open(const std::vector<Rung>& ladder, int threads) {
  auto p = std::make_unique<MIRVProcessor>();
  EXPECT_NE(p->open(static_cast<unsigned>(ladder.size())), 0);
  EXPECT_TRUE(p->OpenDecoder());
  for (const Rung& r : ladder) {
    p->apply(r.index, "videoWidth", std::to_string(r.width).c_str());
    p->apply(r.index, "videoHeight", std::to_string(r.height).c_str());
    p->apply(r.index, "videoBR", "150000");
    p->apply(r.index, "videoFPS", "25");
    p->apply(r.index, "videoKey", "10");
    if (*r.encoder != 0) {
      p->apply(r.index, "videoEncoder", r.encoder);
      p->apply(r.index, "videoEncoderPreset", r.preset);
    }
    if (*r.option != 0) p->apply(r.index, "videoEncoderOption", r.option);
    if (r.pictureWidth != 0) {
      p->apply(r.index, "videoPictureWidth", std::to_string(r.pictureWidth).c_str());
      p->apply(r.index, "videoPictureHeight", std::to_string(r.height).c_str());
    }
  }
  p->start();
  p->SetThreads(threads);
  return p;
}

// The fixture (40 pictures with B pictures) at 40 ms spacing, then flush.
Recorder Transcoded(const std::vector<Rung>& ladder, int threads, std::vector<int>* status = nullptr) {
  const std::vector<Bytes> units = rdd::test::AccessUnits(rdd::test::ReadFixture("avc_160x120_slices_bframes.h264"));
  Recorder sink;
  rdd::test::Printed([&] {
    auto p = Open(ladder, threads);
    if (status != nullptr) {
      for (const Rung& r : ladder) status->push_back(p->RenditionStatus(r.index));
    }
    for (size_t i = 0; i < units.size(); ++i) {
      uint8_t* in = p->InputBuffer(static_cast<int>(units[i].size()));
      ASSERT_NE(in, nullptr);
      std::memcpy(in, units[i].data(), units[i].size());
      p->transcode(&sink, static_cast<int>(units[i].size()), static_cast<uint32_t>(40 * i));
      ++sink.write;
    }
    p->flush(&sink);
  });
  return sink;
}

bool IsKey(const Rung& r, const Bytes& b) {
  if (std::strcmp(r.encoder, "libsvtav1") == 0) return rdd::test::Av1Key(b.data(), b.size());
  return rdd::test::HasNal(rdd::test::NalTypes(b.data(), b.size()), 5);
}

// The units of one rendition, without the skipped calls of writes that gave
// no picture (the decoder's reorder delay, the same in every rendition).
std::vector<Unit> Pictures(const std::vector<Unit>& all) {
  std::vector<Unit> out;
  for (const Unit& u : all) {
    if (!u.skipped) out.push_back(u);
  }
  return out;
}

TEST(MIRVEncoders, EveryPictureInEveryRenditionWithKeysOnTheSamePictures) {
  std::vector<int> status;
  const Recorder sink = Transcoded(kLadder, 1, &status);
  EXPECT_EQ(status, (std::vector<int>{0, 0, 0, 0}));
  const std::vector<Unit> reference = Pictures(sink.got.at(1));
  ASSERT_EQ(reference.size(), 40u) << "OpenH264: every picture";
  std::vector<uint32_t> keyStamps;
  for (const Unit& u : reference) {
    if (IsKey(kLadder[0], u.bytes)) keyStamps.push_back(u.stamp);
  }
  ASSERT_EQ(keyStamps.size(), 4u) << "a key picture every 10 of 40";
  for (const Rung& r : kLadder) {
    const std::vector<Unit> units = Pictures(sink.got.at(r.index));
    ASSERT_EQ(units.size(), reference.size()) << r.encoder;
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].stamp, reference[i].stamp) << r.encoder << " picture " << i;
      if (IsKey(r, units[i].bytes)) keys.push_back(units[i].stamp);
    }
    EXPECT_EQ(keys, keyStamps) << r.encoder;
    // The writes without a picture are skipped in every rendition alike.
    EXPECT_EQ(sink.got.at(r.index).size() - units.size(), sink.got.at(1).size() - reference.size()) << r.encoder;
  }
  // The lookahead: x264's and SVT-AV1's first units come in later writes
  // than OpenH264's, the random-access structure's later still.
  auto firstWrite = [&](unsigned k) { return Pictures(sink.got.at(k)).front().write; };
  EXPECT_GE(firstWrite(2), firstWrite(1) + 3) << "x264 held pictures back";
  EXPECT_GT(firstWrite(4), firstWrite(3)) << "random access holds more than low delay";
}

// The renditions on three threads give the same units, byte for byte.
TEST(MIRVEncoders, ThreadsChangeNoByte) {
  const Recorder one = Transcoded(kLadder, 1);
  const Recorder three = Transcoded(kLadder, 3);
  for (const Rung& r : kLadder) {
    const std::vector<Unit>& a = one.got.at(r.index);
    const std::vector<Unit>& b = three.got.at(r.index);
    ASSERT_EQ(a.size(), b.size()) << r.encoder;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].stamp, b[i].stamp) << r.encoder << " unit " << i;
      EXPECT_TRUE(a[i].bytes == b[i].bytes) << r.encoder << " unit " << i;
    }
  }
}

// An encoder that cannot open: its status says why, each of its pictures is
// a skipped call, the other renditions go on.
TEST(MIRVEncoders, ARenditionThatCannotOpenSaysWhyAndSkips) {
  std::vector<Rung> ladder = {kLadder[0], {2, 128, 96, "libnothing", ""}, {3, 128, 96, "libx264", "warpspeed"}};
  std::vector<int> status;
  const Recorder sink = Transcoded(ladder, 1, &status);
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], AVERROR_ENCODER_NOT_FOUND);
  EXPECT_LT(status[2], 0);
  EXPECT_EQ(Pictures(sink.got.at(1)).size(), 40u);
  for (unsigned k : {2u, 3u}) {
    EXPECT_EQ(sink.got.at(k).size(), sink.got.at(1).size()) << "one call per picture";
    EXPECT_TRUE(Pictures(sink.got.at(k)).empty());
  }
}

// A padded x264 rendition: the picture in the middle, black bars left and
// right in every picture (the bars are written once and survive the
// encoder's hold on earlier pictures).
TEST(MIRVEncoders, PaddedRenditionKeepsItsBars) {
  const Rung padded{1, 160, 120, "libx264", "veryfast", 96, "x264-params=rc-lookahead=5"};
  const Recorder sink = Transcoded({padded}, 1);
  const std::vector<Unit> units = Pictures(sink.got.at(1));
  ASSERT_EQ(units.size(), 40u);
  VideoDecoder decoder;
  int pictures = 0;
  rdd::test::Printed([&] {
    decoder.open();
    auto check = [&] {
      const AVFrame* f = decoder.frame;
      ASSERT_EQ(f->width, 160);
      for (int y = 0; y < f->height; y += 7) {
        for (int x : {0, 10, 31, 128, 140, 159}) {
          EXPECT_NEAR(f->data[0][y * f->linesize[0] + x], 16, 3) << "picture " << pictures << " at " << x << "," << y;
        }
        EXPECT_NEAR(f->data[1][(y / 2) * f->linesize[1] + 4], 128, 3);
      }
      ++pictures;
    };
    for (const Unit& u : units) {
      if (decoder.decode(reinterpret_cast<const signed char*>(u.bytes.data()), static_cast<int>(u.bytes.size()),
                         u.stamp) == 1) {
        check();
      }
    }
    while (decoder.drain() == 1) check();
  });
  EXPECT_EQ(pictures, 40);
}

}  // namespace
