// What both muxers (SegmentMuxer, FragmentMuxer) do alike with libavformat:
// declare their video and AAC streams, and make a packet ready for the
// caller's bytes.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVPacket;

namespace rdd::mux {

// A new H.264 (or AV1) video stream on a 90 kHz clock, with its frame rate
// when known and `config` (avcC or the sequence header) as extradata: its
// index, AVERROR(EINVAL) for a size outside 1..16384, or AVERROR(ENOMEM).
int AddVideoStream(AVFormatContext* format, bool av1, int width, int height, int frameRateNum, int frameRateDen,
                   const uint8_t* config, int configSize, int64_t bitRate);

// A new AAC-LC stream on a clock of its sample rate, `config` its
// AudioSpecificConfig: its index, AVERROR(EINVAL) for a rate outside
// 8000..96000 Hz or channels outside 1..8, or AVERROR(ENOMEM).
int AddAacStream(AVFormatContext* format, int sampleRate, int channels, const uint8_t* config, int configSize,
                 int64_t bitRate);

// `*packet` (allocated on first use) emptied and given `size` bytes: its
// data to fill, or null when `size` < 1 or memory ran out.
uint8_t* NewPacket(AVPacket** packet, int size);

}  // namespace rdd::mux
