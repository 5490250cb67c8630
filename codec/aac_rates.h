// The sampling frequencies an AAC AudioSpecificConfig or ADTS header names
// by a 4-bit index: 0 to 12 are these rates; 13 and 14 are reserved, and 15
// announces an explicit 24-bit rate that this library does not read.
#pragma once

#include <cstddef>

namespace rdd::aac {

inline constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
inline constexpr size_t kSampleRateCount = sizeof kSampleRates / sizeof kSampleRates[0];

// The index of `rate`; -1 for a rate that has none.
constexpr int SampleRateIndex(int rate) {
  for (size_t i = 0; i < kSampleRateCount; ++i) {
    if (kSampleRates[i] == rate) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rdd::aac
