// H.264 encoding straight on OpenH264: the library's OpenH264 loader,
// NativeOpenH264Encoder and the natives of AVCEncoder.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "openh264/COpenLoader.h"
#include "NativeOpenH264Encoder.h"
#include "bridge/registries.h"
#include "bridge/jni_util.h"
#include "bridge/log.h"

static COpenLoaderImpl loader;

COpenLoaderImpl& OpenH264Loader() { return loader; }

namespace rdd::openh264 {

bool PictureSizeSupported(int64_t width, int64_t height) {
  constexpr int64_t kMaxMacroblocks = 36864;
  constexpr int64_t kMaxSide = 543 * 16;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  return ((width + 15) / 16) * ((height + 15) / 16) <= kMaxMacroblocks;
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
  p.fMaxFrameRate = static_cast<float>(s.frameRate);
  p.iPicWidth = static_cast<int>(s.width);
  p.iPicHeight = static_cast<int>(s.height);
  p.iTargetBitrate = static_cast<int>(s.bitRate);
  p.iMaxBitrate = static_cast<int>(s.bitRate);
  p.iRCMode = s.rcMode == 0 ? RC_BITRATE_MODE : RC_QUALITY_MODE;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = false;
  p.bEnableAdaptiveQuant = false;
  p.bEnableFrameSkip = false;
  p.uiIntraPeriod = s.keyInterval;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iLoopFilterDisableIdc = 1;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 1;
  p.iMaxQp = static_cast<int>(s.maxQp);
  p.iMinQp = static_cast<int>(s.minQp);
  p.iEntropyCodingModeFlag = static_cast<int>(s.profile);
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 0;
  return p;
}

int64_t EncodedSize(const SFrameBSInfo& info) {
  if (info.iLayerNum < 0 || info.iLayerNum > MAX_LAYER_NUM_OF_FRAME) return -1;
  int64_t total = 0;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    if (layer.iNalCount < 0) return -1;
    if (layer.iNalCount > 0 && (layer.pNalLengthInByte == nullptr || layer.pBsBuf == nullptr)) {
      return -1;
    }
    for (int n = 0; n < layer.iNalCount; ++n) {
      const int len = layer.pNalLengthInByte[n];
      if (len < 0) return -1;
      total += len;
      if (total > INT32_MAX) return -1;
    }
  }
  return total;
}

void CopyLayers(const SFrameBSInfo& info, uint8_t* dst) {
  size_t offset = 0;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    size_t layerSize = 0;
    for (int n = 0; n < layer.iNalCount; ++n) layerSize += static_cast<size_t>(layer.pNalLengthInByte[n]);
    if (layerSize == 0) continue;
    std::memcpy(dst + offset, layer.pBsBuf, layerSize);
    offset += layerSize;
  }
}

}  // namespace rdd::openh264

void NativeOpenH264Encoder::open() {
  if (loader.state.load() == COpenLoaderImpl::kNotLoaded) {
    loader.LoadLib();
    if (loader.state.load() == COpenLoaderImpl::kNotLoaded) return;
  }
  EncoderLibFunctions fns{};
  loader.GetLibFunctions(&fns);
  if (fns.createEncoder != nullptr && fns.destroyEncoder != nullptr) fns.createEncoder(&encoder);
  if (encoder == nullptr) {
    status = 1;
    rdd::log::Puts("could not open noh264");
    return;
  }
  status = 0;

  SEncParamExt defaults{};
  encoder->GetDefaultParams(&defaults);
  rdd::openh264::EncoderSettings s;
  s.width = width;
  s.height = height;
  s.frameRate = frameRate;
  s.bitRate = bitRate;
  s.rcMode = rcMode;
  s.profile = profile;
  s.maxQp = maxQp;
  s.minQp = minQp;
  s.keyInterval = keyInterval;
  s = rdd::openh264::CorrectSettings(s, defaults);
  frameRate = s.frameRate;
  keyInterval = s.keyInterval;
  maxQp = s.maxQp;
  minQp = s.minQp;
  if (debug) rdd::log::Printf("qp  %d -%d \n", static_cast<int>(minQp), static_cast<int>(maxQp));
  param = rdd::openh264::BuildEncoderParams(s, defaults);

  status = rdd::openh264::PictureSizeSupported(width, height) ? encoder->InitializeExt(&param)
                                                               : cmInitParaError;
  if (status == 0) {
    if (debug) rdd::log::Puts("opened and configured h264 encoder.");
  } else if (debug) {
    status = -1;
    rdd::log::Puts("could not configure noh264 codec.");
  }
}

