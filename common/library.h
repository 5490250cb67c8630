// Run-time loading of shared libraries: the one place that knows dlopen from
// LoadLibraryA. Both run-time loaders of the library (OpenH264 and the
// processing modules) go through these three calls.
#pragma once

namespace rdd::platform {

// An opened library: the dlopen handle, or the HMODULE on Windows. Null
// when nothing is open.
using LibraryHandle = void*;

// Opens the library at `path`, handed to the platform loader as is (a
// relative path resolves against the working directory on Linux and macOS;
// on Windows LoadLibraryA applies its search order). Null on failure.
LibraryHandle OpenLibrary(const char* path);

// The address of the exported symbol `name`, or null.
void* FindSymbol(LibraryHandle library, const char* name);

// Closes a library that OpenLibrary opened; null does nothing.
void CloseLibrary(LibraryHandle library);

// Where OpenH264 sits, relative to the working directory, on each platform.
// The build reads the Linux path from here to lay out the folder the tests
// run in: this file is the only place that names it.
inline constexpr const char kOpenH264PathWindows[] =
    "lib/amd64-Windows-msvc/jni/openh264-1.8.0-win64.dll";
inline constexpr const char kOpenH264PathMacOS[] =
    "lib/x86_64-MacOSX-gpp/jni/libopenh264-1.8.0-osx64.4.dylib";
inline constexpr const char kOpenH264PathLinux[] =
    "lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so";

// ... and on this platform.
#if defined(_WIN32)
inline constexpr const auto& kOpenH264Path = kOpenH264PathWindows;
#elif defined(__APPLE__)
inline constexpr const auto& kOpenH264Path = kOpenH264PathMacOS;
#else
inline constexpr const auto& kOpenH264Path = kOpenH264PathLinux;
#endif

// Whether a repeated load request reports that the library is already there
// (the Windows build stays silent).
#if defined(_WIN32)
inline constexpr bool kReportsPreloaded = false;
#else
inline constexpr bool kReportsPreloaded = true;
#endif

}  // namespace rdd::platform
