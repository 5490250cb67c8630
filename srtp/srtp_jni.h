// The few JNI helpers of the SRTP crypto natives: range checks on Java
// arrays, the 16-byte key/counter-block copy and a pinned-array guard. The
// natives work on pinned memory, so every offset and length is checked
// against the array before anything is pinned or touched.
#pragma once

#include <jni.h>

#include <cstdint>

namespace srtp {

// True when [offset, offset + len) lies inside a non-null Java array.
// Calls JNI, so it must run before anything is pinned.
inline bool InRange(JNIEnv* env, jarray array, jint offset, jint len) {
  if (array == nullptr || offset < 0 || len < 0) return false;
  return static_cast<int64_t>(offset) + len <= env->GetArrayLength(array);
}

// Copies the first 16 bytes of a key or counter block. A shorter array makes
// the JVM raise ArrayIndexOutOfBoundsException; the bytes are then not valid
// and the caller must give up without using them.
inline bool CopyBlock16(JNIEnv* env, jbyteArray array, unsigned char (&block)[16]) {
  if (array == nullptr) return false;
  env->GetByteArrayRegion(array, 0, 16, reinterpret_cast<jbyte*>(block));
  return !env->ExceptionCheck();
}

// A Java primitive array pinned with GetPrimitiveArrayCritical, released on
// scope exit with the given mode (0: copy back, JNI_ABORT: read only). No JNI
// call may be made while one is alive.
class Pinned {
 public:
  Pinned(JNIEnv* env, jarray array, jint mode) : env_(env), array_(array), mode_(mode) {
    if (array != nullptr) data_ = env->GetPrimitiveArrayCritical(array, nullptr);
  }
  ~Pinned() {
    if (data_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, data_, mode_);
  }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

  bool ok() const { return data_ != nullptr; }
  unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }

 private:
  JNIEnv* env_;
  jarray array_;
  jint mode_;
  void* data_ = nullptr;
};

template <class T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <class T>
jlong ToHandle(T* p) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(p));
}

}  // namespace srtp
