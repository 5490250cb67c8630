// Reading media files and live inputs: Demuxer.
#include "container/Demuxer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "aac_rates.h"
#include "ffmpeg/compat.h"
#include "log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

static_assert(Demuxer::kInterrupted == AVERROR_EXIT, "kInterrupted is FFmpeg's AVERROR_EXIT");

namespace {

// The demuxers the job takes (libavformat matches any of a demuxer's names).
constexpr const char* kFormats = "mov,flv,live_flv,mpegts,matroska,h264,hevc,mp3,aac,ogg,wav,flac";
// Protocols a URL may use, and those its parts may be fetched with (HLS).
constexpr const char* kUrlProtocols = "file,http,https,tcp,tls,udp,rtp,srt,rtmp,rtmps,crypto,data";
// Schemes read on the demuxer's own thread: they wait for the network.
constexpr const char* kNetworkSchemes[] = {"http", "https", "tcp", "tls", "udp", "rtp", "srt", "rtmp", "rtmps"};
// How much of a live input is probed for its streams' parameters: 1 s
// instead of libavformat's 5 s, so that pictures start soon after the
// sender. A group of pictures longer than that may leave the picture size
// unknown; the "analyzeduration" option sets more.
constexpr const char* kLiveAnalyzeUs = "1000000";
// Options only the demuxer sets: they keep a URL to the protocols above.
constexpr const char* kReservedOptions[] = {"protocol_whitelist", "protocol_blacklist", "format_whitelist"};

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point At(int64_t us) {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

std::string SchemeOf(const std::string& location) {
  const size_t colon = location.find("://");
  if (colon == std::string::npos) return "";
  std::string scheme = location.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme;
}

bool IsNetwork(const std::string& scheme) {
  for (const char* s : kNetworkSchemes) {
    if (scheme == s) return true;
  }
  return false;
}

// Errors with which libavformat reports a connection that ended (libsrt and
// the RTMP layer give EIO for a peer that closed as for one that was lost).
bool ConnectionEnded(int code) {
  return code == AVERROR(EIO) || code == AVERROR(ECONNRESET) || code == AVERROR(EPIPE) ||
         code == AVERROR(ENOTCONN) || code == AVERROR(ECONNABORTED) || code == AVERROR(ETIMEDOUT) ||
         code == AVERROR_UNKNOWN;
}

int64_t ToMicros(int64_t t, AVRational base) {
  if (t == AV_NOPTS_VALUE) return Demuxer::kNoTime;
  return av_rescale_q(t, base, AVRational{1, 1000000});
}

uint32_t CodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return Demuxer::kH264;
    case AV_CODEC_ID_HEVC: return Demuxer::kHevc;
    case AV_CODEC_ID_AAC: return Demuxer::kAac;
    case AV_CODEC_ID_MP3: return Demuxer::kMp3;
    case AV_CODEC_ID_OPUS: return Demuxer::kOpus;
    default: return Demuxer::kUnknown;
  }
}

// Length of the ADTS header at the start of an AAC packet; 0 when there is none.
int AdtsHeader(const uint8_t* data, int size) {
  if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const int length = (data[1] & 0x01) ? 7 : 9;  // protection_absent: no CRC
  return size > length ? length : 0;
}

uint32_t Clamp32(int64_t v) { return v < 0 ? 0 : (v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v)); }

