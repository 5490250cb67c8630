// Handles: an instance's own address widened to a signed 64-bit Java long.
// Conversions happen only here, through intptr_t, so that no handle ever
// passes through a platform `long` (32 bits on Windows).
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace rdd {

inline int64_t ToHandle(const void* instance) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(instance));
}

template <class T>
T* FromHandle(int64_t handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

// The addresses of the live instances of one kind. A handle that was never
// issued, or was already closed, is not in the table and finds no instance,
// so misuse from Java gives the kind's no-instance result instead of a crash.
class LiveTable {
 public:
  void Add(int64_t handle) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    handles_.insert(handle);
  }
  bool Contains(int64_t handle) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return handles_.count(handle) != 0;
  }
  // True when the handle was live; it is not any more.
  bool Remove(int64_t handle) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    return handles_.erase(handle) != 0;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<int64_t> handles_;
};

// Create / look up / destroy for one kind of instance. Registry objects hold
// no state: any object of a registry class serves for any handle of its kind
// (the table of live instances is shared by the whole kind).
// X must have an int64_t `handle` as its first field and an idempotent close().
template <class X>
class CodecRegistry {
 public:
  CodecRegistry() {}
  ~CodecRegistry() {}

  // Throwing new; a throwing constructor frees the memory and propagates.
  X* NewCodec() {
    X* instance = new X();
    instance->handle = ToHandle(instance);
    try {
      live_.Add(instance->handle);
    } catch (...) {
      delete instance;
      throw;
    }
    return instance;
  }

  // The live instance of this kind with that handle, or null.
  X* GetCoder(int64_t handle) {
    return handle != 0 && live_.Contains(handle) ? FromHandle<X>(handle) : nullptr;
  }

  // Closes and deletes a live instance; any other handle does nothing.
  // Always returns 0.
  int RemoveCodec(int64_t handle) {
    if (handle == 0 || !live_.Remove(handle)) return 0;
    X* instance = FromHandle<X>(handle);
    instance->close();
    delete instance;
    return 0;
  }

 private:
  static inline LiveTable live_;
};

}  // namespace rdd
