// One H.264 encoder instance shaped like libavcodec's "libopenh264" encoder:
// one I420 picture in, at most one Annex B packet out, copied back over the
// start of the caller's picture buffer.
//
// When libavcodec has no "libopenh264" encoder (most Linux builds), the same
// instance drives OpenH264 itself through the run-time loader, with the
// settings the wrapper would have given it (size, frame rate, bit rate, key
// interval = gop_size, no B pictures, baseline, one slice, one thread); the
// results and printed lines are the same, and every IDR packet carries SPS
// and PPS.
//
// Owns the codec context (or the ISVCEncoder), the input picture `frame`
// with its plane buffer, and the packet; close() releases them all and is
// idempotent.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

class VideoEncoder {
 public:
  int64_t handle = 0;
  const AVCodec* codec = nullptr;     // the "libopenh264" encoder; null without it
  AVCodecContext* context = nullptr;  // libavcodec path only
  AVFrame* frame = nullptr;           // input picture, planes from av_image_alloc
  AVPacket* packet = nullptr;         // packet of the current encode() (libavcodec path)
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;        // open(): 0 becomes 15
  int32_t bitRate = 0;          // bits per second
  int32_t spare = 0;            // stored, not used
  int32_t outputSize = 0;       // size of the last packet produced
  int32_t status = 1;           // 0 opened; 1 not usable
  int32_t outputTimestamp = 0;  // milliseconds, of the last packet produced
  ISVCEncoder* openh264 = nullptr;  // OpenH264 path only

  VideoEncoder() = default;
  ~VideoEncoder() { close(); }
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Finds, configures and opens the encoder (libavcodec's "libopenh264", or
  // OpenH264 through the loader) and allocates the input picture; the outcome
  // is in `status`.
  void open();

  // Whether open() found an encoder at all (either path).
  bool found() const { return codec != nullptr || openh264 != nullptr; }

  // Encodes the I420 picture at the start of `data` (`size` bytes, the
  // picture size or more) with pts = timestamp x 1000. When a packet comes
  // out it is copied over the start of `data`, which holds `capacity` bytes
  // (the 3-argument form: `size`). Results:
  //   1  packet delivered (outputSize, outputTimestamp set);
  //   0  nothing produced: not open, input shorter than the picture, the
  //      encoder holds the picture back or skipped it, or failed;
  //  -n  a packet of n bytes came out but does not fit in `capacity`: nothing
  //      is written, outputSize is n, the packet is dropped.
  int encode(signed char* data, int size, unsigned int timestamp);
  int encode(signed char* data, int size, unsigned int timestamp, int capacity);

  void close();

 private:
  void OpenWithOpenH264();
  bool AllocatePicture();
  bool CopyPictureIn(const signed char* data, int size);
  bool ReadsInPlace(const signed char* data, int size) const;
  int EncodeWithOpenH264(signed char* data, int capacity, unsigned int timestamp,
                         const uint8_t* const planes[3]);
  int Deliver(const uint8_t* bytes, int64_t n, int64_t pts, signed char* data, int capacity);
};

namespace rdd::openh264 {

// Parameters for the OpenH264 path of VideoEncoder: what libavcodec's
// wrapper sets from a context of this size, frame rate, bit rate and
// gop_size (bit-rate control, no frame skipping, baseline, one slice, one
// thread, constant parameter set ids), on top of `defaults`.
SEncParamExt BuildWrapperParams(int width, int height, int frameRate, int bitRate, int gopSize,
                                const SEncParamExt& defaults);

}  // namespace rdd::openh264
