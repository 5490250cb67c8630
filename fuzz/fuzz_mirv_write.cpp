// Fuzzes MIRVProcessor as the write and flush natives drive it, without a
// JVM: the input is cut into chunks at each 4-byte start code; each chunk
// goes into the processor's input buffer and through transcode(), and flush()
// ends the stream. A checking sink stands for the Java receiver: every input
// gives its slots' calls in slot order, an access unit is never empty, and
// byte 0's top bit makes the sink refuse a delivery now and then.
// Byte 0 also shapes the renditions: the first gets a small size (odd sizes
// included) or stays unsized, the second is always unsized (source size).
// Runs in a directory that holds the OpenH264 library at its relative path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MIRVProcessor.h"
#include "RenditionSink.h"
#include "fuzz_util.h"

namespace {

class CheckingSink : public RenditionSink {
 public:
  explicit CheckingSink(bool refuses) : refuses_(refuses) {}

  bool Deliver(uint32_t index, uint32_t, const uint8_t* data, int32_t size) override {
    // Slots 1 and 2, in that order, for each picture.
    if (index != expected_) std::abort();
    if ((data == nullptr) != (size == 0) || size < 0) std::abort();
    expected_ = expected_ == 1 ? 2 : 1;
    if (refuses_ && (++calls_ % 7) == 0) {
      expected_ = 1;  // the call ends here
      return false;
    }
    return true;
  }

  // Between calls into the processor: a call ends after a whole picture.
  void EndCall() {
    if (expected_ != 1) std::abort();
  }

 private:
  bool refuses_;
  uint32_t expected_ = 1;
  uint64_t calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  MIRVProcessor processor;
  if (processor.open(2) == 0 || !processor.OpenDecoder()) return 0;
  if (shape & 1) {
    processor.apply(1, "videoWidth", std::to_string(8 + ((shape >> 1) & 15) * 5).c_str());
    processor.apply(1, "videoHeight", std::to_string(6 + ((shape >> 5) & 3) * 7).c_str());
  }
  processor.apply(1, "videoBR", "100000");
  processor.apply(2, "videoBR", "100000");
  processor.start();

  CheckingSink sink((shape & 0x80) != 0);
  uint32_t ts = 0;
  rdd::fuzz::ForEachChunk(data + 1, size - 1, [&](const uint8_t* chunk, size_t n) {
    uint8_t* in = processor.InputBuffer(static_cast<int>(n));
    if (in == nullptr) return;
    std::memcpy(in, chunk, n);
    processor.transcode(&sink, static_cast<int>(n), ts += 40);
    sink.EndCall();
  });
  processor.flush(&sink);
  sink.EndCall();
  return 0;
}
