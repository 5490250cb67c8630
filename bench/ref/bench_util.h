// Helpers of the reference benchmarks; independent of the library's code.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "annexb.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace rdd::bench {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using rdd::annexb::AccessUnits;

inline void PackI420(const AVFrame* f, uint8_t* dst) {
  const int w[3] = {f->width, f->width / 2, f->width / 2};
  const int h[3] = {f->height, f->height / 2, f->height / 2};
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < h[p]; ++y) {
      std::memcpy(dst, f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], static_cast<size_t>(w[p]));
      dst += w[p];
    }
  }
}

}  // namespace rdd::bench
