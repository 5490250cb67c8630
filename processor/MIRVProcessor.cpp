// The multi-rendition transcoder.
#include "MIRVProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LibavVideoEncoder.h"
#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "ffmpeg/deinterlace.h"
#include "ffmpeg/rotate.h"
#include "address.h"
#include "registry.h"
#include "log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

MIRVProcessor::~MIRVProcessor() {
  // No worker outlives the processor, and none touches a slot being closed.
  pool_.reset();
  av_frame_free(&rotated_);
  rdd::CloseAndDelete(decoder);
  decoder = nullptr;
  for (uint32_t i = 0; i < outputCount && outputs != nullptr; ++i) outputs[i].close();
  delete[] outputs;
  outputs = nullptr;
}

MIRVProcessor::MIRVProcessor() : handle(rdd::ToHandle(this)) {}

int64_t MIRVProcessor::open(unsigned int count) {
  rdd::log::Printf("opening %d\n", static_cast<int>(count));
  // A negative Java count arrives here as a count in the billions: refuse it
  // rather than let the allocation decide.
  if (count > kMaxOutputs) return 0;
  outputs = new (std::nothrow) CoderOut[count];
  if (outputs == nullptr) return 0;
  outputCount = count;
  return handle;
}

bool MIRVProcessor::OpenDecoder() {
  if (decoder == nullptr) decoder = new VideoDecoder();
  decoder->open();
  return decoder->IsOpen();
}

void MIRVProcessor::start() {
  rdd::log::Printf("start %d\n", static_cast<int>(outputCount));
  for (uint32_t i = 0; i < outputCount; ++i) {
    CoderOut& slot = outputs[i];
    if (slot.width == 0 || slot.height == 0 || slot.opened()) continue;
    rdd::log::Printf("opening %d\n", static_cast<int>(slot.index));
    slot.open();
  }
}

void MIRVProcessor::apply(unsigned int index, const char* key, const char* value) {
  CoderOut* slot = nullptr;
  for (uint32_t i = 0; i < outputCount && slot == nullptr; ++i) {
    if (outputs[i].index == 0) {
      outputs[i].index = index;
      slot = &outputs[i];
    } else if (outputs[i].index == index) {
      slot = &outputs[i];
    }
  }
  if (slot == nullptr) {
    rdd::log::Printf("apply fail index %d key %s val %s\n", static_cast<int>(index), key, value);
    return;
  }
  rdd::log::Printf("apply index %d key %s val %s\n", static_cast<int>(index), key, value);
  if (slot->ApplyText(key, value)) return;

  struct Key {
    const char* name;
    int32_t CoderOut::*field;
  };
  static const Key kKeys[] = {
      {"videoHeight", &CoderOut::height},     {"videoWidth", &CoderOut::width},
      {"videoBR", &CoderOut::bitRate},        {"videoFPS", &CoderOut::frameRate},
      {"videoKey", &CoderOut::keyInterval},   {"videoEncMode", &CoderOut::rcMode},
      {"videoBRMax", &CoderOut::maxBitRate},  {"videoQPMax", &CoderOut::maxQp},
      {"videoQPMin", &CoderOut::minQp},       {"videoEncProfile", &CoderOut::profile},
      {"debug", &CoderOut::debug},            {"videoPictureWidth", &CoderOut::pictureWidth},
      {"videoPictureHeight", &CoderOut::pictureHeight}, {"videoDeblock", &CoderOut::deblocking},
  };
  for (const Key& k : kKeys) {
    if (std::strcmp(key, k.name) == 0) {
      slot->*k.field = std::atoi(value);
      return;
    }
  }
}

int MIRVProcessor::SetThreads(int count) {
  pool_.reset();
  const int most = static_cast<int>(std::min<uint32_t>(outputCount, kMaxThreads));
  count = std::max(1, std::min(count, most));
  if (count > 1) {
    try {
      pool_ = std::make_unique<RenditionPool>(outputs, outputCount, count);
    } catch (...) {
      pool_.reset();  // out of memory: stay on one thread
    }
    if (pool_ != nullptr && pool_->threads() == 1) pool_.reset();
  }
  return threads();
}

int MIRVProcessor::RenditionStatus(unsigned int index) const {
  for (uint32_t i = 0; i < outputCount; ++i) {
    const CoderOut& slot = outputs[i];
    if (slot.index != index || index == 0) continue;
    if (!slot.opened()) return 1;
    if (slot.libav != nullptr) return slot.libavStatus;
    return slot.encoder->status == 0 ? 0 : -1;
  }
  return 1;
}

bool MIRVProcessor::DeliverUnits(RenditionSink* sink, const CoderOut& slot) {
  for (const LibavVideoEncoder::Unit& u : slot.libav->units()) {
    const bool delivered = u.packet != nullptr && u.packet->size > 0
                               ? sink->Deliver(slot.index, u.stamp, u.packet->data, u.packet->size)
                               : sink->Deliver(slot.index, u.stamp, nullptr, 0);
    if (!delivered) return false;
  }
  return true;
}

bool MIRVProcessor::Deliver(RenditionSink* sink, const CoderOut& slot, int result,
                            uint32_t timestamp) {
  // A libavcodec encoder's units, each with its own picture's stamp: none
  // while its lookahead holds the picture.
  if (slot.libav != nullptr && result >= 0) return DeliverUnits(sink, slot);
  if (slot.libav != nullptr) return sink->Deliver(slot.index, timestamp, nullptr, 0);
  // The sink reads the access unit straight from the encoder's output: no
  // packet, no copy.
  const bool unit = result >= 1 && slot.encoder->output != nullptr && slot.encoder->outputSize > 0;
  return unit ? sink->Deliver(slot.index, timestamp, slot.encoder->output, slot.encoder->outputSize)
              : sink->Deliver(slot.index, timestamp, nullptr, 0);
}

