// The library's diagnostic lines. Every line the main library prints goes
// through here: by default straight to stdout or stderr, exactly as printf
// and fputs would write it; once a route is set (the natives set one when
// Java asks for com.rudevud.media.api.NativeLogging), to that route. A line
// the route does not take (no Java thread attached, a Java exception
// pending) still goes to the stream.
#pragma once

#include <cstddef>

namespace rdd::log {

enum class Stream { kOut = 1, kErr = 2 };

// printf to stdout.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// fprintf to stderr.
void ErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// puts: the text and a newline, to stdout.
void Puts(const char* text);
// The bytes as they are (fwrite).
void Write(Stream stream, const char* text, size_t length);

// Takes one line (or several, as printed) and returns true when it has
// delivered it; false sends the bytes to the stream instead. Called on the
// printing thread.
using Route = bool (*)(Stream stream, const char* text, size_t length);

// Sends every later line through `route`; null: back to the streams.
void SetRoute(Route route);

}  // namespace rdd::log
