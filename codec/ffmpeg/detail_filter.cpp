#include "ffmpeg/detail_filter.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

namespace rdd::ff {

namespace {

// Packed I420 plane pointers and strides of a w x h picture in `bytes`.
void Planes(std::vector<uint8_t>& bytes, int w, int h, uint8_t* planes[4], int strides[4]) {
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  planes[0] = bytes.data();
  planes[1] = planes[0] + static_cast<size_t>(w) * h;
  planes[2] = planes[1] + static_cast<size_t>(cw) * ch;
  planes[3] = nullptr;
  strides[0] = w;
  strides[1] = strides[2] = cw;
  strides[3] = 0;
}

size_t I420Bytes(int w, int h) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

}  // namespace

bool DetailFilter::Apply(int level, const uint8_t* const planes[3], const int strides[3],
                         int width, int height, const uint8_t* out[3], int outStrides[3]) {
  if (level < 1 || level > kMaxLevel || width < 2 || height < 2) return false;
  const int sw = std::max(2, (width >> level) & ~1);
  const int sh = std::max(2, (height >> level) & ~1);
  if (level != level_ || width != width_ || height != height_ || down_ == nullptr || up_ == nullptr) {
    Release();
    down_ = sws_getContext(width, height, AV_PIX_FMT_YUV420P, sw, sh, AV_PIX_FMT_YUV420P, SWS_AREA,
                           nullptr, nullptr, nullptr);
    up_ = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (down_ == nullptr || up_ == nullptr) {
      Release();
      return false;
    }
    try {
      small_.resize(I420Bytes(sw, sh));
      full_.resize(I420Bytes(width, height));
    } catch (const std::bad_alloc&) {
      Release();
      return false;
    }
    level_ = level;
    width_ = width;
    height_ = height;
  }
  uint8_t* smallPlanes[4];
  int smallStrides[4];
  Planes(small_, sw, sh, smallPlanes, smallStrides);
  uint8_t* fullPlanes[4];
  int fullStrides[4];
  Planes(full_, width, height, fullPlanes, fullStrides);
  const uint8_t* const src[4] = {planes[0], planes[1], planes[2], nullptr};
  const int srcStrides[4] = {strides[0], strides[1], strides[2], 0};
  if (sws_scale(down_, src, srcStrides, 0, height, smallPlanes, smallStrides) != sh) return false;
  const uint8_t* const mid[4] = {smallPlanes[0], smallPlanes[1], smallPlanes[2], nullptr};
  if (sws_scale(up_, mid, smallStrides, 0, sh, fullPlanes, fullStrides) != height) return false;
  for (int p = 0; p < 3; ++p) {
    out[p] = fullPlanes[p];
    outStrides[p] = fullStrides[p];
  }
  return true;
}

void DetailFilter::Release() {
  sws_freeContext(down_);
  sws_freeContext(up_);
  down_ = nullptr;
  up_ = nullptr;
  level_ = 0;
}

}  // namespace rdd::ff
