// Reading media files: Demuxer and the natives of
// com.rudevud.media.container.Demuxer.
#include "container/Demuxer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/container_registries.h"
#include "bridge/jni_util.h"
#include "ffmpeg/compat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// The demuxers the job takes (libavformat matches any of a demuxer's names).
constexpr const char* kFormats = "mov,flv,live_flv,mpegts,matroska,h264,hevc";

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

// The sampling frequency index of an AudioSpecificConfig; -1 for a rate
// without one.
int FrequencyIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == rate) return i;
  }
  return -1;
}

// Length of the ADTS header at the start of an AAC packet; 0 when there is none.
int AdtsHeader(const uint8_t* data, int size) {
  if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const int length = (data[1] & 0x01) ? 7 : 9;  // protection_absent: no CRC
  return size > length ? length : 0;
}

uint32_t Clamp32(int64_t v) { return v < 0 ? 0 : (v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v)); }

}  // namespace

int Demuxer::open(const char* path, int rawFrameRate) {
  if (path == nullptr || format_ != nullptr) return AVERROR(EINVAL);
  packet_ = av_packet_alloc();
  out_ = av_packet_alloc();
  if (packet_ == nullptr || out_ == nullptr) return AVERROR(ENOMEM);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  if (rawFrameRate > 0) av_dict_set_int(&options, "framerate", rawFrameRate, 0);
  // "file:" keeps a name with a colon from being taken for another protocol.
  const std::string url = std::string("file:") + path;
  int r = avformat_open_input(&format_, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) return r;  // libavformat freed the context
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) return r;

  // AAC without a configuration is in ADTS frames: its configuration comes
  // from what probing found (object type, rate, channels).
  for (unsigned i = 0; i < format_->nb_streams && adtsStream_ < 0; ++i) {
    AVCodecParameters* par = format_->streams[i]->codecpar;
    if (par->codec_id != AV_CODEC_ID_AAC || par->extradata_size > 0) continue;
    const int index = FrequencyIndex(par->sample_rate);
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

int Demuxer::StreamCount() const {
  return format_ == nullptr ? 0 : static_cast<int>(format_->nb_streams);
}

bool Demuxer::Info(int stream, StreamInfo* info) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  const AVStream* st = format_->streams[stream];
  const AVCodecParameters* par = st->codecpar;
  *info = StreamInfo{};
  info->codec = CodecOf(par->codec_id);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    info->kind = kVideo;
    info->width = Clamp32(par->width);
    info->height = Clamp32(par->height);
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      info->frameRateNum = static_cast<uint32_t>(rate.num);
      info->frameRateDen = static_cast<uint32_t>(rate.den);
    }
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    info->kind = kAudio;
    info->sampleRate = Clamp32(par->sample_rate);
    info->channels = Clamp32(rdd::ff::ParameterChannels(par));
  }
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    info->durationUs = ToMicros(st->duration, st->time_base);
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    info->durationUs = format_->duration;  // AV_TIME_BASE is microseconds
  }
  info->frames = Clamp32(st->nb_frames);
  info->extradataSize = Clamp32(par->extradata_size);
  return true;
}

const char* Demuxer::CodecName(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  return avcodec_get_name(format_->streams[stream]->codecpar->codec_id);
}

const uint8_t* Demuxer::Extradata(int stream, int* size) const {
  *size = 0;
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  const AVCodecParameters* par = format_->streams[stream]->codecpar;
  if (par->extradata == nullptr || par->extradata_size <= 0) return nullptr;
  *size = par->extradata_size;
  return par->extradata;
}

int Demuxer::ReadRaw() {
  av_packet_unref(packet_);
  return av_read_frame(format_, packet_);
}

void Demuxer::Publish() {
  const AVStream* st = format_->streams[out_->stream_index];
  current_ = Packet{};
  current_.stream = static_cast<uint32_t>(out_->stream_index);
  current_.flags = ((out_->flags & AV_PKT_FLAG_KEY) ? 1u : 0u) | ((out_->flags & AV_PKT_FLAG_CORRUPT) ? 2u : 0u);
  current_.data = out_->data;
  current_.size = static_cast<uint32_t>(out_->size);
  current_.ptsUs = ToMicros(out_->pts, st->time_base);
  current_.dtsUs = ToMicros(out_->dts, st->time_base);
  current_.durationUs = out_->duration > 0 ? ToMicros(out_->duration, st->time_base) : 0;
}

