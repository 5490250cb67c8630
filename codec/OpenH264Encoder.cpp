// H.264 encoding shaped like libavcodec's "libopenh264" encoder: VideoEncoder
// and the natives of OpenH264Encoder.
#include <cstdio>
#include <cstring>

#include "openh264/COpenLoader.h"
#include "NativeOpenH264Encoder.h"
#include "VideoEncoder.h"
#include "bridge/registries.h"
#include "ffmpeg/compat.h"
#include "bridge/jni_util.h"
#include "bridge/log.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace rdd::openh264 {

SEncParamExt BuildWrapperParams(int width, int height, int frameRate, int bitRate, int gopSize,
                                const SEncParamExt& defaults) {
  SEncParamExt p = defaults;
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.fMaxFrameRate = static_cast<float>(frameRate);
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.iTargetBitrate = bitRate;
  p.iMaxBitrate = bitRate;
  p.iRCMode = RC_BITRATE_MODE;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.bEnableFrameSkip = false;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.uiIntraPeriod = static_cast<unsigned int>(gopSize);
  p.iMultipleThreadIdc = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iLoopFilterDisableIdc = 0;
  p.iEntropyCodingModeFlag = 0;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.uiProfileIdc = PRO_BASELINE;
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = bitRate;
  layer.iMaxSpatialBitrate = bitRate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  return p;
}

}  // namespace rdd::openh264

namespace {

// Bytes of the I420 picture that encode() reads: Y, then two half-size
// chroma planes, halves truncating.
int64_t PictureBytes(int width, int height) {
  return static_cast<int64_t>(width) * height +
         2 * static_cast<int64_t>(width / 2) * (height / 2);
}

}  // namespace

void VideoEncoder::open() {
  codec = avcodec_find_encoder_by_name("libopenh264");
  if (codec == nullptr) {
    OpenWithOpenH264();
    return;
  }
  if (frameRate == 0) frameRate = 15;
  context = avcodec_alloc_context3(codec);
  if (context == nullptr) {
    status = 1;
    return;
  }
  context->bit_rate = static_cast<int64_t>(bitRate);
  context->width = width;
  context->height = height;
  context->time_base = AVRational{1, frameRate};
  context->gop_size = 2 * frameRate;
  context->max_b_frames = 0;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  rdd::ff::SetTicksPerFrame(context, 2);
  // Options this encoder does not know are skipped.
  av_opt_set(context->priv_data, "profile", "baseline", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context->priv_data, "level", "3.2", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context->priv_data, "crf", "18", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context->priv_data, "thread_type", "slice", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context->priv_data, "tune", "zerolatency", AV_OPT_SEARCH_CHILDREN);

  rdd::log::Printf("avcodec_open2: %d  : %d : %d : %d\n", width, height, frameRate, bitRate);
  const int r = avcodec_open2(context, codec, nullptr);
  if (r < 0) {
    rdd::log::Printf("AVC encoder codec not opened %d\n", r);
    status = 1;
    return;
  }
  if (context->codec == nullptr) {
    rdd::log::Puts("AVC encoder setting codec");
    context->codec = codec;
  } else {
    rdd::log::Puts("AVC encoder codec opened");
  }
  packet = av_packet_alloc();
  if (packet == nullptr || !AllocatePicture()) return;
  status = 0;
}

// Drives OpenH264 itself with the settings libavcodec's wrapper would have
// given it, printing the same lines as the libavcodec path.
void VideoEncoder::OpenWithOpenH264() {
  COpenLoaderImpl& loader = OpenH264Loader();
  EncoderLibFunctions fns{};
  if (loader.state.load() != COpenLoaderImpl::kLoaded) loader.LoadQuietly();
  loader.GetLibFunctions(&fns);
  if (fns.createEncoder != nullptr && fns.destroyEncoder != nullptr) fns.createEncoder(&openh264);
  if (openh264 == nullptr) {
    rdd::log::Puts("AVC encoder codec not found");
    status = 1;
    return;
  }
  if (frameRate == 0) frameRate = 15;
  // libavcodec's wrapper routes OpenH264's messages into av_log, which the
  // natives silence: keep them quiet here too.
  int quiet = WELS_LOG_QUIET;
  openh264->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamExt defaults{};
  openh264->GetDefaultParams(&defaults);
  const SEncParamExt param =
      rdd::openh264::BuildWrapperParams(width, height, frameRate, bitRate, 2 * frameRate, defaults);

  rdd::log::Printf("avcodec_open2: %d  : %d : %d : %d\n", width, height, frameRate, bitRate);
  if (!rdd::openh264::PictureSizeSupported(width, height) ||
      openh264->InitializeExt(&param) != 0) {
    // What libavcodec's wrapper reports when OpenH264 refuses its settings.
    rdd::log::Printf("AVC encoder codec not opened %d\n", AVERROR_UNKNOWN);
    status = 1;
    return;
  }
  rdd::log::Puts("AVC encoder codec opened");
  if (!AllocatePicture()) return;
  status = 0;
}

