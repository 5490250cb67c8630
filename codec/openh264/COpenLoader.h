// Run-time access to the OpenH264 encoder library.
//
// The library is not linked: one loader opens it from a fixed path relative
// to the working directory (rdd::platform::kOpenH264Path) on the first
// request, hands out its entry points, and closes it when the loader is
// destroyed at unload. A failed open is retried at the next request.
#pragma once

#include <wels/codec_api.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "library.h"

typedef int (*WelsCreateSVCEncoderFn)(ISVCEncoder** encoder);
typedef void (*WelsDestroySVCEncoderFn)(ISVCEncoder* encoder);
typedef OpenH264Version (*WelsGetCodecVersionFn)(void);

// The three entry points, in this order. Callers zero it before asking.
struct EncoderLibFunctions {
  WelsCreateSVCEncoderFn createEncoder;
  WelsDestroySVCEncoderFn destroyEncoder;
  WelsGetCodecVersionFn getCodecVersion;
};

class COpenLoader {
 public:
  // Opens the library and resolves the entry points; returns the state.
  virtual int LoadLib() = 0;
  // Copies the entry points (null before a successful load); returns the
  // state. Never loads.
  virtual int GetLibFunctions(EncoderLibFunctions* out) = 0;

 protected:
  ~COpenLoader() {}
};

class COpenLoaderImpl : public COpenLoader {
 public:
  enum : int32_t { kNotLoaded = 0, kLoading = 1, kLoaded = 2 };

  // 0 not loaded (or the last attempt failed), 1 loading, 2 loaded. The entry
  // points are set before the state becomes 2.
  std::atomic<int32_t> state{kNotLoaded};
  WelsCreateSVCEncoderFn createEncoder = nullptr;
  WelsDestroySVCEncoderFn destroyEncoder = nullptr;
  WelsGetCodecVersionFn getCodecVersion = nullptr;
  rdd::platform::LibraryHandle libraryHandle = nullptr;

  // `path` is the library to open; the platform's fixed relative path unless
  // a test names another.
  explicit COpenLoaderImpl(const char* path = rdd::platform::kOpenH264Path) : path_(path) {}
  ~COpenLoaderImpl();
  COpenLoaderImpl(const COpenLoaderImpl&) = delete;
  COpenLoaderImpl& operator=(const COpenLoaderImpl&) = delete;

  // Prints "loaded pointers", "could not load pointers" or (once loaded)
  // "pointers pre loaded" (rdd::log, standard output). The loader of the fixed path tries
  // the places of openh264/search.h next and prints "OpenH264 from PLACE"
  // before "loaded pointers" when one of them opened. A library that opens but lacks
  // WelsCreateSVCEncoder or WelsDestroySVCEncoder counts as not loadable: it
  // is closed again and the state returns to 0.
  int LoadLib() override;
  int GetLibFunctions(EncoderLibFunctions* out) override;

  // LoadLib without its lines, for users whose output must not show the
  // loader (the libavcodec-shaped encoder). Returns the state.
  int LoadQuietly();

 private:
  int Load(bool verbose);
  const char* path_;
  std::mutex mutex_;
};

// The library's one OpenH264 loader, shared by both H.264 encoders.
COpenLoaderImpl& OpenH264Loader();