// What the stream accessors give, read off the opened context.
Demuxer::StreamInfo Describe(const AVFormatContext* format, unsigned stream) {
  const AVStream* st = format->streams[stream];
  const AVCodecParameters* par = st->codecpar;
  Demuxer::StreamInfo info;
  info.codec = CodecOf(par->codec_id);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    info.kind = Demuxer::kVideo;
    info.width = Clamp32(par->width);
    info.height = Clamp32(par->height);
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      info.frameRateNum = static_cast<uint32_t>(rate.num);
      info.frameRateDen = static_cast<uint32_t>(rate.den);
    }
    info.rotation = static_cast<uint32_t>(rdd::ff::DisplayRotation(st));
    const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
      info.sampleAspectNum = static_cast<uint32_t>(sar.num);
      info.sampleAspectDen = static_cast<uint32_t>(sar.den);
    }
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    info.kind = Demuxer::kAudio;
    info.sampleRate = Clamp32(par->sample_rate);
    info.channels = Clamp32(rdd::ff::ParameterChannels(par));
    info.priming = Clamp32(par->initial_padding);
  }
  info.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
  if (st->disposition & AV_DISPOSITION_DEFAULT) info.flags |= Demuxer::kDefault;
  const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
  if (language != nullptr && language->value != nullptr) {
    std::strncpy(info.language, language->value, sizeof info.language - 1);
  }
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    info.durationUs = ToMicros(st->duration, st->time_base);
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    info.durationUs = format->duration;  // AV_TIME_BASE is microseconds
  }
  info.frames = Clamp32(st->nb_frames);
  info.extradataSize = Clamp32(par->extradata_size);
  return info;
}

}  // namespace

void Demuxer::ErrorText(int code, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const char* own = code == kTimedOut ? "timed out" : code == kDisconnected ? "connection lost" : nullptr;
  if (own != nullptr) {
    std::snprintf(out, size, "%s", own);
  } else if (av_strerror(code, out, size) < 0) {
    std::snprintf(out, size, "error %d", code);
  }
}

