// Natives of com.rudevud.media.container.Demuxer.
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/Demuxer.h"
#include "registries.h"
#include "ffmpeg/compat.h"
#include "jni_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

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

// openWith and prepare flags.
constexpr jint kFlagUrl = 1;
constexpr jint kFlagAnyFormat = 2;
constexpr jint kFlagListen = 4;
constexpr jint kFlagRealtime = 8;
constexpr jint kFlagMonotonic = 16;
constexpr jint kFlagStampsAsStored = 32;

// The gate of every live demuxer by handle: interrupt() reaches it without
// entering the instance, whose running call holds the in-flight guard.
// Never destroyed: a native may run while the process exits.
struct Gates {
  std::mutex mutex;
  std::unordered_map<jlong, std::shared_ptr<Demuxer::Gate>> byHandle;
};
Gates& gates() {
  static Gates* all = new Gates;
  return *all;
}

void Interrupt(jlong handle) {
  std::shared_ptr<Demuxer::Gate> gate;
  {
    std::lock_guard<std::mutex> lock(gates().mutex);
    const auto it = gates().byHandle.find(handle);
    if (it != gates().byHandle.end()) gate = it->second;
  }
  if (gate) gate->Interrupt();
}

// Record sizes: the first, and the longer one an array of that size gets.
constexpr jsize kStreamInfoSize = 48;
constexpr jsize kStreamInfoLongSize = 84;
constexpr jsize kPacketInfoSize = 36;
constexpr jsize kPacketInfoLongSize = 44;

