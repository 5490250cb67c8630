// One H.264 encoder instance shaped like libavcodec's "libopenh264" encoder:
// one I420 picture in, at most one Annex B packet out, copied back over the
// start of the caller's picture buffer.
//
// Two back ends do the encoding: libavcodec's "libopenh264" encoder
// (video_encoder/avcodec_back_end.h) or, when libavcodec has none (most
// Linux builds), OpenH264 driven by hand (video_encoder/openh264_back_end.h)
// with the settings the wrapper would have given it (size, frame rate, bit
// rate, key interval = gop_size, no B pictures, baseline, one slice, one
// thread); the results and printed lines are the same, and every IDR packet
// carries SPS and PPS. This class holds what they share: the settings, the
// input picture and the delivery of the packet.
//
// Owns the back end in use and the input picture `frame` with its plane
// buffer; close() releases them all and is idempotent.
#pragma once

#include <cstdint>

#include "video_encoder/avcodec_back_end.h"
#include "video_encoder/openh264_back_end.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class VideoEncoder {
 public:
  int64_t handle = 0;
  AVFrame* frame = nullptr;     // input picture, planes from av_image_alloc
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;        // open(): 0 becomes 15
  int32_t bitRate = 0;          // bits per second
  int32_t spare = 0;            // stored, not used
  int32_t outputSize = 0;       // size of the last packet produced
  int32_t status = 1;           // 0 opened; 1 not usable
  int32_t outputTimestamp = 0;  // milliseconds, of the last packet produced

  VideoEncoder() = default;
  ~VideoEncoder() { close(); }
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Finds, configures and opens the encoder (libavcodec's "libopenh264", or
  // OpenH264 through the loader) and allocates the input picture; the outcome
  // is in `status`.
  void open();

  // Whether open() found an encoder at all (either back end).
  bool found() const { return avcodec_.found() || openh264_.found(); }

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
  bool AllocatePicture();
  bool CopyPictureIn(const signed char* data, int size);
  bool ReadsInPlace(const signed char* data, int size) const;
  int EncodeWithOpenH264(signed char* data, int capacity, unsigned int timestamp,
                         const uint8_t* const planes[3]);
  template <class BackEnd>
  int Deliver(const BackEnd& backEnd, int64_t n, int64_t pts, signed char* data, int capacity);

  rdd::video_encoder::AvcodecBackEnd avcodec_;
  rdd::video_encoder::OpenH264BackEnd openh264_;
};