void Demuxer::Gate::Interrupt() {
  interrupted_.store(true, std::memory_order_release);
  // Taken once so that a waiter between its check and its wait is not missed.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

int Demuxer::OnInterrupt(void* opaque) {
  Demuxer* d = static_cast<Demuxer*>(opaque);
  const Gate& gate = *d->gate_;
  if (gate.interrupted_.load(std::memory_order_acquire)) return 1;
  const int64_t now = NowUs();
  // libavformat calls this before every read of the input and while it
  // waits (every 100 ms), always on the thread that reads: a change of the
  // byte count says that data came in. (Only the reading context of an
  // opened input is looked at: while an open fails, libavformat frees it
  // before it closes the protocol, which may call here.)
  const AVIOContext* pb = d->watched_;
  if (pb != nullptr && pb->bytes_read != d->bytesSeen_) {
    d->bytesSeen_ = pb->bytes_read;
    d->bytesSeenUs_ = now;
  }
  const int64_t deadline = gate.deadlineUs_.load(std::memory_order_relaxed);
  return deadline != 0 && now >= deadline ? 1 : 0;
}

Demuxer::Demuxer() : gate_(std::make_shared<Gate>()) {}

int Demuxer::open(const char* path, int rawFrameRate) {
  Options options;
  options.rawFrameRate = rawFrameRate;
  return OpenWith(path, options);
}

int Demuxer::OpenWith(const char* location, const Options& options) {
  const int r = Prepare(location, options);
  return r < 0 ? r : Connect();
}

int Demuxer::Prepare(const char* location, const Options& options) {
  if (location == nullptr || prepared_ || format_ != nullptr) return AVERROR(EINVAL);
  for (const auto& option : options.extra) {
    if (option.first.empty()) return AVERROR(EINVAL);
    for (const char* reserved : kReservedOptions) {
      if (option.first == reserved) return AVERROR(EINVAL);
    }
  }
  // "file:" keeps a name with a colon from being taken for another protocol.
  location_ = options.url ? std::string(location) : std::string("file:") + location;
  const std::string scheme = options.url ? SchemeOf(location_) : "file";
  options_ = options;
  live_ = options.url && IsNetwork(scheme);
  if (options.listen) {
    std::pair<std::string, std::string> listen;
    if (scheme == "srt") {
      listen = {"mode", "listener"};
    } else if (scheme == "rtmp" || scheme == "rtmps" || scheme == "tcp" || scheme == "tls" || scheme == "http" ||
               scheme == "https") {
      listen = {"listen", "1"};
    } else if (scheme != "udp" && scheme != "rtp") {
      return AVERROR(EINVAL);
    }
    // Before the caller's options, which win.
    if (!listen.first.empty()) options_.extra.insert(options_.extra.begin(), listen);
  }
  mend_ = options.monotonic > 0 || (options.monotonic < 0 && (live_ || options.realtime));
  Gate& g = *gate_;
  g.interrupted_.store(false);
  g.deadlineUs_.store(0);
  g.job_ = kNoJob;
  g.done_ = false;
  g.quit_ = false;
  prepared_ = true;
  return 0;
}

int Demuxer::Connect() {
  if (!prepared_ || connectTried_) return AVERROR(EINVAL);
  connectTried_ = true;
  const int64_t deadline = options_.openTimeoutUs > 0 ? NowUs() + options_.openTimeoutUs : 0;
  gate_->deadlineUs_.store(deadline);
  if (live_ && !worker_.joinable()) {
    try {
      worker_ = std::thread(&Demuxer::Work, this);
    } catch (const std::system_error&) {
      return AVERROR(EAGAIN);
    }
  }
  int r = Run(kOpenJob, options_.openTimeoutUs, nullptr);
  if (r == kInterrupted && !gate_->interrupted()) r = kTimedOut;  // the deadline ended it
  // After a timeout the reading thread may still be in the open: the
  // deadline stays, so that libavformat gives up there too.
  if (r == kTimedOut) return r;
  gate_->deadlineUs_.store(0);
  if (r < 0) return r;
  r = Snapshot();
  if (r < 0) return r;
  opened_ = true;
  return 0;
}

int Demuxer::OpenInput() {
  packet_ = av_packet_alloc();
  out_ = av_packet_alloc();
  format_ = avformat_alloc_context();
  if (packet_ == nullptr || out_ == nullptr || format_ == nullptr) return AVERROR(ENOMEM);
  format_->interrupt_callback.callback = &Demuxer::OnInterrupt;
  format_->interrupt_callback.opaque = this;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", options_.url ? kUrlProtocols : "file", 0);
  if (!options_.anyFormat) av_dict_set(&options, "format_whitelist", kFormats, 0);
  if (options_.rawFrameRate > 0) av_dict_set_int(&options, "framerate", options_.rawFrameRate, 0);
  if (live_) av_dict_set(&options, "analyzeduration", kLiveAnalyzeUs, 0);
  // The wrap of the stamps is taken out by the timeline, every time; libavformat
  // would only take out the first one.
  if (mend_) av_dict_set(&options, "correct_ts_overflow", "0", 0);
  for (const auto& option : options_.extra) av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
  int r = avformat_open_input(&format_, location_.c_str(), nullptr, &options);
  if (r >= 0) {
    // An option of the caller's that nobody took is a mistake to report.
    for (const auto& option : options_.extra) {
      if (av_dict_get(options, option.first.c_str(), nullptr, 0) == nullptr) continue;
      rdd::log::Printf("Demuxer: option %s was not taken by %s (not found)\n", option.first.c_str(),
                       location_.c_str());
      r = AVERROR_OPTION_NOT_FOUND;
    }
  }
  av_dict_free(&options);
  if (r < 0) return r;  // on a failed open libavformat freed the context
  watched_ = format_->pb;
  bytesSeen_ = watched_ != nullptr ? watched_->bytes_read : 0;
  bytesSeenUs_ = NowUs();
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) return r;

  // AAC without a configuration is in ADTS frames: its configuration comes
  // from what probing found (object type, rate, channels).
  for (unsigned i = 0; i < format_->nb_streams && adtsStream_ < 0; ++i) {
    AVCodecParameters* par = format_->streams[i]->codecpar;
    if (par->codec_id != AV_CODEC_ID_AAC || par->extradata_size > 0) continue;
    const int index = rdd::aac::SampleRateIndex(par->sample_rate);
    const int channels = rdd::ff::ParameterChannels(par);
    if (index < 0 || channels < 1 || channels > 7) continue;
    const int objectType = par->profile >= 0 && par->profile < 31 ? par->profile + 1 : 2;
    par->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return AVERROR(ENOMEM);
    par->extradata[0] = static_cast<uint8_t>((objectType << 3) | (index >> 1));
    par->extradata[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
    par->extradata_size = 2;
    adtsStream_ = static_cast<int>(i);
  }

  // Length-prefixed H.264 (avcC configuration, first byte 1) gets turned into
  // Annex B; what is Annex B already passes as it is.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters* par = format_->streams[i]->codecpar;
    if (par->codec_id != AV_CODEC_ID_H264 || par->extradata_size < 7 || par->extradata[0] != 1) continue;
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (filter == nullptr) return AVERROR_BSF_NOT_FOUND;
    r = av_bsf_alloc(filter, &annexb_);
    if (r < 0) return r;
    r = avcodec_parameters_copy(annexb_->par_in, par);
    if (r < 0) return r;
    annexb_->time_base_in = format_->streams[i]->time_base;
    r = av_bsf_init(annexb_);
    if (r < 0) return r;
    annexbStream_ = static_cast<int>(i);
    break;
  }
  return 0;
}

