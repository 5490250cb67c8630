// VideoEncoder's libavcodec back end: libavcodec's "libopenh264" encoder,
// one AVFrame in, at most one packet out.
//
// Owns the codec context and the packet; Close() releases both and is
// idempotent.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rdd::video_encoder {

class AvcodecBackEnd {
 public:
  AvcodecBackEnd() = default;
  ~AvcodecBackEnd() { Close(); }
  AvcodecBackEnd(const AvcodecBackEnd&) = delete;
  AvcodecBackEnd& operator=(const AvcodecBackEnd&) = delete;

  // Looks the encoder up; false when this libavcodec has none.
  bool Find();
  // Whether Find() found it (until Close() frees an opened context).
  bool found() const { return codec_ != nullptr; }

  // Configures and opens the encoder found for width x height I420 pictures
  // (frame rate 0 becomes 15; gop_size is two seconds), printing the open
  // lines; false when it cannot be used.
  bool Open(int width, int height, int& frameRate, int bitRate);
  bool ready() const { return context_ != nullptr && packet_ != nullptr; }

  // Encodes `frame`: the size of the packet that came out (its pts in
  // *pts), 0 when none. Prints a line when the encoder fails. Release()
  // drops the packet.
  int64_t Encode(AVFrame* frame, int64_t* pts);
  // Copies the packet of the last Encode() to `dst`.
  void CopyOut(uint8_t* dst) const;
  void Release();

  void Close();

 private:
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace rdd::video_encoder
