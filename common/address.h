// An object's address as a signed 64-bit Java long and back. Conversions
// happen only here, through intptr_t, so that no value ever passes through a
// platform `long` (32 bits on Windows).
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

}  // namespace rdd
