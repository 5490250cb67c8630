// One H.264 encoder instance driven directly through OpenH264's ISVCEncoder,
// reached through the run-time loader (COpenLoader.h).
//
// Takes one I420 picture a call (rows back to back: Y width*height, then U
// and V (width/2)*(height/2)) and keeps the resulting Annex B access unit in
// `output` (`outputSize` bytes), owned by the instance: valid until the next
// encode() or close(). Owns the ISVCEncoder and `output`; close() releases
// both and is idempotent.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>

#include "openh264/paced_encoder.h"

class NativeOpenH264Encoder {
 public:
  int64_t handle = 0;
  ISVCEncoder* encoder = nullptr;
  SEncParamExt param{};
  // Settings, written between NewCodec and open().
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 15;     // open(): 0 or above 60 becomes 30
  uint32_t bitRate = 200;      // bits per second
  uint32_t maxBitRate = 300;   // kept, not applied: the maximum handed over is bitRate
  uint32_t rcMode = 0;         // 0 bit-rate rate control, else quality
  uint32_t profile = 0;        // entropy coding: 0 CAVLC, 1 CABAC
  uint32_t maxQp = 0;          // 0: the library's default
  uint32_t minQp = 0;          // 0: the library's default
  uint32_t keyInterval = 60;   // open(): 0 -> 4 x frameRate, above 480 -> 8 x frameRate
  uint32_t deblocking = 0;     // nonzero: the deblocking filter on (it is off by default)
  int32_t status = 1;          // 0 opened and configured; nonzero unusable
  uint64_t frameCount = 0;     // encode() calls that produced an access unit
  uint32_t timestamp = 0;      // of the last encode(), milliseconds
  int32_t debug = 0;           // nonzero prints the diagnostic lines
  uint8_t* output = nullptr;   // the last access unit, or null; owned by the instance
  int32_t outputSize = 0;      // bytes in output; 0 when nothing was produced

  NativeOpenH264Encoder() = default;
  ~NativeOpenH264Encoder() { close(); }
  NativeOpenH264Encoder(const NativeOpenH264Encoder&) = delete;
  NativeOpenH264Encoder& operator=(const NativeOpenH264Encoder&) = delete;

  // Creates and configures the OpenH264 encoder; the outcome is in `status`.
  void open();

  // Encodes one I420 picture of `size` bytes (time stamp in milliseconds).
  // 1: an access unit is in output/outputSize; 0: nothing (no encoder,
  // input shorter than (width * height * 3) >> 1, library error, skipped
  // picture). The previous access unit is released first.
  int encode(unsigned char* data, int size, unsigned int timestamp);

  void close();

 private:
  // Holds the bit rate where the caller set no QP bounds; owns the access
  // unit `output` points at.
  rdd::openh264::PacedEncoder paced_;
};
