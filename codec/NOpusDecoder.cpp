// Opus decoding: NOpusDecoder.
#include "NOpusDecoder.h"

#include <opus.h>

#include <cstdio>

#include "log.h"

void NOpusDecoder::open() {
  rdd::log::Printf("Opus decoder - channels in: %d out: %d\n", kDecodedChannels, outChannels);
  int error = OPUS_OK;
  decoder = opus_decoder_create(kSampleRate, kDecodedChannels, &error);
  if (error < 0 || decoder == nullptr) {
    rdd::log::ErrPrintf("failed to create an decoder: %s\n", opus_strerror(error));
    close();
    return;
  }
  rdd::log::Puts("Opus decoder opened");
}

size_t NOpusDecoder::OutputBytes(int samples) const {
  const size_t channels = outChannels == 1 ? 1 : 2;
  return samples > 0 ? channels * static_cast<size_t>(samples) * 2 : 0;
}

int NOpusDecoder::LostSamples() {
  opus_int32 last = 0;
  if (opus_decoder_ctl(decoder, OPUS_GET_LAST_PACKET_DURATION(&last)) != OPUS_OK || last <= 0 ||
      last > kMaxFrameSamples) {
    return kDefaultFrameSamples;
  }
  return static_cast<int>(last);
}

int NOpusDecoder::decode(const unsigned char* data, int len) {
  if (decoder == nullptr) return 0;
  // Room for a recovered lost packet and the packet that carried it.
  opus_int16 samples[2 * kMaxFrameSamples * kDecodedChannels];
  int n = 0;
  if (len <= 0) {
    // A lost packet lasts as long as the one before it: conceal that much.
    const int lost = LostSamples();
    if (decodeFec != 0) {
      // The next packet may carry the lost one again (in-band FEC): wait for it.
      lostSamples_ += lost;
      return 0;
    }
    n = opus_decode(decoder, nullptr, 0, samples, lost, 0);
  } else {
    if (lostSamples_ > 0) {
      // Recover the lost packet from this one's redundancy (or conceal it
      // when there is none), then decode this one.
      const int lost = lostSamples_ < kMaxFrameSamples ? lostSamples_ : kMaxFrameSamples;
      lostSamples_ = 0;
      const int recovered = opus_decode(decoder, data, len, samples, lost, 1);
      if (recovered > 0) n = recovered;
    }
    const int own = opus_decode(decoder, data, len, samples + n * kDecodedChannels, kMaxFrameSamples, 0);
    n = own < 1 ? own : n + own;
  }
  if (n < 1) {
    rdd::log::ErrPrintf("decoder failed: %s\n", opus_strerror(n));
    return n;
  }
  const size_t size = OutputBytes(n);
  // Grows for a longer packet than any before (40 ms after 20 ms, or
  // concealment).
  const bool first = pcmBuffer_.data() == nullptr;
  uint8_t* out = pcmBuffer_.Reserve(size);
  if (out == nullptr) return 0;
  pcm = out;
  if (first) rdd::log::Printf("malloc %d init\n", static_cast<int>(size));
  const int stride = outChannels == 1 ? kDecodedChannels : 1;
  const int count = outChannels == 1 ? n : n * kDecodedChannels;
  for (int i = 0; i < count; ++i) {
    const opus_int16 s = samples[i * stride];
    *out++ = static_cast<uint8_t>(s & 0xFF);
    *out++ = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return n;
}

void NOpusDecoder::close() {
  try {
    if (decoder != nullptr) {
      opus_decoder_destroy(decoder);
      decoder = nullptr;
    }
    pcmBuffer_.Release();
    pcm = nullptr;
  } catch (...) {
  }
}
