// The one padded input buffer of the decoders: the bytes of the next packet
// followed by libavcodec's zeroed padding (its bitstream readers may read
// past the end), kept from call to call. Reference-counted, so that a packet
// can point into it without a copy: the buffer is reused only while no
// packet still holds it, and replaced otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ffmpeg/compat.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace rdd::ff {

class PaddedInput {
 public:
  PaddedInput() = default;
  ~PaddedInput() { av_buffer_unref(&buffer_); }
  PaddedInput(const PaddedInput&) = delete;
  PaddedInput& operator=(const PaddedInput&) = delete;

  // `size` writable bytes followed by zeroed padding; null when memory is
  // short or `size` is negative. Grown with headroom (at least 4096 bytes).
  uint8_t* Reserve(int size) {
    if (size < 0) return nullptr;
    const size_t needed = static_cast<size_t>(size) + kInputPadding;
    if (buffer_ == nullptr || buffer_->size < needed || !av_buffer_is_writable(buffer_)) {
      av_buffer_unref(&buffer_);
      buffer_ = av_buffer_alloc(needed < 4096 ? 4096 : needed + needed / 2);
      if (buffer_ == nullptr) return nullptr;
    }
    std::memset(buffer_->data + size, 0, kInputPadding);
    return buffer_->data;
  }

  // Puts `headSize` bytes before the first `size` bytes held, in a new
  // buffer; `size` becomes the joined length. Null when memory is short or
  // the joined input would be too long (what is held is then unchanged).
  uint8_t* Prepend(const uint8_t* head, size_t headSize, int& size) {
    const size_t total = headSize + static_cast<size_t>(size);
    if (total > static_cast<size_t>(INT32_MAX) - kInputPadding) return nullptr;
    AVBufferRef* joined = av_buffer_alloc(total + kInputPadding);
    if (joined == nullptr) return nullptr;
    std::memcpy(joined->data, head, headSize);
    if (size > 0) std::memcpy(joined->data + headSize, buffer_->data, static_cast<size_t>(size));
    std::memset(joined->data + total, 0, kInputPadding);
    av_buffer_unref(&buffer_);
    buffer_ = joined;
    size = static_cast<int>(total);
    return joined->data;
  }

  // The bytes held; null before the first Reserve().
  uint8_t* data() const { return buffer_ != nullptr ? buffer_->data : nullptr; }

  // A new reference for a packet to hold; null when memory is short.
  AVBufferRef* Ref() const { return av_buffer_ref(buffer_); }

  void Release() { av_buffer_unref(&buffer_); }

 private:
  AVBufferRef* buffer_ = nullptr;
};

}  // namespace rdd::ff
