/* Test-only natives: read the FFmpeg fields that the utility natives set, and
 * move bytes in and out of native memory, so that tests can check them from
 * Java. */
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>

static void* ptr(jlong address) { return (void*)(intptr_t)address; }

JNIEXPORT jlong JNICALL Java_com_rudevud_testsupport_FFmpegProbe_frameData(JNIEnv* env, jclass cls,
                                                                           jlong frame, jint plane) {
  (void)env;
  (void)cls;
  return (jlong)(intptr_t)((AVFrame*)ptr(frame))->data[plane];
}

JNIEXPORT jint JNICALL Java_com_rudevud_testsupport_FFmpegProbe_frameLinesize(JNIEnv* env, jclass cls,
                                                                              jlong frame, jint plane) {
  (void)env;
  (void)cls;
  return ((AVFrame*)ptr(frame))->linesize[plane];
}

JNIEXPORT jint JNICALL Java_com_rudevud_testsupport_FFmpegProbe_frameKeyFrame(JNIEnv* env, jclass cls,
                                                                              jlong frame) {
  (void)env;
  (void)cls;
  const AVFrame* f = ptr(frame);
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
  return (f->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return f->key_frame;
#endif
}

JNIEXPORT jint JNICALL Java_com_rudevud_testsupport_FFmpegProbe_framePictType(JNIEnv* env, jclass cls,
                                                                              jlong frame) {
  (void)env;
  (void)cls;
  return (jint)((AVFrame*)ptr(frame))->pict_type;
}

JNIEXPORT jlong JNICALL Java_com_rudevud_testsupport_FFmpegProbe_packetAlloc(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  return (jlong)(intptr_t)av_packet_alloc();
}

JNIEXPORT void JNICALL Java_com_rudevud_testsupport_FFmpegProbe_packetFree(JNIEnv* env, jclass cls,
                                                                          jlong packet) {
  (void)env;
  (void)cls;
  AVPacket* p = ptr(packet);
  av_packet_free(&p);
}

JNIEXPORT jint JNICALL Java_com_rudevud_testsupport_FFmpegProbe_packetSize(JNIEnv* env, jclass cls,
                                                                          jlong packet) {
  (void)env;
  (void)cls;
  return ((AVPacket*)ptr(packet))->size;
}

JNIEXPORT jbyteArray JNICALL Java_com_rudevud_testsupport_FFmpegProbe_peek(JNIEnv* env, jclass cls,
                                                                          jlong address, jint length) {
  (void)cls;
  jbyteArray out = (*env)->NewByteArray(env, length);
  if (out != NULL && length > 0) (*env)->SetByteArrayRegion(env, out, 0, length, ptr(address));
  return out;
}

JNIEXPORT void JNICALL Java_com_rudevud_testsupport_FFmpegProbe_poke(JNIEnv* env, jclass cls,
                                                                    jlong address, jbyteArray bytes) {
  (void)cls;
  (*env)->GetByteArrayRegion(env, bytes, 0, (*env)->GetArrayLength(env, bytes), ptr(address));
}

JNIEXPORT jlong JNICALL Java_com_rudevud_testsupport_FFmpegProbe_packetData(JNIEnv* env, jclass cls,
                                                                           jlong packet) {
  (void)env;
  (void)cls;
  return (jlong)(intptr_t)((AVPacket*)ptr(packet))->data;
}
