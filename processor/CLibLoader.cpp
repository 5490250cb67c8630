// The processing-module loader.
#include "CLibLoader.h"
#include "log.h"

#include <cstring>

namespace {

CLibLoaderImpl loader;

#if defined(_WIN32)
// LoadLibraryA takes paths shorter than MAX_PATH only.
bool PathTooLong(const char* path) { return strnlen(path, 260) >= 260; }
#else
bool PathTooLong(const char*) { return false; }
#endif

template <class F>
F Resolve(rdd::platform::LibraryHandle library, const char* name) {
  return reinterpret_cast<F>(rdd::platform::FindSymbol(library, name));
}

}  // namespace

int CLibLoaderImpl::LoadLib(const char* path) {
  // A full table takes no more modules: there is no scratch row to load into.
  if (moduleCount >= kCapacity) {
    rdd::log::Puts("module table full ");
    return 0;
  }
  ModuleEntry& row = modules[moduleCount];
  row = ModuleEntry{};
  if (path == nullptr || PathTooLong(path)) return 0;

  row.libraryHandle = rdd::platform::OpenLibrary(path);
  if (row.libraryHandle == nullptr) {
    rdd::log::Puts("module not found ");
    return 0;
  }
  ProcessorFunctionPointers& f = row.functions;
  f.get_guid = Resolve<GetGuidFunction>(row.libraryHandle, "GetGuid");
  f.create_video_processor =
      Resolve<CreateVideoProcessorFunction>(row.libraryHandle, "CreateVideoProcessor");
  f.destroy_video_processor =
      Resolve<DestroyVideoProcessorFunction>(row.libraryHandle, "DestroyVideoProcessor");

  if (f.get_guid == nullptr) rdd::log::Puts("failed to linked get_guid ");
  if (f.create_video_processor == nullptr)
    rdd::log::Puts("failed to linked create_video_processor ");
  // Without DestroyVideoProcessor no object of the module could be destroyed;
  // without GetGuid the module could never be found again. Either way the
  // library is closed and the row stays free for the next load.
  if (f.destroy_video_processor == nullptr || f.get_guid == nullptr) {
    if (f.destroy_video_processor == nullptr)
      rdd::log::Puts("failed to linked destroy_video_processor ");
    rdd::platform::CloseLibrary(row.libraryHandle);
    row = ModuleEntry{};
    return 0;
  }
  rdd::log::Puts("linked module ");
  const unsigned int guid = f.get_guid();
  ++moduleCount;
  return static_cast<int>(guid);
}

int CLibLoaderImpl::GetLibFunctions(unsigned int guid, ProcessorFunctionPointers* out) {
  for (uint32_t i = 0; i < moduleCount && i < kCapacity; ++i) {
    const ProcessorFunctionPointers& f = modules[i].functions;
    if (f.get_guid == nullptr) continue;
    if (f.get_guid() == guid) {
      if (out != nullptr) *out = f;
      return 1;
    }
  }
  if (out != nullptr) *out = ProcessorFunctionPointers{};
  return 0;
}

CLibLoaderImpl::~CLibLoaderImpl() {
  for (uint32_t i = 0; i < moduleCount && i < kCapacity; ++i) {
    if (modules[i].functions.get_guid != nullptr)
      rdd::platform::CloseLibrary(modules[i].libraryHandle);
  }
}

CLibLoaderImpl& ModuleLoader() { return loader; }
