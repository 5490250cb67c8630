// Decoded pictures waiting to be handed out, oldest first. At most `most`
// wait: beyond that the oldest are dropped. Frames leave the queue for the
// pool they came from.
#pragma once

#include <cstddef>
#include <deque>

#include "ffmpeg/frames.h"

namespace rdd::h264 {

class OutputQueue {
 public:
  OutputQueue(ff::FramePool& pool, size_t most) : pool_(pool), most_(most) {}
  ~OutputQueue() { Clear(); }
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Adds the newest picture; false, the picture freed, when memory is short.
  bool Push(ff::FramePtr f) noexcept {
    try {
      pictures_.push_back(std::move(f));
    } catch (...) {
      return false;
    }
    while (pictures_.size() > most_) DropFront();
    return true;
  }

  // Puts a picture back in front of the others; false, the picture freed,
  // when memory is short.
  bool PushFront(ff::FramePtr f) noexcept {
    try {
      pictures_.push_front(std::move(f));
    } catch (...) {
      return false;
    }
    return true;
  }

  ff::FramePtr PopFront() {
    ff::FramePtr f = std::move(pictures_.front());
    pictures_.pop_front();
    return f;
  }

  void DropFront() { pool_.Give(PopFront()); }

  // Drops the first picture in `buffer`; false when none is.
  bool Drop(const AVBuffer* buffer) {
    if (buffer == nullptr) return false;
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
      if (ff::PictureBuffer(it->get()) == buffer) {
        pool_.Give(std::move(*it));
        pictures_.erase(it);
        return true;
      }
    }
    return false;
  }

  void Clear() noexcept {
    for (ff::FramePtr& f : pictures_) pool_.Give(std::move(f));
    pictures_.clear();
  }

  bool empty() const { return pictures_.empty(); }
  size_t size() const { return pictures_.size(); }
  const AVFrame* front() const { return pictures_.front().get(); }
  const AVFrame* back() const { return pictures_.back().get(); }

 private:
  ff::FramePool& pool_;
  size_t most_;
  std::deque<ff::FramePtr> pictures_;
};

}  // namespace rdd::h264
