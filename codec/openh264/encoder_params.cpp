#include "openh264/encoder_params.h"

namespace rdd::openh264 {

namespace {

template <class T, class F>
void SetIfGiven(const std::optional<T>& value, F& field) {
  if (value.has_value()) field = *value;
}

}  // namespace

EncoderSettings WrapperSettings(int width, int height, int frameRate, int bitRate, int gopSize) {
  EncoderSettings s;
  s.width = static_cast<uint32_t>(width);
  s.height = static_cast<uint32_t>(height);
  s.frameRate = static_cast<uint32_t>(frameRate);
  s.bitRate = static_cast<uint32_t>(bitRate);
  s.keyInterval = static_cast<uint32_t>(gopSize);
  s.loopFilterDisableIdc = 0;
  s.sliceNum = 1;
  s.denoise.reset();
  s.backgroundDetection.reset();
  s.adaptiveQuant.reset();
  s.longTermReference = false;
  s.profileIdc = PRO_BASELINE;
  return s;
}

bool PictureSizeSupported(int64_t width, int64_t height) {
  constexpr int64_t kMaxMacroblocks = 36864;
  constexpr int64_t kMaxSide = 543 * 16;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  return ((width + 15) / 16) * ((height + 15) / 16) <= kMaxMacroblocks;
}

bool PacingWanted(const EncoderSettings& s) {
  return s.rcMode == 0 && s.maxQp == 0 && s.minQp == 0 && s.bitRate > 0;
}

EncoderSettings CorrectSettings(EncoderSettings s, const SEncParamExt& defaults) {
  if (s.frameRate > 60 || s.frameRate == 0) s.frameRate = 30;
  if (s.keyInterval > 480) {
    s.keyInterval = 8 * s.frameRate;
  } else if (s.keyInterval == 0) {
    s.keyInterval = 4 * s.frameRate;
  }
  if (s.maxQp == 0) s.maxQp = static_cast<uint32_t>(defaults.iMaxQp);
  if (s.minQp == 0) s.minQp = static_cast<uint32_t>(defaults.iMinQp);
  return s;
}

SEncParamExt BuildEncoderParams(const EncoderSettings& s, const SEncParamExt& defaults) {
  SEncParamExt p = defaults;
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  // VideoEncoder's frame rate arrives as a signed int and keeps its sign here;
  // NativeOpenH264Encoder's corrected ones are 1..60 either way.
  p.fMaxFrameRate = static_cast<float>(static_cast<int32_t>(s.frameRate));
  p.iPicWidth = static_cast<int>(s.width);
  p.iPicHeight = static_cast<int>(s.height);
  p.iTargetBitrate = static_cast<int>(s.bitRate);
  p.iMaxBitrate = static_cast<int>(s.bitRate);
  p.iRCMode = s.rcMode == 0 ? RC_BITRATE_MODE : RC_QUALITY_MODE;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SetIfGiven(s.denoise, p.bEnableDenoise);
  SetIfGiven(s.backgroundDetection, p.bEnableBackgroundDetection);
  SetIfGiven(s.adaptiveQuant, p.bEnableAdaptiveQuant);
  SetIfGiven(s.longTermReference, p.bEnableLongTermReference);
  p.bEnableFrameSkip = false;
  p.uiIntraPeriod = s.keysForced ? 0 : s.keyInterval;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iLoopFilterDisableIdc = s.loopFilterDisableIdc;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 1;
  if (s.maxQp != 0) p.iMaxQp = static_cast<int>(s.maxQp);
  if (s.minQp != 0) p.iMinQp = static_cast<int>(s.minQp);
  p.iEntropyCodingModeFlag = static_cast<int>(s.entropyCoding);
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  SetIfGiven(s.profileIdc, layer.uiProfileIdc);
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = s.sliceNum;
  return p;
}

}  // namespace rdd::openh264
