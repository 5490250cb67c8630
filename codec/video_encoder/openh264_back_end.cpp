#include "video_encoder/openh264_back_end.h"

#include <cstdio>
#include <cstring>

#include "openh264/COpenLoader.h"
#include "openh264/encoder.h"
#include "openh264/encoder_params.h"
#include "log.h"

extern "C" {
#include <libavutil/error.h>
}

namespace rdd::video_encoder {

bool OpenH264BackEnd::Open(int width, int height, int& frameRate, int bitRate) {
  COpenLoaderImpl& loader = OpenH264Loader();
  if (loader.state.load() != COpenLoaderImpl::kLoaded) loader.LoadQuietly();
  encoder_ = rdd::openh264::CreateEncoder();
  if (encoder_ == nullptr) {
    rdd::log::Puts("AVC encoder codec not found");
    return false;
  }
  if (frameRate == 0) frameRate = 15;
  SEncParamExt defaults{};
  encoder_->GetDefaultParams(&defaults);
  rdd::openh264::EncoderSettings settings =
      rdd::openh264::WrapperSettings(width, height, frameRate, bitRate, 2 * frameRate);
  settings.keysForced = rdd::openh264::PacingWanted(settings);
  const SEncParamExt param = rdd::openh264::BuildEncoderParams(settings, defaults);

  rdd::log::Printf("avcodec_open2: %d  : %d : %d : %d\n", width, height, frameRate, bitRate);
  if (!rdd::openh264::PictureSizeSupported(width, height) || encoder_->InitializeExt(&param) != 0) {
    // What libavcodec's wrapper reports when OpenH264 refuses its settings.
    rdd::log::Printf("AVC encoder codec not opened %d\n", AVERROR_UNKNOWN);
    return false;
  }
  rdd::openh264::Pacing pacing;
  pacing.enabled = settings.keysForced;
  pacing.bitRate = settings.bitRate;
  pacing.frameRate = static_cast<uint32_t>(frameRate);
  pacing.keyInterval = settings.keyInterval;
  paced_.Start(encoder_, pacing);
  rdd::log::Puts("AVC encoder codec opened");
  return true;
}

int64_t OpenH264BackEnd::Encode(const uint8_t* const planes[3], const int strides[3], int width,
                                int height, unsigned int timestamp) {
  const rdd::openh264::Outcome outcome =
      paced_.Encode(planes, strides, width, height, static_cast<long long>(timestamp));
  if (outcome == rdd::openh264::Outcome::kFailed) rdd::log::Puts("AVC encoder failed to encode frame");
  return outcome == rdd::openh264::Outcome::kEncoded ? static_cast<int64_t>(paced_.size()) : 0;
}

void OpenH264BackEnd::CopyOut(uint8_t* dst) const { std::memcpy(dst, paced_.data(), paced_.size()); }

void OpenH264BackEnd::Close() {
  rdd::openh264::DestroyEncoder(encoder_);
  encoder_ = nullptr;
  paced_.Release();
}

}  // namespace rdd::video_encoder
