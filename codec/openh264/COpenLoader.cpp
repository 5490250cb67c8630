#include "openh264/COpenLoader.h"

#include <cstring>
#include <string>

#include "openh264/search.h"
#include "log.h"

namespace {

COpenLoaderImpl loader;

}  // namespace

COpenLoaderImpl& OpenH264Loader() { return loader; }

COpenLoaderImpl::~COpenLoaderImpl() {
  if (libraryHandle != nullptr) {
    rdd::platform::CloseLibrary(libraryHandle);
    libraryHandle = nullptr;
  }
}

int COpenLoaderImpl::LoadLib() { return Load(true); }

int COpenLoaderImpl::LoadQuietly() { return Load(false); }

int COpenLoaderImpl::Load(bool verbose) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state.load() != kNotLoaded) {
    if (verbose && rdd::platform::kReportsPreloaded) rdd::log::Puts("pointers pre loaded");
    return state.load();
  }
  state.store(kLoading);
  createEncoder = nullptr;
  destroyEncoder = nullptr;
  getCodecVersion = nullptr;
  libraryHandle = rdd::platform::OpenLibrary(path_);
  // The loader of the fixed path goes on to the places the Java side named
  // and the system's library; a loader given another path tries only that.
  if (libraryHandle == nullptr && std::strcmp(path_, rdd::platform::kOpenH264Path) == 0) {
    for (const std::string& place : rdd::openh264::Fallbacks()) {
      libraryHandle = rdd::platform::OpenLibrary(place.c_str());
      if (libraryHandle != nullptr) {
        if (verbose) rdd::log::Printf("OpenH264 from %s\n", place.c_str());
        break;
      }
    }
  }
  if (libraryHandle != nullptr) {
    createEncoder = reinterpret_cast<WelsCreateSVCEncoderFn>(
        rdd::platform::FindSymbol(libraryHandle, "WelsCreateSVCEncoder"));
    destroyEncoder = reinterpret_cast<WelsDestroySVCEncoderFn>(
        rdd::platform::FindSymbol(libraryHandle, "WelsDestroySVCEncoder"));
    getCodecVersion = reinterpret_cast<WelsGetCodecVersionFn>(
        rdd::platform::FindSymbol(libraryHandle, "WelsGetCodecVersion"));
    // Without both of these no encoder can be made and released safely:
    // such a file is not the encoder library.
    if (createEncoder == nullptr || destroyEncoder == nullptr) {
      rdd::platform::CloseLibrary(libraryHandle);
      libraryHandle = nullptr;
      createEncoder = nullptr;
      destroyEncoder = nullptr;
      getCodecVersion = nullptr;
    }
  }
  if (libraryHandle == nullptr) {
    state.store(kNotLoaded);
    if (verbose) rdd::log::Puts("could not load pointers");
    return kNotLoaded;
  }
  state.store(kLoaded);
  if (verbose) rdd::log::Puts("loaded pointers");
  return kLoaded;
}

int COpenLoaderImpl::GetLibFunctions(EncoderLibFunctions* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out != nullptr) {
    out->createEncoder = createEncoder;
    out->destroyEncoder = destroyEncoder;
    out->getCodecVersion = getCodecVersion;
  }
  return state.load();
}
