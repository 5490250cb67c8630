// The multi-rendition transcoder: MIRVProcessor and its natives.
#include "MIRVProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "bridge/address.h"
#include "bridge/registries.h"
#include "bridge/jni_util.h"
#include "bridge/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The time stamp of the input a decoded picture came from: the decoder
// stamps its packets with milliseconds x 1000.
uint32_t InputStamp(const AVFrame* frame, uint32_t fallback) {
  return frame->pts == AV_NOPTS_VALUE ? fallback : static_cast<uint32_t>(frame->pts / 1000);
}

constexpr const char* kReceiveVideo = "receiveVideo";
constexpr const char* kReceiveVideoSignature = "(IILjava/nio/ByteBuffer;)V";

}  // namespace

MIRVProcessor::~MIRVProcessor() {
  // No worker outlives the processor, and none touches a slot being closed.
  pool_.reset();
  if (decoder != nullptr) {
    avc_dec_ctx.RemoveCodec(decoder->handle);
    decoder = nullptr;
  }
  for (uint32_t i = 0; i < outputCount && outputs != nullptr; ++i) outputs[i].close();
  delete[] outputs;
  outputs = nullptr;
}

MIRVProcessor::MIRVProcessor() : handle(rdd::ToHandle(this)) {}

int64_t MIRVProcessor::open(unsigned int count) {
  rdd::log::Printf("opening %d\n", static_cast<int>(count));
  // A negative Java count arrives here as a count in the billions: refuse it
  // rather than let the allocation decide.
  if (count > kMaxOutputs) return 0;
  outputs = new (std::nothrow) CoderOut[count];
  if (outputs == nullptr) return 0;
  outputCount = count;
  return handle;
}

void MIRVProcessor::start() {
  rdd::log::Printf("start %d\n", static_cast<int>(outputCount));
  for (uint32_t i = 0; i < outputCount; ++i) {
    CoderOut& slot = outputs[i];
    if (slot.width == 0 || slot.height == 0 || slot.encoder != nullptr) continue;
    rdd::log::Printf("opening %d\n", static_cast<int>(slot.index));
    slot.open();
  }
}

void MIRVProcessor::apply(unsigned int index, const char* key, const char* value) {
  CoderOut* slot = nullptr;
  for (uint32_t i = 0; i < outputCount && slot == nullptr; ++i) {
    if (outputs[i].index == 0) {
      outputs[i].index = index;
      slot = &outputs[i];
    } else if (outputs[i].index == index) {
      slot = &outputs[i];
    }
  }
  if (slot == nullptr) {
    rdd::log::Printf("apply fail index %d key %s val %s\n", static_cast<int>(index), key, value);
    return;
  }
  rdd::log::Printf("apply index %d key %s val %s\n", static_cast<int>(index), key, value);

  struct Key {
    const char* name;
    int32_t CoderOut::*field;
  };
  static const Key kKeys[] = {
      {"videoHeight", &CoderOut::height},     {"videoWidth", &CoderOut::width},
      {"videoBR", &CoderOut::bitRate},        {"videoFPS", &CoderOut::frameRate},
      {"videoKey", &CoderOut::keyInterval},   {"videoEncMode", &CoderOut::rcMode},
      {"videoBRMax", &CoderOut::maxBitRate},  {"videoQPMax", &CoderOut::maxQp},
      {"videoQPMin", &CoderOut::minQp},       {"videoEncProfile", &CoderOut::profile},
      {"debug", &CoderOut::debug},
  };
  for (const Key& k : kKeys) {
    if (std::strcmp(key, k.name) == 0) {
      slot->*k.field = std::atoi(value);
      return;
    }
  }
}

int MIRVProcessor::SetThreads(int count) {
  pool_.reset();
  const int most = static_cast<int>(std::min<uint32_t>(outputCount, kMaxThreads));
  count = std::max(1, std::min(count, most));
  if (count > 1) {
    try {
      pool_ = std::make_unique<RenditionPool>(outputs, outputCount, count);
    } catch (...) {
      pool_.reset();  // out of memory: stay on one thread
    }
    if (pool_ != nullptr && pool_->threads() == 1) pool_.reset();
  }
  return threads();
}

