// One HLS media playlist and its segments, written with libavformat's HLS
// muxer: fragmented MP4 segments (with an init segment) or MPEG-TS segments,
// cut at the first key frame at or after each segment length.
//
// Streams are added before begin(); packets carry Annex B H.264, AV1
// temporal units or raw AAC access units with time stamps in microseconds. finish() writes the last
// segment and the playlist's end. Nothing is written before begin().
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;

class SegmentMuxer {
 public:
  enum SegmentType { kFmp4 = 0, kMpegTs = 1 };

  int64_t handle = 0;

  SegmentMuxer() = default;
  ~SegmentMuxer() { close(); }
  SegmentMuxer(const SegmentMuxer&) = delete;
  SegmentMuxer& operator=(const SegmentMuxer&) = delete;

  // Prepares a playlist at `playlist` (a path ending in .m3u8); segments go
  // beside it, named after it. 0 or a negative AVERROR.
  int open(const char* playlist, int segmentMillis, int segmentType);

  // Adds an H.264 stream; `config` holds its SPS and PPS in Annex B form.
  // The stream's index, or a negative AVERROR.
  int AddVideo(int width, int height, int frameRateNum, int frameRateDen, const uint8_t* config,
               int configSize, int64_t bitRate);
  // The same for kH264 or kAv1 (packets: temporal units of low-overhead
  // OBUs; `config`: the sequence header OBU, from which the MP4 muxer writes
  // av1C). AV1 goes into fragmented MP4 only: AVERROR(EINVAL) for MPEG-TS
  // segments and for another codec.
  enum VideoCodec { kH264 = 0, kAv1 = 1 };
  int AddVideo(int codec, int width, int height, int frameRateNum, int frameRateDen, const uint8_t* config,
               int configSize, int64_t bitRate);
  // Adds an AAC stream; `config` is its AudioSpecificConfig.
  int AddAudio(int sampleRate, int channels, const uint8_t* config, int configSize, int64_t bitRate);

  // Writes the headers. 0 or a negative AVERROR.
  int begin();
  // Writes one packet (copied). 0 or a negative AVERROR.
  int write(int stream, const uint8_t* data, int size, int64_t ptsUs, int64_t dtsUs, bool key);
  // The same in two steps, for callers that fill the packet themselves: a
  // buffer of `size` bytes (null when out of memory), then WritePacket().
  uint8_t* NewPacket(int size);
  int WritePacket(int stream, int64_t ptsUs, int64_t dtsUs, bool key);
  // Writes what is held back and ends the playlist. 0 or a negative AVERROR.
  int finish();

  // Frees everything; a muxer not finished leaves its files as they are.
  void close();

 private:
  AVFormatContext* format_ = nullptr;
  struct AVPacket* packet_ = nullptr;  // the packet being filled
  bool begun_ = false;
  bool finished_ = false;
  int segmentMillis_ = 2000;
  int segmentType_ = kFmp4;
  std::string playlist_;
};
