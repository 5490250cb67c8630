#include "bridge/log.h"

#include <jni.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace rdd::log {
namespace {

// The Java side of the sink. Set under the mutex; `routed` is what every
// print looks at first, so the default path costs one relaxed load.
std::atomic<bool> routed{false};
std::mutex sink_mutex;
JavaVM* vm = nullptr;
jclass sink_class = nullptr;
jmethodID sink_method = nullptr;

bool ToJava(Stream stream, const char* text, size_t length) {
  JavaVM* v;
  jclass cls;
  jmethodID method;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (!routed.load() || vm == nullptr) return false;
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

void VPrint(Stream stream, const char* format, va_list args) {
  if (!routed.load(std::memory_order_relaxed)) {
    vfprintf(stream == Stream::kOut ? stdout : stderr, format, args);
    return;
  }
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    Write(stream, small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  Write(stream, big.data(), static_cast<size_t>(n));
}

}  // namespace

void Write(Stream stream, const char* text, size_t length) {
  if (routed.load(std::memory_order_relaxed) && ToJava(stream, text, length)) return;
  fwrite(text, 1, length, stream == Stream::kOut ? stdout : stderr);
}

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(Stream::kOut, format, args);
  va_end(args);
}

void ErrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(Stream::kErr, format, args);
  va_end(args);
}

void Puts(const char* text) {
  if (!routed.load(std::memory_order_relaxed)) {
    puts(text);
    return;
  }
  std::string line(text);
  line += '\n';
  Write(Stream::kOut, line.data(), line.size());
}

}  // namespace rdd::log

extern "C" {

// com.rudevud.media.api.NativeLogging.route(boolean): true sends every line
// to NativeLogging.deliver(int stream, byte[] text), false back to the streams.
JNIEXPORT void JNICALL Java_com_rudevud_media_api_NativeLogging_route(JNIEnv* env, jclass cls,
                                                                      jboolean toJava) {
  using namespace rdd::log;
  std::lock_guard<std::mutex> lock(sink_mutex);
  if (!toJava) {
    routed.store(false);
    return;
  }
  if (sink_class == nullptr) {
    jmethodID method = env->GetStaticMethodID(cls, "deliver", "(I[B)V");
    if (method == nullptr) return;  // NoSuchMethodError is pending for Java
    if (env->GetJavaVM(&vm) != JNI_OK) return;
    sink_class = static_cast<jclass>(env->NewGlobalRef(cls));
    sink_method = method;
  }
  routed.store(true);
}

}  // extern "C"
