// H.264 decoding: VideoDecoder and the natives of AVCDecoder.
#include <cstdio>
#include <cstring>

#include "VideoDecoder.h"
#include "bridge/registries.h"
#include "ffmpeg/compat.h"
#include "bridge/jni_util.h"
#include "ffmpeg/picture.h"
#include "bridge/log.h"

extern "C" {
#include <libavutil/log.h>
}

void VideoDecoder::open() {
  codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  context = avcodec_alloc_context3(codec);
  if (context == nullptr) return;
  // The input may be cut at any packet boundary, not only between pictures.
  context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  if (avcodec_open2(context, codec, nullptr) < 0) {
    rdd::log::Puts("AVC decoder codec not opened");
    return;
  }
  if (context->codec == nullptr) {
    rdd::log::Puts("AVC decoder setting codec");
    context->codec = codec;
  } else {
    // Frames are always reference-counted now; the decoder still owns them
    // between calls, as when they were not.
    rdd::log::Printf("AVC decoder codec opened %d\n", 0);
  }
}

uint8_t* VideoDecoder::InputBuffer(int size) {
  if (size < 0) return nullptr;
  const size_t needed = static_cast<size_t>(size) + rdd::ff::kInputPadding;
  // The decoder may still hold a reference to the last payload; reuse the
  // buffer only when it is ours alone and large enough.
  if (input_ == nullptr || input_->size < needed || !av_buffer_is_writable(input_)) {
    av_buffer_unref(&input_);
    size_t capacity = needed < 4096 ? 4096 : needed + needed / 2;
    input_ = av_buffer_alloc(capacity);
    if (input_ == nullptr) return nullptr;
  }
  std::memset(input_->data + size, 0, rdd::ff::kInputPadding);
  return input_->data;
}

