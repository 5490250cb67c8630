#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoderOut.h"
#include "MIRVProcessor.h"
#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "registries.h"
#include "ffmpeg/picture.h"
#include "test_util.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

using rdd::test::AccessUnits;
using rdd::test::ReadFixture;
using rdd::test::Signed;

namespace {

// Decodes the fixture's access units one by one; frame() is the last picture.
class Source {
 public:
  explicit Source(const std::string& fixture) : units_(AccessUnits(ReadFixture(fixture))) {
    testing::internal::CaptureStdout();
    decoder_.open();
    testing::internal::GetCapturedStdout();
  }
  size_t size() const { return units_.size(); }
  // Decodes access unit i with time stamp ts; true when a picture came out.
  bool Decode(size_t i, uint32_t ts) {
    testing::internal::CaptureStdout();
    const int r = decoder_.decode(Signed(units_[i]), static_cast<int>(units_[i].size()), ts);
    testing::internal::GetCapturedStdout();
    return r == 1;
  }
  AVFrame* frame() { return decoder_.frame; }

 private:
  std::vector<std::vector<uint8_t>> units_;
  VideoDecoder decoder_;
};

struct PacketFree {
  void operator()(AVPacket* p) const {
    std::free(p->data);
    p->data = nullptr;
    av_packet_free(&p);
  }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Writes one picture; the packet's copy is freed by the caller as documented.
int Write(CoderOut& out, AVFrame* frame, std::string* printed = nullptr) {
  Packet pkt(av_packet_alloc());
  testing::internal::CaptureStdout();
  const int r = out.write(frame, pkt.get());
  std::string text = testing::internal::GetCapturedStdout();
  // The OpenH264 loader reports its first load in the process.
  const std::string loaded = "loaded pointers\n";
  if (const size_t at = text.find(loaded); at != std::string::npos) text.erase(at, loaded.size());
  if (printed != nullptr) *printed += text;
  if (r == 1) {
    EXPECT_GT(pkt->size, 0);
    EXPECT_EQ(pkt->size, out.encoder->outputSize);
    EXPECT_EQ(0, std::memcmp(pkt->data, out.encoder->output, static_cast<size_t>(pkt->size)));
    EXPECT_NE(pkt->data, out.encoder->output) << "the packet holds its own copy";
  } else {
    EXPECT_EQ(pkt->size, 0);
  }
  return r;
}

TEST(CoderOut, CloseOfNeverOpenedRenditionPrintsItsLineOnly) {
  CoderOut out;
  out.index = 4;
  out.width = 64;
  testing::internal::CaptureStdout();
  out.close();
  out.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CoderOut::close index 4  w 64, h 0\nCoderOut::close index 4  w 64, h 0\n");
  EXPECT_EQ(out.encoder, nullptr);
  EXPECT_EQ(out.frame, nullptr);
  EXPECT_EQ(out.sws, nullptr);
}

TEST(CoderOut, UnsizedRenditionOpensAtTheFirstPictureAtSourceSize) {
  Source src("avc_320x240_baseline.h264");
  CoderOut out;
  out.index = 2;
  out.width = 100;  // a single dimension is overwritten too
  out.bitRate = 200000;
  ASSERT_TRUE(src.Decode(0, 0));
  std::string printed;
  EXPECT_EQ(Write(out, src.frame(), &printed), 1);
  EXPECT_EQ(printed, "CoderOut::open index 2  w 320, h 240\nsws_context init 320  240 \n");
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 240);
  ASSERT_NE(out.encoder, nullptr);
  EXPECT_EQ(out.encoder->width, 320u);
  EXPECT_EQ(out.encoder->bitRate, 200000u);
  EXPECT_EQ(out.encoder->frameCount, 1u);
  testing::internal::CaptureStdout();
  out.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CoderOut::close index 2  w 320, h 240\n");
  EXPECT_EQ(out.encoder, nullptr);
}

// The time stamp comes back from the decoder's packet stamp (ms x 1000) whole,
// also past 71 minutes, where a 32-bit product would wrap.
TEST(CoderOut, TimeStampsKeepTheirFull32BitRange) {
  Source src("avc_320x240_baseline.h264");
  CoderOut out;
  out.width = 64;
  out.height = 48;
  out.bitRate = 50000;
  testing::internal::CaptureStdout();
  out.open();
  testing::internal::GetCapturedStdout();
  const uint32_t stamps[] = {0, 4294968u, 4000000000u, 4294967295u};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(src.Decode(i, stamps[i]));
    EXPECT_EQ(Write(out, src.frame()), 1);
    EXPECT_EQ(out.encoder->timestamp, stamps[i]);
    EXPECT_EQ(out.frame->pts, static_cast<int64_t>(stamps[i]));
  }
  testing::internal::CaptureStdout();
  out.close();
  testing::internal::GetCapturedStdout();
}

