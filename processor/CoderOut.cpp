// A rendition output: scale, encode with OpenH264.
#include "CoderOut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LibavVideoEncoder.h"
#include "NativeOpenH264Encoder.h"
#include "registry.h"
#include "ffmpeg/picture.h"
#include "log.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The decoder's own pixel format (full-range, 4:4:4 and high bit depth
// streams scale correctly from it); plain 4:2:0 when it names none.
int32_t SourceFormat(const AVFrame* input) {
  return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(input->format)) != nullptr
             ? input->format
             : AV_PIX_FMT_YUV420P;
}

}  // namespace

bool CoderOut::Debug() const { return encoder != nullptr && encoder->debug != 0; }

int32_t CoderOut::KeyInterval() const {
  // The fields arrive through atoi: a negative value reads as a large one,
  // as OpenH264's unsigned settings take it.
  const uint32_t fps = static_cast<uint32_t>(frameRate) == 0 || static_cast<uint32_t>(frameRate) > 60
                           ? 30u
                           : static_cast<uint32_t>(frameRate);
  const uint32_t key = static_cast<uint32_t>(keyInterval);
  if (key > 480) return static_cast<int32_t>(8 * fps);
  if (key == 0) return static_cast<int32_t>(4 * fps);
  return static_cast<int32_t>(key);
}

bool CoderOut::ApplyText(const char* key, const char* value) {
  if (std::strcmp(key, "videoEncoder") == 0) {
    encoderName = value;
  } else if (std::strcmp(key, "videoEncoderPreset") == 0) {
    encoderPreset = value;
  } else if (std::strcmp(key, "videoEncoderTune") == 0) {
    encoderTune = value;
  } else if (std::strcmp(key, "videoEncoderOption") == 0) {
    // name=value; the value may hold '=' and ':' (x264-params).
    const char* eq = std::strchr(value, '=');
    if (eq == nullptr || eq == value) {
      rdd::log::Printf("CoderOut index %d: option \"%s\" is not name=value\n", static_cast<int>(index), value);
      encoderOptions.emplace_back(value, "");
    } else {
      encoderOptions.emplace_back(std::string(value, eq), std::string(eq + 1));
    }
  } else {
    return false;
  }
  return true;
}

void CoderOut::OpenLibav() {
  libav = new LibavVideoEncoder();
  LibavVideoEncoder::Settings s;
  s.encoder = encoderName;
  s.width = width;
  s.height = height;
  s.frameRate = static_cast<uint32_t>(frameRate) == 0 || static_cast<uint32_t>(frameRate) > 60 ? 30 : frameRate;
  s.bitRate = bitRate;
  s.keyInterval = KeyInterval();
  s.preset = encoderPreset;
  s.tune = encoderTune;
  s.options = encoderOptions;
  for (const auto& o : encoderOptions) {
    // An option that is not name=value names nothing the encoder has.
    if (o.first.empty() || o.second.empty()) s.options.clear();
  }
  libavStatus = s.options.size() == encoderOptions.size() ? libav->Open(s) : AVERROR_OPTION_NOT_FOUND;
  if (libavStatus < 0) return;
  frame = av_frame_alloc();
  if (frame == nullptr) return;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  // Reference-counted planes: the encoder takes a reference, not a copy.
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    return;
  }
  if (Padded()) {
    // The bars: black, written once; the scaler writes only the picture.
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? height : (height + 1) / 2;
      std::memset(frame->data[p], p == 0 ? 16 : 128, static_cast<size_t>(frame->linesize[p]) * rows);
    }
  }
}

