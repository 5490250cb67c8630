// Allocation-failure injector, preloaded into a JVM (LD_PRELOAD) by
// scripts/faults.sh. While armed, it counts the allocations whose caller
// lies in the project's libraries or their dependencies (FFmpeg, libopus,
// OpenH264, OpenSSL, the processing modules) and makes the N-th of them fail:
// malloc, calloc, realloc and the aligned allocators return null, operator
// new throws std::bad_alloc (the nothrow forms return null). Allocations of
// the JVM, libc and the loader are neither counted nor failed.
//
// The Java side (com.rudevud.faults.FaultInjector) arms and disarms it and
// reads the count through the natives at the end of this file.
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<int64_t> counted{0};
std::atomic<int64_t> failAt{0};    // 0: count only
std::atomic<int64_t> injected{0};  // the allocation number that was failed, or 0
thread_local bool inside = false;  // dladdr must not recurse into the count

// Library names whose code counts: the project's and its dependencies'.
bool Counts(const char* path) {
  if (path == nullptr) return false;
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  static const char* const kPrefixes[] = {"librudevud-dudivuz", "libsrtp-crypto", "libavcodec",
                                          "libavutil",          "libavformat",    "libswscale",
                                          "libswresample",      "libopus",        "libopenh264",
                                          "libcrypto",          "libpicture_filter"};
  for (const char* prefix : kPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

// True when this allocation, made from `caller`, is to fail.
bool Fail(void* caller) {
  if (!armed.load(std::memory_order_relaxed) || inside) return false;
  inside = true;
  Dl_info info;
  const bool counts = dladdr(caller, &info) != 0 && Counts(info.dli_fname);
  inside = false;
  if (!counts) return false;
  const int64_t n = counted.fetch_add(1) + 1;
  if (n != failAt.load()) return false;
  injected.store(n);
  // FAULT_TRACE=1 in the environment: where the failed allocation was made.
  if (std::getenv("FAULT_TRACE") != nullptr) {
    inside = true;
    void* frames[24];
    const int depth = backtrace(frames, 24);
    backtrace_symbols_fd(frames, depth, 2);
    inside = false;
  }
  return true;
}

}  // namespace

#define CALLER __builtin_return_address(0)

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
  return Fail(CALLER) ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  return Fail(CALLER) ? nullptr : __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
  return Fail(CALLER) ? nullptr : __libc_realloc(p, size);
}

__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t align, size_t size) {
  if (Fail(CALLER)) return 12;  // ENOMEM
  void* p = __libc_memalign(align, size);
  if (p == nullptr) return 12;
  *out = p;
  return 0;
}

__attribute__((visibility("default"))) void* memalign(size_t align, size_t size) {
  return Fail(CALLER) ? nullptr : __libc_memalign(align, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t align, size_t size) {
  return Fail(CALLER) ? nullptr : __libc_memalign(align, size);
}

// --- the JNI side ------------------------------------------------------------

// Starts counting; the n-th counted allocation fails (0: none fails).
JNIEXPORT void JNICALL Java_com_rudevud_faults_FaultInjector_arm(JNIEnv*, jclass, jlong n) {
  counted.store(0);
  injected.store(0);
  failAt.store(n);
  armed.store(true);
}

JNIEXPORT void JNICALL Java_com_rudevud_faults_FaultInjector_disarm(JNIEnv*, jclass) {
  armed.store(false);
}

// Allocations counted since arm.
JNIEXPORT jlong JNICALL Java_com_rudevud_faults_FaultInjector_counted(JNIEnv*, jclass) {
  return counted.load();
}

// The number of the allocation that was failed, or 0 when none was.
JNIEXPORT jlong JNICALL Java_com_rudevud_faults_FaultInjector_injected(JNIEnv*, jclass) {
  return injected.load();
}

}  // extern "C"

// --- operator new, so that C++ allocations are seen from their caller ----------

namespace {

void* NewOrNull(size_t size, void* caller) {
  if (Fail(caller)) return nullptr;
  return __libc_malloc(size == 0 ? 1 : size);
}

void* AlignedOrNull(size_t size, size_t align, void* caller) {
  if (Fail(caller)) return nullptr;
  return __libc_memalign(align, size == 0 ? 1 : size);
}

}  // namespace

__attribute__((visibility("default"))) void* operator new(size_t size) {
  void* p = NewOrNull(size, CALLER);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((visibility("default"))) void* operator new[](size_t size) {
  void* p = NewOrNull(size, CALLER);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((visibility("default"))) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return NewOrNull(size, CALLER);
}
__attribute__((visibility("default"))) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return NewOrNull(size, CALLER);
}
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t align) {
  void* p = AlignedOrNull(size, static_cast<size_t>(align), CALLER);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((visibility("default"))) void* operator new[](size_t size, std::align_val_t align) {
  void* p = AlignedOrNull(size, static_cast<size_t>(align), CALLER);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t align,
                                                          const std::nothrow_t&) noexcept {
  return AlignedOrNull(size, static_cast<size_t>(align), CALLER);
}
__attribute__((visibility("default"))) void* operator new[](size_t size, std::align_val_t align,
                                                            const std::nothrow_t&) noexcept {
  return AlignedOrNull(size, static_cast<size_t>(align), CALLER);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete(void* p, size_t, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  __libc_free(p);
}
