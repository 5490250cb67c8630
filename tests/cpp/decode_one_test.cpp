// ff::DecodeOne, the one-packet-in, one-frame-out step every decoder uses:
// input the decoder cannot take at once is reported, never dropped unawares.
#include <gtest/gtest.h>

#include <vector>

#include "audio_packets.h"
#include "ffmpeg/compat.h"
#include "test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using rdd::test::Bytes;

namespace {

struct Mp3Decoding {
  AVCodecContext* context = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  Bytes padded;

  Mp3Decoding() {
    const AVCodec* codec = rdd::ff::FindMp3Decoder();
    context = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  }
  ~Mp3Decoding() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  rdd::ff::Step Step(const Bytes& data, bool* taken) {
    padded = data;
    padded.resize(data.size() + rdd::ff::kInputPadding, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(data.size());
    const rdd::ff::Step step = rdd::ff::DecodeOne(context, packet, frame, taken);
    av_frame_unref(frame);
    return step;
  }

  // Frames still held once the input ends: read what is ready, then signal
  // the end (which a decoder still holding a packet refuses until read).
  int Drain() {
    int n = 0;
    bool ended = false;
    for (;;) {
      const int r = avcodec_receive_frame(context, frame);
      if (r >= 0) {
        ++n;
        av_frame_unref(frame);
      } else if (r == AVERROR(EAGAIN) && !ended) {
        ended = true;
        avcodec_send_packet(context, nullptr);
      } else {
        return n;
      }
    }
  }
};

TEST(DecodeOne, OnePacketOfSeveralFramesThenAnotherPacket) {
  const std::vector<Bytes> frames = rdd::test::Mp3Frames(rdd::test::ReadFixture("mp3_stereo_44100.mp3"));
  ASSERT_GE(frames.size(), 8u);
  // Frames 1-3 in one packet, then frames 4 to 8 one a packet.
  Bytes three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), frames[i].begin(), frames[i].end());

  Mp3Decoding d;
  int produced = 0;
  int refused = 0;
  bool taken = false;
  if (d.Step(three, &taken) == rdd::ff::Step::kProduced) ++produced;
  EXPECT_TRUE(taken);
  // Each further packet is offered until the decoder takes it, as a caller
  // that hears "not taken" does; one frame comes out per call all along.
  for (size_t i = 3; i < 8; ++i) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const rdd::ff::Step step = d.Step(frames[i], &taken);
      if (step == rdd::ff::Step::kProduced) ++produced;
      if (taken) break;
      ++refused;
    }
    ASSERT_TRUE(taken) << "packet " << i << " never taken";
  }
  // The packet after the three-frame one waits while the decoder still
  // holds frames of the first: the old second send lost it without a word.
  EXPECT_GE(refused, 1);
  produced += d.Drain();

  // The same eight frames one a packet: as many frames come out.
  Mp3Decoding one;
  int reference = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (one.Step(frames[i], &taken) == rdd::ff::Step::kProduced) ++reference;
    EXPECT_TRUE(taken);
  }
  reference += one.Drain();
  EXPECT_GE(reference, 7);
  EXPECT_EQ(produced, reference);
}

TEST(DecodeOne, OneFrameAPacketIsAlwaysTaken) {
  const std::vector<Bytes> frames = rdd::test::Mp3Frames(rdd::test::ReadFixture("mp3_mono_44100.mp3"));
  Mp3Decoding d;
  int produced = 0;
  for (const Bytes& f : frames) {
    bool taken = false;
    if (d.Step(f, &taken) == rdd::ff::Step::kProduced) ++produced;
    EXPECT_TRUE(taken);
  }
  EXPECT_GE(produced, static_cast<int>(frames.size()) - 2);
}

}  // namespace
