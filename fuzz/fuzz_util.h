// Shared pieces of the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace rdd::fuzz {

// Silences FFmpeg's log and the library's diagnostics on stdout for the run.
struct QuietFfmpeg {
  QuietFfmpeg() {
    av_log_set_level(AV_LOG_QUIET);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
      // Keep going with stdout as it is.
    }
  }
};

// Calls fn(chunk, length) for each piece of the input that starts at a
// 00 00 00 01 (the first piece starts at 0, whatever it holds).
template <class Fn>
void ForEachChunk(const uint8_t* data, size_t size, Fn&& fn) {
  size_t start = 0;
  for (size_t i = 1; i + 4 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
      fn(data + start, i - start);
      start = i;
    }
  }
  fn(data + start, size - start);
}

}  // namespace rdd::fuzz
