// Writing HLS renditions: SegmentMuxer.
#include "container/SegmentMuxer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "container/mux_streams.h"
#include "ffmpeg/compat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

int SegmentMuxer::open(const char* playlist, int segmentMillis, int segmentType) {
  // A muxer is opened once: format_ being set means open already succeeded.
  if (playlist == nullptr || format_ != nullptr) return AVERROR(EINVAL);
  if (segmentMillis < 100 || segmentMillis > 60000) return AVERROR(EINVAL);
  if (segmentType != kFmp4 && segmentType != kMpegTs) return AVERROR(EINVAL);
  const size_t n = std::strlen(playlist);
  // At least one character must come before the 5-character ".m3u8": "a.m3u8" (n = 6) passes,
  // ".m3u8" alone is refused.
  if (n < 6 || std::strcmp(playlist + n - 5, ".m3u8") != 0) return AVERROR(EINVAL);
  playlist_ = playlist;
  segmentMillis_ = segmentMillis;
  segmentType_ = segmentType;
  // The playlist path becomes the output name of libavformat's muxer named "hls"; the checked
  // values above are kept for begin().
  const int r = avformat_alloc_output_context2(&format_, nullptr, "hls", playlist);
  return r < 0 ? r : 0;
}

int SegmentMuxer::AddVideo(int width, int height, int frameRateNum, int frameRateDen, const uint8_t* config,
                           int configSize, int64_t bitRate) {
  return AddVideo(kH264, width, height, frameRateNum, frameRateDen, config, configSize, bitRate);
}

int SegmentMuxer::AddVideo(int codec, int width, int height, int frameRateNum, int frameRateDen,
                           const uint8_t* config, int configSize, int64_t bitRate) {
  // Streams are declared only between open and begin, since the header written by begin fixes
  // them.
  if (format_ == nullptr || begun_) return AVERROR(EINVAL);
  if (codec != kH264 && codec != kAv1) return AVERROR(EINVAL);
  // MPEG-TS has no AV1 mapping in this libavformat.
  if (codec == kAv1 && segmentType_ != kFmp4) return AVERROR(EINVAL);
  return rdd::mux::AddVideoStream(format_, codec == kAv1, width, height, frameRateNum, frameRateDen, config,
                                 configSize, bitRate);
}

int SegmentMuxer::AddAudio(int sampleRate, int channels, const uint8_t* config, int configSize,
                           int64_t bitRate) {
  if (format_ == nullptr || begun_) return AVERROR(EINVAL);
  return rdd::mux::AddAacStream(format_, sampleRate, channels, config, configSize, bitRate);
}

int SegmentMuxer::begin() {
  // A header with no streams is refused here, before any file is touched.
  if (format_ == nullptr || begun_ || format_->nb_streams == 0) return AVERROR(EINVAL);
  // Segments and the init segment sit beside the playlist and are named
  // after it: NAME.m3u8, NAME_00000.m4s ..., NAME_init.mp4.
  const std::string stem = playlist_.substr(0, playlist_.size() - 5);
  // For "out/live.m3u8": stem "out/live", slash at 3, base "live", folder "out"; "/live.m3u8"
  // gives folder "/", "live.m3u8" gives ".".
  const size_t slash = stem.find_last_of('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  // A folder that is missing or not writable is refused here: libavformat's
  // HLS muxer, failing to open its first file, loses an allocation.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : stem.substr(0, slash));
  // The error_code overload makes a failing filesystem query return false instead of throwing,
  // which then reads as ENOENT.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return AVERROR(ENOENT);
#if __has_include(<unistd.h>)
  // The errno that access() sets becomes the returned AVERROR.
  if (access(folder.c_str(), W_OK) != 0) return AVERROR(errno);
#endif
  const bool fmp4 = segmentType_ == kFmp4;
  char seconds[32];
  // Milliseconds as seconds with three decimals: 2500 gives "2.500", 60000 gives "60.000".
  std::snprintf(seconds, sizeof seconds, "%d.%03d", segmentMillis_ / 1000, segmentMillis_ % 1000);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "hls_time", seconds, 0);
  // A list size of 0 with the vod type keeps every segment in the one playlist.
  av_dict_set(&options, "hls_list_size", "0", 0);
  av_dict_set(&options, "hls_playlist_type", "vod", 0);
  av_dict_set(&options, "hls_segment_type", fmp4 ? "fmp4" : "mpegts", 0);
  // The segment pattern keeps the playlist's folder in `stem`, so segments land beside it; the
  // init name is given as `base` alone.
  av_dict_set(&options, "hls_segment_filename", (stem + (fmp4 ? "_%05d.m4s" : "_%05d.ts")).c_str(), 0);
  if (fmp4) av_dict_set(&options, "hls_fmp4_init_filename", (base + "_init.mp4").c_str(), 0);
  // Each segment starts with a key frame; playlists and segments are written
  // to a temporary name and renamed when complete.
  av_dict_set(&options, "hls_flags", "independent_segments+temp_file", 0);
  const int r = avformat_write_header(format_, &options);
  // The options are freed whether or not the header was written.
  av_dict_free(&options);
  if (r < 0) return r;
  // begun_ is set only on success, so after a failed begin, WritePacket and finish refuse to run.
  begun_ = true;
  return 0;
}