TEST(CoderOut, SourceSizeChangeRebuildsTheScalerAndKeepsTheRenditionSize) {
  Source src("avc_size_change.h264");
  CoderOut out;
  out.bitRate = 100000;
  std::string printed;
  size_t pictures = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    if (!src.Decode(i, static_cast<uint32_t>(i * 40))) continue;
    EXPECT_EQ(Write(out, src.frame(), &printed), 1);
    EXPECT_EQ(out.frame->width, 640);
    EXPECT_EQ(out.frame->height, 480);
    ++pictures;
  }
  EXPECT_EQ(pictures, src.size());
  EXPECT_EQ(printed,
            "CoderOut::open index 0  w 640, h 480\nsws_context init 640  480 \nsws_context reinit \n");
  EXPECT_EQ(out.srcHeight, 360);
  testing::internal::CaptureStdout();
  out.close();
  testing::internal::GetCapturedStdout();
}

TEST(CoderOut, RenditionWhoseEncoderDidNotOpenYieldsNothing) {
  Source src("avc_320x240_baseline.h264");
  CoderOut out;
  out.width = 64;
  out.height = 48;
  out.debug = 1;  // bit rate 0: OpenH264 refuses the parameters
  testing::internal::CaptureStdout();
  out.open();
  const std::string opened = testing::internal::GetCapturedStdout();
  EXPECT_NE(opened.find("opened -1\n"), std::string::npos) << opened;
  ASSERT_TRUE(src.Decode(0, 0));
  std::string printed;
  EXPECT_EQ(Write(out, src.frame(), &printed), 0);
  EXPECT_EQ(printed, "sws_context init 320  240 \nfail2context -1 \n");
  EXPECT_EQ(out.encoder->frameCount, 0u);
  EXPECT_EQ(out.encoder->output, nullptr);
  testing::internal::CaptureStdout();
  out.close();
  testing::internal::GetCapturedStdout();
}

TEST(CoderOut, InputWithoutPictureGivesNothing) {
  Source src("avc_320x240_baseline.h264");
  CoderOut out;
  out.bitRate = 50000;
  ASSERT_TRUE(src.Decode(0, 0));
  EXPECT_EQ(Write(out, src.frame()), 1);
  AVFrame* empty = av_frame_alloc();
  EXPECT_EQ(Write(out, empty), 0);
  EXPECT_EQ(Write(out, nullptr), 0);
  av_frame_free(&empty);
  ASSERT_TRUE(src.Decode(1, 40));
  EXPECT_EQ(Write(out, src.frame()), 1);
  testing::internal::CaptureStdout();
  out.close();
  testing::internal::GetCapturedStdout();
}

TEST(CoderOut, OpenTwiceKeepsTheFirstEncoder) {
  CoderOut out;
  out.width = 64;
  out.height = 48;
  out.bitRate = 50000;
  testing::internal::CaptureStdout();
  out.open();
  NativeOpenH264Encoder* first = out.encoder;
  AVFrame* frame = out.frame;
  out.open();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("CoderOut::open"), printed.rfind("CoderOut::open")) << "opened once";
  EXPECT_EQ(out.encoder, first);
  EXPECT_EQ(out.frame, frame);
  testing::internal::CaptureStdout();
  out.close();
  testing::internal::GetCapturedStdout();
}

