#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "NOpusDecoder.h"
#include "NOpusEncoder.h"
#include "audio_packets.h"
#include "registries.h"
#include "test_util.h"

using rdd::test::Bytes;
using rdd::test::OpusPackets;
using rdd::test::ReadFixture;

namespace {

// A libopus decoder of its own, to check what the instance hands out.
struct Reference {
  OpusDecoder* dec;
  Reference() {
    int error = 0;
    dec = opus_decoder_create(48000, 2, &error);
  }
  ~Reference() { opus_decoder_destroy(dec); }
  // A lost packet (empty) is concealed for the last packet's duration, as
  // opusdec does; `fec` decodes the packet's redundancy for that duration.
  std::vector<opus_int16> Decode(const Bytes& p, int fec = 0) {
    opus_int32 last = 960;
    opus_decoder_ctl(dec, OPUS_GET_LAST_PACKET_DURATION(&last));
    std::vector<opus_int16> out(5760 * 2);
    const int n = opus_decode(dec, p.empty() ? nullptr : p.data(), static_cast<opus_int32>(p.size()),
                              out.data(), p.empty() || fec ? last : 5760, fec);
    out.resize(n > 0 ? static_cast<size_t>(n) * 2 : 0);
    return out;
  }
};

void OpenQuietly(NOpusDecoder& d, int outChannels) {
  d.outChannels = outChannels;
  testing::internal::CaptureStdout();
  d.open();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(d.decoder, nullptr);
}

int16_t At(const uint8_t* pcm, size_t i) {
  return static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
}

// Packets longer than the first (40 ms after 20 ms, then concealment of the
// longest frame) get their whole output, equal to libopus's own decoding.
TEST(NOpusDecoder, LongerPacketsThanTheFirstGrowTheBuffer) {
  const std::vector<Bytes> short20 = OpusPackets(ReadFixture("opus_stereo_20ms.opus"));
  const std::vector<Bytes> long40 = OpusPackets(ReadFixture("opus_stereo_40ms.opus"));
  ASSERT_GE(short20.size(), 3u);
  ASSERT_GE(long40.size(), 3u);
  const std::vector<Bytes> sequence = {short20[0], short20[1], long40[1],
                                       Bytes{},    short20[2], long40[2]};
  // The lost packet is concealed for as long as the one before it lasted.
  const int expected[] = {960, 960, 1920, 1920, 960, 1920};
  for (int outChannels : {1, 2}) {
    NOpusDecoder d;
    OpenQuietly(d, outChannels);
    Reference ref;
    for (size_t k = 0; k < sequence.size(); ++k) {
      testing::internal::CaptureStdout();
      const int n = d.decode(sequence[k].data(), static_cast<int>(sequence[k].size()));
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(n, expected[k]) << "packet " << k;
      const std::vector<opus_int16> want = ref.Decode(sequence[k]);
      ASSERT_EQ(d.OutputBytes(n), outChannels == 1 ? want.size() : want.size() * 2);
      for (int i = 0; i < n; ++i) {
        if (outChannels == 1) {
          ASSERT_EQ(At(d.pcm, i), want[2 * i]) << "packet " << k << " sample " << i;
        } else {
          ASSERT_EQ(At(d.pcm, 2 * i), want[2 * i]);
          ASSERT_EQ(At(d.pcm, 2 * i + 1), want[2 * i + 1]);
        }
      }
    }
  }
}

// Every lost packet costs exactly its own duration: the stream keeps its
// length. With FEC the lost packet comes back with the next one.
TEST(NOpusDecoder, LossesKeepTheStreamLength) {
  for (const char* name : {"opus_stereo_20ms.opus", "opus_stereo_40ms.opus", "opus_mono_20ms.opus"}) {
    const std::vector<Bytes> packets = OpusPackets(ReadFixture(name));
    for (int fec : {0, 1}) {
      NOpusDecoder d;
      d.decodeFec = fec;
      OpenQuietly(d, 2);
      Reference ref;
      size_t total = 0, want = 0;
      bool lostBefore = false;
      for (size_t k = 0; k < packets.size(); ++k) {
        const bool lost = k % 5 == 3 && k + 1 < packets.size();
        const Bytes input = lost ? Bytes{} : packets[k];
        testing::internal::CaptureStdout();
        const int n = d.decode(input.data(), static_cast<int>(input.size()));
        testing::internal::GetCapturedStdout();
        std::vector<opus_int16> expected;
        if (lost && fec) {
          ASSERT_EQ(n, 0) << name << " packet " << k << ": waits for the next packet";
        } else {
          if (lostBefore && fec) expected = ref.Decode(packets[k], 1);
          const std::vector<opus_int16> own = ref.Decode(input);
          expected.insert(expected.end(), own.begin(), own.end());
          ASSERT_EQ(static_cast<size_t>(n) * 2, expected.size()) << name << " packet " << k;
          for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_LE(std::abs(At(d.pcm, i) - expected[i]), 1) << name << " packet " << k << " sample " << i;
          }
          total += static_cast<size_t>(n);
        }
        lostBefore = lost;
      }
      for (const Bytes& p : packets) want += static_cast<size_t>(opus_packet_get_nb_samples(p.data(), static_cast<opus_int32>(p.size()), 48000));
      EXPECT_EQ(total, want) << name << " fec " << fec;
    }
  }
}

