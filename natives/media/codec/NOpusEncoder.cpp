// Natives of com.rudevud.media.transform.codec.NOpusEncoder.
#include <jni.h>
#include <opus.h>

#include <cstdio>
#include <cstdlib>

#include "NOpusEncoder.h"
#include "jni_util.h"
#include "log.h"
#include "registries.h"

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_NOpusEncoder_open(JNIEnv*, jobject,
                                                                                 jint channels,
                                                                                 jint bitrate,
                                                                                 jint frameMs) {
  return Guarded<jlong>(0, [&] {
    NOpusEncoder* instance = opus_enc_ctx.NewCodec();
    if (instance == nullptr) return jlong{0};
    instance->channels = channels;
    instance->bitRate = bitrate;
    instance->SetFrameMs(frameMs);
    instance->open();
    if (instance->encoder == nullptr) {
      opus_enc_ctx.RemoveCodec(instance->handle);
      return jlong{0};
    }
    rdd::log::Puts("Opus encoder codec opened");
    return static_cast<jlong>(instance->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_NOpusEncoder_encode(
    JNIEnv* env, jobject, jbyteArray input, jbyteArray output, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<NOpusEncoder> instance(opus_enc_ctx, handle, "NOpusEncoder.encode");
    if (!instance) {
      if (!instance.refused()) rdd::log::ErrPrintf("encoder null\n");
      return -1;
    }
    // libopus reads a whole frame: a shorter input is refused, never read past.
    if (input == nullptr || output == nullptr) return 0;
    if (rdd::jni::Length(env, input) < instance->InputSamples() * 2) return 0;
    rdd::jni::ByteArrayCopy in(env, input);
    if (!in.ok()) return 0;
    // The PCM is little-endian, the byte order of every platform built for.
    const int n = instance->encode(reinterpret_cast<const int16_t*>(in.data()));
    if (n < 1) return 0;
    rdd::jni::WriteBack(env, output, instance->packet, n);
    return n;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_transform_codec_NOpusEncoder_close(JNIEnv*, jobject,
                                                                                 jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    if (opus_enc_ctx.Remove(handle)) rdd::log::Puts("Opus encoder codec closed");
  });
}

}  // extern "C"