jmethodID MIRVProcessor::Method(JNIEnv* env, jobject receiver) {
  if (receiver == nullptr) return nullptr;
  // A method id is only valid for objects of the class it was found on.
  if (receiveVideoMethod != nullptr && env->IsInstanceOf(receiver, receiveVideoClass_)) {
    return receiveVideoMethod;
  }
  jclass cls = env->GetObjectClass(receiver);
  jmethodID method = env->GetMethodID(cls, kReceiveVideo, kReceiveVideoSignature);
  if (method == nullptr) {
    // NoSuchMethodError: a receiver without the method gets no callbacks.
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (global == nullptr) return method;  // usable for this call, not kept
  if (receiveVideoClass_ != nullptr) env->DeleteGlobalRef(receiveVideoClass_);
  receiveVideoClass_ = global;
  receiveVideoMethod = method;
  return method;
}

bool MIRVProcessor::Deliver(JNIEnv* env, jobject receiver, jmethodID method, uint32_t index,
                            uint32_t timestamp, uint8_t* output, int32_t size) {
  jobject buffer = nullptr;
  if (output != nullptr && size > 0) {
    buffer = env->NewDirectByteBuffer(output, size);
    if (env->ExceptionCheck()) return false;
  }
  env->CallVoidMethod(receiver, method, static_cast<jint>(index), static_cast<jint>(timestamp),
                      buffer);
  if (buffer != nullptr) env->DeleteLocalRef(buffer);
  return !env->ExceptionCheck();
}

void MIRVProcessor::write(jobject receiver, AVFrame* frame, JNIEnv* env, unsigned int timestamp) {
  jmethodID method = Method(env, receiver);
  if (pool_ != nullptr) {
    pool_->Start(frame);
    // Every slot is waited for, also after a callback threw: no rendition
    // may still be working when write returns.
    for (uint32_t i = 0; i < outputCount; ++i) {
      const int r = pool_->Wait(i);
      if (method == nullptr) continue;
      CoderOut& slot = outputs[i];
      const bool delivered = r >= 1 ? Deliver(env, receiver, method, slot.index, timestamp,
                                              slot.encoder->output, slot.encoder->outputSize)
                                    : Deliver(env, receiver, method, slot.index, timestamp, nullptr, 0);
      if (!delivered) method = nullptr;
    }
    return;
  }
  for (uint32_t i = 0; i < outputCount; ++i) {
    CoderOut& slot = outputs[i];
    // Java reads the access unit straight from the encoder's output: no
    // packet, no copy.
    const int r = slot.write(frame);
    if (method == nullptr) continue;
    const bool delivered = r >= 1 ? Deliver(env, receiver, method, slot.index, timestamp,
                                            slot.encoder->output, slot.encoder->outputSize)
                                  : Deliver(env, receiver, method, slot.index, timestamp, nullptr, 0);
    // After an exception no JNI call may follow: leave the remaining slots
    // alone so that every rendition Java received stays decodable.
    if (!delivered) return;
  }
}

uint8_t* MIRVProcessor::InputBuffer(int size) {
  return decoder != nullptr ? decoder->InputBuffer(size) : nullptr;
}

int MIRVProcessor::transcode(JNIEnv* env, jobject receiver, int size, unsigned int timestamp) {
  if (decoder == nullptr) return 0;
  const int r = decoder->DecodeInput(size, timestamp);
  if (decoder->pictureReady) {
    write(receiver, decoder->frame, env, timestamp);
    while (!env->ExceptionCheck() && decoder->next() == 1) {
      write(receiver, decoder->frame, env, InputStamp(decoder->frame, timestamp));
    }
  } else {
    dropFrame(env, receiver, timestamp);
  }
  return r;
}

int MIRVProcessor::flush(JNIEnv* env, jobject receiver) {
  if (decoder == nullptr) return 0;
  int pictures = 0;
  while (!env->ExceptionCheck() && decoder->drain() == 1) {
    write(receiver, decoder->frame, env, InputStamp(decoder->frame, decoder->timestamp));
    ++pictures;
  }
  return pictures;
}

void MIRVProcessor::dropFrame(JNIEnv* env, jobject receiver, unsigned int timestamp) {
  jmethodID method = Method(env, receiver);
  if (method == nullptr) return;
  for (uint32_t i = 0; i < outputCount; ++i) {
    if (!Deliver(env, receiver, method, outputs[i].index, timestamp, nullptr, 0)) return;
  }
}

void MIRVProcessor::ReleaseJava(JNIEnv* env) {
  if (receiveVideoClass_ != nullptr) env->DeleteGlobalRef(receiveVideoClass_);
  receiveVideoClass_ = nullptr;
  receiveVideoMethod = nullptr;
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.transform.codec.MIRVProcessor

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_open(JNIEnv*, jobject,
                                                                                 jint outputs) {
  return Guarded<jlong>(0, [outputs] {
    rdd::log::Printf("MIRVProcessor_open outputs:%d\n", static_cast<int>(outputs));
    MIRVProcessor* processor = mirv_ctx.New();
    if (processor == nullptr) return jlong{0};
    try {
      if (processor->open(static_cast<unsigned int>(outputs)) != 0) {
        processor->decoder = avc_dec_ctx.NewCodec();
        if (processor->decoder != nullptr) {
          processor->decoder->open();
          if (processor->decoder->IsOpen()) return static_cast<jlong>(processor->handle);
        }
      }
    } catch (...) {
    }
    delete mirv_ctx.Take(processor->handle);
    return jlong{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_start(JNIEnv*, jobject,
                                                                                 jlong handle) {
  return Guarded<jint>(1, [handle] {
    rdd::InFlight<MIRVProcessor> processor(mirv_ctx, handle, "MIRVProcessor.start");
    if (processor) processor->start();
    return jint{1};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_apply(
    JNIEnv* env, jobject, jint index, jstring key, jstring value, jlong handle) {
  return Guarded<jint>(0, [&] {
    rdd::log::Puts("MIRVProcessor_apply ");
    rdd::InFlight<MIRVProcessor> processor(mirv_ctx, handle, "MIRVProcessor.apply");
    if (!processor) return jint{0};
    rdd::jni::Utf k(env, key);
    rdd::jni::Utf v(env, value);
    // A null key or value names nothing to set.
    if (k.c_str() == nullptr || v.c_str() == nullptr) return jint{0};
    processor->apply(static_cast<unsigned int>(index), k.c_str(), v.c_str());
    return jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_write(
    JNIEnv* env, jobject, jobject receiver, jlong timestamp, jbyteArray data, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<MIRVProcessor> processor(mirv_ctx, handle, "MIRVProcessor.write");
    if (!processor) return 0;
    const jsize n = rdd::jni::Length(env, data);
    if (n < 1) return 0;
    // The Java bytes go straight into the decoder's padded packet buffer.
    uint8_t* in = processor->InputBuffer(n);
    if (in == nullptr) return 0;
    rdd::jni::ReadInto(env, data, in, n);
    return processor->transcode(env, receiver, n, static_cast<uint32_t>(timestamp));
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_flush(
    JNIEnv* env, jobject, jobject receiver, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<MIRVProcessor> processor(mirv_ctx, handle, "MIRVProcessor.flush");
    if (!processor) return 0;
    return processor->flush(env, receiver);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_setThreads(
    JNIEnv*, jobject, jint threads, jlong handle) {
  return Guarded<jint>(0, [threads, handle] {
    rdd::InFlight<MIRVProcessor> processor(mirv_ctx, handle, "MIRVProcessor.setThreads");
    return processor ? jint{processor->SetThreads(threads)} : jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_close(JNIEnv* env, jobject,
                                                                                 jlong handle) {
  return Guarded<jint>(0, [env, handle] {
    rdd::log::Puts("MIRVProcessor_close ");
    // Only the first close of a live handle gets past the table.
    MIRVProcessor* processor = mirv_ctx.Take(handle);
    if (processor == nullptr) return jint{0};
    processor->ReleaseJava(env);
    delete processor;
    return jint{0};
  });
}

}  // extern "C"
