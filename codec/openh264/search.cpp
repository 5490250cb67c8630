#include "openh264/search.h"

#include <jni.h>

#include <mutex>

#include "bridge/jni_util.h"

namespace rdd::openh264 {
namespace {

std::mutex mutex;
std::string named;
bool system_library = true;

#if defined(__linux__)
constexpr const char* kSystemLibrary = "libopenh264.so.7";
#else
constexpr const char* kSystemLibrary = nullptr;
#endif

}  // namespace

void SetFallbacks(const char* path, bool trySystem) {
  std::lock_guard<std::mutex> lock(mutex);
  named = path == nullptr ? "" : path;
  system_library = trySystem;
}

std::vector<std::string> Fallbacks() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> places;
  if (!named.empty()) places.push_back(named);
  if (system_library && kSystemLibrary != nullptr) places.emplace_back(kSystemLibrary);
  return places;
}

}  // namespace rdd::openh264

extern "C" {

// com.rudevud.media.NativeLibraries.configureOpenH264(String path, boolean trySystem)
JNIEXPORT void JNICALL Java_com_rudevud_media_NativeLibraries_configureOpenH264(JNIEnv* env, jclass,
                                                                                jstring path,
                                                                                jboolean trySystem) {
  rdd::jni::GuardedVoid([&] {
    rdd::jni::Utf p(env, path);
    rdd::openh264::SetFallbacks(p.c_str(), trySystem == JNI_TRUE);
  });
}

}  // extern "C"
