// The AVCProcessor pipeline: VideoProcessor, its registry, the module loader
// object and the natives of AVCProcessor.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CLibLoader.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "VideoProcessor.h"
#include "bridge/registries.h"
#include "ffmpeg/compat.h"
#include "bridge/jni_util.h"
#include "ffmpeg/picture.h"

// The one module loader of the process, shared by every AVCProcessor.
static CLibLoaderImpl loader;

// ---------------------------------------------------------------------------
// VideoProcessorContext

VideoProcessor* VideoProcessorContext::NewProcessor() { return New(); }

VideoProcessor* VideoProcessorContext::GetProcessor(int64_t handle) { return Get(handle); }

int VideoProcessorContext::RemoveProcessor(int64_t handle) { return Destroy(Take(handle)); }

int VideoProcessorContext::Destroy(VideoProcessor* processor) {
  if (processor == nullptr) return 0;
  processor->close();
  if (processor->decoder != nullptr) {
    avc_dec_ctx.RemoveCodec(processor->decoder->handle);
    processor->decoder = nullptr;
  }
  if (processor->encoder != nullptr) {
    avc_enc_ctx.RemoveCodec(processor->encoder->handle);
    processor->encoder = nullptr;
  }
  delete processor;
  return 1;
}

// ---------------------------------------------------------------------------
// VideoProcessor

VideoProcessor::~VideoProcessor() {
  DropOutput();
  std::free(picture_);
  std::free(outputBuffer_);
  // A module processor that its module could not take back at close: the
  // module stays loaded, so its own deleting destructor can still free it.
  delete moduleProcessor;
  moduleProcessor = nullptr;
}

void VideoProcessor::DropOutput() {
  output = nullptr;
  outputLength = 0;
}

void VideoProcessor::KeepOutput(const uint8_t* bytes, int length, uint32_t timestamp) {
  DropOutput();
  if (length <= 0) return;
  // The output memory is kept between access units instead of being
  // allocated for each one.
  if (static_cast<size_t>(length) > outputCapacity_) {
    const size_t capacity = static_cast<size_t>(length) + static_cast<size_t>(length) / 2;
    uint8_t* grown = static_cast<uint8_t*>(std::malloc(capacity));
    if (grown == nullptr) return;
    std::free(outputBuffer_);
    outputBuffer_ = grown;
    outputCapacity_ = capacity;
  }
  output = outputBuffer_;
  std::memcpy(output, bytes, static_cast<size_t>(length));
  outputLength = length;
  outputTimestamp = timestamp;
}

uint8_t* VideoProcessor::PictureBuffer(size_t size) {
  if (size > pictureCapacity_) {
    uint8_t* grown = static_cast<uint8_t*>(std::malloc(size));
    if (grown == nullptr) return nullptr;
    std::free(picture_);
    picture_ = grown;
    pictureCapacity_ = size;
  }
  return picture_;
}

VideoEncoder* VideoProcessor::MakeEncoder(int width, int height) {
  VideoEncoder* made = avc_enc_ctx.NewCodec();
  if (made == nullptr) return nullptr;
  made->width = width;
  made->height = height;
  made->frameRate = frameRate;
  made->bitRate = bitRate;
  made->open();
  return made;
}

void VideoProcessor::SetUpEncoder(int width, int height) {
  const unsigned short w = static_cast<unsigned short>(width);
  const unsigned short h = static_cast<unsigned short>(height);
  if (encoder == nullptr) {
    printf("AVCProcessor_create_encoder  %d  %d\n", width, height);
    encoder = MakeEncoder(width, height);
    if (moduleProcessor != nullptr) {
      puts("AVCProcessor_open_module");
      // The module gets copies: what it writes there is not taken back.
      unsigned char o[4] = {options[0], options[1], options[2], options[3]};
      moduleProcessor->open(w, h, &o[0], &o[1], &o[2], &o[3]);
    }
  } else if ((width != encoder->width || height != encoder->height) && (width > 0 || height > 0)) {
    puts("AVCProcessor_reinit_encodere");
    avc_enc_ctx.RemoveCodec(encoder->handle);
    encoder = nullptr;
    encoder = MakeEncoder(width, height);
    if (moduleProcessor != nullptr) {
      puts("AVCProcessor_reinit_module");
      moduleProcessor->reinit(w, h);
    }
  }
}

