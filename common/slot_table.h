// Handles that are never reused. A handle names a slot of one kind's table
// by index plus the slot's generation, with the kind's tag on top:
//
//   bit 63: 0 | bits 58-62: kind tag | bits 20-57: generation | bits 0-19: index
//
// so it is positive, nonzero and never -1. Closing an instance moves its slot
// to the next generation: the closed handle, any handle of another kind and
// any made-up value find nothing, whatever instance the slot holds later. A
// slot whose generation would run out is retired rather than reused.
//
// Looking a handle up takes no lock and no hash: a bounds check, two loads
// and one compare-and-swap that both checks the generation and marks the
// instance busy (see InFlight, common/in_flight.h). Only adding and removing
// instances take the table's mutex.
//
// Header-only and free of codec knowledge: both libraries use it.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>

namespace rdd {

// Where the table and the guard print their one-line diagnostics: stdout,
// unless the library routes its lines elsewhere (the main library sends them
// through its log sink, see registry.h).
using LineSink = void (*)(const char* line);

namespace slot_detail {

inline void StdoutLine(const char* line) { std::puts(line); }

inline std::atomic<LineSink>& Sink() {
  static std::atomic<LineSink> sink{&StdoutLine};
  return sink;
}

// Kinds get their tag when they add their first instance; tags start at 1.
inline uint64_t NextKindTag() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) % 31 + 1;
}

}  // namespace slot_detail

inline void SetLineSink(LineSink sink) { slot_detail::Sink().store(sink); }
inline void PrintLine(const char* line) { slot_detail::Sink().load()(line); }

template <class T>
class SlotTable {
 public:
  static constexpr int kIndexBits = 20;
  static constexpr int kGenerationBits = 38;
  static constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
  static constexpr uint64_t kMaxGeneration = (uint64_t{1} << kGenerationBits) - 1;
  static constexpr int kChunkBits = 10;
  static constexpr uint32_t kChunkSize = uint32_t{1} << kChunkBits;
  static constexpr uint32_t kChunks = uint32_t{1} << (kIndexBits - kChunkBits);

  // A slot's state: (tag << 2) | flags, where tag = handle >> kIndexBits.
  static constexpr uint64_t kLive = 1;
  static constexpr uint64_t kBusy = 2;

  struct alignas(64) Slot {
    std::atomic<uint64_t> state{0};
    std::atomic<T*> instance{nullptr};
    std::atomic<pthread_t> owner{};  // the thread of the running call, or none
    uint32_t nextFree = 0;           // guarded by the table's mutex
  };

  enum class Entry { kEntered, kNoInstance, kBusy };

