// The decode - process - encode pipeline behind AVCProcessor.
//
// Owns its decoder (made by open), its encoder (made on the first decoded
// picture, remade when the picture size changes), the module processor object
// attached by brew, and the single pending output access unit. Java never
// sees the decoder or the encoder: they have no handle, and the destructor
// closes and deletes them. The pending output points into memory the
// instance keeps for it: valid until the next write, flush or DropOutput.
#pragma once

#include <cstdint>

#include "CLibLoader.h"
#include "ModuleProcessor.h"
#include "buffer.h"

class VideoDecoder;
class VideoEncoder;

class VideoProcessor {
 public:
  int64_t handle = 0;
  VideoEncoder* encoder = nullptr;
  VideoDecoder* decoder = nullptr;
  ModuleProcessor* moduleProcessor = nullptr;
  uint8_t* output = nullptr;  // pending access unit (owned); null when none
  int32_t outputLength = 0;   // 0: nothing pending
  uint32_t outputTimestamp = 0;
  int32_t bitRate = 0;
  int32_t frameRate = 0;
  uint8_t options[4] = {3, 1, 0, 1};  // options[0] == 1: pass-through mode

  // What write() reports through the caller's 4-byte length array: the
  // length to write there, or -1 when the array is to be left untouched.
  int64_t lengthReport = -1;

  VideoProcessor() = default;
  ~VideoProcessor();
  VideoProcessor(const VideoProcessor&) = delete;
  VideoProcessor& operator=(const VideoProcessor&) = delete;

  void open() {}

  // One access unit in. 0: nothing decoded (more input needed); 1: pass-through,
  // or a picture decoded but not encoded, or an access unit now pending; -1:
  // the decoder refused the input. Sets lengthReport.
  int write(const uint8_t* data, int size, uint32_t timestamp);

  // End of the input stream: takes the next picture the decoder still holds
  // and processes it as write() does (its access unit pending, lengthReport
  // set). 1 when there was one; 0 when none is left (the decoder then takes
  // a new stream) or in pass-through mode.
  int flush();

  // Replaces the module processor (closing and deleting the old one) by a new
  // one from the module with `guid`; without such a module nothing is
  // attached. Always 1.
  int brew(unsigned int guid, CLibLoader& modules);

  // Hands a setting to the attached module processor when its GUID is `guid`
  // (the unsigned value); -1 otherwise.
  int apply(int64_t guid, const char* key, const char* value);

  // Destroys the module processor through its module's DestroyVideoProcessor
  // when the module is still found; otherwise it stays attached for close().
  void ReleaseModule(CLibLoader& modules);

  // Forgets the pending output.
  void DropOutput();

  // Closes decoder, encoder and the attached module processor; idempotent.
  void close();

 private:
  void SetUpEncoder(int width, int height);
  VideoEncoder* MakeEncoder(int width, int height);
  void KeepOutput(const uint8_t* bytes, int length, uint32_t timestamp);
  void AppendOutput(const uint8_t* bytes, int length);
  // Processes and encodes the decoder's current picture; `append` adds its
  // access unit after the pending one instead of replacing it.
  int EncodePicture(uint32_t inputStamp, bool append);

  // Reused from picture to picture, grown when a larger one comes: the
  // packed picture handed to the module and the encoder, and the memory
  // `output` points into while an access unit is pending (with headroom:
  // access units vary in size, and one picture's may be appended to
  // another's).
  rdd::GrowableBuffer picture_;
  rdd::GrowableBuffer outputBuffer_{rdd::GrowableBuffer::kHalfHeadroom};
};
