// Worker threads that scale and encode a picture's renditions at once.
#include "RenditionPool.h"

#include <algorithm>

#include "CoderOut.h"

RenditionPool::RenditionPool(CoderOut* slots, uint32_t count, int threads)
    : slots_(slots), count_(count), results_(count, 0), finished_(count, 1) {
  order_.reserve(count);
  workers_.reserve(threads > 1 ? static_cast<size_t>(threads - 1) : 0);
  for (int i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { Worker(); });
    } catch (...) {
      break;  // the system refused a thread: the ones that started do the work
    }
  }
}

RenditionPool::~RenditionPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void RenditionPool::Start(AVFrame* frame) {
  // A rendition's cost follows its pixel count; one without a size yet takes
  // the source's at this picture.
  auto pixels = [this, frame](uint32_t s) {
    const CoderOut& o = slots_[s];
    const int64_t w = o.width != 0 && o.height != 0 ? o.width : frame->width;
    const int64_t h = o.width != 0 && o.height != 0 ? o.height : frame->height;
    return w * h;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.clear();
    for (uint32_t s = 0; s < count_; ++s) order_.push_back(s);
    std::stable_sort(order_.begin(), order_.end(),
                     [&pixels](uint32_t a, uint32_t b) { return pixels(a) > pixels(b); });
    std::fill(finished_.begin(), finished_.end(), uint8_t{0});
    frame_ = frame;
    next_ = 0;
  }
  work_.notify_all();
}

bool RenditionPool::RunNext(std::unique_lock<std::mutex>& lock) {
  if (next_ >= order_.size()) return false;
  const uint32_t s = order_[next_++];
  AVFrame* frame = frame_;
  lock.unlock();
  int r = 0;
  try {
    r = slots_[s].write(frame);
  } catch (...) {
    r = 0;  // this rendition gives nothing for this picture; the others go on
  }
  lock.lock();
  results_[s] = r;
  finished_[s] = 1;
  done_.notify_all();
  return true;
}

int RenditionPool::Wait(uint32_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (finished_[slot] == 0) {
    if (!RunNext(lock)) done_.wait(lock);
  }
  return results_[slot];
}

void RenditionPool::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || next_ < order_.size(); });
    if (stop_) return;
    RunNext(lock);
  }
}