int SegmentMuxer::write(int stream, const uint8_t* data, int size, int64_t ptsUs, int64_t dtsUs, bool key) {
  if (data == nullptr) return AVERROR(EINVAL);
  uint8_t* buffer = NewPacket(size);
  // NewPacket gives null both for a size below 1 and for failed allocation; the size tells the two
  // apart.
  if (buffer == nullptr) return size <= 0 ? AVERROR(EINVAL) : AVERROR(ENOMEM);
  std::memcpy(buffer, data, static_cast<size_t>(size));
  return WritePacket(stream, ptsUs, dtsUs, key);
}

uint8_t* SegmentMuxer::NewPacket(int size) { return rdd::mux::NewPacket(&packet_, size); }

int SegmentMuxer::WritePacket(int stream, int64_t ptsUs, int64_t dtsUs, bool key) {
  // Only a packet filled through NewPacket with a positive size can be written.
  if (packet_ == nullptr || packet_->size <= 0) return AVERROR(EINVAL);
  if (!begun_ || finished_ || stream < 0 || stream >= static_cast<int>(format_->nb_streams)) {
    // A refused packet's payload is dropped, not kept for the next call.
    av_packet_unref(packet_);
    return AVERROR(EINVAL);
  }
  const AVRational base = format_->streams[stream]->time_base;
  packet_->stream_index = stream;
  // Microseconds into the stream's time base: at 90 kHz, 40000 us becomes 3600; at 48000 Hz, 21333
  // us becomes 1024 after rounding.
  packet_->pts = av_rescale_q(ptsUs, AVRational{1, 1000000}, base);
  packet_->dts = av_rescale_q(dtsUs, AVRational{1, 1000000}, base);
  if (key) packet_->flags |= AV_PKT_FLAG_KEY;
  const int r = av_interleaved_write_frame(format_, packet_);  // takes the packet's reference
  // Clears the packet for the next NewPacket, whatever av_interleaved_write_frame returned.
  av_packet_unref(packet_);
  return r < 0 ? r : 0;
}

int SegmentMuxer::finish() {
  if (!begun_ || finished_) return AVERROR(EINVAL);
  // finished_ is set before the trailer, so close() never writes it a second time, even when it
  // failed.
  finished_ = true;
  const int r = av_write_trailer(format_);
  return r < 0 ? r : 0;
}

void SegmentMuxer::close() {
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (format_ != nullptr) {
    // A muxer that was begun but not finished still owns its open segment.
    if (begun_ && !finished_) {
      finished_ = true;
      // Here the trailer's result is not checked; the context is freed either way.
      av_write_trailer(format_);
    }
    avformat_free_context(format_);
    format_ = nullptr;
  }
}
