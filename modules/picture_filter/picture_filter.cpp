// A picture filter module: turns pictures gray and/or changes their
// brightness. It is also the example to start from when writing a module:
// one class implementing ModuleProcessor, and the three exported functions.
//
// Settings (AVCProcessor.apply with this module's GUID, 0x50494346):
//   "grayscale"  = "1" or "0"     flatten the chroma planes (default "0")
//   "brightness" = -255 .. 255    added to every luma sample (default "0")
// apply answers 0 for an accepted setting and -1 otherwise.
//
// Pictures are changed only when their size is the one announced by open or
// reinit; anything else (a compressed access unit in pass-through mode) is
// passed on untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ModuleProcessor.h"

namespace {

constexpr unsigned int kGuid = 0x50494346;  // "PICF"

// Parses a whole decimal integer within [low, high].
bool ParseInt(const char* text, long low, long high, long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

class PictureFilter : public ModuleProcessor {
 public:
  unsigned int getGuid() override { return kGuid; }

  int open(unsigned short width, unsigned short height, unsigned char*, unsigned char*,
           unsigned char*, unsigned char*) override {
    return reinit(width, height);
  }

  int reinit(unsigned short width, unsigned short height) override {
    width_ = width;
    height_ = height;
    return 0;
  }

  int apply(const char* key, const char* value) override {
    long v = 0;
    if (key == nullptr) return -1;
    if (std::strcmp(key, "grayscale") == 0 && ParseInt(value, 0, 1, &v)) {
      grayscale_ = v == 1;
      return 0;
    }
    if (std::strcmp(key, "brightness") == 0 && ParseInt(value, -255, 255, &v)) {
      brightness_ = static_cast<int>(v);
      return 0;
    }
    return -1;
  }

  int process(unsigned char* data, int size, unsigned int*) override {
    const int64_t luma = static_cast<int64_t>(width_) * height_;
    const int64_t chroma = static_cast<int64_t>(width_ / 2) * (height_ / 2);
    if (luma == 0 || size != luma * 12 / 8) return 1;  // not a picture we know
    if (brightness_ != 0) {
      for (int64_t i = 0; i < luma; ++i) {
        const int y = data[i] + brightness_;
        data[i] = static_cast<unsigned char>(y < 0 ? 0 : (y > 255 ? 255 : y));
      }
    }
    if (grayscale_) std::memset(data + luma, 128, static_cast<size_t>(2 * chroma));
    return 1;
  }

  void close() override { width_ = height_ = 0; }

 private:
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool grayscale_ = false;
  int brightness_ = 0;
};

}  // namespace

extern "C" {

RDD_MODULE_EXPORT unsigned int GetGuid(void) { return kGuid; }

RDD_MODULE_EXPORT ModuleProcessor* CreateVideoProcessor(void) { return new PictureFilter(); }

RDD_MODULE_EXPORT void DestroyVideoProcessor(ModuleProcessor* processor) { delete processor; }

}  // extern "C"
