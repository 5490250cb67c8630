// H.264 encoding straight on OpenH264: NativeOpenH264Encoder.
#include <cstdio>

#include "NativeOpenH264Encoder.h"
#include "ffmpeg/picture.h"
#include "openh264/COpenLoader.h"
#include "openh264/encoder.h"
#include "openh264/encoder_params.h"
#include "log.h"

void NativeOpenH264Encoder::open() {
  COpenLoaderImpl& loader = OpenH264Loader();
  if (loader.state.load() == COpenLoaderImpl::kNotLoaded) {
    loader.LoadLib();
    if (loader.state.load() == COpenLoaderImpl::kNotLoaded) return;
  }
  encoder = rdd::openh264::CreateEncoder();
  if (encoder == nullptr) {
    status = 1;
    rdd::log::Puts("could not open noh264");
    return;
  }
  status = 0;

  SEncParamExt defaults{};
  encoder->GetDefaultParams(&defaults);
  rdd::openh264::EncoderSettings s;
  // H.264 4:2:0 pictures have even sizes: an odd one is encoded without its
  // last column or row, as the libavcodec path does.
  s.width = width & ~1u;
  s.height = height & ~1u;
  if (s.width != width || s.height != height) {
    rdd::log::Printf("AVC encoder: odd picture size %ux%u, encoding %ux%u (last column or row cropped)\n",
           static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(s.width),
           static_cast<unsigned>(s.height));
  }
  s.frameRate = frameRate;
  s.bitRate = bitRate;
  s.rcMode = rcMode;
  s.entropyCoding = profile;
  s.maxQp = maxQp;
  s.minQp = minQp;
  s.keyInterval = keyInterval;
  s.loopFilterDisableIdc = deblocking != 0 ? 0 : 1;
  const bool paced = rdd::openh264::PacingWanted(s);
  const bool qpGiven = s.maxQp != 0 || s.minQp != 0;
  s.keysForced = paced;
  s = rdd::openh264::CorrectSettings(s, defaults);
  frameRate = s.frameRate;
  keyInterval = s.keyInterval;
  maxQp = s.maxQp;
  minQp = s.minQp;
  if (debug) rdd::log::Printf("qp  %d -%d \n", static_cast<int>(minQp), static_cast<int>(maxQp));
  param = rdd::openh264::BuildEncoderParams(s, defaults);

  status = rdd::openh264::PictureSizeSupported(s.width, s.height) ? encoder->InitializeExt(&param)
                                                                   : cmInitParaError;
  if (status == 0) {
    rdd::openh264::Pacing pacing;
    pacing.enabled = paced;
    pacing.bitRate = s.bitRate;
    pacing.frameRate = s.frameRate;
    pacing.keyInterval = s.keyInterval;
    pacing.qpGiven = qpGiven && s.rcMode == 0;
    pacing.minQp = static_cast<int32_t>(s.minQp);
    pacing.maxQp = static_cast<int32_t>(s.maxQp);
    paced_.Start(encoder, pacing);
    if (debug) rdd::log::Puts("opened and configured h264 encoder.");
  } else if (debug) {
    status = -1;
    rdd::log::Puts("could not configure noh264 codec.");
  }
}

int NativeOpenH264Encoder::encode(unsigned char* data, int size, unsigned int ts) {
  if (encoder == nullptr) return 0;
  timestamp = ts;
  // The size of the caller's picture (its layout's BufferSize()), formed in
  // 32 bits as it is printed; a picture whose size needs more is refused below.
  const uint32_t expected = (width * height * 3) >> 1;
  if (static_cast<int64_t>(expected) != size && debug) {
    rdd::log::Printf("err size_in %d  %d\n", static_cast<int>(expected), size);
  }
  output = nullptr;
  outputSize = 0;
  // The planes are read in place: a shorter input (or a size whose picture
  // does not fit 32 bits) would be read past its end.
  const uint64_t wide = (static_cast<uint64_t>(width) * height * 3) >> 1;
  if (data == nullptr || size < 0 || wide != expected || static_cast<uint32_t>(size) < expected) {
    return 0;
  }

  const rdd::I420Layout layout{static_cast<int>(width), static_cast<int>(height)};
  rdd::I420Planes<const uint8_t> planes =
      rdd::PackedPlanes(static_cast<const uint8_t*>(data), layout);
  // This encoder has always looked for V a quarter of the luma plane after
  // U rather than one chroma plane after it: the same place for even sizes,
  // a little further on for odd ones. Kept, so that odd pictures encode as
  // they always did.
  planes.data[2] = planes.data[1] + layout.PlaneSize(0) / 4;
  // Odd sizes: the even part of the picture, read at the odd layout's strides.
  switch (paced_.Encode(planes.data, planes.linesize, static_cast<int>(width & ~1u),
                        static_cast<int>(height & ~1u), ts)) {
    case rdd::openh264::Outcome::kEncoded:
      break;
    case rdd::openh264::Outcome::kFailed:
      if (debug) rdd::log::Puts("error ");
      return 0;
    case rdd::openh264::Outcome::kSkipped:
      if (debug) rdd::log::Puts("skip");
      return 0;
    case rdd::openh264::Outcome::kNoSize:
      if (debug) rdd::log::Puts("nosize ");
      return 0;
  }
  output = paced_.data();
  frameCount += 1;
  outputSize = static_cast<int32_t>(paced_.size());
  if (debug) rdd::log::Printf("output_size: %d count: %d\n", outputSize, static_cast<int>(frameCount));
  return 1;
}

void NativeOpenH264Encoder::close() {
  try {
    rdd::openh264::DestroyEncoder(encoder);
    encoder = nullptr;
    paced_.Release();
    output = nullptr;
    outputSize = 0;
  } catch (...) {
  }
}
