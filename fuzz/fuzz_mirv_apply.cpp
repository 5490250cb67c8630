// Fuzzes the MIRVProcessor key/value settings and what they do to the
// renditions: byte 0 gives the slot count (0..3); the rest is lines of
// "index key=value" text (index a decimal number), each handed to apply().
// Then start() opens the sized renditions and two pictures of different
// sizes go through write(), so every setting reaches the encoder and scaler.
// Runs in a directory that holds the OpenH264 library at its relative path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MIRVProcessor.h"
#include "fuzz_util.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A grey YUV420P picture of w x h.
AVFrame* Picture(int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  for (int p = 0; p < 3; ++p) {
    std::memset(f->data[p], 128, static_cast<size_t>(f->linesize[p]) * (p == 0 ? h : (h + 1) / 2));
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  static AVFrame* small = Picture(32, 24);
  static AVFrame* other = Picture(48, 34);
  if (size < 1 || size > 4096) return 0;
  MIRVProcessor processor;
  if (processor.open(data[0] & 3) == 0) return 0;

  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The natives hand over C strings: an embedded NUL ends the text.
    line = line.c_str();
    const size_t space = line.find(' ');
    const size_t eq = line.find('=', space == std::string::npos ? 0 : space + 1);
    if (space == std::string::npos || eq == std::string::npos) continue;
    const unsigned int index = static_cast<unsigned int>(std::atoi(line.substr(0, space).c_str()));
    processor.apply(index, line.substr(space + 1, eq - space - 1).c_str(), line.substr(eq + 1).c_str());
  }
  processor.start();
  processor.write(nullptr, small, 0);
  processor.write(nullptr, other, 40);
  return 0;
}
