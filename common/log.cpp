#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace rdd::log {
namespace {

// Where lines go when routed (null: to the streams). Every print looks at it
// first, so the default path costs one relaxed load.
std::atomic<Route> route{nullptr};

bool Routed() { return route.load(std::memory_order_relaxed) != nullptr; }

void VPrint(Stream stream, const char* format, va_list args) {
  if (!Routed()) {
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
  const Route r = route.load();
  if (r != nullptr && r(stream, text, length)) return;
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
  if (!Routed()) {
    puts(text);
    return;
  }
  std::string line(text);
  line += '\n';
  Write(Stream::kOut, line.data(), line.size());
}

void SetRoute(Route r) { route.store(r); }

}  // namespace rdd::log
