// Cutting a stream into pieces in memory: FragmentMuxer.
#include "container/FragmentMuxer.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "container/mux_streams.h"
#include "ffmpeg/compat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

// The number of bytes libavformat gathers before it calls Append; avio_flush() hands over a partly
// filled buffer at once, so the totals returned below include everything written so far.
constexpr int kIoBufferSize = 64 * 1024;

}  // namespace

// A second open() while a context exists gives EINVAL. The output context writes through Append
// into output_. AVFMT_FLAG_CUSTOM_IO tells libavformat that pb belongs to this object and not to
// the muxer.
int FragmentMuxer::open(int container) {
  if (format_ != nullptr) return AVERROR(EINVAL);
  if (container != kFmp4 && container != kMpegTs) return AVERROR(EINVAL);
  container_ = container;
  int r = avformat_alloc_output_context2(&format_, nullptr, container == kFmp4 ? "mp4" : "mpegts", nullptr);
  if (r < 0) return r;
  io_ = rdd::ff::NewWriteContext(this, Append, kIoBufferSize);
  if (io_ == nullptr) {
    avformat_free_context(format_);
    format_ = nullptr;
    return AVERROR(ENOMEM);
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

int FragmentMuxer::AddVideo(int codec, int width, int height, int frameRateNum, int frameRateDen,
                            const uint8_t* config, int configSize, int64_t bitRate) {
  if (format_ == nullptr || begun_) return AVERROR(EINVAL);
  if (codec != kH264 && codec != kAv1) return AVERROR(EINVAL);
  // MPEG-TS has no AV1 mapping in this libavformat.
  if (codec == kAv1 && container_ != kFmp4) return AVERROR(EINVAL);
  const int index = rdd::mux::AddVideoStream(format_, codec == kAv1, width, height, frameRateNum, frameRateDen,
                                             config, configSize, bitRate);
  if (index < 0) return index;
  Held held;
  held.defaultDuration = 3000;  // 30 pictures a second when the rate is not known
  // The gap in time stamps used when a stream's last packet has no successor. For example,
  // 30000/1001 gives 90000 * 1001 / 30000 = 3003, and an unknown rate gives 3000.
  if (frameRateNum > 0 && frameRateDen > 0) held.defaultDuration = av_rescale(90000, frameRateDen, frameRateNum);
  held_.push_back(held);
  return index;
}

int FragmentMuxer::AddAudio(int sampleRate, int channels, const uint8_t* config, int configSize,
                            int64_t bitRate) {
  if (format_ == nullptr || begun_) return AVERROR(EINVAL);
  const int index = rdd::mux::AddAacStream(format_, sampleRate, channels, config, configSize, bitRate);
  if (index < 0) return index;
  Held held;
  // One AAC frame holds 1024 samples.
  held.defaultDuration = 1024;
  held_.push_back(held);
  return index;
}

// Needs at least one stream and may run only once. Each stream gets a packet of its own to hold
// back. The result is the byte count in output_ after the header is flushed (the fMP4 init segment
// or the first TS headers), or ENOMEM if Append could not store it.
int FragmentMuxer::begin() {
  if (format_ == nullptr || begun_ || format_->nb_streams == 0) return AVERROR(EINVAL);
  for (Held& h : held_) {
    h.packet = av_packet_alloc();
    if (h.packet == nullptr) return AVERROR(ENOMEM);
  }
  AVDictionary* options = nullptr;
  // Time stamps stay as given: no shift to zero, no edit list.
  av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
  if (container_ == kFmp4) {
    // The moov (the init segment) at once; a fragment only when asked, its
    // tfdt the first packet's own decoding time; no mfra at the end.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+frag_discont+skip_trailer", 0);
    av_dict_set(&options, "use_editlist", "0", 0);
  } else {
    // A PCR every 100 ms, as the muxer would choose for video; said here so
    // that a stream of AAC alone does not warn about its frame size.
    av_dict_set(&options, "pcr_period", "100", 0);
  }
  const int r = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (r < 0) return r;
  begun_ = true;
  avio_flush(io_);
  if (failed_) return AVERROR(ENOMEM);
  return static_cast<int>(output_.size());
}

int FragmentMuxer::write(int stream, const uint8_t* data, int size, int64_t ptsUs, int64_t dtsUs, bool key) {
  if (data == nullptr) return AVERROR(EINVAL);
  uint8_t* buffer = NewPacket(size);
  // NewPacket gives null both for a size of zero or less and when allocation fails; the size tells
  // the two apart.
  if (buffer == nullptr) return size <= 0 ? AVERROR(EINVAL) : AVERROR(ENOMEM);
  std::memcpy(buffer, data, static_cast<size_t>(size));
  return WritePacket(stream, ptsUs, dtsUs, key);
}

uint8_t* FragmentMuxer::NewPacket(int size) { return rdd::mux::NewPacket(&packet_, size); }

// Each stream holds back one packet until the next one arrives, so that its duration is the real
// gap between decoding stamps. For example, a held dts of 3000 followed by 6003 releases the held
// packet with a duration of 3003. On every failure packet_ is unreferenced, so a failed packet is
// dropped.
int FragmentMuxer::WritePacket(int stream, int64_t ptsUs, int64_t dtsUs, bool key) {
  if (packet_ == nullptr || packet_->size <= 0) return AVERROR(EINVAL);
  if (!begun_ || stream < 0 || stream >= static_cast<int>(held_.size())) {
    av_packet_unref(packet_);
    return AVERROR(EINVAL);
  }
  const AVRational base = format_->streams[stream]->time_base;
  const int64_t pts = av_rescale_q(ptsUs, AVRational{1, 1000000}, base);
  const int64_t dts = av_rescale_q(dtsUs, AVRational{1, 1000000}, base);
  Held& held = held_[stream];
  // Stamps are compared after rescaling, so two microsecond stamps that fall on the same tick are
  // refused.
  if (dts <= held.lastDts) {
    av_packet_unref(packet_);
    return AVERROR(EINVAL);
  }
  if (held.packet->size > 0) {
    const int r = Release(stream, dts - held.packet->dts);
    if (r < 0) {
      av_packet_unref(packet_);
      return r;
    }
  }
  // Moving the reference leaves packet_ empty for the next NewPacket().
  av_packet_move_ref(held.packet, packet_);
  held.packet->stream_index = stream;
  held.packet->pts = pts;
  held.packet->dts = dts;
  held.lastDts = dts;
  held.packet->flags = key ? AV_PKT_FLAG_KEY : 0;
  return 0;
}

// av_write_frame() does no interleaving, so packets reach the container in the order they are
// released. lastDuration is kept for Drain().
int FragmentMuxer::Release(int stream, int64_t duration) {
  Held& held = held_[stream];
  held.packet->duration = duration;
  held.lastDuration = duration;
  const int r = av_write_frame(format_, held.packet);
  av_packet_unref(held.packet);
  return r < 0 ? r : 0;
}

// A null packet asks the muxer to flush what it holds; with frag_custom this closes an fMP4
// fragment. The result counts every byte in output_, not just this piece.
int FragmentMuxer::Flush() {
  const int r = av_write_frame(format_, nullptr);
  if (r < 0) return r;
  avio_flush(io_);
  if (failed_) return AVERROR(ENOMEM);
  if (container_ == kMpegTs) {
    // The next piece starts with PAT and PMT, as a segment must.
    av_opt_set(format_->priv_data, "mpegts_flags", "+resend_headers", 0);
  }
  return static_cast<int>(output_.size());
}

// Held packets stay held, so each stream's last packet opens the next piece.
int FragmentMuxer::Cut() {
  if (!begun_) return AVERROR(EINVAL);
  return Flush();
}

// Every held packet goes out with its stream's last real duration, or with defaultDuration if it
// was the stream's only packet, and then the piece is flushed.
int FragmentMuxer::Drain() {
  if (!begun_) return AVERROR(EINVAL);
  for (size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].packet->size <= 0) continue;
    const int64_t duration = held_[i].lastDuration > 0 ? held_[i].lastDuration : held_[i].defaultDuration;
    const int r = Release(static_cast<int>(i), duration);
    if (r < 0) return r;
  }
  return Flush();
}

// A bad_alloc must not pass through libavformat's C code, so it is turned into failed_ and ENOMEM.
// Returning size tells libavformat that every byte was taken.
int FragmentMuxer::Append(void* self, const uint8_t* data, int size) {
  FragmentMuxer* muxer = static_cast<FragmentMuxer*>(self);
  try {
    muxer->output_.insert(muxer->output_.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    muxer->failed_ = true;
    return AVERROR(ENOMEM);
  }
  return size;
}

void FragmentMuxer::close() {
  if (format_ != nullptr) {
    // The trailer is written only when a header was.
    if (begun_) av_write_trailer(format_);
    avformat_free_context(format_);
    format_ = nullptr;
  }
  rdd::ff::FreeWriteContext(&io_);
  for (Held& h : held_) av_packet_free(&h.packet);
  held_.clear();
  if (packet_ != nullptr) av_packet_free(&packet_);
  // Bytes not taken from output_ before close() are lost. With format_ null, open() can be called
  // again.
  output_.clear();
  begun_ = false;
}
