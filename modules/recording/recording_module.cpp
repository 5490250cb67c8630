// A module for the project's own tests: it records every call it receives as
// one line on standard output, "recmod <guid> <call> <arguments>", so that a
// test can check what the pipeline called and with what.
//
// Build-time settings (compile definitions):
//   RECMOD_GUID        the GUID this build reports
//   RECMOD_NO_GETGUID  / RECMOD_NO_CREATE / RECMOD_NO_DESTROY
//                      leave that entry point out
//
// Settings through apply (each answers 0; an unknown key answers -2):
//   "process_result" = N   what process returns from now on (default 1)
//   "timestamp_add"  = N   added to the time stamp by each process
//   "xor"            = N   each processed byte is XORed with N (default 0)
//   "answer"         = N   this apply answers N instead of 0
//   "hash"           = 1   each process line ends with the FNV-1a hash of
//                          the bytes handed in, as 16 hex digits
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModuleProcessor.h"

#ifndef RECMOD_GUID
#error "RECMOD_GUID must be defined"
#endif

namespace {

__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  std::printf("recmod %u ", static_cast<unsigned>(RECMOD_GUID));
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

class RecordingProcessor : public ModuleProcessor {
 public:
  RecordingProcessor() { Record("create"); }
  ~RecordingProcessor() override { Record("delete"); }

  unsigned int getGuid() override { return RECMOD_GUID; }

  int open(unsigned short width, unsigned short height, unsigned char* option0,
           unsigned char* option1, unsigned char* option2, unsigned char* option3) override {
    Record("open %u %u %u %u %u %u", width, height, *option0, *option1, *option2, *option3);
    // The host must not be affected by what a module writes here.
    *option0 = *option1 = *option2 = *option3 = 0xEE;
    return 0;
  }

  int reinit(unsigned short width, unsigned short height) override {
    Record("reinit %u %u", width, height);
    return 0;
  }

  int apply(const char* key, const char* value) override {
    Record("apply %s %s", key, value);
    const int n = std::atoi(value);
    if (std::strcmp(key, "process_result") == 0) {
      processResult_ = n;
    } else if (std::strcmp(key, "timestamp_add") == 0) {
      timestampAdd_ = static_cast<unsigned>(n);
    } else if (std::strcmp(key, "xor") == 0) {
      xor_ = static_cast<unsigned char>(n);
    } else if (std::strcmp(key, "answer") == 0) {
      return n;
    } else if (std::strcmp(key, "hash") == 0) {
      hash_ = n != 0;
    } else {
      return -2;
    }
    return 0;
  }

  int process(unsigned char* data, int size, unsigned int* timestamp) override {
    if (hash_) {
      unsigned long long h = 14695981039346656037ull;
      for (int i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
      Record("process %d %u %016llx", size, *timestamp, h);
    } else {
      Record("process %d %u", size, *timestamp);
    }
    for (int i = 0; i < size && xor_ != 0; ++i) data[i] ^= xor_;
    *timestamp += timestampAdd_;
    return processResult_;
  }

  void close() override { Record("close"); }

 private:
  int processResult_ = 1;
  unsigned timestampAdd_ = 0;
  unsigned char xor_ = 0;
  bool hash_ = false;
};

}  // namespace

extern "C" {

#ifndef RECMOD_NO_GETGUID
RDD_MODULE_EXPORT unsigned int GetGuid(void) { return RECMOD_GUID; }
#endif

#ifndef RECMOD_NO_CREATE
RDD_MODULE_EXPORT ModuleProcessor* CreateVideoProcessor(void) { return new RecordingProcessor(); }
#endif

#ifndef RECMOD_NO_DESTROY
RDD_MODULE_EXPORT void DestroyVideoProcessor(ModuleProcessor* processor) {
  Record("DestroyVideoProcessor");
  delete processor;
}
#endif

}  // extern "C"
