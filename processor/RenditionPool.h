// Worker threads of one MIRVProcessor that scale and encode the renditions of
// one decoded picture at the same time.
//
// The pool owns its threads from construction to destruction and nothing
// else: the renditions (CoderOut) and the picture belong to the processor.
// Per picture the processor calls Start() and then Wait() for every slot in
// slot order; the calling thread works on renditions itself while it waits,
// so `threads` counts it. Jobs are taken largest rendition first, which keeps
// the last job to finish short. Every rendition is written by one thread at a
// time and only between Start() and its Wait(), so a rendition sees exactly
// the calls of the one-thread loop, in the same order: its bytes do not
// change. A job that throws gives that rendition's "nothing produced" result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

class CoderOut;

class RenditionPool {
 public:
  // Starts up to threads - 1 workers for the `count` slots at `slots` (which
  // must outlive the pool). Fewer start when the system refuses a thread;
  // threads() says how many run.
  RenditionPool(CoderOut* slots, uint32_t count, int threads);
  // Stops and joins every worker. Call only when no picture is in flight
  // (after the last Wait() of a picture).
  ~RenditionPool();
  RenditionPool(const RenditionPool&) = delete;
  RenditionPool& operator=(const RenditionPool&) = delete;

  // The workers plus the calling thread.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Hands `frame` to every slot: the workers begin at once. The frame must
  // stay unchanged until Wait() has returned for every slot.
  void Start(AVFrame* frame);

  // CoderOut::write's result for `slot` once it is done, running other
  // renditions on the calling thread meanwhile.
  int Wait(uint32_t slot);

 private:
  void Worker();
  // Runs the next job in order_ with `lock` released; false when none is left.
  bool RunNext(std::unique_lock<std::mutex>& lock);

  CoderOut* const slots_;
  const uint32_t count_;
  std::mutex mutex_;
  std::condition_variable work_;  // workers: a new picture, or stop
  std::condition_variable done_;  // the calling thread: a slot finished
  std::vector<uint32_t> order_;   // slot numbers, largest rendition first
  std::vector<int> results_;      // per slot
  std::vector<uint8_t> finished_;  // per slot, for the current picture
  size_t next_ = 0;                // next entry of order_ to run
  AVFrame* frame_ = nullptr;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
