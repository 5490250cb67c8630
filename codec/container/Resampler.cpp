// Sample-rate and channel conversion: Resampler.
#include "container/Resampler.h"

#include <initializer_list>

#include "ffmpeg/compat.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

// Refuses a second open while swr_ is set, and checks every channel count and rate before anything
// is allocated; a null from NewS16Resampler is reported as ENOMEM and leaves the object unopened.
int Resampler::open(int inChannels, int inRate, int outChannels, int outRate) {
  if (swr_ != nullptr) return AVERROR(EINVAL);
  for (int c : {inChannels, outChannels}) {
    if (c < 1 || c > 8) return AVERROR(EINVAL);
  }
  for (int r : {inRate, outRate}) {
    if (r < 8000 || r > 192000) return AVERROR(EINVAL);
  }
  swr_ = rdd::ff::NewS16Resampler(inChannels, inRate, outChannels, outRate);
  if (swr_ == nullptr) return AVERROR(ENOMEM);
  inChannels_ = inChannels;
  outChannels_ = outChannels;
  inRate_ = inRate;
  outRate_ = outRate;
  return 0;
}

int Resampler::MaxOutput(int inSamples) const {
  if (swr_ == nullptr || inSamples < 0) return 0;
  // The samples libswresample still holds back, counted at the output rate, come out ahead of the
  // new ones: for 1024 samples from 44100 Hz to 48000 Hz the new part is ceil(1024*48000/44100) =
  // 1115, plus that delay, plus 16 spare.
  const int64_t held = swr_get_delay(swr_, outRate_);
  const int64_t n = held + av_rescale_rnd(inSamples, outRate_, inRate_, AV_ROUND_UP) + 16;
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int Resampler::convert(const int16_t* in, int inSamples, int16_t* out, int outCapacity) {
  if (swr_ == nullptr || out == nullptr || outCapacity < 0 || inSamples < 0) return AVERROR(EINVAL);
  if (in == nullptr && inSamples > 0) return AVERROR(EINVAL);
  const uint8_t* src[] = {reinterpret_cast<const uint8_t*>(in)};
  uint8_t* dst[] = {reinterpret_cast<uint8_t*>(out)};
  // A null `in` passes a null source, which drains the held samples; the result is swr_convert's
  // count per channel or its negative error.
  return swr_convert(swr_, dst, outCapacity, in == nullptr ? nullptr : src, inSamples);
}

void Resampler::close() {
  // swr_free also sets swr_ to null, so close() may run twice and open() works again afterwards.
  if (swr_ != nullptr) swr_free(&swr_);
}
