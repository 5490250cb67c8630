// One Opus decoder instance on libopus: always 48000 Hz, two decoded
// channels, handed out as both channels interleaved or the left one alone.
//
// Owns the libopus decoder and `pcm`, the signed 16-bit little-endian output
// of the last packet that decoded. `pcm` grows when a packet decodes to more
// samples than any before it and lives until close().
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"

struct OpusDecoder;

class NOpusDecoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kDecodedChannels = 2;
  static constexpr int kMaxFrameSamples = 5760;  // 120 ms at 48000 Hz
  static constexpr int kDefaultFrameSamples = 960;  // 20 ms: a loss before any packet

  int64_t handle = 0;
  OpusDecoder* decoder = nullptr;
  int32_t outChannels = 1;
  int32_t decodeFec = 0;
  uint8_t* pcm = nullptr;

  NOpusDecoder() = default;
  ~NOpusDecoder() { close(); }
  NOpusDecoder(const NOpusDecoder&) = delete;
  NOpusDecoder& operator=(const NOpusDecoder&) = delete;

  void open();

  // Decodes one packet. `len` 0 marks a lost packet: it is concealed for the
  // duration of the packet before it; with `decodeFec` set, the next packet
  // recovers it from its in-band redundancy instead (this call gives 0, the
  // next one the recovered samples followed by its own). Returns the samples
  // per channel now in `pcm`, or the libopus error (< 0); 0 when there is no
  // decoder or no memory for the output.
  int decode(const unsigned char* data, int len);

  // Bytes of `pcm` that `samples` samples per channel fill: one channel when
  // `outChannels` is 1, two otherwise.
  size_t OutputBytes(int samples) const;

  void close();

 private:
  rdd::GrowableBuffer pcmBuffer_;  // holds `pcm`
  int lostSamples_ = 0;  // samples of lost packets awaiting recovery (FEC)

  // The duration of the last packet decoded, in samples per channel.
  int LostSamples();
};
