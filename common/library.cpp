#include "library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rdd::platform {

#if defined(_WIN32)

LibraryHandle OpenLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

void* FindSymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

#else

LibraryHandle OpenLibrary(const char* path) {
  return path == nullptr ? nullptr : dlopen(path, RTLD_LAZY);
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return library == nullptr ? nullptr : dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

#endif

}  // namespace rdd::platform
