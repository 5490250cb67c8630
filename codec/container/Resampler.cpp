// Sample-rate and channel conversion: Resampler and the natives of
// com.rudevud.media.container.Resampler.
#include "container/Resampler.h"

#include "bridge/container_registries.h"
#include "bridge/jni_util.h"
#include "ffmpeg/compat.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

int Resampler::open(int inChannels, int inRate, int outChannels, int outRate) {
  if (swr_ != nullptr) return AVERROR(EINVAL);
  for (int c : {inChannels, outChannels}) {
    if (c < 1 || c > 8) return AVERROR(EINVAL);
  }
  for (int r : {inRate, outRate}) {
    if (r < 8000 || r > 192000) return AVERROR(EINVAL);
  }
  swr_ = rdd::ff::NewS16Resampler(inChannels, inRate, outChannels, outRate);
  if (swr_ == nullptr) return AVERROR(ENOMEM);
  inChannels_ = inChannels;
  outChannels_ = outChannels;
  inRate_ = inRate;
  outRate_ = outRate;
  return 0;
}

int Resampler::MaxOutput(int inSamples) const {
  if (swr_ == nullptr || inSamples < 0) return 0;
  const int64_t held = swr_get_delay(swr_, outRate_);
  const int64_t n = held + av_rescale_rnd(inSamples, outRate_, inRate_, AV_ROUND_UP) + 16;
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int Resampler::convert(const int16_t* in, int inSamples, int16_t* out, int outCapacity) {
  if (swr_ == nullptr || out == nullptr || outCapacity < 0 || inSamples < 0) return AVERROR(EINVAL);
  if (in == nullptr && inSamples > 0) return AVERROR(EINVAL);
  const uint8_t* src[] = {reinterpret_cast<const uint8_t*>(in)};
  uint8_t* dst[] = {reinterpret_cast<uint8_t*>(out)};
  return swr_convert(swr_, dst, outCapacity, in == nullptr ? nullptr : src, inSamples);
}

void Resampler::close() {
  if (swr_ != nullptr) swr_free(&swr_);
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.container.Resampler

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_Resampler_open(JNIEnv*, jobject, jint inChannels,
                                                                       jint inRate, jint outChannels,
                                                                       jint outRate) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    Resampler* resampler = resample_ctx.NewCodec();
    const int r = resampler->open(inChannels, inRate, outChannels, outRate);
    if (r < 0) {
      resample_ctx.RemoveCodec(resampler->handle);
      return r;
    }
    return resampler->handle;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Resampler_convert(JNIEnv* env, jobject, jbyteArray in,
                                                                         jint inSamples, jbyteArray out,
                                                                         jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<Resampler> r(resample_ctx, handle, "Resampler.convert");
    if (!r || inSamples < 0) return AVERROR(EINVAL);
    const int64_t inBytes = static_cast<int64_t>(inSamples) * r->inChannels() * 2;
    if (inSamples > 0 && rdd::jni::Length(env, in) < inBytes) return AVERROR(EINVAL);
    const jsize outLength = rdd::jni::Length(env, out);
    if (outLength < 0) return AVERROR(EINVAL);
    // Only whole samples fit; a short array gets what fits, the rest is held.
    const int capacity = outLength / (r->outChannels() * 2);
    rdd::jni::PinnedArray src(env, inSamples > 0 ? in : nullptr, JNI_ABORT);
    rdd::jni::PinnedArray dst(env, out, 0);
    if ((inSamples > 0 && !src.ok()) || !dst.ok()) return AVERROR(ENOMEM);
    return r->convert(inSamples > 0 ? reinterpret_cast<const int16_t*>(src.bytes()) : nullptr, inSamples,
                      reinterpret_cast<int16_t*>(dst.bytes()), capacity);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Resampler_maxOutput(JNIEnv*, jobject, jint inSamples,
                                                                           jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<Resampler> r(resample_ctx, handle, "Resampler.maxOutput");
    return !r ? 0 : r->MaxOutput(inSamples);
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_Resampler_close(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] { resample_ctx.RemoveCodec(handle); });
}

}  // extern "C"
