// The one registry of live native instances, used by every codec and
// processor kind. A handle is the instance's own address (bridge/address.h),
// kept in the instance's `handle` field; the table of live handles makes a
// closed or never-issued handle find nothing, so misuse from Java gives the
// kind's no-instance result instead of a crash.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "bridge/address.h"

namespace rdd {

// The addresses of the live instances of one kind.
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

// Create / look up / take out for one kind X. Registry objects hold no state:
// the table of live instances is shared by the whole kind, so any object of
// a registry class serves for any handle of its kind.
// X must have an int64_t `handle` field.
template <class X>
class Registry {
 public:
  // A new, live instance (throwing new). A throwing constructor frees the
  // memory and propagates.
  X* New() {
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

  // The live instance with that handle, or null.
  X* Get(int64_t handle) const {
    return handle != 0 && live_.Contains(handle) ? FromHandle<X>(handle) : nullptr;
  }

  // Takes a live instance out of the table and hands it to the caller, who
  // releases it; null for any other handle, so only the first of several
  // concurrent or repeated removals gets the instance.
  X* Take(int64_t handle) {
    return handle != 0 && live_.Remove(handle) ? FromHandle<X>(handle) : nullptr;
  }

 private:
  static inline LiveTable live_;
};

// The codec kinds' shape of a registry. X must also have an idempotent close().
template <class X>
class CodecRegistry : public Registry<X> {
 public:
  X* NewCodec() { return this->New(); }
  X* GetCoder(int64_t handle) { return this->Get(handle); }

  // Closes and deletes a live instance; any other handle does nothing.
  // Always returns 0.
  int RemoveCodec(int64_t handle) {
    X* instance = this->Take(handle);
    if (instance == nullptr) return 0;
    instance->close();
    delete instance;
    return 0;
  }
};

}  // namespace rdd