namespace {

// Prints the refusal of an input that does not start with 00 00 00 01; bytes
// the input does not have print as 0.
int RefuseInput(const uint8_t* data, int size) {
  signed char head[4] = {0, 0, 0, 0};
  if (data != nullptr && size > 0) std::memcpy(head, data, static_cast<size_t>(size < 4 ? size : 4));
  rdd::log::Printf("bad input to decoder %d  %d  %d  %d  %d\n   ", size, head[0], head[1], head[2], head[3]);
  return -1;
}

bool HasStartCode(const uint8_t* data, int size) {
  return data != nullptr && size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 0 &&
         data[3] == 1;
}

// True when the input holds the first slice of an IDR picture (NAL type 5
// whose first_mb_in_slice is 0, coded as a single 1 bit).
bool StartsIdrPicture(const uint8_t* data, int size) {
  for (int i = 0; i + 4 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5 &&
        (data[i + 4] & 0x80) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int VideoDecoder::decode(const signed char* data, int size, uint32_t ts) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (!HasStartCode(bytes, size)) {
    pictureReady = 0;
    return RefuseInput(bytes, size);
  }
  uint8_t* in = InputBuffer(size);
  if (in == nullptr) {
    pictureReady = 0;
    return 0;
  }
  std::memcpy(in, data, static_cast<size_t>(size));
  return DecodeInput(size, ts);
}

int VideoDecoder::DecodeInput(int size, uint32_t ts) {
  int result = 0;
  try {
    pictureReady = 0;
    const uint8_t* in = input_ != nullptr ? input_->data : nullptr;
    if (!HasStartCode(in, size)) return RefuseInput(in, size);
    if (frame == nullptr || packet == nullptr || !avcodec_is_open(context)) return 0;

    // With input cut at any boundary, libavcodec finishes a picture only when
    // all its macroblocks arrived. Slices that do not fit the stream (another
    // size, lost references) leave one unfinished for good, and every later
    // slice, IDR included, is refused. After a run of inputs without a
    // picture, a new IDR picture starts the decoder afresh (parameter sets
    // are kept); a healthy stream never gets there.
    if (picturelessInputs_ >= kStuckInputs && StartsIdrPicture(in, size)) {
      avcodec_flush_buffers(context);
      picturelessInputs_ = 0;
    }

    packet->buf = av_buffer_ref(input_);
    if (packet->buf == nullptr) return 0;
    packet->data = packet->buf->data;
    packet->size = size;
    // 64-bit product: a 32-bit one wraps after 4,294,967 ms of stream.
    packet->pts = static_cast<int64_t>(ts) * 1000;

    // A monochrome stream decodes to one plane only: there is no 4:2:0
    // picture to hand out.
    bool taken = false;
    const rdd::ff::Step step = rdd::ff::DecodeOne(context, packet, frame, &taken);
    if (!taken) rdd::log::Printf("decoder did not take %d bytes\n", size);
    if (step == rdd::ff::Step::kProduced && frame->data[0] != nullptr &&
        frame->data[1] != nullptr && frame->data[2] != nullptr) {
      result = 1;
      if (frame->width != width || frame->height != height) {
        width = frame->width;
        height = frame->height;
        rdd::log::Printf("set/update w:%d  h:%d\n", width, height);
      }
      pictureReady = 1;
    }
    picturelessInputs_ = result == 1 ? 0 : picturelessInputs_ + 1;
    timestamp = ts;
    av_packet_unref(packet);
  } catch (...) {
    rdd::log::Puts("Exception in decode");
    if (packet != nullptr) av_packet_unref(packet);
  }
  return result;
}

void VideoDecoder::close() {
  try {
    if (frame != nullptr) av_frame_free(&frame);
    if (packet != nullptr) av_packet_free(&packet);
    if (context != nullptr) {
      avcodec_free_context(&context);
      codec = nullptr;
    }
    av_buffer_unref(&input_);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.transform.codec.AVCDecoder

using rdd::jni::Guarded;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_AVCDecoder_open(JNIEnv*, jobject) {
  return Guarded<jlong>(-1, [] {
    rdd::ff::RegisterAll();
    av_log_set_level(AV_LOG_QUIET);
    VideoDecoder* decoder = avc_dec_ctx.NewCodec();
    if (decoder == nullptr) return jlong{-1};
    decoder->open();
    if (decoder->codec == nullptr) {
      avc_dec_ctx.RemoveCodec(decoder->handle);
      return jlong{0};
    }
    // The H.264 decoder exists; it fails to open only when memory is short.
    if (!decoder->IsOpen()) {
      avc_dec_ctx.RemoveCodec(decoder->handle);
      return jlong{-1};
    }
    return static_cast<jlong>(decoder->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCDecoder_decode(
    JNIEnv* env, jobject, jbyteArray data, jbyteArray info, jbyteArray picture, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<VideoDecoder> decoder(avc_dec_ctx, handle, "AVCDecoder.decode");
    if (!decoder || data == nullptr) return 0;

    // The Java bytes go straight into the decoder's padded packet buffer.
    const jsize n = env->GetArrayLength(data);
    uint8_t* in = decoder->InputBuffer(n);
    if (in == nullptr) return 0;
    rdd::jni::ReadInto(env, data, in, n);
    const int r = decoder->DecodeInput(n, 0);
    if (r != 1) return r;

    const AVFrame* frame = decoder->frame;
    const int64_t picSize = rdd::I420Size(frame->width, frame->height);
    if (picture == nullptr || info == nullptr) return 0;
    if (picSize != env->GetArrayLength(picture)) {
      rdd::log::Printf("AVC decoder warning, picSize  != outLeng  %d\n", static_cast<int>(picSize));
      return static_cast<jint>(-picSize);
    }
    rdd::ForEachI420Row(frame, frame->width, frame->height,
                        [&](const uint8_t* src, size_t offset, size_t len) {
                          rdd::jni::WriteBack(env, picture, src, static_cast<jsize>(len),
                                              static_cast<jsize>(offset));
                        });

    rdd::jni::BigEndianRecord<6> record;
    record.u8(1).u16(frame->width).u16(frame->height).u8(frame->format & 0xFF);
    record.WriteTo(env, info);
    return 1;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_transform_codec_AVCDecoder_close(JNIEnv*, jobject,
                                                                              jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    VideoDecoder* decoder = avc_dec_ctx.Take(handle);
    if (decoder == nullptr) return;
    decoder->close();
    avc_dec_ctx.Destroy(decoder);
    rdd::log::Puts("AVC decoder codec closed");
  });
}

}  // extern "C"
