// H.264 encoding shaped like libavcodec's "libopenh264" encoder: VideoEncoder.
#include <climits>
#include <cstdio>
#include <cstring>

#include "VideoEncoder.h"
#include "ffmpeg/compat.h"
#include "ffmpeg/picture.h"
#include "log.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

void VideoEncoder::open() {
  if (width % 2 != 0 || height % 2 != 0) {
    // OpenH264 encodes 4:2:0 pictures of even sizes only and drops the odd
    // column or row; say so, as the direct OpenH264 path does.
    rdd::log::Printf("AVC encoder: odd picture size %dx%d, encoding %dx%d (last column or row cropped)\n", width,
           height, width & ~1, height & ~1);
  }
  const bool opened = avcodec_.Find() ? avcodec_.Open(width, height, frameRate, bitRate)
                                      : openh264_.Open(width, height, frameRate, bitRate);
  if (!opened) {
    status = 1;
    return;
  }
  if (!AllocatePicture()) return;
  status = 0;
}

bool VideoEncoder::AllocatePicture() {
  frame = av_frame_alloc();
  if (frame == nullptr) {
    rdd::log::Puts("AVC encoder could not allocate video frame");
    status = 1;
    return false;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_image_alloc(frame->data, frame->linesize, width, height, AV_PIX_FMT_YUV420P, 32) < 0) {
    rdd::log::Puts("AVC encoder could not allocate raw picture buffer");
    status = 1;
    return false;
  }
  rdd::log::Printf("AVC encoder Y: %d  U: %d V: %d \n", frame->linesize[0], frame->linesize[1],
         frame->linesize[2]);
  return true;
}

// encode() reads the planes of the I420 picture, not the bytes the size
// would leave after them.
bool VideoEncoder::CopyPictureIn(const signed char* data, int size) {
  const rdd::I420Layout layout{frame->width, frame->height};
  if (data == nullptr || size < layout.PlanesSize()) return false;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(data);
  for (int p = 0; p < 3; ++p) {
    const int width = layout.PlaneWidth(p);
    for (int y = 0; y < layout.PlaneHeight(p); ++y) {
      std::memcpy(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], src,
                  static_cast<size_t>(width));
      src += width;
    }
  }
  return true;
}

template <class BackEnd>
int VideoEncoder::Deliver(const BackEnd& backEnd, int64_t n, int64_t pts, signed char* data,
                          int capacity) {
  if (n <= 0 || n > INT32_MAX) return 0;
  outputSize = static_cast<int32_t>(n);
  outputTimestamp = static_cast<int32_t>(pts / 1000);
  if (n > capacity) return -outputSize;
  backEnd.CopyOut(reinterpret_cast<uint8_t*>(data));
  return 1;
}

int VideoEncoder::encode(signed char* data, int size, unsigned int timestamp) {
  return encode(data, size, timestamp, size);
}

int VideoEncoder::encode(signed char* data, int size, unsigned int timestamp, int capacity) {
  int got = 0;
  try {
    if (frame == nullptr || frame->data[0] == nullptr) return 0;
    if (openh264_.found() && ReadsInPlace(data, size)) {
      frame->pts = static_cast<int64_t>(timestamp) * 1000;
      const rdd::I420Planes<const uint8_t> planes = rdd::PackedPlanes(
          reinterpret_cast<const uint8_t*>(data), rdd::I420Layout{frame->width, frame->height});
      return got = EncodeWithOpenH264(data, capacity, timestamp, planes.data);
    }
    if (!CopyPictureIn(data, size)) return 0;
    // 64-bit product: a 32-bit one wraps after 4,294,967 ms.
    frame->pts = static_cast<int64_t>(timestamp) * 1000;
    if (openh264_.found()) {
      const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
      return got = EncodeWithOpenH264(data, capacity, timestamp, planes);
    }
    if (!avcodec_.ready()) return 0;

    int64_t pts = 0;
    const int64_t n = avcodec_.Encode(frame, &pts);
    got = Deliver(avcodec_, n, pts, data, capacity);
    avcodec_.Release();
  } catch (...) {
    rdd::log::Puts("Exception in encode");
    avcodec_.Release();
  }
  return got;
}

// OpenH264's output depends on the row strides it is given, not only on the
// pixels, so the picture normally goes through `frame` (strides rounded up
// to 32). When `frame` has exactly the layout of a packed picture (widths a
// multiple of 64, planes back to back) and the size is whole macroblocks,
// the caller's bytes are what OpenH264 would read from `frame`, in the same
// places: they are encoded where they are, saving a copy of the picture.
bool VideoEncoder::ReadsInPlace(const signed char* data, int size) const {
  const rdd::I420Layout layout{frame->width, frame->height};
  if (data == nullptr || size < layout.PlanesSize() || layout.width % 16 != 0 ||
      layout.height % 16 != 0) {
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    if (frame->linesize[p] != layout.PlaneWidth(p) ||
        frame->data[p] != frame->data[0] + layout.PlaneOffset(p)) {
      return false;
    }
  }
  return true;
}

int VideoEncoder::EncodeWithOpenH264(signed char* data, int capacity, unsigned int timestamp,
                                     const uint8_t* const planes[3]) {
  const int64_t n =
      openh264_.Encode(planes, frame->linesize, frame->width, frame->height, timestamp);
  return Deliver(openh264_, n, frame->pts, data, capacity);
}

void VideoEncoder::close() {
  try {
    if (frame != nullptr) {
      av_freep(&frame->data[0]);
      av_frame_unref(frame);
      av_frame_free(&frame);
    }
    avcodec_.Close();
    openh264_.Close();
  } catch (...) {
  }
}
