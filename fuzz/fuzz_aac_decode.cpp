// Fuzzes AAC decoding: the first byte gives the AudioSpecificConfig length
// (0..63), the config follows, then length-prefixed access units.
#include <cstddef>
#include <cstdint>

#include "AudioDecoder.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  if (size < 1) return 0;
  size_t configLength = data[0] & 63;
  if (configLength > size - 1) configLength = size - 1;
  AudioDecoder decoder;
  decoder.SetConfig(data + 1, configLength);
  if (decoder.open() == 0) {
    rdd::fuzz::ForEachPacket(data + 1 + configLength, size - 1 - configLength,
                             [&](const uint8_t* p, size_t n) { decoder.decode(p, static_cast<int>(n)); });
  }
  decoder.close();
  return 0;
}
