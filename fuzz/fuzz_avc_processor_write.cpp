// Fuzzes VideoProcessor::write, the pipeline behind AVCProcessor.write, in
// both modes, through the C++ classes: byte 0 picks pass-through (bit 0) or
// decode-process-encode, and whether the picture filter module is attached
// (bit 1) with grayscale (bit 2) and a brightness from the upper bits. The
// rest is cut into chunks at each 4-byte start code; every chunk is written,
// and the pending access unit is taken after every second one, as read does.
// Runs in a directory that holds the OpenH264 library at its relative path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CLibLoader.h"
#include "VideoDecoder.h"
#include "VideoProcessor.h"
#include "registries.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  static CLibLoaderImpl modules;
  static const int guid = modules.LoadLib(RDD_MODULE_DIR "/libpicture_filter.so");
  if (size < 1) return 0;
  const uint8_t shape = data[0];

  VideoProcessor* processor = proc_ctx.NewProcessor();
  processor->decoder = new VideoDecoder();
  processor->decoder->open();
  processor->options[0] = (shape & 1) ? 1 : 3;
  processor->frameRate = 25;
  processor->bitRate = 300000;
  if (shape & 2) {
    processor->brew(static_cast<unsigned int>(guid), modules);
    processor->apply(static_cast<uint32_t>(guid), "grayscale", (shape & 4) ? "1" : "0");
    processor->apply(static_cast<uint32_t>(guid), "brightness",
                     std::to_string(static_cast<int>(shape >> 3) * 16 - 256).c_str());
  }

  uint32_t ts = 0;
  int n = 0;
  rdd::fuzz::ForEachChunk(data + 1, size - 1, [&](const uint8_t* chunk, size_t len) {
    processor->write(chunk, static_cast<int>(len), ts += 40);
    if (++n % 2 == 0) processor->DropOutput();
  });
  processor->ReleaseModule(modules);
  processor->DropOutput();
  proc_ctx.RemoveProcessor(processor->handle);
  return 0;
}
