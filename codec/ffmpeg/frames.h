// Owning pointers for libavcodec's frames, packets and contexts, and a pool
// of emptied frames for reuse. Freeing goes through the libraries' own free
// calls, so that dropping a pointer is always enough.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace rdd::ff {

struct FrameFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct ContextFree {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;

// A packet holding a copy of `size` bytes (with libavcodec's padding) and
// the time stamp `pts`; null when memory is short.
inline PacketPtr CopyPacket(const uint8_t* data, size_t size, int64_t pts) {
  PacketPtr p(av_packet_alloc());
  if (p == nullptr || size > static_cast<size_t>(INT32_MAX) ||
      av_new_packet(p.get(), static_cast<int>(size)) < 0) {
    return nullptr;
  }
  if (size > 0) std::memcpy(p->data, data, size);
  p->pts = pts;
  return p;
}

// The buffer a frame's first plane lives in: what tells one picture from
// another while libavcodec hands out references to it. Null for an empty
// frame.
inline const AVBuffer* PictureBuffer(const AVFrame* f) {
  return f != nullptr && f->buf[0] != nullptr ? f->buf[0]->buffer : nullptr;
}

// Emptied frames kept for reuse, so that a picture costs no allocation of its
// AVFrame once the decoder has run for a while.
class FramePool {
 public:
  // An empty frame: a kept one, or a new one (null when memory is short).
  FramePtr Take() {
    if (spare_.empty()) return FramePtr(av_frame_alloc());
    FramePtr f = std::move(spare_.back());
    spare_.pop_back();
    return f;
  }

  // Empties `f` and keeps it; frees it when even keeping it cannot be had.
  void Give(FramePtr f) noexcept {
    if (f == nullptr) return;
    av_frame_unref(f.get());
    try {
      spare_.push_back(std::move(f));
    } catch (...) {
      // `f` still owns the frame and frees it.
    }
  }

  void Clear() noexcept { spare_.clear(); }

 private:
  std::vector<FramePtr> spare_;
};

}  // namespace rdd::ff
