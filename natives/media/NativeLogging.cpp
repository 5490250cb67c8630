// Natives of com.rudevud.media.api.NativeLogging: the log route that hands
// each of the library's lines to NativeLogging.deliver(int stream, byte[]
// text) on the printing thread.
#include <jni.h>

#include <mutex>

#include "jni_util.h"
#include "log.h"

namespace {

// Set once under the mutex, then only read.
std::mutex sink_mutex;
JavaVM* vm = nullptr;
jclass sink_class = nullptr;
jmethodID sink_method = nullptr;

bool ToJava(rdd::log::Stream stream, const char* text, size_t length) {
  JavaVM* v;
  jclass cls;
  jmethodID method;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (vm == nullptr) return false;
    v = vm;
    cls = sink_class;
    method = sink_method;
  }
  JNIEnv* env = nullptr;
  if (v->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || env == nullptr) return false;
  if (env->ExceptionCheck()) return false;
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(length));
  if (bytes == nullptr) {
    env->ExceptionClear();
    return false;
  }
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(text));
  env->CallStaticVoidMethod(cls, method, static_cast<jint>(stream), bytes);
  // A logger that throws must not leave an exception behind in a native that
  // does not expect one; the line is lost then.
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(bytes);
  return true;
}

}  // namespace

extern "C" {

// com.rudevud.media.api.NativeLogging.route(boolean): true sends every line
// to NativeLogging.deliver(int stream, byte[] text), false back to the streams.
JNIEXPORT void JNICALL Java_com_rudevud_media_api_NativeLogging_route(JNIEnv* env, jclass cls,
                                                                      jboolean toJava) {
  rdd::jni::GuardedVoid([&] {
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (!toJava) {
      rdd::log::SetRoute(nullptr);
      return;
    }
    if (sink_class == nullptr) {
      jmethodID method = env->GetStaticMethodID(cls, "deliver", "(I[B)V");
      if (method == nullptr) return;  // NoSuchMethodError is pending for Java
      JavaVM* v = nullptr;
      if (env->GetJavaVM(&v) != JNI_OK) return;
      jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
      if (global == nullptr) return;
      sink_class = global;
      sink_method = method;
      vm = v;
    }
    rdd::log::SetRoute(&ToJava);
  });
}

}  // extern "C"
