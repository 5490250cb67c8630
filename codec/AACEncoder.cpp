// AAC encoding: AudioEncoder.
#include <cstdio>
#include <cstring>

#include "AudioEncoder.h"
#include "ffmpeg/compat.h"
#include "ffmpeg/samples.h"
#include "log.h"

extern "C" {
#include <libavutil/dict.h>
}

bool AudioEncoder::open() {
  codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    rdd::log::ErrPrintf("Could not find an AAC encoder.\n");
    return true;
  }
  channelLayout = static_cast<int32_t>(rdd::ff::MonoOrStereoMask(channels));
  status = 0;

  packet_ = av_packet_alloc();
  codecContext = avcodec_alloc_context3(codec);
  if (codecContext == nullptr || packet_ == nullptr) {
    rdd::log::Puts("codec not opened");
    close();
    return false;
  }
  codecContext->sample_rate = sampleRate;
  codecContext->time_base = AVRational{1, sampleRate > 0 ? sampleRate : 1};
  codecContext->profile = FF_PROFILE_AAC_LOW;
  codecContext->sample_fmt = AV_SAMPLE_FMT_FLTP;
  rdd::ff::SetChannelLayout(codecContext, static_cast<uint64_t>(channelLayout));
  codecContext->bit_rate = bitRate;

  AVDictionary* options = nullptr;
  if (av_dict_set(&options, "strict", "experimental", 0) < 0) {
    close();
    return false;
  }
  const int opened = avcodec_open2(codecContext, codec, &options);
  av_dict_free(&options);
  rdd::log::Puts(opened < 0 ? "codec not opened" : "codec opened");
  return true;
}

int AudioEncoder::encode(const int16_t* pcm, size_t bytes) {
  if (pcm == nullptr || bytes < FrameBytes()) return 0;
  const size_t capacity = FrameBytes();
  const bool first = encodedBuffer_.data() == nullptr;
  encoded = encodedBuffer_.Reserve(capacity);
  if (encoded == nullptr) return 0;
  if (first) rdd::log::Printf("malloc %d init\n", static_cast<int>(capacity));
  if (codecContext == nullptr || packet_ == nullptr) {
    encodedLength = 0;
    return 0;
  }

  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return AVERROR(ENOMEM);
  frame->nb_samples = kFrameSamples;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = sampleRate;
  status = rdd::ff::SetChannelLayout(frame, static_cast<uint64_t>(channelLayout));
  if (status >= 0) status = av_frame_get_buffer(frame, 0);
  if (status < 0) {
    av_frame_free(&frame);
    return status;
  }

  // The samples are read as the frame's layout has channels (mono or stereo).
  rdd::ff::DeinterleaveToFloat(pcm, rdd::ff::FrameChannels(frame), kFrameSamples, frame->extended_data);
  frame->pts = nextPts_;
  nextPts_ += kFrameSamples;

  const rdd::ff::Step step = rdd::ff::EncodeOne(codecContext, frame, packet_);
  av_frame_free(&frame);
  status = step == rdd::ff::Step::kProduced ? 1 : 0;
  // An AAC-LC access unit never exceeds 768 bytes per channel; anything that
  // would not fit the area is not taken.
  if (status != 0 && packet_->size > 0 && static_cast<size_t>(packet_->size) <= capacity) {
    std::memcpy(encoded, packet_->data, static_cast<size_t>(packet_->size));
    encodedLength = packet_->size;
  } else {
    encodedLength = 0;
  }
  av_packet_unref(packet_);
  return encodedLength;
}

void AudioEncoder::close() {
  try {
    if (codecContext != nullptr) avcodec_free_context(&codecContext);
    if (packet_ != nullptr) av_packet_free(&packet_);
    encodedBuffer_.Release();
    encoded = nullptr;
  } catch (...) {
  }
}
