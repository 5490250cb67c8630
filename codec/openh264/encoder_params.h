// The parameters both H.264 encoders hand to OpenH264's InitializeExt, built
// in one place from a few settings.
//
// The two encoders differ only in the settings: NativeOpenH264Encoder fills
// them from its fields (after CorrectSettings), VideoEncoder's OpenH264 back
// end takes WrapperSettings, the ones libavcodec's OpenH264 wrapper would
// give the library.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <optional>

namespace rdd::openh264 {

// The settings that shape the OpenH264 parameters. An unset optional leaves
// the library's default (from GetDefaultParams) in place.
struct EncoderSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 15;       // a signed value stored as unsigned keeps its sign
  uint32_t bitRate = 200;        // target and maximum, bits per second
  uint32_t rcMode = 0;           // 0 bit-rate rate control, else quality
  uint32_t entropyCoding = 0;    // 0 CAVLC, 1 CABAC
  uint32_t maxQp = 0;            // 0: the library's default
  uint32_t minQp = 0;            // 0: the library's default
  uint32_t keyInterval = 60;     // pictures from one IDR picture to the next
  // The caller forces the key pictures itself (openh264/paced_encoder.h):
  // OpenH264 gets no period of its own, which would count only the pictures
  // it was given.
  bool keysForced = false;
  int loopFilterDisableIdc = 1;  // 0 deblocking on, 1 off
  uint32_t sliceNum = 0;         // of the single-slice mode
  std::optional<bool> denoise = false;
  std::optional<bool> backgroundDetection = false;
  std::optional<bool> adaptiveQuant = false;
  std::optional<bool> longTermReference;
  std::optional<EProfileIdc> profileIdc;
};

// What libavcodec's OpenH264 wrapper sets from a context of this size, frame
// rate, bit rate and gop_size: bit-rate control, CAVLC, deblocking on,
// baseline, one slice, no long-term references; the pre-processing stays as
// the library has it.
EncoderSettings WrapperSettings(int width, int height, int frameRate, int bitRate, int gopSize);

// Whether OpenH264 is given a picture of this size at all. H.264's largest
// level allows 36864 macroblocks a picture and 543 along a side; OpenH264
// itself accepts far larger sizes and then tries to allocate gigabytes.
bool PictureSizeSupported(int64_t width, int64_t height);

// Whether a paced encoder (openh264/paced_encoder.h) should hold these
// settings' bit rate: bit-rate control with neither QP bound set by the
// caller (0 means the library's default). Read before CorrectSettings, which
// fills the bounds in.
bool PacingWanted(const EncoderSettings& settings);

// NativeOpenH264Encoder's corrections: frame rate 0 or above 60 -> 30; key
// interval above 480 -> 8 x frame rate, 0 -> 4 x frame rate; QP bounds of 0
// -> the library's defaults in `defaults`.
EncoderSettings CorrectSettings(EncoderSettings settings, const SEncParamExt& defaults);

// The parameters handed to InitializeExt: `defaults` (from GetDefaultParams)
// with the settings applied; one spatial and one temporal layer, single-slice
// mode, one thread, no frame skipping, constant parameter set ids, no prefix
// NAL units. QP bounds of 0 keep the library's.
SEncParamExt BuildEncoderParams(const EncoderSettings& settings, const SEncParamExt& defaults);

}  // namespace rdd::openh264
