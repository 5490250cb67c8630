// JNI natives of com.rudevud.media.transform.codec.AVCProcessor: argument
// conversion around VideoProcessor and the module loader.
#include <cstdio>

#include "CLibLoader.h"
#include "VideoDecoder.h"
#include "VideoProcessor.h"
#include "jni_util.h"
#include "registries.h"
#include "ffmpeg/compat.h"
#include "log.h"

using rdd::jni::Guarded;

namespace {

// Writes a 4-byte big-endian number into a Java array that can hold it.
void WriteNumber(JNIEnv* env, jbyteArray array, uint32_t value) {
  if (rdd::jni::Length(env, array) < 4) return;
  rdd::jni::BigEndianRecord<4> record;
  record.u32(value);
  record.WriteTo(env, array);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_loadLibrary(
    JNIEnv* env, jobject, jstring path) {
  return Guarded<jint>(0, [&]() -> jint {
    int guid = 0;
    {
      rdd::jni::Utf chars(env, path);
      rdd::log::Printf("loading %s\n", chars.c_str() != nullptr ? chars.c_str() : "(null)");
      fflush(stdout);
      guid = ModuleLoader().LoadLib(chars.c_str());
    }
    rdd::log::Printf("found %d\n", guid);
    return guid;
  });
}

JNIEXPORT jlong JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_open(
    JNIEnv*, jobject, jint frameRate, jint bitRate, jint option0, jint option1, jint option2,
    jint option3) {
  return Guarded<jlong>(0, [&]() -> jlong {
    rdd::ff::RegisterAll();
    VideoProcessor* processor = proc_ctx.NewProcessor();
    if (processor == nullptr) return 0;
    processor->decoder = avc_dec_ctx.NewCodec();
    if (processor->decoder != nullptr) processor->decoder->open();
    if (processor->decoder == nullptr || !processor->decoder->IsOpen()) {
      proc_ctx.RemoveProcessor(processor->handle);
      return 0;
    }
    const jint options[4] = {option0, option1, option2, option3};
    for (int i = 0; i < 4; ++i) processor->options[i] = static_cast<uint8_t>(options[i] & 0xFF);
    processor->open();
    processor->frameRate = frameRate;
    processor->bitRate = bitRate;
    return static_cast<jlong>(processor->handle);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_write(
    JNIEnv* env, jobject, jlong timestamp, jbyteArray input, jbyteArray lengthOut, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.write");
    if (!processor) return 0;
    if (input == nullptr) return -1;
    rdd::jni::ByteArrayCopy copy(env, input);
    if (!copy.ok()) return 0;
    const int r = processor->write(copy.data(), copy.size(), static_cast<uint32_t>(timestamp));
    if (processor->lengthReport >= 0) {
      WriteNumber(env, lengthOut, static_cast<uint32_t>(processor->lengthReport));
    }
    return r;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_flush(
    JNIEnv* env, jobject, jbyteArray lengthOut, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.flush");
    if (!processor) return 0;
    const int r = processor->flush();
    if (processor->lengthReport >= 0) {
      WriteNumber(env, lengthOut, static_cast<uint32_t>(processor->lengthReport));
    }
    return r;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_read(
    JNIEnv* env, jobject, jbyteArray timestampOut, jbyteArray dataOut, jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.read");
    if (!processor || processor->outputLength == 0) return 0;
    // Arrays too small for the pending unit are left alone and the unit stays
    // pending; the answer says how many bytes dataOut must hold.
    if (rdd::jni::Length(env, dataOut) < processor->outputLength ||
        rdd::jni::Length(env, timestampOut) < 4) {
      return -processor->outputLength;
    }
    rdd::jni::WriteBack(env, dataOut, processor->output, processor->outputLength);
    WriteNumber(env, timestampOut, processor->outputTimestamp);
    processor->DropOutput();
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_close(JNIEnv*, jobject,
                                                                                 jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    // Waits for a call running on the processor; only the first close of a
    // live handle gets it.
    VideoProcessor* processor = proc_ctx.Take(handle);
    if (processor == nullptr) return 0;
    processor->ReleaseModule(ModuleLoader());
    processor->DropOutput();
    return proc_ctx.Destroy(processor);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_brew(JNIEnv*, jobject,
                                                                                jint guid,
                                                                                jlong handle) {
  return Guarded<jint>(0, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.brew");
    if (!processor) return 0;
    return processor->brew(static_cast<unsigned int>(guid), ModuleLoader());
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_apply(
    JNIEnv* env, jobject, jlong guid, jstring key, jstring value, jlong handle) {
  return Guarded<jint>(-1, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.apply");
    if (!processor) return -1;
    rdd::jni::Utf k(env, key);
    rdd::jni::Utf v(env, value);
    return processor->apply(guid, k.c_str(), v.c_str());
  });
}

}  // extern "C"
