// Splitting an H.264 Annex B byte stream into access units, for the C++
// tests and the benchmarks (the Java side has com.rudevud.media.AnnexB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdd::annexb {

// Splits an Annex B stream into access units, each led by 00 00 00 01. A new
// unit begins at an AUD, SEI, SPS or PPS after a slice, or at a slice whose
// first_mb_in_slice is 0.
inline std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s) {
  struct Nal {
    size_t start, payload;
  };
  std::vector<Nal> nals;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      nals.push_back({i > 0 && s[i - 1] == 0 ? i - 1 : i, i + 3});
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  bool hasSlice = false;
  for (size_t n = 0; n < nals.size(); ++n) {
    const size_t p = nals[n].payload;
    const size_t end = n + 1 < nals.size() ? nals[n + 1].start : s.size();
    if (p >= end) continue;
    const int type = s[p] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && p + 1 < end && (s[p + 1] & 0x80) != 0;
    if (hasSlice && (firstSlice || type == 9 || type == 6 || type == 7 || type == 8)) {
      units.push_back(std::move(current));
      current.clear();
      hasSlice = false;
    }
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), s.begin() + static_cast<std::ptrdiff_t>(p),
                   s.begin() + static_cast<std::ptrdiff_t>(end));
    hasSlice = hasSlice || slice;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

}  // namespace rdd::annexb