void CoderOut::open() {
  // Opening again would leak the encoder and picture already made.
  if (opened()) return;
  if (UsesLibav()) {
    rdd::log::Printf("CoderOut::open index %d  w %d, h %d, %s\n", static_cast<int>(index), width, height,
                     encoderName.c_str());
    OpenLibav();
    return;
  }
  rdd::log::Printf("CoderOut::open index %d  w %d, h %d\n", static_cast<int>(index), width, height);

  encoder = new NativeOpenH264Encoder();
  encoder->width = static_cast<uint32_t>(width);
  encoder->height = static_cast<uint32_t>(height);
  encoder->frameRate = static_cast<uint32_t>(frameRate);
  encoder->keyInterval = static_cast<uint32_t>(keyInterval);
  encoder->bitRate = static_cast<uint32_t>(bitRate);
  encoder->maxBitRate = static_cast<uint32_t>(maxBitRate);
  encoder->rcMode = static_cast<uint32_t>(rcMode);
  encoder->profile = static_cast<uint32_t>(profile);
  encoder->deblocking = static_cast<uint32_t>(deblocking);
  encoder->maxQp = static_cast<uint32_t>(maxQp);
  encoder->minQp = static_cast<uint32_t>(minQp);
  encoder->debug = debug;
  encoder->open();
  if (Debug()) rdd::log::Printf("opened %d\n", encoder->status);

  int allocated = -1;
  frame = av_frame_alloc();
  if (frame != nullptr) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = static_cast<int>(encoder->width);
    frame->height = static_cast<int>(encoder->height);
    allocated = av_image_alloc(frame->data, frame->linesize, frame->width, frame->height,
                               AV_PIX_FMT_YUV420P, 32);
  }
  const int64_t packedSize =
      frame != nullptr ? rdd::I420Layout{frame->width, frame->height}.BufferSize() : 0;
  if (allocated >= 0 && packedSize > 0) {
    // Slack after the last plane: the scaler's vector code may store a few
    // bytes past the end of a row. Zeroed: for odd sizes the encoder reads a
    // few bytes that packing never writes, and they must not be garbage.
    packed_ = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(packedSize) + 64));
    if (packed_ == nullptr) allocated = AVERROR(ENOMEM);
    if (packed_ != nullptr && Padded()) {
      // The bars: black, written once; the scaler writes only the picture.
      const rdd::I420Layout layout{frame->width, frame->height};
      std::memset(packed_, 16, static_cast<size_t>(layout.PlaneSize(0)));
      std::memset(packed_ + layout.PlaneSize(0), 128, static_cast<size_t>(layout.PlaneSize(1) + layout.PlaneSize(2)));
    }
  }
  if (Debug()) rdd::log::Printf("coder opened, error=%d  %d\n", encoder->status, allocated);
}

bool CoderOut::Padded() const {
  // Only an even picture inside an even rendition: the packed planes take it in place.
  return pictureWidth > 0 && pictureHeight > 0 && pictureWidth % 2 == 0 && pictureHeight % 2 == 0 &&
         width % 2 == 0 && height % 2 == 0 && pictureWidth <= width && pictureHeight <= height &&
         (pictureWidth < width || pictureHeight < height);
}

void CoderOut::BuildScaler(const AVFrame* input) {
  srcWidth = input->width;
  srcHeight = input->height;
  srcFormat_ = SourceFormat(input);
  sws = sws_getContext(srcWidth, srcHeight, static_cast<AVPixelFormat>(srcFormat_), Padded() ? pictureWidth : width,
                       Padded() ? pictureHeight : height, AV_PIX_FMT_YUV420P, 0, nullptr, nullptr, nullptr);
}

int CoderOut::write(AVFrame* input, AVPacket* pkt) {
  pkt->data = nullptr;
  pkt->size = 0;
  if (UsesLibav()) {
    // The first unit that came out, if any.
    if (write(input) < 1 || libav->units().empty() || libav->units()[0].packet == nullptr) return 0;
    const AVPacket* unit = libav->units()[0].packet;
    void* copy = std::malloc(static_cast<size_t>(unit->size));
    if (copy == nullptr) return 0;
    std::memcpy(copy, unit->data, static_cast<size_t>(unit->size));
    pkt->data = static_cast<uint8_t*>(copy);
    pkt->size = unit->size;
    return 1;
  }
  if (write(input) != 1) return 0;
  void* copy = std::malloc(static_cast<size_t>(encoder->outputSize));
  if (copy == nullptr) return 0;
  std::memcpy(copy, encoder->output, static_cast<size_t>(encoder->outputSize));
  pkt->data = static_cast<uint8_t*>(copy);
  pkt->size = encoder->outputSize;
  return 1;
}