// Without a receiver no JNI call is made (env may be null): every rendition
// still encodes every picture.
TEST(MIRVProcessor, WriteWithoutReceiverEncodesEverySlot) {
  Source src("avc_320x240_baseline.h264");
  auto p = std::make_unique<MIRVProcessor>();
  EXPECT_EQ(p->handle, static_cast<int64_t>(reinterpret_cast<intptr_t>(p.get())));
  testing::internal::CaptureStdout();
  EXPECT_EQ(p->open(2), p->handle);
  p->apply(3, "videoWidth", "96");
  p->apply(3, "videoHeight", " 64");
  p->apply(3, "videoBR", "+60000");
  p->apply(0, "videoBR", "70000x");
  p->start();
  std::string printed = testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(src.Decode(i, 4294967295u));
    testing::internal::CaptureStdout();
    p->write(nullptr, src.frame(), 4294967295u);
    p->dropFrame(nullptr, 1);
    printed += testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(printed.find("apply index 3 key videoHeight val  64\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("CoderOut::open index 3  w 96, h 64\n"), std::string::npos) << printed;
  EXPECT_EQ(p->outputs[0].encoder->frameCount, 3u);
  EXPECT_EQ(p->outputs[0].encoder->bitRate, 60000u);
  EXPECT_EQ(p->outputs[1].index, 0u);
  EXPECT_EQ(p->outputs[1].bitRate, 70000);
  EXPECT_EQ(p->outputs[1].encoder->frameCount, 3u);
  EXPECT_EQ(p->outputs[1].encoder->timestamp, 4294967295u);
  testing::internal::CaptureStdout();
  p.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CoderOut::close index 3  w 96, h 64\nCoderOut::close index 0  w 320, h 240\n");
}

}  // namespace

// The scaler writes the encoder's packed input in place (or, for odd sizes,
// through a padded picture): picture after picture the access units are
// those of scaling into a padded picture, packing it and encoding that.
TEST(CoderOut, AccessUnitsAreThoseOfScalePackEncode) {
  const struct {
    int w, h;
  } sizes[] = {{854, 480}, {640, 360}, {1280, 720}, {322, 182}, {321, 241}};
  for (const auto& size : sizes) {
    Source src("sample_720p.h264");
    CoderOut out;
    out.width = size.w;
    out.height = size.h;
    out.bitRate = 600000;
    out.frameRate = 30;
    out.keyInterval = 4;
    NativeOpenH264Encoder ref;
    ref.width = static_cast<uint32_t>(size.w);
    ref.height = static_cast<uint32_t>(size.h);
    ref.bitRate = 600000;
    ref.frameRate = 30;
    ref.keyInterval = 4;
    testing::internal::CaptureStdout();
    out.open();
    ref.open();
    testing::internal::GetCapturedStdout();
    AVFrame* padded = av_frame_alloc();
    ASSERT_GE(av_image_alloc(padded->data, padded->linesize, size.w, size.h, AV_PIX_FMT_YUV420P, 32), 0);
    SwsContext* sws = nullptr;
    std::vector<uint8_t> packed(static_cast<size_t>(rdd::I420Layout{size.w, size.h}.BufferSize()));
    int compared = 0;
    for (size_t i = 0; i < src.size() && compared < 8; ++i) {
      if (!src.Decode(i, static_cast<uint32_t>(i * 33))) continue;
      AVFrame* in = src.frame();
      if (sws == nullptr) {
        sws = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), size.w, size.h,
                             AV_PIX_FMT_YUV420P, 0, nullptr, nullptr, nullptr);
      }
      ASSERT_EQ(sws_scale(sws, in->data, in->linesize, 0, in->height, padded->data, padded->linesize), size.h);
      rdd::PackI420(padded, size.w, size.h, packed.data());
      testing::internal::CaptureStdout();
      const int want = ref.encode(packed.data(), static_cast<int>(packed.size()), static_cast<uint32_t>(in->pts / 1000));
      const int got = out.write(in);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(got, want) << size.w << "x" << size.h << " picture " << i;
      ASSERT_EQ(out.encoder->outputSize, ref.outputSize) << size.w << "x" << size.h << " picture " << i;
      EXPECT_EQ(std::memcmp(out.encoder->output, ref.output, static_cast<size_t>(ref.outputSize)), 0)
          << size.w << "x" << size.h << " picture " << i;
      ++compared;
    }
    EXPECT_EQ(compared, 8);
    sws_freeContext(sws);
    av_freep(&padded->data[0]);
    av_frame_free(&padded);
    testing::internal::CaptureStdout();
    out.close();
    testing::internal::GetCapturedStdout();
  }
}
