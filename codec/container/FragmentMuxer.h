// One stream of media cut into pieces in memory, for a caller that names,
// writes and lists the files itself (live HLS): fragmented MP4 (an init
// segment, then one moof + mdat fragment per piece) or MPEG-TS (each piece
// starting with PAT and PMT), through libavformat's mp4 or mpegts muxer.
//
// Streams are added before begin(); packets carry Annex B H.264, AV1
// temporal units or raw AAC access units with time stamps in microseconds,
// kept as given (a fragment's tfdt is its first packet's decoding time, so
// that playlists written by separate muxers line up). Each stream's last
// packet is held back until the next packet of that stream gives its
// duration: Cut() ends a piece with everything written before each stream's
// last packet, Drain() with everything (a held packet then lasts as long as
// the one before it). The bytes made (the init segment at begin(), each
// piece) wait in output() until TakeOutput().
#pragma once

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

class FragmentMuxer {
 public:
  enum Container { kFmp4 = 0, kMpegTs = 1 };
  enum VideoCodec { kH264 = 0, kAv1 = 1 };

  int64_t handle = 0;

  FragmentMuxer() = default;
  ~FragmentMuxer() { close(); }
  FragmentMuxer(const FragmentMuxer&) = delete;
  FragmentMuxer& operator=(const FragmentMuxer&) = delete;

  // Prepares a muxer of `container`. 0 or a negative AVERROR.
  int open(int container);

  // Adds a video stream of `codec` (AV1 in fragmented MP4 only): `config`
  // holds the SPS and PPS in Annex B form, or the AV1 sequence header OBU.
  // The stream's index, or a negative AVERROR.
  int AddVideo(int codec, int width, int height, int frameRateNum, int frameRateDen, const uint8_t* config,
               int configSize, int64_t bitRate);
  // Adds an AAC stream; `config` is its AudioSpecificConfig.
  int AddAudio(int sampleRate, int channels, const uint8_t* config, int configSize, int64_t bitRate);

  // Writes the headers: the init segment of fragmented MP4 (nothing for
  // MPEG-TS) is then in output(). Its size, or a negative AVERROR.
  int begin();

  // Writes one packet (copied): the stream's packet held so far goes to the
  // muxer, this one is held. Decoding times must rise within a stream. 0 or
  // a negative AVERROR.
  int write(int stream, const uint8_t* data, int size, int64_t ptsUs, int64_t dtsUs, bool key);
  // The same in two steps: a buffer of `size` bytes to fill (null when out
  // of memory or `size` < 1), then WritePacket().
  uint8_t* NewPacket(int size);
  int WritePacket(int stream, int64_t ptsUs, int64_t dtsUs, bool key);

  // Ends the piece: what was written except each stream's held packet goes
  // into output(). The size of output() (the piece, when the bytes before
  // were taken; 0 when nothing was written), or a negative AVERROR.
  int Cut();
  // Ends the piece with the held packets too (the end of the stream). The
  // size of output(), or a negative AVERROR.
  int Drain();

  // The bytes made since the last TakeOutput().
  const std::vector<uint8_t>& output() const { return output_; }
  void TakeOutput() { output_.clear(); }

  // Frees everything.
  void close();

 private:
  struct Held {
    AVPacket* packet = nullptr;   // the stream's last packet, not yet in the muxer
    int64_t lastDuration = 0;     // of the packet before it, in the stream's time base
    int64_t defaultDuration = 0;  // one picture or one AAC frame, for a stream with one packet
    int64_t lastDts = INT64_MIN;  // of the last packet written, in the stream's time base
  };
  static int Append(void* self, const uint8_t* data, int size);
  int Release(int stream, int64_t duration);
  int Flush();

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVPacket* packet_ = nullptr;  // the packet being filled
  std::vector<Held> held_;
  std::vector<uint8_t> output_;
  int container_ = kFmp4;
  bool begun_ = false;
  bool failed_ = false;
};
