// Natives of com.rudevud.media.transform.codec.MIRVProcessor: the Java
// receiver as a RenditionSink, and argument conversion around MIRVProcessor.
#include <jni.h>

#include <cstdint>

#include "MIRVProcessor.h"
#include "in_flight.h"
#include "jni_util.h"
#include "log.h"
#include "registry.h"

namespace {

constexpr const char* kReceiveVideo = "receiveVideo";
constexpr const char* kReceiveVideoSignature = "(IILjava/nio/ByteBuffer;)V";

// A transcoder as Java holds it: the processor and the receiver method it
// last called.
struct MIRVInstance {
  int64_t handle = 0;
  MIRVProcessor processor;
  jclass receiverClass = nullptr;  // global reference: the class of receiveVideo
  jmethodID receiveVideo = nullptr;

  // The receiver's receiveVideo, looked up once per receiver class; null
  // for a null receiver or one without the method (it gets no callbacks).
  jmethodID Method(JNIEnv* env, jobject receiver) {
    if (receiver == nullptr) return nullptr;
    // A method id is only valid for objects of the class it was found on.
    if (receiveVideo != nullptr && env->IsInstanceOf(receiver, receiverClass)) return receiveVideo;
    jclass cls = env->GetObjectClass(receiver);
    jmethodID method = env->GetMethodID(cls, kReceiveVideo, kReceiveVideoSignature);
    if (method == nullptr) {
      env->ExceptionClear();  // NoSuchMethodError
      env->DeleteLocalRef(cls);
      return nullptr;
    }
    jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
    env->DeleteLocalRef(cls);
    if (global == nullptr) return method;  // usable for this call, not kept
    if (receiverClass != nullptr) env->DeleteGlobalRef(receiverClass);
    receiverClass = global;
    receiveVideo = method;
    return method;
  }

  // Drops the global reference; before deleting an instance that called Java.
  void ReleaseJava(JNIEnv* env) {
    if (receiverClass != nullptr) env->DeleteGlobalRef(receiverClass);
    receiverClass = nullptr;
    receiveVideo = nullptr;
  }
};

class MIRVProcessorContext : public rdd::Registry<MIRVInstance> {};
MIRVProcessorContext mirv_ctx;

// receiveVideo(index, timestamp, data) on the receiver: data a direct
// buffer over the access unit, or null for a skipped rendition. Refuses
// every delivery once Java left an exception pending: no JNI call may
// follow it.
class JavaReceiver : public RenditionSink {
 public:
  JavaReceiver(JNIEnv* env, jobject receiver, jmethodID method)
      : env_(env), receiver_(receiver), method_(method) {}

  bool Deliver(uint32_t index, uint32_t timestamp, const uint8_t* data, int32_t size) override {
    jobject buffer = nullptr;
    if (data != nullptr && size > 0) {
      buffer = env_->NewDirectByteBuffer(const_cast<uint8_t*>(data), size);
      if (env_->ExceptionCheck()) return false;
    }
    env_->CallVoidMethod(receiver_, method_, static_cast<jint>(index), static_cast<jint>(timestamp),
                         buffer);
    if (buffer != nullptr) env_->DeleteLocalRef(buffer);
    return !env_->ExceptionCheck();
  }

 private:
  JNIEnv* env_;
  jobject receiver_;
  jmethodID method_;
};

// Runs `body` with the receiver as a sink, or with no sink when the receiver
// gets no callbacks.
template <class F>
jint WithReceiver(JNIEnv* env, jobject receiver, MIRVInstance* instance, F&& body) {
  jmethodID method = instance->Method(env, receiver);
  if (method == nullptr) return body(nullptr);
  JavaReceiver sink(env, receiver, method);
  return body(&sink);
}

}  // namespace

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_open(JNIEnv*, jobject,
                                                                                 jint outputs) {
  return Guarded<jlong>(0, [outputs] {
    rdd::log::Printf("MIRVProcessor_open outputs:%d\n", static_cast<int>(outputs));
    MIRVInstance* instance = mirv_ctx.New();
    if (instance == nullptr) return jlong{0};
    try {
      if (instance->processor.open(static_cast<unsigned int>(outputs)) != 0 &&
          instance->processor.OpenDecoder()) {
        return static_cast<jlong>(instance->handle);
      }
    } catch (...) {
    }
    delete mirv_ctx.Take(instance->handle);
    return jlong{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_start(JNIEnv*, jobject,
                                                                                 jlong handle) {
  return Guarded<jint>(1, [handle] {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.start");
    if (instance) instance->processor.start();
    return jint{1};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_apply(
    JNIEnv* env, jobject, jint index, jstring key, jstring value, jlong handle) {
  return Guarded<jint>(0, [&] {
    rdd::log::Puts("MIRVProcessor_apply ");
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.apply");
    if (!instance) return jint{0};
    rdd::jni::Utf k(env, key);
    rdd::jni::Utf v(env, value);
    // A null key or value names nothing to set.
    if (k.c_str() == nullptr || v.c_str() == nullptr) return jint{0};
    instance->processor.apply(static_cast<unsigned int>(index), k.c_str(), v.c_str());
    return jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_write(
    JNIEnv* env, jobject, jobject receiver, jlong timestamp, jbyteArray data, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.write");
    if (!instance) return 0;
    // The Java bytes go straight into the decoder's padded packet buffer; an
    // empty array is no access unit.
    jsize n = 0;
    auto reserve = [&](jsize size) { return size < 1 ? nullptr : instance->processor.InputBuffer(size); };
    if (rdd::jni::CopyInto(env, data, reserve, &n) == nullptr) return 0;
    return WithReceiver(env, receiver, instance.get(), [&](RenditionSink* sink) {
      return jint{instance->processor.transcode(sink, n, static_cast<uint32_t>(timestamp))};
    });
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_flush(
    JNIEnv* env, jobject, jobject receiver, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.flush");
    if (!instance) return 0;
    return WithReceiver(env, receiver, instance.get(), [&](RenditionSink* sink) {
      return jint{instance->processor.flush(sink)};
    });
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_renditionStatus(
    JNIEnv*, jobject, jint index, jlong handle) {
  return Guarded<jint>(1, [index, handle] {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.renditionStatus");
    return instance ? jint{instance->processor.RenditionStatus(static_cast<unsigned int>(index))} : jint{1};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_setThreads(
    JNIEnv*, jobject, jint threads, jlong handle) {
  return Guarded<jint>(0, [threads, handle] {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.setThreads");
    return instance ? jint{instance->processor.SetThreads(threads)} : jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_setRotation(
    JNIEnv*, jobject, jint degrees, jlong handle) {
  return Guarded<jint>(0, [degrees, handle] {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.setRotation");
    return instance ? jint{instance->processor.SetRotation(degrees)} : jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_setDeinterlace(
    JNIEnv*, jobject, jint mode, jlong handle) {
  return Guarded<jint>(0, [mode, handle] {
    rdd::InFlight<MIRVInstance> instance(mirv_ctx, handle, "MIRVProcessor.setDeinterlace");
    return instance ? jint{instance->processor.SetDeinterlace(mode)} : jint{0};
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_MIRVProcessor_close(JNIEnv* env, jobject,
                                                                                 jlong handle) {
  return Guarded<jint>(0, [env, handle] {
    rdd::log::Puts("MIRVProcessor_close ");
    // Only the first close of a live handle gets past the table.
    MIRVInstance* instance = mirv_ctx.Take(handle);
    if (instance == nullptr) return jint{0};
    instance->ReleaseJava(env);
    delete instance;
    return jint{0};
  });
}

}  // extern "C"
