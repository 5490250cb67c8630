// Fuzzes MP3 decoding with length-prefixed chunks.
#include <cstddef>
#include <cstdint>

#include "MP3AudioDecoder.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  MP3AudioDecoder decoder;
  decoder.open();
  rdd::fuzz::ForEachPacket(data, size,
                           [&](const uint8_t* p, size_t n) { decoder.decode(p, static_cast<int>(n)); });
  decoder.close();
  return 0;
}
