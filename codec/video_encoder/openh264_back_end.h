// VideoEncoder's OpenH264 back end, for a libavcodec without a "libopenh264"
// encoder: OpenH264 driven by hand through the library's loader, set up and
// reporting as libavcodec's wrapper would.
//
// Owns the ISVCEncoder; Close() releases it and is idempotent.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>

#include "openh264/paced_encoder.h"

namespace rdd::video_encoder {

class OpenH264BackEnd {
 public:
  OpenH264BackEnd() = default;
  ~OpenH264BackEnd() { Close(); }
  OpenH264BackEnd(const OpenH264BackEnd&) = delete;
  OpenH264BackEnd& operator=(const OpenH264BackEnd&) = delete;

  // Makes the encoder (loading the library quietly) and configures it with
  // the wrapper's settings for width x height pictures (frame rate 0 becomes
  // 15; key interval two seconds), printing the lines libavcodec's open
  // prints; false when it cannot be used.
  bool Open(int width, int height, int& frameRate, int bitRate);
  // Whether Open() made an encoder at all.
  bool found() const { return encoder_ != nullptr; }

  // Encodes the I420 picture at `planes` (rows `strides` apart): the size of
  // the access unit that came out, 0 when none. Prints a line when the
  // encoder fails; a skipped picture gives nothing, as in the wrapper.
  int64_t Encode(const uint8_t* const planes[3], const int strides[3], int width, int height,
                 unsigned int timestamp);
  // Copies the access unit of the last Encode() to `dst`.
  void CopyOut(uint8_t* dst) const;

  void Close();

 private:
  ISVCEncoder* encoder_ = nullptr;
  // Holds the bit rate (the wrapper sets no QP bounds); owns the output.
  rdd::openh264::PacedEncoder paced_;
};

}  // namespace rdd::video_encoder
