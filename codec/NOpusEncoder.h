// One Opus encoder instance on libopus: 48000 Hz PCM in, 20 ms packets out,
// general audio, music, full band, highest complexity, constant bit rate.
//
// Owns the libopus encoder and `packet`, which holds the last packet made
// (its first `packetSize` bytes after an encode() that returned more than 0)
// until the next encode() or close().
#pragma once

#include <cstdint>

#include "buffer.h"

struct OpusEncoder;

class NOpusEncoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kPacketCapacity = 5760;
  static constexpr int kMaxPacketBytes = 3828;

  int64_t handle = 0;
  OpusEncoder* encoder = nullptr;
  int32_t channels = 1;
  int32_t bitRate = 32000;
  int32_t frameMs = 20;
  int32_t frameSize = 960;
  uint8_t* packet = nullptr;
  int32_t packetSize = 0;

  NOpusEncoder() = default;
  ~NOpusEncoder() { close(); }
  NOpusEncoder(const NOpusEncoder&) = delete;
  NOpusEncoder& operator=(const NOpusEncoder&) = delete;

  // Sets `frameMs` and the matching `frameSize` (samples per channel).
  void SetFrameMs(int32_t ms);

  // Samples (all channels) that one encode() reads: frameSize × channels,
  // 0 when that is not a usable count.
  int64_t InputSamples() const;

  void open();

  // Encodes `frameSize` time steps of interleaved `channels`-channel PCM.
  // Returns the packet length, or 0 when no packet was made (libopus refused:
  // the reason is printed, `packetSize` holds its error code).
  int encode(const int16_t* pcm);

  void close();

 private:
  rdd::GrowableBuffer packetBuffer_;  // holds `packet`
};
