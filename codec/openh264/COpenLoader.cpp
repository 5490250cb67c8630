#include "openh264/COpenLoader.h"

#include <iostream>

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
    if (verbose && rdd::platform::kReportsPreloaded) std::cout << "pointers pre loaded\n" << std::flush;
    return state.load();
  }
  state.store(kLoading);
  createEncoder = nullptr;
  destroyEncoder = nullptr;
  getCodecVersion = nullptr;
  libraryHandle = rdd::platform::OpenLibrary(path_);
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
    if (verbose) std::cout << "could not load pointers\n" << std::flush;
    return kNotLoaded;
  }
  state.store(kLoaded);
  if (verbose) std::cout << "loaded pointers\n" << std::flush;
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
