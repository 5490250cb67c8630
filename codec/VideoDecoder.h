// One H.264 decoder instance on libavcodec (Annex B input, one chunk a call).
//
// Owns its codec context, the frame that receives each picture and a padded
// input buffer reused across calls. The planes of `frame` belong to the
// decoder: they are valid from a decode() that returned 1 until the next
// decode() or close() of the same instance.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

class VideoDecoder {
 public:
  int64_t handle = 0;
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int32_t pictureReady = 0;
  uint32_t timestamp = 0;
  int32_t width = 0;
  int32_t height = 0;

  VideoDecoder() = default;
  ~VideoDecoder() { close(); }
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  void open();

  // Decodes `size` bytes. 1: a picture is in `frame`; 0: none (more input
  // needed, decoder error, or not opened); -1: input does not begin with
  // 00 00 00 01. `timestamp` is in milliseconds.
  int decode(const signed char* data, int size, uint32_t timestamp);

  // The two halves of decode() for callers that fill the input in place:
  // InputBuffer() gives `size` writable bytes (followed by libavcodec's
  // padding), DecodeInput() decodes them. InputBuffer() is null when memory
  // is short.
  uint8_t* InputBuffer(int size);
  int DecodeInput(int size, uint32_t timestamp);

  void close();

  // True when open() made everything decode() needs.
  bool IsOpen() const {
    return context != nullptr && frame != nullptr && packet != nullptr &&
           avcodec_is_open(context) != 0;
  }

  // Inputs without a picture after which an IDR picture flushes the decoder.
  static constexpr int kStuckInputs = 8;

 private:
  AVBufferRef* input_ = nullptr;  // reused, refcounted packet payload
  int picturelessInputs_ = 0;     // inputs since the last picture
};