bool VideoEncoder::AllocatePicture() {
  frame = av_frame_alloc();
  if (frame == nullptr) {
    rdd::log::Puts("AVC encoder could not allocate video frame");
    status = 1;
    return false;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_image_alloc(frame->data, frame->linesize, width, height, AV_PIX_FMT_YUV420P, 32) < 0) {
    rdd::log::Puts("AVC encoder could not allocate raw picture buffer");
    status = 1;
    return false;
  }
  rdd::log::Printf("AVC encoder Y: %d  U: %d V: %d \n", frame->linesize[0], frame->linesize[1],
         frame->linesize[2]);
  return true;
}

bool VideoEncoder::CopyPictureIn(const signed char* data, int size) {
  if (data == nullptr || size < PictureBytes(frame->width, frame->height)) return false;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(data);
  const int widths[3] = {frame->width, frame->width / 2, frame->width / 2};
  const int heights[3] = {frame->height, frame->height / 2, frame->height / 2};
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < heights[p]; ++y) {
      std::memcpy(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], src,
                  static_cast<size_t>(widths[p]));
      src += widths[p];
    }
  }
  return true;
}

int VideoEncoder::encode(signed char* data, int size, unsigned int timestamp) {
  return encode(data, size, timestamp, size);
}

int VideoEncoder::encode(signed char* data, int size, unsigned int timestamp, int capacity) {
  int got = 0;
  try {
    if (frame == nullptr || frame->data[0] == nullptr) return 0;
    if (openh264 != nullptr && ReadsInPlace(data, size)) {
      frame->pts = static_cast<int64_t>(timestamp) * 1000;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
      const uint8_t* planes[3] = {bytes, bytes + (frame->data[1] - frame->data[0]),
                                  bytes + (frame->data[2] - frame->data[0])};
      return got = EncodeWithOpenH264(data, capacity, timestamp, planes);
    }
    if (!CopyPictureIn(data, size)) return 0;
    // 64-bit product: a 32-bit one wraps after 4,294,967 ms.
    frame->pts = static_cast<int64_t>(timestamp) * 1000;
    if (openh264 != nullptr) {
      const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
      return got = EncodeWithOpenH264(data, capacity, timestamp, planes);
    }
    if (context == nullptr || packet == nullptr) return 0;

    const rdd::ff::Step step = rdd::ff::EncodeOne(context, frame, packet);
    if (step == rdd::ff::Step::kFailed) rdd::log::Puts("AVC encoder failed to encode frame");
    if (step == rdd::ff::Step::kProduced) {
      got = Deliver(packet->data, packet->size, packet->pts, data, capacity);
      av_packet_unref(packet);
    }
  } catch (...) {
    rdd::log::Puts("Exception in encode");
    if (packet != nullptr) av_packet_unref(packet);
  }
  return got;
}

int VideoEncoder::Deliver(const uint8_t* bytes, int64_t n, int64_t pts, signed char* data,
                          int capacity) {
  if (n <= 0 || n > INT32_MAX) return 0;
  outputSize = static_cast<int32_t>(n);
  outputTimestamp = static_cast<int32_t>(pts / 1000);
  if (n > capacity) return -outputSize;
  if (bytes != nullptr) std::memcpy(data, bytes, static_cast<size_t>(n));
  return 1;
}

// OpenH264's output depends on the row strides it is given, not only on the
// pixels, so the picture normally goes through `frame` (strides rounded up
// to 32). When `frame` has exactly the layout of a packed picture (widths a
// multiple of 64, planes back to back) and the size is whole macroblocks,
// the caller's bytes are what OpenH264 would read from `frame`, in the same
// places: they are encoded where they are, saving a copy of the picture.
bool VideoEncoder::ReadsInPlace(const signed char* data, int size) const {
  const int w = frame->width;
  const int h = frame->height;
  return data != nullptr && size >= PictureBytes(w, h) && w % 16 == 0 && h % 16 == 0 &&
         frame->linesize[0] == w && frame->linesize[1] == w / 2 && frame->linesize[2] == w / 2 &&
         frame->data[1] == frame->data[0] + static_cast<ptrdiff_t>(w) * h &&
         frame->data[2] == frame->data[1] + static_cast<ptrdiff_t>(w / 2) * (h / 2);
}

