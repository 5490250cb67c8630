// Memory kept from call to call and grown when a call needs more: the one
// way the library holds packets, PCM and pictures between calls instead of
// allocating them per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rdd {

// Owns one malloc block (or none). Reserve gives at least the bytes asked
// for, reusing the block while it is large enough; a block that cannot be
// had leaves the old one in place, contents and all, and gives null. How
// far a block grows past the request is the buffer's policy: exactly the
// request, half as much again (for sizes that vary, so that a little more
// next time needs no new block), and never less than a floor.
class GrowableBuffer {
 public:
  enum Headroom { kExact, kHalfHeadroom };

  // Requests above this are refused without asking malloc.
  static constexpr size_t kMaxSize = PTRDIFF_MAX;

  explicit GrowableBuffer(Headroom headroom = kExact, size_t floor = 0)
      : headroom_(headroom), floor_(floor) {}
  ~GrowableBuffer() { Release(); }
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  // The block, or null when there is none.
  uint8_t* data() const { return data_; }
  // Bytes in the block; 0 when there is none.
  size_t capacity() const { return capacity_; }

  // A block of at least `size` bytes (at least 1). When the block in place
  // is too small a new one replaces it and the contents are not kept.
  uint8_t* Reserve(size_t size) { return Grow(size, 0); }

  // The same, keeping the first `keep` bytes (at most the old capacity)
  // when a new block replaces the old one.
  uint8_t* ReserveKeeping(size_t size, size_t keep) { return Grow(size, keep); }

  // Frees the block; the buffer is then empty.
  void Release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

 private:
  uint8_t* Grow(size_t size, size_t keep) {
    if (size == 0) size = 1;
    if (data_ != nullptr && size <= capacity_) return data_;
    if (size > kMaxSize) return nullptr;
    size_t capacity = size;
    if (headroom_ == kHalfHeadroom) capacity += size / 2;  // no overflow: size <= SIZE_MAX / 2
    if (capacity > kMaxSize) capacity = kMaxSize;
    if (capacity < floor_) capacity = floor_;
    uint8_t* grown = static_cast<uint8_t*>(std::malloc(capacity));
    if (grown == nullptr) return nullptr;
    if (keep > capacity_) keep = capacity_;
    if (keep > 0) std::memcpy(grown, data_, keep);
    std::free(data_);
    data_ = grown;
    capacity_ = capacity;
    return data_;
  }

  Headroom headroom_;
  size_t floor_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace rdd
