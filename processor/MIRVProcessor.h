// The multi-rendition transcoder: one H.264 input decoded once, every picture
// scaled and encoded by each rendition (CoderOut), and each rendition's access
// unit handed to a RenditionSink on the calling thread.
//
// Owns its decoder (no handle: Java never sees it) and the slot array. The
// bytes handed to the sink are the renditions' encoder output: they are valid
// only while the sink's call runs.
#pragma once

#include <cstdint>
#include <memory>

#include "CoderOut.h"
#include "RenditionPool.h"
#include "RenditionSink.h"
#include "ffmpeg/deinterlace.h"

extern "C" {
#include <libavutil/frame.h>
}

class VideoDecoder;

class MIRVProcessor {
 public:
  uint32_t outputCount = 0;
  CoderOut* outputs = nullptr;  // outputCount renditions, in slot order
  int64_t handle = 0;           // the object's own address
  VideoDecoder* decoder = nullptr;

  MIRVProcessor();
  ~MIRVProcessor();
  MIRVProcessor(const MIRVProcessor&) = delete;
  MIRVProcessor& operator=(const MIRVProcessor&) = delete;

  static constexpr unsigned int kMaxOutputs = 4096;
  static constexpr int kMaxThreads = 16;


  // Allocates `count` free slots. Returns `handle`, or 0 when the slot array
  // cannot be allocated or `count` is above kMaxOutputs (the processor then
  // has no slots).
  int64_t open(unsigned int count);

  // Makes and opens the decoder. False when it cannot be opened.
  bool OpenDecoder();

  // Opens every slot whose width and height are both set and which is not
  // open yet; the others open at their first picture.
  void start();

  // Writes `atoi(value)` into the field that `key` names, in the slot of
  // `index` (claiming the first free slot for a new index).
  void apply(unsigned int index, const char* key, const char* value);

  // Scales and encodes each picture's renditions on `count` threads: the
  // calling thread and count - 1 workers owned by the processor, started
  // here and ended by the next SetThreads() or the destructor. 1 (the
  // default) does everything on the calling thread. Clamped to 1 ..
  // min(kMaxThreads, outputCount); returns the number now used (fewer when
  // the system refuses a thread). Not while a write() runs.
  int SetThreads(int count);
  int threads() const { return pool_ != nullptr ? pool_->threads() : 1; }

  // Turns every decoded picture `degrees` clockwise (0, 90, 180 or 270)
  // before the renditions scale it, as a display matrix asks. Returns the
  // angle now used; another angle is refused (the old one stays).
  int SetRotation(int degrees);
  int rotation() const { return rotation_; }

  // 1: deinterlaces (libavfilter's bwdif) from the first picture the stream
  // marks as interlaced on, which then comes out one picture later (a write
  // gives the picture before its own; flush() the last); 0 (the default):
  // pictures go as decoded. Returns the mode now used; another value is
  // refused. Call between writes.
  int SetDeinterlace(int mode);

  // Hands `frame` to every slot and delivers once per slot, in slot order,
  // all before returning (a slot with a libavcodec encoder delivers the
  // units that came out: none while its lookahead holds pictures, each with
  // its own picture's stamp); with several threads the slots are encoded at the
  // same time and each delivery comes as soon as its slot and those before
  // it are done. A null sink gets nothing. Returns false when the sink
  // refused a delivery: no further delivery is made; on one thread the
  // remaining slots are then left alone (every rendition the sink received
  // stays decodable), with several threads they have already encoded the
  // picture.
  bool write(RenditionSink* sink, AVFrame* frame, unsigned int timestamp);

  // `size` writable bytes (followed by the decoder's input padding) for the
  // next access unit, filled by the caller before transcode(); null without
  // a decoder or when memory is short.
  uint8_t* InputBuffer(int size);

  // Decodes the `size` bytes put in InputBuffer() and hands the picture to
  // every slot with write(), or, when the input gave no picture, makes one
  // "skipped" delivery per slot. Returns the decoder's result (1 picture, 0
  // none, -1 input without a start code). When the input made more than one
  // picture ready (it finished a cut access unit before it), each further
  // one goes to the slots too, with the time stamp of the input it came
  // from, until the sink refuses.
  int transcode(RenditionSink* sink, int size, unsigned int timestamp);

  // End of the input stream: hands every picture the decoder still holds to
  // the slots with write(), each with the time stamp of the input it came
  // from, until the sink refuses; then, slot by slot, the units the slots'
  // libavcodec encoders still hold (lookahead). Returns how many pictures;
  // the decoder and the encoders then take a new stream.
  int flush(RenditionSink* sink);

  // Whether the rendition with number `index` could open its encoder: 0
  // yes, 1 not opened yet (no size before its first picture, or no such
  // rendition), a negative AVERROR when its libavcodec encoder refused
  // (AVERROR_ENCODER_NOT_FOUND, AVERROR_OPTION_NOT_FOUND, ...), -1 when
  // OpenH264 could not be opened.
  int RenditionStatus(unsigned int index) const;

  // One "skipped" delivery per slot, for an input that gave no picture.
  // False when the sink refused one.
  bool dropFrame(RenditionSink* sink, unsigned int timestamp);

 private:
  std::unique_ptr<RenditionPool> pool_;  // null: one thread
  uint64_t picture_ = 0;                 // pictures written: where key pictures fall
  int rotation_ = 0;
  int deinterlace_ = 0;
  bool deinterlacing_ = false;  // an interlaced picture came: every picture goes through the filter
  rdd::ff::Deinterlacer deinterlacer_;
  // Hands a decoded picture on, through the deinterlacer when it is in use;
  // counts the pictures written in `delivered`. False when the sink refused.
  bool Hand(RenditionSink* sink, AVFrame* frame, uint32_t fallback, int* delivered);
  static uint32_t StampOf(const AVFrame* frame, uint32_t fallback);
  AVFrame* rotated_ = nullptr;  // the turned picture, reused
  // The decoder's picture as the renditions take it: turned when asked;
  // null when memory for the turned picture is short.
  AVFrame* Oriented(AVFrame* frame);

  // One slot's delivery after its encode returned `result`.
  static bool Deliver(RenditionSink* sink, const CoderOut& slot, int result, uint32_t timestamp);
  // Every unit a libavcodec slot has ready, in order; false when the sink refused.
  static bool DeliverUnits(RenditionSink* sink, const CoderOut& slot);
};