int Demuxer::Snapshot() {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (copy == nullptr) return AVERROR(ENOMEM);
    parameters_.push_back(copy);
    const int r = avcodec_parameters_copy(copy, format_->streams[i]->codecpar);
    if (r < 0) return r;
    infos_.push_back(Describe(format_, i));
  }
  return 0;
}

int Demuxer::Run(Job job, int64_t waitUs, int64_t* finishedUs) {
  Gate& g = *gate_;
  if (!live_) {
    if (g.interrupted()) return kInterrupted;
    const int r = job == kOpenJob ? OpenInput() : ReadRaw();
    if (finishedUs != nullptr) *finishedUs = NowUs();
    return r;
  }
  std::unique_lock<std::mutex> lock(g.mutex_);
  if (g.job_ == kNoJob) {
    if (g.interrupted()) return kInterrupted;
    g.job_ = job;
    g.done_ = false;
    g.changed_.notify_all();
  } else if (g.job_ != job) {
    return AVERROR(EBUSY);
  }
  // A job that timed out before is waited for again.
  const int64_t until = waitUs > 0 ? NowUs() + waitUs : 0;
  while (!g.done_) {
    if (g.interrupted()) return kInterrupted;
    if (until == 0) {
      g.changed_.wait(lock);
    } else if (g.changed_.wait_until(lock, At(until)) == std::cv_status::timeout && !g.done_ &&
               !g.interrupted()) {
      return kTimedOut;
    }
  }
  g.job_ = kNoJob;
  g.done_ = false;
  if (finishedUs != nullptr) *finishedUs = g.finishedUs_;
  return g.result_;
}

void Demuxer::Work() {
  Gate& g = *gate_;
  std::unique_lock<std::mutex> lock(g.mutex_);
  for (;;) {
    g.changed_.wait(lock, [&g] { return g.quit_ || (g.job_ != kNoJob && !g.done_); });
    if (g.quit_) return;
    const int job = g.job_;
    lock.unlock();
    const int r = job == kOpenJob ? OpenInput() : ReadRaw();
    lock.lock();
    g.result_ = r;
    g.finishedUs_ = NowUs();
    g.done_ = true;
    g.changed_.notify_all();
  }
}

int Demuxer::StreamCount() const {
  return static_cast<int>(infos_.size());
}

bool Demuxer::Info(int stream, StreamInfo* info) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  *info = infos_[stream];
  return true;
}

