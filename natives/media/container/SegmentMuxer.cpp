// Natives of com.rudevud.media.container.SegmentMuxer.
#include <jni.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "container/SegmentMuxer.h"
#include "registries.h"
#include "ffmpeg/compat.h"
#include "jni_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_SegmentMuxer_open(JNIEnv* env, jobject,
                                                                          jstring playlist,
                                                                          jint segmentMillis,
                                                                          jint segmentType) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    rdd::jni::Utf p(env, playlist);
    if (p.c_str() == nullptr) return AVERROR(EINVAL);
    SegmentMuxer* muxer = mux_ctx.NewCodec();
    int r;
    try {
      r = muxer->open(p.c_str(), segmentMillis, segmentType);
    } catch (...) {
      mux_ctx.RemoveCodec(muxer->handle);
      throw;
    }
    if (r < 0) {
      mux_ctx.RemoveCodec(muxer->handle);
      return r;
    }
    return muxer->handle;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_addVideo(
    JNIEnv* env, jobject, jint width, jint height, jint frameRateNum, jint frameRateDen, jbyteArray config,
    jint bitRate, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.addVideo");
    if (!muxer) return AVERROR(EINVAL);
    rdd::jni::ByteArrayCopy c(env, config);
    return muxer->AddVideo(width, height, frameRateNum, frameRateDen, c.ok() ? c.data() : nullptr,
                           c.ok() ? c.size() : 0, bitRate);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_addVideoStream(
    JNIEnv* env, jobject, jint codec, jint width, jint height, jint frameRateNum, jint frameRateDen,
    jbyteArray config, jint bitRate, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.addVideoStream");
    if (!muxer) return AVERROR(EINVAL);
    rdd::jni::ByteArrayCopy c(env, config);
    return muxer->AddVideo(codec, width, height, frameRateNum, frameRateDen, c.ok() ? c.data() : nullptr,
                           c.ok() ? c.size() : 0, bitRate);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_addAudio(JNIEnv* env, jobject,
                                                                             jint sampleRate, jint channels,
                                                                             jbyteArray config, jint bitRate,
                                                                             jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.addAudio");
    if (!muxer) return AVERROR(EINVAL);
    rdd::jni::ByteArrayCopy c(env, config);
    return muxer->AddAudio(sampleRate, channels, c.ok() ? c.data() : nullptr, c.ok() ? c.size() : 0, bitRate);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_begin(JNIEnv*, jobject, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.begin");
    return !muxer ? AVERROR(EINVAL) : muxer->begin();
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_write(JNIEnv* env, jobject, jint stream,
                                                                          jbyteArray data, jint size,
                                                                          jlong ptsUs, jlong dtsUs,
                                                                          jboolean key, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.write");
    if (!muxer) return AVERROR(EINVAL);
    const jsize length = rdd::jni::Length(env, data);
    if (size < 1 || length < size) return AVERROR(EINVAL);
    // The Java bytes go straight into the packet libavformat keeps.
    uint8_t* buffer = muxer->NewPacket(size);
    if (buffer == nullptr) return AVERROR(ENOMEM);
    rdd::jni::ReadInto(env, data, buffer, size);
    return muxer->WritePacket(stream, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_writeBuffer(
    JNIEnv* env, jobject, jint stream, jobject data, jint offset, jint size, jlong ptsUs, jlong dtsUs,
    jboolean key, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.writeBuffer");
    if (!muxer) return AVERROR(EINVAL);
    const uint8_t* bytes = rdd::jni::DirectBytes(env, data, offset, size);
    if (bytes == nullptr || size < 1) return AVERROR(EINVAL);
    return muxer->write(stream, bytes, size, ptsUs, dtsUs, key == JNI_TRUE);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_finish(JNIEnv*, jobject, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<SegmentMuxer> muxer(mux_ctx, handle, "SegmentMuxer.finish");
    return !muxer ? AVERROR(EINVAL) : muxer->finish();
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_SegmentMuxer_close(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] { mux_ctx.RemoveCodec(handle); });
}

}  // extern "C"
