// Shared pieces of the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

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

namespace rdd::fuzz {

// Reads the input as a run of packets, each a 2-byte big-endian length and
// that many bytes (cut short at the end of the input). fn(packet, length)
// gets a copy followed by 64 zeroed bytes, as libavcodec requires.
template <class Fn>
void ForEachPacket(const uint8_t* data, size_t size, Fn&& fn) {
  std::vector<uint8_t> packet;
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t n = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    packet.assign(data + pos, data + pos + n);
    packet.resize(n + 64, 0);
    fn(packet.data(), n);
    pos += n;
  }
}

}  // namespace rdd::fuzz