const char* Demuxer::CodecName(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  return avcodec_get_name(parameters_[stream]->codec_id);
}

const uint8_t* Demuxer::Extradata(int stream, int* size) const {
  *size = 0;
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  const AVCodecParameters* par = parameters_[stream];
  if (par->extradata == nullptr || par->extradata_size <= 0) return nullptr;
  *size = par->extradata_size;
  return par->extradata;
}

const AVCodecParameters* Demuxer::Parameters(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  return parameters_[stream];
}

int Demuxer::ReadRaw() {
  av_packet_unref(packet_);
  return av_read_frame(format_, packet_);
}

void Demuxer::Publish() {
  const AVStream* st = format_->streams[out_->stream_index];
  current_ = Packet{};
  current_.stream = static_cast<uint32_t>(out_->stream_index);
  current_.flags = ((out_->flags & AV_PKT_FLAG_KEY) ? kKey : 0u) | ((out_->flags & AV_PKT_FLAG_CORRUPT) ? kCorrupt : 0u);
  current_.data = out_->data;
  current_.size = static_cast<uint32_t>(out_->size);
  current_.ptsUs = ToMicros(out_->pts, st->time_base);
  current_.dtsUs = ToMicros(out_->dts, st->time_base);
  current_.durationUs = out_->duration > 0 ? ToMicros(out_->duration, st->time_base) : 0;
  size_t skipSize = 0;
  const uint8_t* skip = av_packet_get_side_data(out_, AV_PKT_DATA_SKIP_SAMPLES, &skipSize);
  if (skip != nullptr && skipSize >= 8) {
    current_.skipStart = AV_RL32(skip);
    current_.skipEnd = AV_RL32(skip + 4);
  }
  if (!mend_) return;
  const int index = out_->stream_index;
  if (!timeline_.Described(index)) {
    const AVCodecParameters* par = st->codecpar;
    int64_t frameUs = 0;
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                      : st->r_frame_rate;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0) {
      frameUs = av_rescale(1000000, rate.den, rate.num);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0) {
      frameUs = av_rescale(par->frame_size, 1000000, par->sample_rate);
    }
    timeline_.Stream(index, st->time_base.num, st->time_base.den, st->pts_wrap_bits, frameUs);
  }
  const Timeline::Stamps t = timeline_.Next(index, out_->pts == AV_NOPTS_VALUE ? Timeline::kNoTime : out_->pts,
                                            out_->dts == AV_NOPTS_VALUE ? Timeline::kNoTime : out_->dts,
                                            out_->duration);
  current_.ptsUs = t.ptsUs;
  current_.dtsUs = t.dtsUs;
  if (t.discontinuity) current_.flags |= kDiscontinuity;
}

int Demuxer::Pace() {
  const int64_t stamp = current_.dtsUs != kNoTime ? current_.dtsUs : current_.ptsUs;
  if (stamp == kNoTime) return 0;
  const int64_t now = NowUs();
  if (!paceStarted_) {
    paceStarted_ = true;
    paceStampUs_ = stamp;
    paceWallUs_ = now;
    return 0;
  }
  const int64_t due = paceWallUs_ + (stamp - paceStampUs_);
  if (due <= now) return 0;
  Gate& g = *gate_;
  std::unique_lock<std::mutex> lock(g.mutex_);
  return g.changed_.wait_until(lock, At(due), [&g] { return g.interrupted(); }) ? kInterrupted : 0;
}

int Demuxer::Seek(int64_t timeUs) {
  if (!opened_ || format_ == nullptr) return AVERROR(EINVAL);
  if (live_) {
    std::lock_guard<std::mutex> lock(gate_->mutex_);
    if (gate_->job_ != kNoJob) return AVERROR(EBUSY);
  }
  // In AV_TIME_BASE (microseconds), the time base of the packets' stamps.
  const int r = avformat_seek_file(format_, -1, INT64_MIN, timeUs, timeUs, 0);
  if (r < 0) return r;
  if (annexb_ != nullptr) av_bsf_flush(annexb_);
  fileEnded_ = false;
  bsfDrained_ = false;
  av_packet_unref(packet_);
  av_packet_unref(out_);
  current_ = Packet{};
  timeline_.Restart();
  paceStarted_ = false;
  return 0;
}

