// Natives of com.rudevud.media.transform.codec.AVCEncoder.
#include <jni.h>

#include <cstdio>
#include <cstdlib>

#include "NativeOpenH264Encoder.h"
#include "jni_util.h"
#include "log.h"
#include "openh264/COpenLoader.h"
#include "openh264/encoder.h"
#include "openh264/encoder_params.h"
#include "registries.h"

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_open(
    JNIEnv*, jobject, jint width, jint height, jint frameRate, jint keyInterval, jint bitRate) {
  return Guarded<jlong>(0, [&]() -> jlong {
    OpenH264Loader().LoadLib();
    NativeOpenH264Encoder* encoder = avc_opn_enc_ctx.NewCodec();
    if (encoder == nullptr) return 0;
    encoder->width = static_cast<uint32_t>(width);
    encoder->height = static_cast<uint32_t>(height);
    encoder->frameRate = static_cast<uint32_t>(frameRate);
    encoder->keyInterval = static_cast<uint32_t>(keyInterval);
    encoder->bitRate = static_cast<uint32_t>(bitRate);
    encoder->open();
    return static_cast<jlong>(encoder->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_encode(
    JNIEnv* env, jobject, jbyteArray picture, jobject, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<NativeOpenH264Encoder> encoder(avc_opn_enc_ctx, handle, "AVCEncoder.encode");
    if (!encoder || picture == nullptr) return 0;
    // An encode that cannot run leaves no access unit behind: accessUnit
    // must not hand out the previous picture's again.
    encoder->output = nullptr;
    encoder->outputSize = 0;
    rdd::jni::ByteArrayCopy in(env, picture);
    if (!in.ok()) return 0;
    encoder->encode(in.data(), in.size(), 0);
    return 0;
  });
}

// The access unit the last encode left in the instance, copied to the start
// of `out`: its size; 0 when there is none; minus its size when `out` is
// null or shorter.
JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_accessUnit(
    JNIEnv* env, jobject, jbyteArray out, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<NativeOpenH264Encoder> encoder(avc_opn_enc_ctx, handle,
                                                 "AVCEncoder.accessUnit");
    if (!encoder || encoder->output == nullptr || encoder->outputSize <= 0) return 0;
    if (rdd::jni::Length(env, out) < encoder->outputSize) return -encoder->outputSize;
    rdd::jni::WriteBack(env, out, encoder->output, encoder->outputSize);
    return encoder->outputSize;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_close(JNIEnv*, jobject,
                                                                              jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    if (avc_opn_enc_ctx.Remove(handle)) rdd::log::Puts("AVC encoder codec closed");
  });
}

}  // extern "C"
