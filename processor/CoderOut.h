// One rendition of a MIRVProcessor: scales each decoded input picture to the
// rendition's size as packed I420 and encodes it with its own
// NativeOpenH264Encoder, or, when `encoderName` names one, with that encoder
// of libavcodec (LibavVideoEncoder: libx264, libsvtav1).
//
// Owns the encoder (which has no handle: Java never sees it), the
// scaled picture, the packed picture handed to the encoder and the scaler. The access unit of the last encode stays in
// the encoder's `output` until the next write() of this rendition or close();
// a libavcodec encoder's units stay in `libav->units()` as long.
// A CoderOut has no handle and is never seen by Java; its settings are
// written by MIRVProcessor::apply and read when the rendition is opened.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

class NativeOpenH264Encoder;
class LibavVideoEncoder;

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
  // videoEncoder: libavcodec's name of the encoder ("libx264",
  // "libsvtav1"); empty or "openh264": OpenH264 driven directly. With
  // videoEncoderPreset, videoEncoderTune and videoEncoderOption ("name=value",
  // one per apply, in order): see LibavVideoEncoder::Settings.
  std::string encoderName;
  std::string encoderPreset;
  std::string encoderTune;
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  NativeOpenH264Encoder* encoder = nullptr;  // OpenH264's, or null
  LibavVideoEncoder* libav = nullptr;        // libavcodec's, or null
  int32_t libavStatus = 0;  // 0, or the AVERROR libavcodec's encoder refused to open with
  // The picture the next write() takes, set by the processor before it:
  // its stamp and whether it is to be a key picture (libavcodec's encoders
  // take both; OpenH264 keeps its own key interval, which falls on the same
  // pictures).
  uint32_t stamp = 0;
  bool key = false;
  AVFrame* frame = nullptr;  // scaled picture, YUV420P at the rendition size
  SwsContext* sws = nullptr;

  CoderOut() = default;
  ~CoderOut() { Release(); }
  CoderOut(const CoderOut&) = delete;
  CoderOut& operator=(const CoderOut&) = delete;

  // Creates and opens the encoder and allocates the scaled picture. Does
  // nothing when the rendition is already open.
  void open();
  bool opened() const { return encoder != nullptr || libav != nullptr; }
  // Whether the rendition encodes with libavcodec (encoderName).
  bool UsesLibav() const { return !encoderName.empty() && encoderName != "openh264"; }

  // The key interval in pictures as the encoder applies it: videoKey, or for
  // 0 four seconds and above 480 eight seconds of the frame rate (0 or above
  // 60: 30), as OpenH264 corrects it.
  int32_t KeyInterval() const;

  // Sets a string-valued key (videoEncoder, videoEncoderPreset,
  // videoEncoderTune, videoEncoderOption); false for another key.
  bool ApplyText(const char* key, const char* value);

  // Scales and encodes one decoded picture. 1: an access unit was produced
  // (with a libavcodec encoder: the first unit that came out); pkt->data
  // then holds a malloc copy of it (the caller frees it with free()) and
  // pkt->size its length. 0: nothing produced; pkt->size is 0.
  int write(AVFrame* frame, AVPacket* pkt);

  // The same without the copy: on 1 the access unit is in encoder->output
  // (encoder->outputSize bytes) until this rendition's next write or close.
  // With a libavcodec encoder (picture `stamp`, a forced key picture when
  // `key`): the number of units now in libav->units() (0 while its
  // lookahead holds the picture; a unit without a packet for a picture it
  // gave nothing for), or -1 when the picture was not encoded (no encoder,
  // no scaler): it is skipped.
  int write(AVFrame* frame);

  // End of the stream for a libavcodec encoder: the number of units it
  // still held, now in libav->units(). 0 for OpenH264.
  int Drain();

  // Prints the closing line and releases what open() and write() made; safe
  // to call again.
  void close();

 private:
  int32_t srcFormat_ = AV_PIX_FMT_NONE;  // pixel format the scaler was built for
  uint8_t* packed_ = nullptr;  // the encoder's input, a BufferSize() picture, made by open()

  bool Debug() const;
  bool Padded() const;
  void BuildScaler(const AVFrame* input);
  void OpenLibav();
  int WriteLibav(AVFrame* input);
  // Where the scaler writes into `frame`: the picture's place when padded.
  void PicturePlanes(uint8_t* planes[4], int linesize[4]) const;
  void Release();
};