int NativeOpenH264Encoder::encode(unsigned char* data, int size, unsigned int ts) {
  if (encoder == nullptr) return 0;
  timestamp = ts;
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

  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iStride[0] = static_cast<int>(width);
  picture.iStride[1] = static_cast<int>(width / 2);
  picture.iStride[2] = static_cast<int>(width / 2);
  picture.pData[0] = data;
  picture.pData[1] = data + static_cast<size_t>(width) * height;
  picture.pData[2] = picture.pData[1] + (static_cast<size_t>(width) * height) / 4;
  picture.uiTimeStamp = static_cast<long long>(ts);
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(width);
  picture.iPicHeight = static_cast<int>(height);

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  const int rv = encoder->EncodeFrame(&picture, &info);
  if (rv != 0) {
    if (debug) rdd::log::Puts("error ");
    return 0;
  }
  if (info.eFrameType == videoFrameTypeSkip || info.iFrameSizeInBytes < 1) {
    if (debug) rdd::log::Puts("skip");
    return 0;
  }
  const int64_t total = rdd::openh264::EncodedSize(info);
  if (total <= 0) {
    if (debug) rdd::log::Puts("nosize ");
    return 0;
  }
  if (static_cast<size_t>(total) > bufferCapacity_) {
    // Grown with headroom: key pictures are several times larger than the
    // others, and each growth would otherwise be a fresh allocation.
    const size_t capacity = static_cast<size_t>(total) + static_cast<size_t>(total) / 2;
    uint8_t* grown = static_cast<uint8_t*>(std::malloc(capacity));
    if (grown == nullptr) return 0;
    std::free(buffer_);
    buffer_ = grown;
    bufferCapacity_ = capacity;
  }
  output = buffer_;
  rdd::openh264::CopyLayers(info, output);
  frameCount += 1;
  outputSize = static_cast<int32_t>(total);
  if (debug) rdd::log::Printf("output_size: %d count: %d\n", outputSize, static_cast<int>(frameCount));
  return 1;
}

void NativeOpenH264Encoder::close() {
  try {
    if (encoder != nullptr) {
      EncoderLibFunctions fns{};
      loader.GetLibFunctions(&fns);
      if (fns.destroyEncoder != nullptr) fns.destroyEncoder(encoder);
      encoder = nullptr;
    }
    std::free(buffer_);
    buffer_ = nullptr;
    bufferCapacity_ = 0;
    output = nullptr;
    outputSize = 0;
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.transform.codec.AVCEncoder

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_open(
    JNIEnv*, jobject, jint width, jint height, jint frameRate, jint keyInterval, jint bitRate) {
  return Guarded<jlong>(0, [&]() -> jlong {
    loader.LoadLib();
    NativeOpenH264Encoder* encoder = avc_opn_enc_ctx.NewCodec();
    if (encoder == nullptr) return 0;
    encoder->width = static_cast<uint32_t>(width);
    encoder->height = static_cast<uint32_t>(height);
    encoder->frameRate = static_cast<uint32_t>(frameRate);
    encoder->keyInterval = static_cast<uint32_t>(keyInterval);
    encoder->bitRate = static_cast<uint32_t>(bitRate);
    encoder->open();
    return static_cast<jlong>(encoder->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_encode(
    JNIEnv* env, jobject, jbyteArray picture, jobject, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    NativeOpenH264Encoder* encoder = avc_opn_enc_ctx.GetCoder(handle);
    if (encoder == nullptr || picture == nullptr) return 0;
    rdd::jni::ByteArrayCopy in(env, picture);
    if (!in.ok()) return 0;
    encoder->encode(in.data(), in.size(), 0);
    return 0;
  });
}

// The access unit the last encode left in the instance, copied to the start
// of `out`: its size; 0 when there is none; minus its size when `out` is
// null or shorter.
JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_accessUnit(
    JNIEnv* env, jobject, jbyteArray out, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    NativeOpenH264Encoder* encoder = avc_opn_enc_ctx.GetCoder(handle);
    if (encoder == nullptr || encoder->output == nullptr || encoder->outputSize <= 0) return 0;
    if (rdd::jni::Length(env, out) < encoder->outputSize) return -encoder->outputSize;
    rdd::jni::WriteBack(env, out, encoder->output, encoder->outputSize);
    return encoder->outputSize;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_transform_codec_AVCEncoder_close(JNIEnv*, jobject,
                                                                              jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    NativeOpenH264Encoder* encoder = avc_opn_enc_ctx.GetCoder(handle);
    if (encoder == nullptr) return;
    avc_opn_enc_ctx.RemoveCodec(handle);
    rdd::log::Puts("AVC encoder codec closed");
  });
}

}  // extern "C"
