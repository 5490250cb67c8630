// Natives of com.rudevud.media.container.FragmentMuxer.
#include <jni.h>

#include <cerrno>

#include "container/FragmentMuxer.h"
#include "jni_util.h"
#include "registries.h"

extern "C" {
#include <libavutil/error.h>
}

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_FragmentMuxer_open(JNIEnv*, jobject, jint container) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    FragmentMuxer* muxer = fragment_ctx.NewCodec();
    int r;
    try {
      r = muxer->open(container);
    } catch (...) {
      fragment_ctx.RemoveCodec(muxer->handle);
      throw;
    }
    if (r < 0) {
      fragment_ctx.RemoveCodec(muxer->handle);
      return r;
    }
    return muxer->handle;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_addVideo(
    JNIEnv* env, jobject, jint codec, jint width, jint height, jint frameRateNum, jint frameRateDen,
    jbyteArray config, jint bitRate, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.addVideo");
    if (!muxer) return AVERROR(EINVAL);
    rdd::jni::ByteArrayCopy c(env, config);
    return muxer->AddVideo(codec, width, height, frameRateNum, frameRateDen, c.ok() ? c.data() : nullptr,
                           c.ok() ? c.size() : 0, bitRate);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_addAudio(JNIEnv* env, jobject,
                                                                              jint sampleRate, jint channels,
                                                                              jbyteArray config, jint bitRate,
                                                                              jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.addAudio");
    if (!muxer) return AVERROR(EINVAL);
    rdd::jni::ByteArrayCopy c(env, config);
    return muxer->AddAudio(sampleRate, channels, c.ok() ? c.data() : nullptr, c.ok() ? c.size() : 0, bitRate);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_begin(JNIEnv*, jobject, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.begin");
    return !muxer ? AVERROR(EINVAL) : muxer->begin();
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_write(JNIEnv* env, jobject, jint stream,
                                                                           jbyteArray data, jint size,
                                                                           jlong ptsUs, jlong dtsUs,
                                                                           jboolean key, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.write");
    if (!muxer) return AVERROR(EINVAL);
    const jsize length = rdd::jni::Length(env, data);
    if (size < 1 || length < size) return AVERROR(EINVAL);
    // The Java bytes go straight into the packet the muxer keeps.
    uint8_t* buffer = muxer->NewPacket(size);
    if (buffer == nullptr) return AVERROR(ENOMEM);
    rdd::jni::ReadInto(env, data, buffer, size);
    return muxer->WritePacket(stream, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_writeBuffer(
    JNIEnv* env, jobject, jint stream, jobject data, jint offset, jint size, jlong ptsUs, jlong dtsUs,
    jboolean key, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.writeBuffer");
    if (!muxer) return AVERROR(EINVAL);
    const uint8_t* bytes = rdd::jni::DirectBytes(env, data, offset, size);
    if (bytes == nullptr || size < 1) return AVERROR(EINVAL);
    return muxer->write(stream, bytes, size, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_cut(JNIEnv*, jobject, jboolean drain,
                                                                         jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.cut");
    if (!muxer) return AVERROR(EINVAL);
    return drain == JNI_TRUE ? muxer->Drain() : muxer->Cut();
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_output(JNIEnv* env, jobject,
                                                                            jbyteArray out, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<FragmentMuxer> muxer(fragment_ctx, handle, "FragmentMuxer.output");
    if (!muxer) return AVERROR(EINVAL);
    const jsize size = static_cast<jsize>(muxer->output().size());
    if (size == 0) return 0;
    if (rdd::jni::Length(env, out) < size) return AVERROR(EINVAL);
    rdd::jni::WriteBack(env, out, muxer->output().data(), size);
    muxer->TakeOutput();
    return size;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_FragmentMuxer_close(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] { fragment_ctx.RemoveCodec(handle); });
}

}  // extern "C"
