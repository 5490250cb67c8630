// The plain sample conversions give exactly what libswresample gives for the
// same format change, mono and stereo, including samples beyond full scale
// and NaN; far beyond it (65536 times full scale and more) they clip where
// libswresample's vector code wraps a positive sample to -32768.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ffmpeg/compat.h"
#include "ffmpeg/samples.h"
#include "test_util.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

struct Converter {
  SwrContext* swr;
  Converter(int channels, AVSampleFormat out, AVSampleFormat in)
      : swr(rdd::ff::NewSampleConverter(rdd::ff::MonoOrStereoMask(channels), out, in, 44100)) {
    EXPECT_NE(swr, nullptr);
    EXPECT_GE(swr_init(swr), 0);
  }
  ~Converter() { swr_free(&swr); }
};

}  // namespace

TEST(Samples, FloatPlanesToS16AsLibswresample) {
  const int n = 4096;
  for (int channels : {1, 2}) {
    // Every float from a pseudo-random spread over [-1.5, 1.5], then the
    // edges: full scale both ways, just past them, ties at .5, far past full
    // scale below the vector code's limit, and NaN.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(n));
    const auto noise = rdd::test::PseudoRandomBytes(static_cast<size_t>(n) * 2 * channels, 7);
    const float edges[] = {1.0f, -1.0f, 32767.5f / 32768, -32768.5f / 32768, 0.5f / 32768, 1.5f / 32768,
                           -0.5f / 32768, 2.5f / 32768, 65535.0f, -65535.0f, -1e6f,
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f, 1.0000001f};
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < n; ++i) {
        const size_t k = (static_cast<size_t>(c) * n + i) * 2;
        const int v = noise[k] | noise[k + 1] << 8;
        planes[c][i] = (static_cast<float>(v) / 65535.0f - 0.5f) * 3.0f;
      }
      for (size_t e = 0; e < sizeof edges / sizeof edges[0]; ++e) planes[c][e * 3 + c] = edges[e];
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = n;
    for (int c = 0; c < channels; ++c) {
      frame->data[c] = reinterpret_cast<uint8_t*>(planes[c].data());
      frame->linesize[c] = n * 4;
    }
    frame->extended_data = frame->data;

    std::vector<uint8_t> ours(static_cast<size_t>(n) * channels * 2);
    ASSERT_TRUE(rdd::ff::InterleaveS16(frame, channels, ours.data()));

    Converter swr(channels, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP);
    std::vector<uint8_t> theirs(ours.size());
    uint8_t* out[1] = {theirs.data()};
    ASSERT_EQ(swr_convert(swr.swr, out, n, const_cast<const uint8_t**>(frame->extended_data), n), n);
    for (size_t i = 0; i < ours.size(); i += 2) {
      ASSERT_EQ(ours[i] | ours[i + 1] << 8, theirs[i] | theirs[i + 1] << 8)
          << channels << " channels, sample " << i / 2;
    }
    frame->extended_data = nullptr;
    av_frame_free(&frame);
  }
}

TEST(Samples, S16ToFloatPlanesAsLibswresample) {
  const int n = 1024;
  for (int channels : {1, 2}) {
    std::vector<int16_t> pcm(static_cast<size_t>(n) * channels);
    const auto noise = rdd::test::PseudoRandomBytes(pcm.size() * 2, 11);
    std::memcpy(pcm.data(), noise.data(), pcm.size() * 2);
    pcm[0] = INT16_MIN;
    pcm[1] = INT16_MAX;
    pcm[2] = 0;
    std::vector<std::vector<float>> ours(2, std::vector<float>(n)), theirs(2, std::vector<float>(n));
    uint8_t* oursPlanes[2] = {reinterpret_cast<uint8_t*>(ours[0].data()), reinterpret_cast<uint8_t*>(ours[1].data())};
    uint8_t* theirPlanes[2] = {reinterpret_cast<uint8_t*>(theirs[0].data()),
                               reinterpret_cast<uint8_t*>(theirs[1].data())};
    rdd::ff::DeinterleaveToFloat(pcm.data(), channels, n, oursPlanes);
    Converter swr(channels, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm.data())};
    ASSERT_EQ(swr_convert(swr.swr, theirPlanes, n, in, n), n);
    for (int c = 0; c < channels; ++c) {
      ASSERT_EQ(std::memcmp(ours[c].data(), theirs[c].data(), static_cast<size_t>(n) * 4), 0) << "channel " << c;
    }
  }
}

TEST(Samples, FarBeyondFullScaleClips) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {65536.0f, INT16_MAX}, {1e6f, INT16_MAX}, {std::numeric_limits<float>::infinity(), INT16_MAX},
      {-65536.0f, INT16_MIN}, {-std::numeric_limits<float>::infinity(), INT16_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT16_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(rdd::ff::FloatToS16(c.in), c.out) << c.in;
}