  constexpr SlotTable() = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // Makes `instance` live and returns its new handle, or 0 when the table is
  // full or its memory cannot be had.
  int64_t Insert(T* instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind_ == 0) kind_ = slot_detail::NextKindTag();
    uint32_t index;
    if (freeHead_ != kNoSlot) {
      index = freeHead_;
      freeHead_ = SlotAt(index)->nextFree;
    } else {
      if (unused_ >= kChunks * kChunkSize) return 0;
      index = unused_;
      std::atomic<Slot*>& chunk = chunks_[index >> kChunkBits];
      if (chunk.load(std::memory_order_relaxed) == nullptr) {
        Slot* fresh = new (std::nothrow) Slot[kChunkSize];
        if (fresh == nullptr) return 0;
        chunk.store(fresh, std::memory_order_release);
      }
      ++unused_;
    }
    Slot* slot = SlotAt(index);
    uint64_t generation = slot->state.load(std::memory_order_relaxed) >> 2 & kMaxGeneration;
    if (generation == 0) generation = 1;
    const uint64_t tag = kind_ << kGenerationBits | generation;
    slot->instance.store(instance, std::memory_order_relaxed);
    slot->state.store(tag << 2 | kLive, std::memory_order_release);
    return static_cast<int64_t>(tag << kIndexBits | index);
  }

  // The slot of a handle's index, or null: no lock, no allocation.
  Slot* SlotOf(int64_t handle) const {
    if (handle <= 0) return nullptr;
    const uint64_t index = static_cast<uint64_t>(handle) & kIndexMask;
    Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : chunk + (index & (kChunkSize - 1));
  }

  static uint64_t IdleState(int64_t handle) {
    return (static_cast<uint64_t>(handle) >> kIndexBits) << 2 | kLive;
  }

  // Marks the handle's live instance busy, in one compare-and-swap, and hands
  // it out; kBusy while another call runs on it, kNoInstance for a closed or
  // made-up handle. A kEntered call ends with Leave.
  Entry Enter(int64_t handle, Slot** slotOut, T** instanceOut) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return Entry::kNoInstance;
    uint64_t expected = IdleState(handle);
    if (!slot->state.compare_exchange_strong(expected, expected | kBusy,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return expected == (IdleState(handle) | kBusy) ? Entry::kBusy : Entry::kNoInstance;
    }
    slot->owner.store(pthread_self(), std::memory_order_relaxed);
    *slotOut = slot;
    *instanceOut = slot->instance.load(std::memory_order_relaxed);
    return Entry::kEntered;
  }

  // Ends a call begun with Enter. Only the call's own thread changes a busy
  // slot, so a plain store does it. The owner is cleared first: a thread that
  // finds a busy slot owned by itself is the caller (a later thread may get
  // the same id once this one has ended).
  static void Leave(Slot* slot, int64_t handle) {
    slot->owner.store(pthread_t{}, std::memory_order_relaxed);
    slot->state.store(IdleState(handle), std::memory_order_release);
  }

  // The live instance of a handle, or null, without marking it busy: for the
  // owner of an instance and for tests, where no close can run meanwhile.
  T* Find(int64_t handle) const {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return nullptr;
    const uint64_t idle = IdleState(handle);
    if ((slot->state.load(std::memory_order_acquire) | kBusy) != (idle | kBusy)) return nullptr;
    T* instance = slot->instance.load(std::memory_order_acquire);
    return (slot->state.load(std::memory_order_acquire) | kBusy) == (idle | kBusy) ? instance
                                                                                   : nullptr;
  }

  // Takes a live instance out and hands it to the caller, who frees it. A
  // call running on it is waited for; after Remove no call can reach it.
  // Null for any other handle, so of several concurrent or repeated removals
  // only the first gets the instance. A removal from inside a call on the
  // same instance on the same thread (a callback closing its own caller) is
  // refused with one printed line: waiting would never end.
  T* Remove(int64_t handle) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return nullptr;
    const uint64_t idle = IdleState(handle);
    for (unsigned spins = 0;; ++spins) {
      uint64_t expected = idle;
      const uint64_t next = NextGeneration(handle);
      if (slot->state.compare_exchange_weak(expected, next, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
        T* instance = slot->instance.exchange(nullptr, std::memory_order_relaxed);
        Release(static_cast<uint32_t>(static_cast<uint64_t>(handle) & kIndexMask), next);
        return instance;
      }
      if (expected != (idle | kBusy)) {
        if (expected == idle) continue;  // spurious failure
        return nullptr;
      }
      if (pthread_equal(slot->owner.load(std::memory_order_relaxed), pthread_self())) {
        PrintLine("close refused: called from inside a call on the same instance");
        return nullptr;
      }
      if (spins > 64) sched_yield();
    }
  }

 private:
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  Slot* SlotAt(uint32_t index) const {
    return chunks_[index >> kChunkBits].load(std::memory_order_relaxed) + (index & (kChunkSize - 1));
  }

  // The state a slot takes when its instance is removed: not live, one
  // generation on (kept in the state for the next Insert).
  static uint64_t NextGeneration(int64_t handle) {
    const uint64_t generation = (static_cast<uint64_t>(handle) >> kIndexBits) & kMaxGeneration;
    return (generation + 1) << 2;
  }

  void Release(uint32_t index, uint64_t state) {
    // A slot whose generations are used up stays retired.
    if ((state >> 2) > kMaxGeneration) return;
    std::lock_guard<std::mutex> lock(mutex_);
    SlotAt(index)->nextFree = freeHead_;
    freeHead_ = index;
  }

  std::atomic<Slot*> chunks_[kChunks]{};
  std::mutex mutex_;
  uint64_t kind_ = 0;
  uint32_t freeHead_ = kNoSlot;
  uint32_t unused_ = 0;
};

}  // namespace rdd
