// Plain sample-format conversions between the decoders' and encoders'
// planar formats and interleaved 16-bit PCM, without libswresample: the same
// values its converters give (16-bit to float scales by 1/32768 exactly;
// float to 16-bit rounds x * 32768 to nearest, ties to even, and clips), in
// a loop per channel. libswresample stays for downmixing and rate changes.
#pragma once

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace rdd::ff {

// One floating-point sample as 16-bit PCM.
inline int16_t ToS16(double x) {
  const double scaled = x * 32768.0;
  if (!(scaled > -32768.0)) return INT16_MIN;  // NaN too
  if (scaled >= 32767.0) return INT16_MAX;
  return static_cast<int16_t>(std::lrint(scaled));
}
inline int16_t FloatToS16(float x) { return ToS16(static_cast<double>(x)); }

// Writes the first `outChannels` channels of a planar 16-bit or float frame
// interleaved as 16-bit little-endian samples into `dst` (nb_samples x
// outChannels x 2 bytes). False, nothing written, for any other format.
inline bool InterleaveS16(const AVFrame* frame, int outChannels, uint8_t* dst) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  if (format != AV_SAMPLE_FMT_S16P && format != AV_SAMPLE_FMT_FLTP) return false;
  const int step = 2 * outChannels;
  for (int c = 0; c < outChannels; ++c) {
    uint8_t* out = dst + 2 * c;
    if (format == AV_SAMPLE_FMT_S16P) {
      const int16_t* in = reinterpret_cast<const int16_t*>(frame->extended_data[c]);
      for (int i = 0; i < frame->nb_samples; ++i, out += step) {
        const uint16_t s = static_cast<uint16_t>(in[i]);
        out[0] = static_cast<uint8_t>(s & 0xFF);
        out[1] = static_cast<uint8_t>(s >> 8);
      }
    } else {
      const float* in = reinterpret_cast<const float*>(frame->extended_data[c]);
      for (int i = 0; i < frame->nb_samples; ++i, out += step) {
        const uint16_t s = static_cast<uint16_t>(FloatToS16(in[i]));
        out[0] = static_cast<uint8_t>(s & 0xFF);
        out[1] = static_cast<uint8_t>(s >> 8);
      }
    }
  }
  return true;
}

// Spreads `samples` interleaved 16-bit samples of `channels` channels over
// the planes of a planar float frame.
inline void DeinterleaveToFloat(const int16_t* in, int channels, int samples, uint8_t* const* planes) {
  for (int c = 0; c < channels; ++c) {
    float* out = reinterpret_cast<float*>(planes[c]);
    for (int i = 0; i < samples; ++i) out[i] = static_cast<float>(in[i * channels + c]) * (1.0f / 32768.0f);
  }
}

}  // namespace rdd::ff
