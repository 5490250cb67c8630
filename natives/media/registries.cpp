// The processor registry's operations.
#include "registries.h"

#include "VideoProcessor.h"

VideoProcessor* VideoProcessorContext::NewProcessor() { return New(); }

VideoProcessor* VideoProcessorContext::GetProcessor(int64_t handle) { return Get(handle); }

int VideoProcessorContext::RemoveProcessor(int64_t handle) { return Destroy(Take(handle)); }

int VideoProcessorContext::Destroy(VideoProcessor* processor) {
  if (processor == nullptr) return 0;
  // The processor's destructor releases its decoder and encoder.
  rdd::CloseAndDelete(processor);
  return 1;
}
