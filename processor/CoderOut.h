// One rendition of a MIRVProcessor: scales each decoded input picture to the
// rendition's size as packed I420 and encodes it with its own
// NativeOpenH264Encoder.
//
// Owns the encoder (which has no handle: Java never sees it), the
// scaled picture, the packed picture handed to the encoder and the scaler. The access unit of the last encode stays in
// the encoder's `output` until the next write() of this rendition or close().
// A CoderOut has no handle and is never seen by Java; its settings are
// written by MIRVProcessor::apply and read when the rendition is opened.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

class NativeOpenH264Encoder;

class CoderOut {
 public:
  uint32_t index = 0;   // rendition number chosen by Java; 0 marks a free slot
  int32_t srcWidth = 0;   // source size the scaler was built for
  int32_t srcHeight = 0;
  int32_t width = 0;    // videoWidth; 0 = the source width
  int32_t height = 0;   // videoHeight; 0 = the source height
  int32_t bitRate = 0;      // videoBR
  int32_t frameRate = 0;    // videoFPS
  int32_t keyInterval = 0;  // videoKey
  int32_t rcMode = 0;       // videoEncMode
  int32_t maxBitRate = 0;   // videoBRMax
  int32_t profile = 0;      // videoEncProfile
  int32_t maxQp = 0;        // videoQPMax
  int32_t minQp = 0;        // videoQPMin
  int32_t debug = 0;        // debug: this rendition's and its encoder's diagnostic lines
  int32_t deblocking = 0;   // videoDeblock: nonzero turns the encoder's deblocking filter on
  // videoPictureWidth / videoPictureHeight: the picture inside the
  // rendition, centred, the rest black (letterbox or pillarbox); 0 = all of
  // it. Even sizes only.
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  NativeOpenH264Encoder* encoder = nullptr;
  AVFrame* frame = nullptr;  // scaled picture, YUV420P at the rendition size
  SwsContext* sws = nullptr;

  CoderOut() = default;
  ~CoderOut() { Release(); }
  CoderOut(const CoderOut&) = delete;
  CoderOut& operator=(const CoderOut&) = delete;

  // Creates and opens the encoder and allocates the scaled picture. Does
  // nothing when the rendition is already open.
  void open();

  // Scales and encodes one decoded picture. 1: an access unit was produced;
  // pkt->data then holds a malloc copy of it (the caller frees it with
  // free()) and pkt->size its length. 0: nothing produced; pkt->size is 0.
  int write(AVFrame* frame, AVPacket* pkt);

  // The same without the copy: on 1 the access unit is in encoder->output
  // (encoder->outputSize bytes) until this rendition's next write or close.
  int write(AVFrame* frame);

  // Prints the closing line and releases what open() and write() made; safe
  // to call again.
  void close();

 private:
  int32_t srcFormat_ = AV_PIX_FMT_NONE;  // pixel format the scaler was built for
  uint8_t* packed_ = nullptr;  // the encoder's input, a BufferSize() picture, made by open()

  bool Debug() const;
  bool Padded() const;
  void BuildScaler(const AVFrame* input);
  void Release();
};
