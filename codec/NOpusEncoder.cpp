// Opus encoding: NOpusEncoder.
#include "NOpusEncoder.h"

#include <opus.h>

#include <cstdio>

#include "log.h"

void NOpusEncoder::SetFrameMs(int32_t ms) {
  frameMs = ms;
  const int64_t samples = static_cast<int64_t>(ms) * kSampleRate / 1000;
  // A count libopus cannot take becomes 0, which it refuses.
  frameSize = samples > 0 && samples <= INT32_MAX ? static_cast<int32_t>(samples) : 0;
}

int64_t NOpusEncoder::InputSamples() const {
  return frameSize > 0 && channels > 0 ? static_cast<int64_t>(frameSize) * channels : 0;
}

void NOpusEncoder::open() {
  rdd::log::Printf("Opus encoder - channels in: %d out: %d sample rate: %d bitrate: %d\n", channels, 2,
         kSampleRate, bitRate);
  int error = OPUS_OK;
  encoder = opus_encoder_create(kSampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
  if (error < 0 || encoder == nullptr) {
    rdd::log::ErrPrintf("failed to create an encoder: %s\n", opus_strerror(error));
    close();
    return;
  }
  rdd::log::Puts("Opus encoder opened");

  int r = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate));
  if (r < 0) {
    rdd::log::ErrPrintf("failed to set bitrate: %s\n", opus_strerror(r));
    return;
  }
  // Each refused request is reported; the encoder keeps its default for it.
  auto apply = [](int result, const char* what) {
    if (result != OPUS_OK) rdd::log::ErrPrintf("failed to set %s: %s\n", what, opus_strerror(result));
  };
  apply(opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)), "OPUS_SIGNAL_MUSIC");
  apply(opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND)),
        "OPUS_BANDWIDTH_FULLBAND");
  apply(opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND)),
        "OPUS_BANDWIDTH_FULLBAND");
  apply(opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10)), "OPUS_SET_COMPLEXITY");
  apply(opus_encoder_ctl(encoder, OPUS_SET_DTX(0)), "OPUS_SET_DTX");
  apply(opus_encoder_ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS)),
        "OPUS_SET_EXPERT_FRAME_DURATION");
  apply(opus_encoder_ctl(encoder, OPUS_SET_FORCE_CHANNELS(2)), "OPUS_SET_FORCE_CHANNELS");
  apply(opus_encoder_ctl(encoder, OPUS_SET_VBR(0)), "OPUS_SET_VBR");
}

int NOpusEncoder::encode(const int16_t* pcm) {
  if (encoder == nullptr || pcm == nullptr) return 0;
  const bool first = packetBuffer_.data() == nullptr;
  packet = packetBuffer_.Reserve(kPacketCapacity);
  if (packet == nullptr) return 0;
  if (first) rdd::log::Printf("malloc %d init\n", kPacketCapacity);
  packetSize = opus_encode(encoder, pcm, frameSize, packet, kMaxPacketBytes);
  if (packetSize < 0) {
    rdd::log::ErrPrintf("encode failed: %s\n", opus_strerror(packetSize));
    return 0;
  }
  return packetSize;
}

void NOpusEncoder::close() {
  try {
    if (encoder != nullptr) {
      opus_encoder_destroy(encoder);
      encoder = nullptr;
    }
    packetBuffer_.Release();
    packet = nullptr;
  } catch (...) {
  }
}
