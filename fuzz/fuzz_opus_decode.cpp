// Fuzzes Opus decoding with length-prefixed packets (an empty packet asks for
// concealment), one and two output channels.
#include <cstddef>
#include <cstdint>

#include "NOpusDecoder.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  if (size < 1) return 0;
  NOpusDecoder decoder;
  decoder.outChannels = (data[0] & 1) ? 2 : 1;
  decoder.decodeFec = (data[0] & 2) ? 1 : 0;
  decoder.open();
  rdd::fuzz::ForEachPacket(data + 1, size - 1,
                           [&](const uint8_t* p, size_t n) { decoder.decode(p, static_cast<int>(n)); });
  decoder.close();
  return 0;
}