TEST(NOpusDecoder, OutputIsOneOrTwoChannels) {
  NOpusDecoder d;
  for (int outChannels : {-1, 0, 2, 3, 8}) {
    d.outChannels = outChannels;
    EXPECT_EQ(d.OutputBytes(960), 3840u) << outChannels;
  }
  d.outChannels = 1;
  EXPECT_EQ(d.OutputBytes(960), 1920u);
  EXPECT_EQ(d.OutputBytes(-4), 0u);
}

TEST(NOpusDecoder, MalformedPacketsAreRefused) {
  NOpusDecoder d;
  OpenQuietly(d, 2);
  const Bytes good = OpusPackets(ReadFixture("opus_stereo_20ms.opus")).at(0);
  const Bytes cases[] = {
      {0x03}, {0xFF, 0x00}, {0xFD, 0xFF}, {0xFE, 0xFB, 0x01}, Bytes(1276 * 2 + 10, 0x7C)};
  for (const Bytes& p : cases) {
    testing::internal::CaptureStderr();
    EXPECT_LT(d.decode(p.data(), static_cast<int>(p.size())), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("decoder failed: ", 0), 0u);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.decode(good.data(), static_cast<int>(good.size())), 960);
  testing::internal::GetCapturedStdout();
  d.close();
  d.close();
  EXPECT_EQ(d.pcm, nullptr);
  EXPECT_EQ(d.decode(good.data(), static_cast<int>(good.size())), 0);
}

std::vector<int16_t> Sine(int channels, int steps) {
  std::vector<int16_t> pcm(static_cast<size_t>(steps) * channels);
  for (int i = 0; i < steps; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double f = c == 0 ? 440.0 : 660.0;
      pcm[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * f * i / 48000)));
    }
  }
  return pcm;
}

NOpusEncoder* OpenEncoder(int channels, int bitRate, int frameMs) {
  NOpusEncoder* e = opus_enc_ctx.NewCodec();
  e->channels = channels;
  e->bitRate = bitRate;
  e->SetFrameMs(frameMs);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  e->open();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return e;
}

// The packets decode, with libopus used directly, to the input signal.
TEST(NOpusEncoder, PacketsDecodeBackToTheInput) {
  for (int channels : {1, 2}) {
    NOpusEncoder* e = OpenEncoder(channels, 64000, 20);
    ASSERT_NE(e->encoder, nullptr);
    opus_int32 lookahead = 0;
    ASSERT_EQ(opus_encoder_ctl(e->encoder, OPUS_GET_LOOKAHEAD(&lookahead)), OPUS_OK);

    const int frames = 50;
    const std::vector<int16_t> input = Sine(channels, 960 * frames);
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(48000, channels, &error);
    std::vector<int16_t> output;
    testing::internal::CaptureStdout();
    for (int f = 0; f < frames; ++f) {
      const int n = e->encode(input.data() + static_cast<size_t>(f) * 960 * channels);
      ASSERT_GT(n, 0);
      std::vector<int16_t> pcm(960 * static_cast<size_t>(channels));
      ASSERT_EQ(opus_decode(dec, e->packet, n, pcm.data(), 960, 0), 960);
      output.insert(output.end(), pcm.begin(), pcm.end());
    }
    testing::internal::GetCapturedStdout();
    opus_decoder_destroy(dec);
    opus_enc_ctx.RemoveCodec(e->handle);

    // Skip the first 100 ms while the codec settles; compare after its delay.
    double signal = 0, noise = 0;
    for (size_t i = 4800 * channels; i + lookahead * channels < output.size(); ++i) {
      const double x = input[i];
      const double y = output[i + static_cast<size_t>(lookahead) * channels];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 30.0) << channels << " channels";
  }
}

// After a refused call nothing is reported as a packet, before and after a
// successful one.
TEST(NOpusEncoder, RefusedCallsGiveZero) {
  NOpusEncoder* e = OpenEncoder(2, 64000, 10);
  const std::vector<int16_t> input = Sine(2, 960);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(e->encode(input.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "encode failed: invalid argument\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e->packetSize, OPUS_BAD_ARG);

  e->SetFrameMs(20);
  testing::internal::CaptureStdout();
  EXPECT_EQ(e->encode(input.data()), 160);
  e->SetFrameMs(10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(e->encode(input.data()), 0);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  opus_enc_ctx.RemoveCodec(e->handle);
}

TEST(NOpusEncoder, FrameSizeFollowsFrameMs) {
  NOpusEncoder e;
  EXPECT_EQ(e.frameSize, 960);
  e.channels = 2;
  const struct {
    int ms, frameSize;
    int64_t input;
  } cases[] = {{20, 960, 1920}, {40, 1920, 3840}, {10, 480, 960},
               {0, 0, 0},       {-20, 0, 0},      {INT32_MAX, 0, 0}};
  for (const auto& c : cases) {
    e.SetFrameMs(c.ms);
    EXPECT_EQ(e.frameSize, c.frameSize) << c.ms;
    EXPECT_EQ(e.InputSamples(), c.input) << c.ms;
  }
  EXPECT_EQ(e.encode(nullptr), 0);  // not opened
  e.close();
  e.close();
}

}  // namespace