// A new demuxer, prepared (`connect`: and opened), its gate registered; a
// handle, or a negative AVERROR with nothing left behind.
jlong Open(JNIEnv* env, jstring location, const Demuxer::Options& options, bool connect) {
  return Guarded<jlong>(AVERROR(ENOMEM), [&]() -> jlong {
    rdd::jni::Utf p(env, location);
    if (p.c_str() == nullptr) return AVERROR(EINVAL);
    Demuxer* demuxer = demux_ctx.NewCodec();
    if (demuxer == nullptr) return AVERROR(ENOMEM);
    int r;
    try {
      r = demuxer->Prepare(p.c_str(), options);
      if (r >= 0 && connect) r = demuxer->Connect();
      if (r >= 0) {
        std::lock_guard<std::mutex> lock(gates().mutex);
        gates().byHandle[demuxer->handle] = demuxer->gate();
      }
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

Demuxer::Options FromFlags(jint rawFrameRate, jint flags) {
  Demuxer::Options options;
  options.rawFrameRate = rawFrameRate;
  options.url = (flags & kFlagUrl) != 0;
  options.anyFormat = (flags & kFlagAnyFormat) != 0;
  options.listen = (flags & kFlagListen) != 0;
  options.realtime = (flags & kFlagRealtime) != 0;
  options.monotonic = (flags & kFlagMonotonic) != 0 ? 1 : (flags & kFlagStampsAsStored) != 0 ? 0 : -1;
  return options;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_Demuxer_open(JNIEnv* env, jobject, jstring path,
                                                                     jint rawFrameRate) {
  Demuxer::Options options;
  options.rawFrameRate = rawFrameRate;
  return Open(env, path, options, true);
}

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_Demuxer_openWith(JNIEnv* env, jobject,
                                                                         jstring location,
                                                                         jint rawFrameRate, jint flags) {
  return Open(env, location, FromFlags(rawFrameRate, flags), true);
}

JNIEXPORT jlong JNICALL Java_com_rudevud_media_container_Demuxer_prepare(JNIEnv* env, jobject, jstring location,
                                                                        jint rawFrameRate, jint flags,
                                                                        jlong openTimeoutMs, jlong readTimeoutMs,
                                                                        jbyteArray options) {
  Demuxer::Options opened = FromFlags(rawFrameRate, flags);
  if (openTimeoutMs < 0 || readTimeoutMs < 0) return AVERROR(EINVAL);
  opened.openTimeoutUs = openTimeoutMs * 1000;
  opened.readTimeoutUs = readTimeoutMs * 1000;
  if (options != nullptr) {
    // key NUL value NUL, for each option, in UTF-8.
    const bool ok = Guarded<bool>(false, [&] {
      rdd::jni::ByteArrayCopy bytes(env, options);
      if (!bytes.ok()) return false;
      const char* text = reinterpret_cast<const char*>(bytes.data());
      std::vector<std::string> parts;
      for (jsize start = 0, i = 0; i < bytes.size(); ++i) {
        if (text[i] != 0) continue;
        parts.emplace_back(text + start, static_cast<size_t>(i - start));
        start = i + 1;
      }
      if (parts.size() % 2 != 0) return false;
      for (size_t i = 0; i < parts.size(); i += 2) opened.extra.emplace_back(parts[i], parts[i + 1]);
      return true;
    });
    if (!ok) return AVERROR(EINVAL);
  }
  return Open(env, location, opened, false);
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_connect(JNIEnv*, jobject, jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.connect");
    return !demuxer ? AVERROR(EINVAL) : demuxer->Connect();
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_Demuxer_interrupt(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] { Interrupt(handle); });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_seek(JNIEnv*, jobject, jlong timeUs,
                                                                    jlong handle) {
  return Guarded<jint>(AVERROR(ENOMEM), [&]() -> jint {
    rdd::InFlight<Demuxer> demuxer(demux_ctx, handle, "Demuxer.seek");
    return !demuxer ? AVERROR(EINVAL) : demuxer->Seek(timeUs);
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
    const jsize length = rdd::jni::Length(env, info);
    if (length < kStreamInfoSize) return -2;
    rdd::jni::BigEndianRecord<kStreamInfoLongSize> record;
    record.u32(s.kind).u32(s.codec).u32(s.width).u32(s.height).u32(s.sampleRate).u32(s.channels);
    record.u32(s.frameRateNum).u32(s.frameRateDen);
    record.i64(s.durationUs);
    record.u32(s.frames).u32(s.extradataSize);
    record.u32(s.rotation).u32(s.sampleAspectNum).u32(s.sampleAspectDen).i64(s.bitRate).u32(s.priming);
    for (char c : s.language) record.u8(static_cast<uint8_t>(c));
    record.u32(s.flags);
    rdd::jni::WriteBack(env, info, record.bytes(), length >= kStreamInfoLongSize ? kStreamInfoLongSize : kStreamInfoSize);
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
    const jsize infoLength = rdd::jni::Length(env, info);
    if (infoLength < kPacketInfoSize) return AVERROR(EINVAL);
    if (!again || demuxer->current().data == nullptr) {
      const int r = demuxer->Read();
      if (r <= 0) return r;
    }
    const Demuxer::Packet& p = demuxer->current();
    rdd::jni::BigEndianRecord<kPacketInfoLongSize> record;
    record.u32(p.stream).u32(p.flags).u32(p.size);
    record.i64(p.ptsUs).i64(p.dtsUs).i64(p.durationUs);
    record.u32(p.skipStart).u32(p.skipEnd);
    rdd::jni::WriteBack(env, info, record.bytes(),
                        infoLength >= kPacketInfoLongSize ? kPacketInfoLongSize : kPacketInfoSize);
    if (rdd::jni::Length(env, out) < static_cast<jsize>(p.size)) return 2;  // kept for a call with again
    rdd::jni::WriteBack(env, out, p.data, static_cast<jsize>(p.size));
    return 1;
  });
}

JNIEXPORT void JNICALL Java_com_rudevud_media_container_Demuxer_close(JNIEnv*, jobject, jlong handle) {
  rdd::jni::GuardedVoid([handle] {
    // A call blocked on the network ends first; the removal waits for it.
    Interrupt(handle);
    if (!demux_ctx.Remove(handle)) return;
    std::lock_guard<std::mutex> lock(gates().mutex);
    gates().byHandle.erase(handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_container_Demuxer_errorText(JNIEnv* env, jclass, jint code,
                                                                         jbyteArray out) {
  return Guarded<jint>(0, [&]() -> jint {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    Demuxer::ErrorText(code, text, sizeof text);
    return WriteText(env, out, text);
  });
}

}  // extern "C"
