// I420 pictures: 8-bit planar 4:2:0, rows back to back without padding; the
// chroma planes are (w / 2) x (h / 2), halves rounded down.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rdd {

// (w * h * 12) / 8, formed in 64 bits so that no size libavcodec accepts can
// overflow it.
inline int64_t I420Size(int width, int height) {
  return static_cast<int64_t>(width) * height * 12 / 8;
}

// Calls row(src, dstOffset, length) for each row of the three planes of
// `frame`, cropped to width x height, in I420 order.
template <class RowFn>
void ForEachI420Row(const AVFrame* frame, int width, int height, RowFn&& row) {
  const int widths[3] = {width, width / 2, width / 2};
  const int heights[3] = {height, height / 2, height / 2};
  size_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* src = frame->data[p];
    const ptrdiff_t stride = frame->linesize[p];
    const size_t w = static_cast<size_t>(widths[p]);
    if (stride == widths[p]) {
      // Rows already back to back: one copy for the plane.
      row(src, offset, w * static_cast<size_t>(heights[p]));
      offset += w * static_cast<size_t>(heights[p]);
      continue;
    }
    for (int y = 0; y < heights[p]; ++y) {
      row(src + y * stride, offset, w);
      offset += w;
    }
  }
}

// Packs `frame` as I420 into `dst`, which holds at least I420Size() bytes.
inline void PackI420(const AVFrame* frame, int width, int height, uint8_t* dst) {
  ForEachI420Row(frame, width, height, [dst](const uint8_t* src, size_t offset, size_t n) {
    std::memcpy(dst + offset, src, n);
  });
}

}  // namespace rdd