int Demuxer::Read() {
  if (format_ == nullptr) return AVERROR(EINVAL);
  av_packet_unref(out_);
  current_ = Packet{};
  for (;;) {
    // Whatever the filter holds comes first.
    if (annexb_ != nullptr) {
      const int got = av_bsf_receive_packet(annexb_, out_);
      if (got == 0) {
        out_->stream_index = annexbStream_;
        Publish();
        return 1;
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
    const int r = ReadRaw();
    if (r == AVERROR_EOF) {
      fileEnded_ = true;
      continue;
    }
    if (r < 0) return r;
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
    return 1;
  }
}

void Demuxer::close() {
  if (annexb_ != nullptr) av_bsf_free(&annexb_);
  if (format_ != nullptr) avformat_close_input(&format_);
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (out_ != nullptr) av_packet_free(&out_);
  current_ = Packet{};
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.container.Demuxer

using rdd::jni::Guarded;

namespace {

// Writes a text as bytes into a Java array; its length, or minus the length
// needed when the array is too short.
jint WriteText(JNIEnv* env, jbyteArray out, const char* text) {
  const jsize n = static_cast<jsize>(std::strlen(text));
  if (rdd::jni::Length(env, out) < n) return -n;
  rdd::jni::WriteBack(env, out, text, n);
  return n;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_Demuxer_open(JNIEnv* env, jobject, jstring path,
                                                                     jint rawFrameRate) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    rdd::jni::Utf p(env, path);
    if (p.c_str() == nullptr) return AVERROR(EINVAL);
    Demuxer* demuxer = demux_ctx.NewCodec();
    int r;
    try {
      r = demuxer->open(p.c_str(), rawFrameRate);
    } catch (...) {
      demux_ctx.RemoveCodec(demuxer->handle);
      throw;
    }
    if (r < 0) {
      demux_ctx.RemoveCodec(demuxer->handle);
      return r;
    }
    return demuxer->handle;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_streamCount(JNIEnv*, jobject, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.streamCount");
    return !demuxer ? 0 : demuxer->StreamCount();
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_streamInfo(JNIEnv* env, jobject, jint stream,
                                                                          jbyteArray info, jlong handle) {
  return Guarded<jint>(-1, [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.streamInfo");
    if (!demuxer) return -1;
    Demuxer::StreamInfo s;
    if (!demuxer->Info(stream, &s)) return -1;
    rdd::jni::BigEndianRecord<48> record;
    record.u32(s.kind).u32(s.codec).u32(s.width).u32(s.height).u32(s.sampleRate).u32(s.channels);
    record.u32(s.frameRateNum).u32(s.frameRateDen);
    record.u32(static_cast<uint32_t>(static_cast<uint64_t>(s.durationUs) >> 32));
    record.u32(static_cast<uint32_t>(static_cast<uint64_t>(s.durationUs)));
    record.u32(s.frames).u32(s.extradataSize);
    if (rdd::jni::Length(env, info) < static_cast<jsize>(record.size())) return -2;
    record.WriteTo(env, info);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_codecName(JNIEnv* env, jobject, jint stream,
                                                                         jbyteArray out, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.codecName");
    const char* name = !demuxer ? nullptr : demuxer->CodecName(stream);
    if (name == nullptr) return 0;
    return WriteText(env, out, name);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_extradata(JNIEnv* env, jobject, jint stream,
                                                                         jbyteArray out, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.extradata");
    if (!demuxer) return 0;
    int size = 0;
    const uint8_t* data = demuxer->Extradata(stream, &size);
    if (data == nullptr) return 0;
    if (rdd::jni::Length(env, out) < size) return -size;
    rdd::jni::WriteBack(env, out, data, size);
    return size;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_read(JNIEnv* env, jobject, jbyteArray out,
                                                                    jbyteArray info, jboolean again,
                                                                    jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.read");
    if (!demuxer) return AVERROR(EINVAL);
    if (rdd::jni::Length(env, info) < 36) return AVERROR(EINVAL);
    if (!again || demuxer->current().data == nullptr) {
      const int r = demuxer->Read();
      if (r <= 0) return r;
    }
    const Demuxer::Packet& p = demuxer->current();
    rdd::jni::BigEndianRecord<36> record;
    record.u32(p.stream).u32(p.flags).u32(p.size);
    for (int64_t t : {p.ptsUs, p.dtsUs, p.durationUs}) {
      record.u32(static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32)).u32(static_cast<uint32_t>(t));
    }
    record.WriteTo(env, info);
    if (rdd::jni::Length(env, out) < static_cast<jsize>(p.size)) return 2;  // kept for a call with again
    rdd::jni::WriteBack(env, out, p.data, static_cast<jsize>(p.size));
    return 1;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_Demuxer_close(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] { demux_ctx.RemoveCodec(handle); });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_errorText(JNIEnv* env, jclass, jint code,
                                                                         jbyteArray out) {
  return Guarded<jint>(0, [&]() -> jint {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(code, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", code);
    return WriteText(env, out, text);
  });
}

}  // extern "C"
