// Interleaved signed 16-bit PCM from one channel count and sample rate to
// another, over libswresample. Keeps the samples a rate change holds back
// until the next call or flush.
#pragma once

#include <cstdint>

struct SwrContext;

class Resampler {
 public:
  int64_t handle = 0;

  Resampler() = default;
  ~Resampler() { close(); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // 0, or a negative AVERROR for shapes outside 1..8 channels, 8000..192000 Hz.
  int open(int inChannels, int inRate, int outChannels, int outRate);

  // The most samples per channel that convert() can give for `inSamples`.
  int MaxOutput(int inSamples) const;

  // Converts `inSamples` samples per channel from `in` (null with 0 flushes)
  // into `out`, which has room for `outCapacity` samples per channel.
  // Samples per channel written, or a negative AVERROR.
  int convert(const int16_t* in, int inSamples, int16_t* out, int outCapacity);

  int inChannels() const { return inChannels_; }
  int outChannels() const { return outChannels_; }

  void close();

 private:
  SwrContext* swr_ = nullptr;
  int inChannels_ = 0;
  int outChannels_ = 0;
  int inRate_ = 0;
  int outRate_ = 0;
};
