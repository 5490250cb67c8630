// Fuzzes MIRVProcessor::write with two renditions as the write native drives
// it, without a JVM (no receiver, so no callbacks): the input is cut into
// chunks at each 4-byte start code; each chunk is decoded by the processor's
// decoder and the picture, or its absence, is handed to both renditions.
// Byte 0 shapes the renditions: the first gets a small size (odd sizes
// included) or stays unsized, the second is always unsized (source size).
// Runs in a directory that holds the OpenH264 library at its relative path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MIRVProcessor.h"
#include "VideoDecoder.h"
#include "registries.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  MIRVProcessor processor;
  if (processor.open(2) == 0) return 0;
  processor.decoder = new VideoDecoder();
  processor.decoder->open();
  if (shape & 1) {
    processor.apply(1, "videoWidth", std::to_string(8 + ((shape >> 1) & 15) * 5).c_str());
    processor.apply(1, "videoHeight", std::to_string(6 + ((shape >> 5) & 7) * 7).c_str());
  }
  processor.apply(1, "videoBR", "100000");
  processor.apply(2, "videoBR", "100000");
  processor.start();

  uint32_t ts = 0;
  rdd::fuzz::ForEachChunk(data + 1, size - 1, [&](const uint8_t* chunk, size_t n) {
    VideoDecoder* decoder = processor.decoder;
    decoder->decode(reinterpret_cast<const signed char*>(chunk), static_cast<int>(n), ts += 40);
    if (decoder->pictureReady) {
      processor.write(nullptr, decoder->frame, ts);
    } else {
      processor.dropFrame(nullptr, ts);
    }
  });
  return 0;
}
