// One AAC-LC encoder instance on libavcodec: one frame of 1024 interleaved
// signed 16-bit samples per channel in a call, at most one raw access unit
// (no header) out.
//
// Owns its codec context, the packet and `encoded`, which holds the last
// access unit until the next encode() or close(). The samples are spread
// over the encoder's planar float frame in a loop (no libswresample: the
// conversion is a plain format change). libavcodec delays its output: the
// first calls produce nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class AudioEncoder {
 public:
  static constexpr int kFrameSamples = 1024;

  int64_t handle = 0;
  const AVCodec* codec = nullptr;
  AVCodecContext* codecContext = nullptr;
  uint8_t* encoded = nullptr;  // channels x 2048 bytes once allocated; in encodedBuffer_
  int32_t encodedLength = 0;
  int32_t bitRate = 64000;
  int32_t channels = 1;
  int32_t sampleRate = 44100;
  int32_t channelLayout = 4;  // AV_CH_LAYOUT_MONO
  int32_t status = 0;

  AudioEncoder() = default;
  ~AudioEncoder() { close(); }
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  // Bytes of PCM one encode() takes: 1024 samples x channels x 2.
  size_t FrameBytes() const { return static_cast<size_t>(channels < 2 ? 1 : 2) * kFrameSamples * 2; }

  // Sets up the converter and the encoder from `channels`, `sampleRate` and
  // `bitRate`. `codec` stays null when libavcodec has no AAC encoder. False
  // when an allocation or the converter's initialisation failed; everything
  // is released again then.
  bool open();

  // Encodes one frame from `pcm` of `bytes` bytes. Returns the bytes now in
  // `encoded`: 0 when nothing came out, or when `bytes` is less than
  // FrameBytes() (nothing is read then); a negative AVERROR when the frame
  // cannot be set up.
  int encode(const int16_t* pcm, size_t bytes);

  void close();

 private:
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = 0;
  rdd::GrowableBuffer encodedBuffer_;  // holds `encoded`
};
