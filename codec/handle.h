// Handles: an instance's own address widened to a signed 64-bit Java long.
// Conversions happen only here, through intptr_t, so that no handle ever
// passes through a platform `long` (32 bits on Windows).
#pragma once

#include <cstdint>

namespace rdd {

inline int64_t ToHandle(const void* instance) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(instance));
}

template <class T>
T* FromHandle(int64_t handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

// Create / look up / destroy for one kind of instance. Registries hold no
// state: any object of a registry class serves for any handle of its kind.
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
    return instance;
  }

  // 0 gives null; any other value is taken as an instance of this kind.
  X* GetCoder(int64_t handle) { return handle == 0 ? nullptr : FromHandle<X>(handle); }

  // Closes and deletes the instance; 0 does nothing. Always returns 0.
  int RemoveCodec(int64_t handle) {
    if (handle == 0) return 0;
    X* instance = FromHandle<X>(handle);
    instance->close();
    delete instance;
    return 0;
  }
};

}  // namespace rdd
