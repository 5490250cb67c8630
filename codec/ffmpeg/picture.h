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

// Where the planes of a packed width x height I420 picture lie (plane 0 is
// Y, 1 is U, 2 is V). Two sizes belong to such a picture:
//   PlanesSize()  the bytes its three planes fill;
//   BufferSize()  (w * h * 12) / 8, the size of the memory that holds one
//                 wherever the library allocates, expects or reports a
//                 picture.
// They are equal for even sizes; an odd width or height leaves a few bytes
// after the planes that packing never writes. Sizes are formed in 64 bits
// so that no size libavcodec accepts can overflow them.
struct I420Layout {
  int width = 0;
  int height = 0;

  int PlaneWidth(int plane) const { return plane == 0 ? width : width / 2; }
  int PlaneHeight(int plane) const { return plane == 0 ? height : height / 2; }
  int64_t PlaneSize(int plane) const {
    return static_cast<int64_t>(PlaneWidth(plane)) * PlaneHeight(plane);
  }
  // Where plane 0, 1 or 2 starts; 3 gives the end of the last one.
  int64_t PlaneOffset(int plane) const {
    int64_t offset = 0;
    for (int p = 0; p < plane && p < 3; ++p) offset += PlaneSize(p);
    return offset;
  }
  int64_t PlanesSize() const { return PlaneOffset(3); }
  int64_t BufferSize() const { return static_cast<int64_t>(width) * height * 12 / 8; }
};

// The planes of a packed I420 picture as libavcodec, libswscale and
// OpenH264 take them: where each starts and its row stride (its width, the
// rows being back to back); the fourth entries are null and 0.
template <class Byte>
struct I420Planes {
  Byte* data[4];
  int linesize[4];
};

// The planes of the packed picture of `layout` that starts at `base`.
template <class Byte>
I420Planes<Byte> PackedPlanes(Byte* base, const I420Layout& layout) {
  I420Planes<Byte> planes{};
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = base + layout.PlaneOffset(p);
    planes.linesize[p] = layout.PlaneWidth(p);
  }
  return planes;
}

// Calls row(src, dstOffset, length) for each row of the three planes of
// `frame`, cropped to width x height, at their places in the packed picture
// of that size, in I420 order.
template <class RowFn>
void ForEachI420Row(const AVFrame* frame, int width, int height, RowFn&& row) {
  const I420Layout layout{width, height};
  size_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* src = frame->data[p];
    const ptrdiff_t stride = frame->linesize[p];
    const int planeWidth = layout.PlaneWidth(p);
    const int planeHeight = layout.PlaneHeight(p);
    const size_t w = static_cast<size_t>(planeWidth);
    if (stride == planeWidth) {
      // Rows already back to back: one copy for the plane.
      row(src, offset, w * static_cast<size_t>(planeHeight));
      offset += w * static_cast<size_t>(planeHeight);
      continue;
    }
    for (int y = 0; y < planeHeight; ++y) {
      row(src + y * stride, offset, w);
      offset += w;
    }
  }
}

// Packs `frame` as I420 into `dst`, which holds at least the layout's
// BufferSize() bytes.
inline void PackI420(const AVFrame* frame, int width, int height, uint8_t* dst) {
  ForEachI420Row(frame, width, height, [dst](const uint8_t* src, size_t offset, size_t n) {
    std::memcpy(dst + offset, src, n);
  });
}

}  // namespace rdd
