// Fuzzes H.264 decoding as AVCDecoder and both processors drive it: the input
// is cut into chunks at each 4-byte start code and every chunk is decoded by
// one VideoDecoder; each picture is packed as the natives pack it, the
// waiting ones after every chunk and the held-back ones at the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VideoDecoder.h"
#include "fuzz_util.h"
#include "ffmpeg/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  VideoDecoder decoder;
  decoder.open();
  std::vector<uint8_t> picture;
  uint32_t ts = 0;
  auto pack = [&] {
    const AVFrame* f = decoder.frame;
    picture.resize(static_cast<size_t>(rdd::I420Layout{f->width, f->height}.BufferSize()));
    rdd::PackI420(f, f->width, f->height, picture.data());
  };
  rdd::fuzz::ForEachChunk(data, size, [&](const uint8_t* chunk, size_t n) {
    if (decoder.decode(reinterpret_cast<const signed char*>(chunk), static_cast<int>(n), ts += 40) == 1) pack();
    while (decoder.next() == 1) pack();
  });
  for (int i = 0; i < 32 && decoder.drain() == 1; ++i) pack();
  decoder.close();
  return 0;
}
