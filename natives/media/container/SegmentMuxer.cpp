// Natives of com.rudevud.media.container.SegmentMuxer.
#include <jni.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "container/SegmentMuxer.h"
#include "container/muxer_natives.h"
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
namespace Natives = rdd::muxer_natives;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_SegmentMuxer_open(JNIEnv* env, jobject,
                                                                          jstring playlist,
                                                                          jint segmentMillis,
                                                                          jint segmentType) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    rdd::jni::Utf p(env, playlist);
    if (p.c_str() == nullptr) return AVERROR(EINVAL);
    return Natives::Open(mux_ctx, [&](SegmentMuxer& m) { return m.open(p.c_str(), segmentMillis, segmentType); });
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
  return Natives::AddVideo<SegmentMuxer>(env, mux_ctx, handle, "SegmentMuxer.addVideoStream", codec, width,
                                         height, frameRateNum, frameRateDen, config, bitRate);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_addAudio(JNIEnv* env, jobject,
                                                                             jint sampleRate, jint channels,
                                                                             jbyteArray config, jint bitRate,
                                                                             jlong handle) {
  return Natives::AddAudio<SegmentMuxer>(env, mux_ctx, handle, "SegmentMuxer.addAudio", sampleRate, channels,
                                         config, bitRate);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_begin(JNIEnv*, jobject, jlong handle) {
  return Natives::With<SegmentMuxer>(mux_ctx, handle, "SegmentMuxer.begin",
                                     [](SegmentMuxer& m) { return m.begin(); });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_write(JNIEnv* env, jobject, jint stream,
                                                                          jbyteArray data, jint size,
                                                                          jlong ptsUs, jlong dtsUs,
                                                                          jboolean key, jlong handle) {
  return Natives::Write<SegmentMuxer>(env, mux_ctx, handle, "SegmentMuxer.write", stream, data, size, ptsUs,
                                      dtsUs, key);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_SegmentMuxer_writeBuffer(
    JNIEnv* env, jobject, jint stream, jobject data, jint offset, jint size, jlong ptsUs, jlong dtsUs,
    jboolean key, jlong handle) {
  return Natives::WriteBuffer<SegmentMuxer>(env, mux_ctx, handle, "SegmentMuxer.writeBuffer", stream, data,
                                            offset, size, ptsUs, dtsUs, key);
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