int VideoProcessor::write(const uint8_t* data, int size, uint32_t timestamp) {
  lengthReport = -1;

  if (options[0] == 1) {  // pass-through: the access unit itself is the output
    KeepOutput(data, size, timestamp);
    lengthReport = outputLength;
    if (moduleProcessor != nullptr && output != nullptr) {
      moduleProcessor->process(output, outputLength, &outputTimestamp);
    }
    return 1;
  }

  if (decoder == nullptr) return 0;
  const int decoded = decoder->decode(reinterpret_cast<const signed char*>(data), size, timestamp);
  if (decoded == -1) puts("warning, corrupt input stream");
  if (decoded != 1) return decoded;

  const AVFrame* frame = decoder->frame;
  const int width = frame->width;
  const int height = frame->height;
  const int64_t pictureSize = rdd::I420Size(width, height);
  if (pictureSize <= 0 || pictureSize > INT_MAX) return 1;
  const int size32 = static_cast<int>(pictureSize);
  // One buffer for every picture: a fresh (zeroed) allocation of a whole
  // picture per call cost more than the copy into it. The bytes the planes
  // leave at the end (odd sizes) are zeroed each time, as a fresh buffer
  // had them.
  uint8_t* picture = PictureBuffer(static_cast<size_t>(size32));
  if (picture == nullptr) return 1;
  rdd::PackI420(frame, width, height, picture);
  const int64_t planeBytes = static_cast<int64_t>(width) * height + 2 * static_cast<int64_t>(width / 2) * (height / 2);
  std::memset(picture + planeBytes, 0, static_cast<size_t>(pictureSize - planeBytes));

  SetUpEncoder(width, height);

  uint32_t stamp = decoder->timestamp;
  if (moduleProcessor != nullptr && moduleProcessor->process(picture, size32, &stamp) == 0) {
    return 1;  // dropped by the module: nothing encoded, length not reported
  }
  if (encoder == nullptr) {
    if (moduleProcessor == nullptr) lengthReport = 0;
    return 1;
  }
  // The packet comes back over the picture buffer; one that would not fit
  // is dropped by the encoder and counts as no output.
  int result = encoder->encode(reinterpret_cast<signed char*>(picture), size32,
                               decoder->timestamp, size32);
  if (result < 0) result = 0;
  if (result == 1 && encoder->outputSize > 0) {
    const uint32_t outStamp =
        moduleProcessor != nullptr ? stamp : static_cast<uint32_t>(encoder->outputTimestamp);
    KeepOutput(picture, encoder->outputSize, outStamp);
    lengthReport = encoder->outputSize;
  } else {
    lengthReport = 0;
  }
  return result;
}

int VideoProcessor::brew(unsigned int guid, CLibLoader& modules) {
  if (moduleProcessor != nullptr) {
    moduleProcessor->close();
    delete moduleProcessor;  // the module's own deleting destructor
    moduleProcessor = nullptr;
  }
  ProcessorFunctionPointers f{};
  if (modules.GetLibFunctions(guid, &f) == 1 && f.create_video_processor != nullptr &&
      f.destroy_video_processor != nullptr) {
    moduleProcessor = f.create_video_processor();
    return 1;
  }
  printf("Module not found. %d  Did you forget to preload it? \n", static_cast<int>(guid));
  return 1;
}

int VideoProcessor::apply(int64_t guid, const char* key, const char* value) {
  if (moduleProcessor == nullptr) return -1;
  if (static_cast<int64_t>(moduleProcessor->getGuid()) != guid) return -1;
  if (key == nullptr || value == nullptr) return -1;
  return moduleProcessor->apply(key, value);
}

void VideoProcessor::ReleaseModule(CLibLoader& modules) {
  if (moduleProcessor == nullptr) return;
  ProcessorFunctionPointers f{};
  if (modules.GetLibFunctions(moduleProcessor->getGuid(), &f) == 1 &&
      f.destroy_video_processor != nullptr) {
    f.destroy_video_processor(moduleProcessor);
    moduleProcessor = nullptr;
  }
}

void VideoProcessor::close() {
  try {
    if (decoder != nullptr) decoder->close();
    if (encoder != nullptr) encoder->close();
    if (moduleProcessor != nullptr) moduleProcessor->close();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// JNI natives of com.rudevud.media.transform.codec.AVCProcessor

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
      printf("loading %s\n", chars.c_str() != nullptr ? chars.c_str() : "(null)");
      fflush(stdout);
      guid = loader.LoadLib(chars.c_str());
    }
    printf("found %d\n", guid);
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
    VideoProcessor* processor = proc_ctx.Take(handle);
    if (processor == nullptr) return 0;
    processor->ReleaseModule(loader);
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
    return processor->brew(static_cast<unsigned int>(guid), loader);
  });
}

JNIEXPORT jint JNICALL Java_com_rudevud_media_transform_codec_AVCProcessor_apply(
    JNIEnv* env, jobject, jlong guid, jstring key, jstring value, jlong handle) {
  return Guarded<jint>(-1, [&]() -> jint {
    rdd::InFlight<VideoProcessor> processor(proc_ctx, handle, "AVCProcessor.apply");
    if (!processor || processor->moduleProcessor == nullptr) return -1;
    if (static_cast<int64_t>(processor->moduleProcessor->getGuid()) != guid) return -1;
    rdd::jni::Utf k(env, key);
    rdd::jni::Utf v(env, value);
    return processor->apply(guid, k.c_str(), v.c_str());
  });
}

}  // extern "C"