int VideoEncoder::EncodeWithOpenH264(signed char* data, int capacity, unsigned int timestamp,
                                     const uint8_t* const planes[3]) {
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iColorFormat = videoFormatI420;
  for (int p = 0; p < 3; ++p) {
    picture.iStride[p] = frame->linesize[p];
    // OpenH264 only reads the source picture.
    picture.pData[p] = const_cast<uint8_t*>(planes[p]);
  }
  picture.iPicWidth = frame->width;
  picture.iPicHeight = frame->height;
  picture.uiTimeStamp = static_cast<long long>(timestamp);

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  if (openh264->EncodeFrame(&picture, &info) != 0) {
    rdd::log::Puts("AVC encoder failed to encode frame");
    return 0;
  }
  // A skipped picture gives no packet, as in libavcodec's wrapper.
  if (info.eFrameType == videoFrameTypeSkip || info.iFrameSizeInBytes < 1) return 0;
  const int64_t n = rdd::openh264::EncodedSize(info);
  if (n <= 0) return 0;
  const int r = Deliver(nullptr, n, frame->pts, data, capacity);
  if (r == 1) rdd::openh264::CopyLayers(info, reinterpret_cast<uint8_t*>(data));
  return r;
}

void VideoEncoder::close() {
  try {
    if (frame != nullptr) {
      av_freep(&frame->data[0]);
      av_frame_unref(frame);
      av_frame_free(&frame);
    }
    if (packet != nullptr) av_packet_free(&packet);
    if (context != nullptr) {
      avcodec_free_context(&context);
      codec = nullptr;
    }
    if (openh264 != nullptr) {
      EncoderLibFunctions fns{};
      OpenH264Loader().GetLibFunctions(&fns);
      if (fns.destroyEncoder != nullptr) fns.destroyEncoder(openh264);
      openh264 = nullptr;
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.transform.codec.OpenH264Encoder

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_OpenH264Encoder_open(
    JNIEnv*, jobject, jint width, jint height, jint frameRate, jint bitRate, jint spare) {
  return Guarded<jlong>(-1, [&]() -> jlong {
    rdd::ff::RegisterAll();
    av_log_set_level(AV_LOG_QUIET);
    if (frameRate < 1) frameRate = 15;
    if (frameRate > 30) frameRate = 30;
    if (bitRate < 256000) bitRate = 256000;
    VideoEncoder* encoder = avc_enc_ctx.NewCodec();
    if (encoder == nullptr) return -1;
    rdd::log::Puts("Codec init");
    encoder->width = width;
    encoder->height = height;
    encoder->frameRate = frameRate;
    encoder->bitRate = bitRate;
    encoder->spare = spare;
    encoder->open();
    if (!encoder->found()) {
      avc_enc_ctx.RemoveCodec(encoder->handle);
      return 0;
    }
    return static_cast<jlong>(encoder->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_OpenH264Encoder_encode(
    JNIEnv* env, jobject, jbyteArray data, jbyteArray info, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    VideoEncoder* encoder = avc_enc_ctx.GetCoder(handle);
    if (encoder == nullptr || data == nullptr) return 0;
    rdd::jni::ByteArrayCopy buffer(env, data);
    if (!buffer.ok()) return 0;
    const int r = encoder->encode(buffer.sdata(), buffer.size(), 0);
    if (r != 1) return r;
    const uint8_t* out = buffer.data();
    if (encoder->outputSize < 4 || out[0] != 0 || out[1] != 0 || out[2] != 0 || out[3] != 1) {
      rdd::log::Puts("AVC encoder nal code not found");
    }
    rdd::jni::WriteBack(env, data, out, encoder->outputSize);
    if (rdd::jni::Length(env, info) >= 7) {
      rdd::jni::BigEndianRecord<7> record;
      record.u8(static_cast<uint32_t>(rdd::ff::KeyFrameFlag(encoder->frame)) & 0xFF)
          .u32(static_cast<uint32_t>(encoder->outputSize))
          .u8(1)
          .u8(0);
      record.WriteTo(env, info);
    }
    return r;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_transform_codec_OpenH264Encoder_close(JNIEnv*, jobject,
                                                                                   jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    VideoEncoder* encoder = avc_enc_ctx.GetCoder(handle);
    if (encoder == nullptr) return;
    encoder->close();
    avc_enc_ctx.RemoveCodec(handle);
    rdd::log::Puts("AVC encoder codec closed");
  });
}

}  // extern "C"
