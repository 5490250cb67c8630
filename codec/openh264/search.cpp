#include "openh264/search.h"

#include <mutex>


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