int CoderOut::write(AVFrame* input) {
  const bool hasSize = input != nullptr && input->width > 0 && input->height > 0;
  if (sws == nullptr && hasSize) {
    if (width == 0 || height == 0) {
      width = input->width;
      height = input->height;
    }
    // Sized renditions are opened by start(); one that was not is opened by
    // its first picture like an unsized one.
    if (!opened()) open();
    rdd::log::Printf("sws_context init %d  %d \n", input->width, input->height);
    BuildScaler(input);
  } else if (hasSize && (input->width != srcWidth || input->height != srcHeight ||
                         SourceFormat(input) != srcFormat_)) {
    rdd::log::Puts("sws_context reinit ");
    sws_freeContext(sws);
    sws = nullptr;
    BuildScaler(input);
  }

  // Only a decoded picture can be scaled.
  if (!hasSize) return UsesLibav() ? -1 : 0;
  if (UsesLibav()) return WriteLibav(input);
  const int status = encoder != nullptr ? encoder->status : 1;
  if (sws == nullptr || status != 0 || frame == nullptr || frame->data[0] == nullptr ||
      packed_ == nullptr) {
    if (Debug()) rdd::log::Printf("fail2context %d \n", status);
    return 0;
  }

  // The encoder takes one packed I420 picture. OpenH264's output depends on
  // the row strides it is given (not only on the pixels), so it must see
  // packed rows; for even sizes the scaler writes them in place, which saves
  // packing a padded picture and allocating one per call. Odd sizes (whose
  // chroma the scaler makes one sample wider and taller than I420 keeps)
  // are scaled into the padded picture and packed from there.
  const int w = frame->width;
  const int h = frame->height;
  const rdd::I420Layout layout{w, h};
  const bool direct = w % 2 == 0 && h % 2 == 0;
  rdd::I420Planes<uint8_t> packed = rdd::PackedPlanes(packed_, layout);
  if (Padded()) {
    // The picture's place in the packed planes: centred, on even lines and columns.
    const int x = (w - pictureWidth) / 2 & ~1;
    const int y = (h - pictureHeight) / 2 & ~1;
    packed.data[0] += static_cast<ptrdiff_t>(y) * packed.linesize[0] + x;
    for (int p = 1; p < 3; ++p) packed.data[p] += static_cast<ptrdiff_t>(y / 2) * packed.linesize[p] + x / 2;
  }
  const int scaled = direct ? sws_scale(sws, input->data, input->linesize, 0, input->height,
                                        packed.data, packed.linesize)
                            : sws_scale(sws, input->data, input->linesize, 0, input->height,
                                        frame->data, frame->linesize);
  if (scaled != (Padded() ? pictureHeight : height)) {
    if (Debug()) rdd::log::Puts("fail2sws_scale ");
    return 0;
  }
  if (!direct) rdd::PackI420(frame, w, h, packed_);

  // The decoder stamps its packets with milliseconds x 1000 in 64 bits.
  frame->pts = input->pts == AV_NOPTS_VALUE ? 0 : input->pts / 1000;

  const int64_t size = layout.BufferSize();
  const int r = encoder->encode(packed_, static_cast<int>(size), static_cast<uint32_t>(frame->pts));
  if (r == 1 && encoder->outputSize > 0) return 1;
  if (Debug()) rdd::log::Printf("fail2 code %d \n", r);
  return 0;
}

void CoderOut::PicturePlanes(uint8_t* planes[4], int linesize[4]) const {
  int x = 0;
  int y = 0;
  if (Padded()) {
    // Centred, on even lines and columns.
    x = (width - pictureWidth) / 2 & ~1;
    y = (height - pictureHeight) / 2 & ~1;
  }
  for (int p = 0; p < 4; ++p) {
    linesize[p] = frame->linesize[p];
    planes[p] = frame->data[p];
  }
  planes[0] += static_cast<ptrdiff_t>(y) * linesize[0] + x;
  for (int p = 1; p < 3; ++p) planes[p] += static_cast<ptrdiff_t>(y / 2) * linesize[p] + x / 2;
}

int CoderOut::WriteLibav(AVFrame* input) {
  // -1: this picture goes unencoded (skipped), as OpenH264's rendition
  // skips one it cannot encode.
  if (libav == nullptr || !libav->IsOpen() || sws == nullptr || frame == nullptr) return -1;
  // The encoder may still hold a reference to the last picture: scale into
  // planes of our own then (the bars are copied with them).
  if (av_frame_make_writable(frame) < 0) return -1;
  uint8_t* planes[4];
  int linesize[4];
  PicturePlanes(planes, linesize);
  const int scaled = sws_scale(sws, input->data, input->linesize, 0, input->height, planes, linesize);
  if (scaled != (Padded() ? pictureHeight : height)) return -1;
  return libav->Encode(frame, stamp, key);
}

int CoderOut::Drain() { return libav != nullptr ? libav->Drain() : 0; }

void CoderOut::Release() {
  try {
    if (frame != nullptr) {
      // OpenH264's planes come from av_image_alloc, not from a frame buffer
      // pool; a libavcodec encoder's picture holds counted buffers.
      if (frame->buf[0] == nullptr) av_freep(&frame->data[0]);
      av_frame_free(&frame);
    }
    av_freep(&packed_);
    if (sws != nullptr) {
      sws_freeContext(sws);
      sws = nullptr;
    }
    if (encoder != nullptr) {
      rdd::CloseAndDelete(encoder);
      encoder = nullptr;
    }
    delete libav;
    libav = nullptr;
  } catch (...) {
  }
}

void CoderOut::close() {
  rdd::log::Printf("CoderOut::close index %d  w %d, h %d\n", static_cast<int>(index), width, height);
  Release();
}
