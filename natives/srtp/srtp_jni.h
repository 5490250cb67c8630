// The JNI helpers only the SRTP crypto natives need: range checks on Java
// arrays and the 16-byte key/counter-block copy. The natives work on pinned
// memory (rdd::jni::PinnedArray), so every offset and length is checked
// against the array before anything is pinned or touched.
#pragma once

#include <jni.h>

#include <cstdint>

#include "address.h"
#include "jni_util.h"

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

}  // namespace srtp