bool MIRVProcessor::write(RenditionSink* sink, AVFrame* frame, unsigned int timestamp) {
  // The key pictures: every rendition's key interval counted on the same
  // pictures, so that the renditions' key pictures coincide (OpenH264 counts
  // its own, which are these).
  for (uint32_t i = 0; i < outputCount; ++i) {
    CoderOut& slot = outputs[i];
    slot.stamp = timestamp;
    slot.key = picture_ % static_cast<uint64_t>(slot.KeyInterval()) == 0;
  }
  ++picture_;
  bool delivering = true;
  if (pool_ != nullptr) {
    pool_->Start(frame);
    // Every slot is waited for, also after the sink refused: no rendition
    // may still be working when write returns.
    for (uint32_t i = 0; i < outputCount; ++i) {
      const int r = pool_->Wait(i);
      if (sink == nullptr || !delivering) continue;
      delivering = Deliver(sink, outputs[i], r, timestamp);
    }
    return delivering;
  }
  for (uint32_t i = 0; i < outputCount; ++i) {
    const int r = outputs[i].write(frame);
    if (sink == nullptr) continue;
    // After a refusal the remaining slots are left alone, so that every
    // rendition the sink received stays decodable.
    if (!Deliver(sink, outputs[i], r, timestamp)) return false;
  }
  return true;
}

uint8_t* MIRVProcessor::InputBuffer(int size) {
  return decoder != nullptr ? decoder->InputBuffer(size) : nullptr;
}

int MIRVProcessor::SetRotation(int degrees) {
  if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) rotation_ = degrees;
  return rotation_;
}

AVFrame* MIRVProcessor::Oriented(AVFrame* frame) {
  if (rotation_ == 0 || frame == nullptr) return frame;
  if (rotated_ == nullptr) rotated_ = av_frame_alloc();
  if (rotated_ == nullptr || !rdd::ff::RotateI420(frame, rotation_, rotated_)) {
    rdd::log::Puts("MIRVProcessor warning, a picture could not be turned: it goes as it is");
    return frame;
  }
  return rotated_;
}

int MIRVProcessor::SetDeinterlace(int mode) {
  if (mode == 0 || mode == 1) deinterlace_ = mode;
  return deinterlace_;
}

uint32_t MIRVProcessor::StampOf(const AVFrame* frame, uint32_t fallback) {
  return frame->pts == AV_NOPTS_VALUE ? fallback : static_cast<uint32_t>(frame->pts / 1000);
}

bool MIRVProcessor::Hand(RenditionSink* sink, AVFrame* frame, uint32_t fallback, int* delivered) {
  // The deinterlacer comes in at the first interlaced picture: a progressive
  // stream goes on without its one-picture delay.
  if (deinterlace_ != 0 && !deinterlacing_ && rdd::ff::FrameInterlaced(frame)) deinterlacing_ = true;
  if (!deinterlacing_ || !deinterlacer_.Push(frame)) {
    ++*delivered;
    return write(sink, Oriented(frame), StampOf(frame, fallback));
  }
  while (AVFrame* out = deinterlacer_.Pull()) {
    ++*delivered;
    if (!write(sink, Oriented(out), StampOf(out, fallback))) return false;
  }
  return true;
}

int MIRVProcessor::transcode(RenditionSink* sink, int size, unsigned int timestamp) {
  if (decoder == nullptr) return 0;
  const int r = decoder->DecodeInput(size, timestamp);
  if (!decoder->pictureReady) {
    dropFrame(sink, timestamp);
    return r;
  }
  // Every picture carries the time stamp of the access unit it came from:
  // with B pictures that is not this call's.
  int delivered = 0;
  bool delivering = Hand(sink, decoder->frame, timestamp, &delivered);
  while (delivering && decoder->next() == 1) delivering = Hand(sink, decoder->frame, timestamp, &delivered);
  if (delivered == 0) {
    // The deinterlacer holds the picture until the next one: nothing yet.
    if (delivering) dropFrame(sink, timestamp);
    return 0;
  }
  return r;
}

int MIRVProcessor::flush(RenditionSink* sink) {
  if (decoder == nullptr) return 0;
  int pictures = 0;
  bool delivering = true;
  while (delivering && decoder->drain() == 1) {
    delivering = Hand(sink, decoder->frame, decoder->timestamp, &pictures);
  }
  if (deinterlacing_) {
    deinterlacer_.End();
    for (AVFrame* out = deinterlacer_.Pull(); delivering && out != nullptr; out = deinterlacer_.Pull()) {
      ++pictures;
      delivering = write(sink, Oriented(out), StampOf(out, decoder->timestamp));
    }
    // The next stream starts without it until an interlaced picture comes.
    deinterlacer_.Reset();
    deinterlacing_ = false;
  }
  // The pictures the renditions' encoders still hold, slot by slot.
  for (uint32_t i = 0; i < outputCount; ++i) {
    CoderOut& slot = outputs[i];
    if (slot.libav == nullptr) continue;
    slot.Drain();
    if (delivering && sink != nullptr) delivering = DeliverUnits(sink, slot);
  }
  return pictures;
}

bool MIRVProcessor::dropFrame(RenditionSink* sink, unsigned int timestamp) {
  if (sink == nullptr) return true;
  for (uint32_t i = 0; i < outputCount; ++i) {
    if (!sink->Deliver(outputs[i].index, timestamp, nullptr, 0)) return false;
  }
  return true;
}
