// The loader of processing modules: opens module libraries at run time, binds
// their three entry points and finds them again by GUID.
//
// One process-wide table of up to 256 modules in load order. Rows are never
// removed; the libraries stay open until the loader is destroyed (when the
// main library is unloaded), which closes them. No locks: loading must not
// overlap with any other use of the loader.
#pragma once

#include <cstdint>

#include "ModuleProcessor.h"
#include "library.h"

// The entry points of one module; all null when no module was found.
struct ProcessorFunctionPointers {
  GetGuidFunction get_guid;
  CreateVideoProcessorFunction create_video_processor;
  DestroyVideoProcessorFunction destroy_video_processor;
};

// One row of the table: a module's entry points and its opened library.
struct ModuleEntry {
  ProcessorFunctionPointers functions;
  rdd::platform::LibraryHandle libraryHandle;
};

class CLibLoader {
 public:
  // The GUID of the newly loaded module, or 0 when nothing was loaded.
  virtual int LoadLib(const char* path) = 0;
  // 1 and `*out` filled when a loaded module reports `guid`; 0 and `*out`
  // all null otherwise. The earliest-loaded match wins.
  virtual int GetLibFunctions(unsigned int guid, ProcessorFunctionPointers* out) = 0;

 protected:
  ~CLibLoader() = default;  // never destroyed through this interface
};

class CLibLoaderImpl final : public CLibLoader {
 public:
  static constexpr uint32_t kCapacity = 256;

  uint32_t moduleCount = 0;
  // Rows [0, moduleCount) are in use; row moduleCount is the scratch row of
  // the load in progress.
  ModuleEntry modules[kCapacity] = {};

  CLibLoaderImpl() = default;
  ~CLibLoaderImpl();
  CLibLoaderImpl(const CLibLoaderImpl&) = delete;
  CLibLoaderImpl& operator=(const CLibLoaderImpl&) = delete;

  int LoadLib(const char* path) override;
  int GetLibFunctions(unsigned int guid, ProcessorFunctionPointers* out) override;
};

// The process's one module loader, shared by every AVCProcessor; it closes
// the modules it opened when the library is unloaded.
CLibLoaderImpl& ModuleLoader();
