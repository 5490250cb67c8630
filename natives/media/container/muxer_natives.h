// What the natives of both muxers (SegmentMuxer, FragmentMuxer) do alike:
// open one, add its streams, write units from a Java array or a direct
// buffer. Each native is one call of these on its own registry.
#pragma once

#include <jni.h>

#include <cerrno>
#include <cstdint>

#include "jni_util.h"
#include "registries.h"

extern "C" {
#include <libavutil/error.h>
}

namespace rdd::muxer_natives {

// A new muxer of the registry opened by `open(muxer)`: its handle, or the
// (negative) error, the muxer gone again.
template <class Registry, class OpenFn>
jlong Open(Registry& registry, OpenFn&& open) {
  return jni::Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    auto* muxer = registry.NewCodec();
    int r;
    try {
      r = open(*muxer);
    } catch (...) {
      registry.RemoveCodec(muxer->handle);
      throw;
    }
    if (r < 0) {
      registry.RemoveCodec(muxer->handle);
      return r;
    }
    return muxer->handle;
  });
}

// `call(muxer)` on the live muxer of `handle`; AVERROR(EINVAL) for a handle
// that names none.
template <class Muxer, class Registry, class Call>
jint With(Registry& registry, jlong handle, const char* what, Call&& call) {
  return jni::Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    InFlight<Muxer> muxer(registry, handle, what);
    if (!muxer) return AVERROR(EINVAL);
    return call(*muxer);
  });
}

template <class Muxer, class Registry>
jint AddVideo(JNIEnv* env, Registry& registry, jlong handle, const char* what, jint codec, jint width,
              jint height, jint frameRateNum, jint frameRateDen, jbyteArray config, jint bitRate) {
  return With<Muxer>(registry, handle, what, [&](Muxer& muxer) {
    jni::ByteArrayCopy c(env, config);
    return muxer.AddVideo(codec, width, height, frameRateNum, frameRateDen, c.ok() ? c.data() : nullptr,
                          c.ok() ? c.size() : 0, bitRate);
  });
}

template <class Muxer, class Registry>
jint AddAudio(JNIEnv* env, Registry& registry, jlong handle, const char* what, jint sampleRate, jint channels,
              jbyteArray config, jint bitRate) {
  return With<Muxer>(registry, handle, what, [&](Muxer& muxer) {
    jni::ByteArrayCopy c(env, config);
    return muxer.AddAudio(sampleRate, channels, c.ok() ? c.data() : nullptr, c.ok() ? c.size() : 0, bitRate);
  });
}

// The first `size` bytes of a Java array as one unit: they go straight into
// the packet the muxer keeps.
template <class Muxer, class Registry>
jint Write(JNIEnv* env, Registry& registry, jlong handle, const char* what, jint stream, jbyteArray data,
           jint size, jlong ptsUs, jlong dtsUs, jboolean key) {
  return With<Muxer>(registry, handle, what, [&](Muxer& muxer) -> jint {
    const jsize length = jni::Length(env, data);
    if (size < 1 || length < size) return AVERROR(EINVAL);
    uint8_t* buffer = muxer.NewPacket(size);
    if (buffer == nullptr) return AVERROR(ENOMEM);
    jni::ReadInto(env, data, buffer, size);
    return muxer.WritePacket(stream, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

// `size` bytes of a direct buffer from `offset` as one unit.
template <class Muxer, class Registry>
jint WriteBuffer(JNIEnv* env, Registry& registry, jlong handle, const char* what, jint stream, jobject data,
                 jint offset, jint size, jlong ptsUs, jlong dtsUs, jboolean key) {
  return With<Muxer>(registry, handle, what, [&](Muxer& muxer) -> jint {
    const uint8_t* bytes = jni::DirectBytes(env, data, offset, size);
    if (bytes == nullptr || size < 1) return AVERROR(EINVAL);
    return muxer.write(stream, bytes, size, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

}  // namespace rdd::muxer_natives
