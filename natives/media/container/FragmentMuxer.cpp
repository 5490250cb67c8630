// Natives of com.rudevud.media.container.FragmentMuxer.
#include <jni.h>

#include <cerrno>

#include "container/FragmentMuxer.h"
#include "container/muxer_natives.h"
#include "jni_util.h"
#include "registries.h"

extern "C" {
#include <libavutil/error.h>
}

using rdd::jni::Guarded;
namespace Natives = rdd::muxer_natives;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_FragmentMuxer_open(JNIEnv*, jobject, jint container) {
  return Natives::Open(fragment_ctx, [&](FragmentMuxer& m) { return m.open(container); });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_addVideo(
    JNIEnv* env, jobject, jint codec, jint width, jint height, jint frameRateNum, jint frameRateDen,
    jbyteArray config, jint bitRate, jlong handle) {
  return Natives::AddVideo<FragmentMuxer>(env, fragment_ctx, handle, "FragmentMuxer.addVideo", codec, width,
                                          height, frameRateNum, frameRateDen, config, bitRate);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_addAudio(JNIEnv* env, jobject,
                                                                              jint sampleRate, jint channels,
                                                                              jbyteArray config, jint bitRate,
                                                                              jlong handle) {
  return Natives::AddAudio<FragmentMuxer>(env, fragment_ctx, handle, "FragmentMuxer.addAudio", sampleRate,
                                          channels, config, bitRate);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_begin(JNIEnv*, jobject, jlong handle) {
  return Natives::With<FragmentMuxer>(fragment_ctx, handle, "FragmentMuxer.begin",
                                      [](FragmentMuxer& m) { return m.begin(); });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_write(JNIEnv* env, jobject, jint stream,
                                                                           jbyteArray data, jint size,
                                                                           jlong ptsUs, jlong dtsUs,
                                                                           jboolean key, jlong handle) {
  return Natives::Write<FragmentMuxer>(env, fragment_ctx, handle, "FragmentMuxer.write", stream, data, size,
                                       ptsUs, dtsUs, key);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_FragmentMuxer_writeBuffer(
    JNIEnv* env, jobject, jint stream, jobject data, jint offset, jint size, jlong ptsUs, jlong dtsUs,
    jboolean key, jlong handle) {
  return Natives::WriteBuffer<FragmentMuxer>(env, fragment_ctx, handle, "FragmentMuxer.writeBuffer", stream,
                                             data, offset, size, ptsUs, dtsUs, key);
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