int Demuxer::Read() {
  if (!opened_ || format_ == nullptr) return AVERROR(EINVAL);
  if (stuck_ < 0) return stuck_;
  av_packet_unref(out_);
  current_ = Packet{};
  for (;;) {
    // Whatever the filter holds comes first.
    if (annexb_ != nullptr) {
      const int got = av_bsf_receive_packet(annexb_, out_);
      if (got == 0) {
        out_->stream_index = annexbStream_;
        Publish();
        return options_.realtime && Pace() < 0 ? kInterrupted : 1;
      }
      if (got == AVERROR_EOF) bsfDrained_ = true;
      else if (got != AVERROR(EAGAIN)) return got;
    }
    if (fileEnded_) {
      if (annexb_ == nullptr || bsfDrained_) return 0;
      const int r = av_bsf_send_packet(annexb_, nullptr);  // drain
      if (r < 0) return 0;
      continue;
    }
    int64_t finishedUs = 0;
    const int r = Run(kReadJob, live_ ? options_.readTimeoutUs : 0, &finishedUs);
    if (r == kTimedOut || r == kInterrupted) return r;  // after a timeout the same read goes on
    if (r == AVERROR_EOF) {
      fileEnded_ = true;
      continue;
    }
    if (r < 0) {
      if (!live_ || !ConnectionEnded(r)) return r;
      // A sender that closes its connection ends it right after its last
      // bytes; a lost peer is declared after a silence (SRT's peer idle
      // timeout), or the connection is reset. (What libavformat still held
      // may have come out between the silence and the error.)
      if (finishedUs - bytesSeenUs_ < kLostAfterUs && r != AVERROR(ECONNRESET)) {
        fileEnded_ = true;
        continue;
      }
      stuck_ = kDisconnected;
      return stuck_;
    }
    if (packet_->size <= 0) continue;
    if (packet_->stream_index == annexbStream_) {
      const int sent = av_bsf_send_packet(annexb_, packet_);  // takes the reference
      // A packet the filter refuses (damaged length prefixes) is skipped.
      if (sent < 0) av_packet_unref(packet_);
      continue;
    }
    av_packet_move_ref(out_, packet_);
    Publish();
    if (out_->stream_index == adtsStream_) {
      const int header = AdtsHeader(current_.data, static_cast<int>(current_.size));
      current_.data += header;
      current_.size -= static_cast<uint32_t>(header);
    }
    return options_.realtime && Pace() < 0 ? kInterrupted : 1;
  }
}

void Demuxer::close() {
  if (worker_.joinable()) {
    Gate& g = *gate_;
    g.interrupted_.store(true, std::memory_order_release);  // ends what the thread waits for
    {
      std::lock_guard<std::mutex> lock(g.mutex_);
      g.quit_ = true;
    }
    g.changed_.notify_all();
    worker_.join();
  }
  for (AVCodecParameters*& par : parameters_) avcodec_parameters_free(&par);
  parameters_.clear();
  infos_.clear();
  if (annexb_ != nullptr) av_bsf_free(&annexb_);
  watched_ = nullptr;  // freed with the context
  if (format_ != nullptr) avformat_close_input(&format_);
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (out_ != nullptr) av_packet_free(&out_);
  current_ = Packet{};
  annexbStream_ = -1;
  adtsStream_ = -1;
  fileEnded_ = false;
  bsfDrained_ = false;
  prepared_ = false;
  connectTried_ = false;
  opened_ = false;
  live_ = false;
  stuck_ = 0;
  timeline_ = Timeline();
  paceStarted_ = false;
}
