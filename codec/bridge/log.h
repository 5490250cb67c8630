// The library's diagnostic lines. Every line the main library prints goes
// through here: by default straight to stdout or stderr, exactly as printf
// and fputs would write it; once Java has asked for it
// (com.rudevud.media.api.NativeLogging), to a static Java method on the
// calling thread, which hands it to a System.Logger. A line printed where no
// Java thread is attached, or while a Java exception is pending, still goes
// to the stream.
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

}  // namespace rdd::log
