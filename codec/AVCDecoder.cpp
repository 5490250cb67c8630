// H.264 decoding: VideoDecoder.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VideoDecoder.h"
#include "ffmpeg/compat.h"
#include "ffmpeg/picture.h"
#include "log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

AVCodecContext* VideoDecoder::NewContext(bool chunks) {
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  // In chunks, the input may be cut at any packet boundary, not only between
  // pictures.
  if (chunks) c->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  // The band callback tells when a picture's slices reached its bottom row:
  // that is when libavcodec finishes a picture fed in chunks, and what tells
  // a whole unit that was cut short.
  c->opaque = this;
  c->draw_horiz_band = &VideoDecoder::OnBand;
  c->slice_flags |= SLICE_FLAG_ALLOW_FIELD;
  c->get_buffer2 = &VideoDecoder::GetBuffer;
  // One thread, the caller's: the callbacks above note per-call state, so
  // frame threading (callbacks from the decoder's own threads) is never
  // asked for.
  c->thread_count = 1;
  c->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

void VideoDecoder::open() {
  codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  context = NewContext(false);
  if (context == nullptr) {
    rdd::log::Puts("AVC decoder codec not opened");
    return;
  }
  // The parser reads each input's picture order count for FinishInPlace();
  // it gets a context of its own, as it writes stream properties into it.
  parser_ = av_parser_init(AV_CODEC_ID_H264);
  parserContext_ = avcodec_alloc_context3(nullptr);
  if (parser_ != nullptr) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  if (context->codec == nullptr) {
    rdd::log::Puts("AVC decoder setting codec");
    context->codec = codec;
  } else {
    // Frames are always reference-counted now; the decoder still owns them
    // between calls, as when they were not.
    rdd::log::Printf("AVC decoder codec opened %d\n", 0);
  }
}

int VideoDecoder::GetBuffer(AVCodecContext* context, AVFrame* picture, int flags) {
  const int result = avcodec_default_get_buffer2(context, picture, flags);
  auto* self = static_cast<VideoDecoder*>(context->opaque);
  if (result == 0 && self != nullptr && picture->buf[0] != nullptr) {
    self->lastPicture_ = picture->buf[0]->buffer;
  }
  return result;
}

void VideoDecoder::OnBand(AVCodecContext* context, const AVFrame* src, int*, int y, int, int height) {
  auto* self = static_cast<VideoDecoder*>(context->opaque);
  if (self == nullptr) return;
  if (y + height >= context->height) self->bottomReached_ = true;
  self->bandSeen_ = true;
  self->Remember(src);
}

void VideoDecoder::Recycle(AVFrame* f) noexcept {
  av_frame_unref(f);
  try {
    spare_.push_back(f);
  } catch (...) {
    av_frame_free(&f);
  }
}

bool VideoDecoder::Queue(AVFrame* f) noexcept {
  try {
    pending_.push_back(f);
  } catch (...) {
    av_frame_free(&f);
    return false;
  }
  while (pending_.size() > kMaxWaiting) {
    Recycle(pending_.front());
    pending_.pop_front();
  }
  return true;
}

AVFrame* VideoDecoder::TakeFrame() {
  if (spare_.empty()) return av_frame_alloc();
  AVFrame* f = spare_.back();
  spare_.pop_back();
  return f;
}

AVFrame* VideoDecoder::Receive() {
  AVFrame* f = TakeFrame();
  if (f != nullptr && avcodec_receive_frame(context, f) < 0) {
    Recycle(f);
    return nullptr;
  }
  return f;
}

void VideoDecoder::ParseOrder(const uint8_t* data, int size) {
  if (parser_ == nullptr || parserContext_ == nullptr) return;
  uint8_t* parsed = nullptr;
  int parsedSize = 0;
  av_parser_parse2(parser_, parserContext_, &parsed, &parsedSize, data, size, AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  inputOrder_ = parser_->output_picture_number;
  inputKey_ = parser_->key_frame == 1;
}

void VideoDecoder::Remember(const AVFrame* picture) {
  if (picture == nullptr || picture->buf[0] == nullptr) return;
  if (!decoded_.empty() && decoded_.back().frame->buf[0]->buffer == picture->buf[0]->buffer) return;
  // A picture's first band: keep a reference to it until libavcodec
  // outputs it.
  AVFrame* kept = TakeFrame();
  if (kept == nullptr) return;
  if (av_frame_ref(kept, picture) < 0) {
    Recycle(kept);
    return;
  }
  // Called from libavcodec's band callback: nothing may be thrown.
  try {
    decoded_.push_back({kept, inputOrder_, inputKey_, unitSerial_});
  } catch (...) {
    Recycle(kept);
    return;
  }
  // libavcodec holds back at most 16 pictures; older ones were dropped.
  while (decoded_.size() > kMaxHeldBack) {
    Recycle(decoded_.front().frame);
    decoded_.pop_front();
  }
}

bool VideoDecoder::Forget(const AVFrame* output, Decoded* was) {
  for (size_t i = 0; i < decoded_.size(); ++i) {
    if (output->buf[0] == nullptr || decoded_[i].frame->buf[0]->buffer != output->buf[0]->buffer) {
      continue;
    }
    if (was != nullptr) *was = decoded_[i];
    // Pictures decoded before it that come earlier in output order were
    // dropped by libavcodec (late pictures); they will not come out.
    const int order = decoded_[i].order;
    size_t kept = 0;
    for (size_t k = 0; k < decoded_.size(); ++k) {
      if (k == i || (k < i && decoded_[k].order <= order)) {
        Recycle(decoded_[k].frame);
      } else {
        decoded_[kept++] = decoded_[k];
      }
    }
    decoded_.resize(kept);
    return true;
  }
  return false;
}

void VideoDecoder::ForgetAll() {
  for (const Decoded& d : decoded_) {
    Recycle(d.frame);
  }
  decoded_.clear();
}

uint8_t* VideoDecoder::InputBuffer(int size) {
  if (size < 0) return nullptr;
  const size_t needed = static_cast<size_t>(size) + rdd::ff::kInputPadding;
  // The decoder may still hold a reference to the last payload; reuse the
  // buffer only when it is ours alone and large enough.
  if (input_ == nullptr || input_->size < needed || !av_buffer_is_writable(input_)) {
    av_buffer_unref(&input_);
    size_t capacity = needed < 4096 ? 4096 : needed + needed / 2;
    input_ = av_buffer_alloc(capacity);
    if (input_ == nullptr) return nullptr;
  }
  std::memset(input_->data + size, 0, rdd::ff::kInputPadding);
  return input_->data;
}

namespace {

// Prints the refusal of an input that does not start with 00 00 00 01; bytes
// the input does not have print as 0.
int RefuseInput(const uint8_t* data, int size) {
  signed char head[4] = {0, 0, 0, 0};
  if (data != nullptr && size > 0) std::memcpy(head, data, static_cast<size_t>(size < 4 ? size : 4));
  rdd::log::Printf("bad input to decoder %d  %d  %d  %d  %d\n   ", size, head[0], head[1], head[2], head[3]);
  return -1;
}

bool HasStartCode(const uint8_t* data, int size) {
  return data != nullptr && size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 0 &&
         data[3] == 1;
}

// What the NAL units of one input say about access units.
struct InputShape {
  bool beginsUnit = false;  // the first NAL unit can only begin an access unit
  bool hasSlice = false;
  bool idrStart = false;  // holds the first slice of an IDR picture
  int pictures = 0;       // slices that begin a picture (first_mb_in_slice 0)
};

InputShape Scan(const uint8_t* data, int size) {
  InputShape shape;
  bool first = true;
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int type = data[i + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is ue(v): 0 is coded as a single 1 bit.
    const bool firstSlice = slice && i + 4 < size && (data[i + 4] & 0x80) != 0;
    if (first) {
      // An access unit delimiter, SEI or parameter set comes before the
      // first slice of an access unit, never among its slices.
      shape.beginsUnit = firstSlice || type == 6 || type == 7 || type == 8 || type == 9;
      first = false;
    }
    shape.hasSlice = shape.hasSlice || slice;
    if (firstSlice) {
      ++shape.pictures;
      if (type == 5) shape.idrStart = true;
    }
    i += 3;
  }
  return shape;
}

}  // namespace

int VideoDecoder::decode(const signed char* data, int size, uint32_t ts) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (!HasStartCode(bytes, size)) {
    pictureReady = 0;
    return RefuseInput(bytes, size);
  }
  uint8_t* in = InputBuffer(size);
  if (in == nullptr) {
    pictureReady = 0;
    return 0;
  }
  std::memcpy(in, data, static_cast<size_t>(size));
  return DecodeInput(size, ts);
}

int VideoDecoder::Send(const AVPacket* pkt) {
  for (;;) {
    const int sent = avcodec_send_packet(context, pkt);
    if (sent != AVERROR(EAGAIN)) return sent;
    // Output must be read before more input is taken.
    const size_t before = pending_.size();
    Collect();
    if (pending_.size() == before) return sent;
  }
}

void VideoDecoder::Collect() {
  for (;;) {
    AVFrame* f = Receive();
    if (f == nullptr) return;
    // A picture still held here cannot be in a new picture's buffer: it is
    // one libavcodec output again (it does when a new picture's allocation
    // fails partway).
    const AVBuffer* buffer = f->buf[0] != nullptr ? f->buf[0]->buffer : nullptr;
    if (buffer != nullptr && ((frame->buf[0] != nullptr && frame->buf[0]->buffer == buffer) ||
                              (!pending_.empty() && pending_.back()->buf[0] != nullptr &&
                               pending_.back()->buf[0]->buffer == buffer))) {
      Recycle(f);
      continue;
    }
    Decoded was{};
    // Picture order counts queued since the IDR picture matter only while a
    // going over to chunks may decode them again, and just after it.
    const bool track = !chunked_ && historyValid_;
    if (Forget(f, &was) && was.serial >= keySerial_ && (track || was.serial <= dedupUpTo_)) {
      const bool produced = std::find(producedSinceKey_.begin(), producedSinceKey_.end(), was.order) !=
                            producedSinceKey_.end();
      if (produced && was.serial <= dedupUpTo_) {
        // Decoded again on going over to chunks, and already queued once.
        Recycle(f);
        continue;
      }
      if (track && !produced) {
        try {
          producedSinceKey_.push_back(was.order);
        } catch (...) {
          // Only a picture decoded again could then be queued twice.
        }
      }
    }
    Queue(f);
  }
}

namespace {

// Whether every slice of an input is of a non-reference picture
// (nal_ref_idc 0): no later picture is predicted from it.
bool NonReference(const std::vector<uint8_t>& input) {
  bool slice = false;
  for (size_t i = 0; i + 3 < input.size(); ++i) {
    if (input[i] != 0 || input[i + 1] != 0 || input[i + 2] != 1) continue;
    const int type = input[i + 3] & 0x1F;
    if (type == 1 || type == 5) {
      if ((input[i + 3] & 0x60) != 0) return false;
      slice = true;
    }
    i += 3;
  }
  return slice;
}

}  // namespace

void VideoDecoder::FinishInPlace() {
  // libavcodec has already concealed the missing part of the open picture,
  // at the end of the input that left it open: as a decoder given the whole
  // access unit does. What it has not done is end the picture: a
  // non-reference picture leaves nothing behind for later pictures but the
  // picture libavcodec chose to output at its start. A call without the
  // chunks flag drops the open picture (an access unit delimiter alone: no
  // picture to end), and that chosen picture is handed out here.
  static const uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0xF0};
  AVPacket* delimiter = av_packet_alloc();
  if (delimiter == nullptr || av_new_packet(delimiter, sizeof kDelimiter) < 0) {
    av_packet_free(&delimiter);
    return;
  }
  std::memcpy(delimiter->data, kDelimiter, sizeof kDelimiter);
  context->flags2 &= ~AV_CODEC_FLAG2_CHUNKS;
  Send(delimiter);
  context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  av_packet_free(&delimiter);
  Collect();
  ++finishedDamaged;
  ++finishedInPlace;

  // The choice libavcodec made at the picture's start: once more pictures
  // are held back than the stream reorders, the one first in output order,
  // looking no further than the next IDR or recovery point.
  const size_t held = decoded_.size();
  if (held == 0 || held <= static_cast<size_t>(context->has_b_frames)) return;
  size_t pick = 0;
  for (size_t i = 1; i < held && !decoded_[i].key; ++i) {
    if (decoded_[i].order < decoded_[pick].order) pick = i;
  }
  AVFrame* chosen = decoded_[pick].frame;
  decoded_.erase(decoded_.begin() + static_cast<std::ptrdiff_t>(pick));
  if (context->apply_cropping) {
    av_frame_apply_cropping(chosen, (context->flags & AV_CODEC_FLAG_UNALIGNED) != 0 ? AV_FRAME_CROP_UNALIGNED : 0);
  }
  Queue(chosen);
}

void VideoDecoder::FinishOpenPicture() {
  pictureOpen_ = false;
  if (openInput_.empty()) return;
  if (openRemembered_ && NonReference(openInput_)) {
    FinishInPlace();
    openInput_.clear();
    return;
  }
  // Fed again as one whole access unit, the picture is finished the way a
  // decoder given whole access units finishes it: what is missing is
  // concealed, and the picture comes out.
  const size_t size = openInput_.size();
  AVPacket* whole = av_packet_alloc();
  if (whole != nullptr && av_new_packet(whole, static_cast<int>(size)) == 0) {
    std::memcpy(whole->data, openInput_.data(), size);
    whole->pts = openPts_;
    context->flags2 &= ~AV_CODEC_FLAG2_CHUNKS;
    Send(whole);
    context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    Collect();
    ++finishedDamaged;
  }
  av_packet_free(&whole);
  openInput_.clear();
}

bool VideoDecoder::ConvertToI420() {
  const AVPixelFormat source = static_cast<AVPixelFormat>(frame->format);
  if (av_pix_fmt_desc_get(source) == nullptr || frame->width <= 0 || frame->height <= 0) return false;
  // Bicubic, as the ffmpeg command line converts between formats.
  converter_ = sws_getCachedContext(converter_, frame->width, frame->height, source, frame->width,
                                    frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr);
  if (converter_ == nullptr) return false;
  AVFrame* out = av_frame_alloc();
  if (out == nullptr) return false;
  out->format = AV_PIX_FMT_YUV420P;
  out->width = frame->width;
  out->height = frame->height;
  bool done = av_frame_get_buffer(out, 0) == 0 && av_frame_copy_props(out, frame) == 0 &&
              sws_scale(converter_, frame->data, frame->linesize, 0, frame->height, out->data,
                        out->linesize) == frame->height;
  if (done) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, out);
  }
  av_frame_free(&out);
  return done;
}

int VideoDecoder::HandOut() {
  pictureReady = 0;
  refusedWaiting_ = false;
  while (!pending_.empty()) {
    AVFrame* f = pending_.front();
    // A picture whose unit was left unfinished waits until the next call
    // tells whether the rest of it follows.
    if (incomplete_ && f->buf[0] != nullptr && f->buf[0]->buffer == incompleteBuffer_) return 0;
    pending_.pop_front();
    av_frame_unref(frame);
    av_frame_move_ref(frame, f);
    Recycle(f);
    if (frame->data[0] == nullptr) continue;
    // Pictures go out as 8-bit 4:2:0; any other format the stream has (high
    // bit depth, 4:2:2, 4:4:4, monochrome) is converted here, once.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P &&
        !ConvertToI420()) {
      continue;
    }
    if (frame->width != width || frame->height != height) {
      width = frame->width;
      height = frame->height;
      rdd::log::Printf("set/update w:%d  h:%d\n", width, height);
    }
    pictureReady = 1;
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Whole access units, and going over to chunks.

void VideoDecoder::ResetWhole() {
  prefix_.clear();
  historyBytes_.clear();
  history_.clear();
  historyValid_ = false;
  producedSinceKey_.clear();
  keySerial_ = unitSerial_ + 1;
  incomplete_ = false;
  incompleteBuffer_ = nullptr;
}

bool VideoDecoder::Record(const uint8_t* data, size_t size, bool key) {
  if (!historyValid_) return false;
  if (history_.size() >= kMaxHistoryUnits || historyBytes_.size() + size > kMaxHistoryBytes) {
    // Too long a run since the IDR picture to decode again.
    historyBytes_.clear();
    history_.clear();
    producedSinceKey_.clear();
    historyValid_ = false;
    return false;
  }
  try {
    const size_t offset = historyBytes_.size();
    historyBytes_.insert(historyBytes_.end(), data, data + size);
    history_.push_back({offset, size, packet->pts, inputOrder_, key, unitSerial_});
  } catch (const std::bad_alloc&) {
    historyBytes_.clear();
    history_.clear();
    historyValid_ = false;
    return false;
  }
  return true;
}

void VideoDecoder::EndIncomplete() {
  // libavcodec concealed and ended the picture at the end of its unit, as
  // the ffmpeg command line does: it goes out as it is.
  incomplete_ = false;
  incompleteBuffer_ = nullptr;
  ++finishedDamaged;
  ++finishedInPlace;
}

bool VideoDecoder::SendOne(const uint8_t* data, size_t size, int64_t pts) {
  AVPacket* p = av_packet_alloc();
  if (p == nullptr || av_new_packet(p, static_cast<int>(size)) < 0) {
    av_packet_free(&p);
    return false;
  }
  std::memcpy(p->data, data, size);
  p->pts = pts;
  Send(p);
  av_packet_free(&p);
  return true;
}

bool VideoDecoder::GoOverToChunks() {
  if (!historyValid_ || history_.empty()) return false;
  AVCodecContext* fresh = NewContext(false);
  if (fresh == nullptr) return false;
  fresh->has_b_frames = context->has_b_frames;

  // Pictures from before the IDR picture that the old context still holds
  // come out first; the ones since are decoded again below.
  avcodec_send_packet(context, nullptr);
  while (AVFrame* f = Receive()) {
    Decoded was{};
    if (Forget(f, &was) && was.serial < keySerial_) {
      Queue(f);
    } else {
      Recycle(f);
    }
  }
  ForgetAll();
  avcodec_free_context(&context);
  context = fresh;

  // The held-back picture is decoded again, joined with the rest of it.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)->buf[0] != nullptr && (*it)->buf[0]->buffer == incompleteBuffer_) {
      Recycle(*it);
      pending_.erase(it);
      break;
    }
  }
  producedSinceKey_.erase(
      std::remove(producedSinceKey_.begin(), producedSinceKey_.end(), incompleteOrder_),
      producedSinceKey_.end());
  incomplete_ = false;
  incompleteBuffer_ = nullptr;

  // Every unit since the IDR picture but the split one, whole (a cut one
  // among them is ended at the end of its unit, as before); pictures that
  // were queued already are not queued twice.
  dedupUpTo_ = history_.back().serial;
  for (size_t i = 0; i + 1 < history_.size(); ++i) {
    const Unit& u = history_[i];
    inputOrder_ = u.order;
    inputKey_ = u.key;
    unitSerial_ = u.serial;
    SendOne(historyBytes_.data() + u.offset, u.size, u.pts);
    Collect();
  }
  unitSerial_ = history_.back().serial - 1;  // the split unit comes next
  context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  chunked_ = true;
  return true;
}

// Puts `head` before the input of `size` bytes, in a new input buffer.
// Null when memory is short (the input is then as it was).
static uint8_t* JoinInput(AVBufferRef*& input, const uint8_t* head, size_t headSize, int& size) {
  const size_t total = headSize + static_cast<size_t>(size);
  if (total > static_cast<size_t>(INT32_MAX) - rdd::ff::kInputPadding) return nullptr;
  AVBufferRef* joined = av_buffer_alloc(total + rdd::ff::kInputPadding);
  if (joined == nullptr) return nullptr;
  std::memcpy(joined->data, head, headSize);
  if (size > 0) std::memcpy(joined->data + headSize, input->data, static_cast<size_t>(size));
  std::memset(joined->data + total, 0, rdd::ff::kInputPadding);
  av_buffer_unref(&input);
  input = joined;
  size = static_cast<int>(total);
  return joined->data;
}

int VideoDecoder::DecodeWhole(const uint8_t* in, int size, bool idrStart, int64_t pts) {
  if (!prefix_.empty()) {
    in = JoinInput(input_, prefix_.data(), prefix_.size(), size);
    prefix_.clear();
    if (in == nullptr) return 0;
  }
  ++unitSerial_;
  if (idrStart) {
    keySerial_ = unitSerial_;
    producedSinceKey_.clear();
    historyBytes_.clear();
    history_.clear();
    historyValid_ = true;
  }
  ParseOrder(in, size);
  packet->buf = av_buffer_ref(input_);
  if (packet->buf == nullptr) return 0;
  packet->data = packet->buf->data;
  packet->size = size;
  packet->pts = pts;
  Record(in, static_cast<size_t>(size), inputKey_);

  bottomReached_ = false;
  bandSeen_ = false;
  lastPicture_ = nullptr;
  if (Send(packet) == AVERROR(EAGAIN)) rdd::log::Printf("decoder did not take %d bytes\n", size);
  Collect();
  if (!bottomReached_ && lastPicture_ != nullptr) {
    incomplete_ = true;
    incompleteBuffer_ = lastPicture_;
    incompleteOrder_ = inputOrder_;
  }
  return 0;
}

int VideoDecoder::DecodeInput(int size, uint32_t ts) {
  int result = 0;
  try {
    pictureReady = 0;
    const uint8_t* in = input_ != nullptr ? input_->data : nullptr;
    if (!HasStartCode(in, size)) return RefuseInput(in, size);
    if (frame == nullptr || packet == nullptr || context == nullptr || !avcodec_is_open(context)) return 0;

    if (refusedWaiting_ && !pending_.empty()) {
      // A picture refused for the caller's array waits for next() only until
      // the following decode, which goes on with the stream as before.
      Recycle(pending_.front());
      pending_.pop_front();
    }
    refusedWaiting_ = false;

    InputShape shape = Scan(in, size);
    if (shape.pictures > 1) {
      rdd::log::Printf("AVC decoder warning, %d pictures in one input: give one access unit per call\n",
             shape.pictures);
    }
    if (draining_) {
      // A new stream after the end of the last one.
      avcodec_flush_buffers(context);
      ForgetAll();
      ResetWhole();
      draining_ = false;
    }
    // 64-bit product: a 32-bit one wraps after 4,294,967 ms of stream.
    const int64_t pts = static_cast<int64_t>(ts) * 1000;

    if (!chunked_) {
      if (incomplete_ && shape.hasSlice && !shape.beginsUnit) {
        // The rest of the picture held back: it came split over two calls.
        const Unit split = history_.empty() ? Unit{} : history_.back();
        std::vector<uint8_t> head;
        if (historyValid_ && !history_.empty()) {
          head.assign(historyBytes_.begin() + static_cast<std::ptrdiff_t>(split.offset),
                      historyBytes_.begin() + static_cast<std::ptrdiff_t>(split.offset + split.size));
        }
        if (!head.empty() && GoOverToChunks()) {
          in = JoinInput(input_, head.data(), head.size(), size);
          if (in == nullptr) return 0;
          shape = Scan(in, size);
        } else {
          rdd::log::Puts("AVC decoder warning, a picture split over two calls could not be joined");
          EndIncomplete();
          context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
          chunked_ = true;
        }
        historyBytes_.clear();
        history_.clear();
        historyValid_ = false;
        prefix_.clear();
      } else {
        if (incomplete_) EndIncomplete();
        if (!shape.hasSlice) {
          // Parameter sets, SEI or a delimiter: they go in with their slices.
          prefix_.insert(prefix_.end(), in, in + size);
          if (prefix_.size() > kMaxHistoryBytes) prefix_.clear();
        } else {
          DecodeWhole(in, size, shape.idrStart, pts);
        }
        result = HandOut();
        picturelessInputs_ = result == 1 ? 0 : picturelessInputs_ + 1;
        timestamp = ts;
        av_packet_unref(packet);
        return result;
      }
    }

    // With input cut at any boundary, libavcodec finishes a picture only when
    // all its macroblocks arrived. Slices that do not fit the stream (another
    // size, lost references) can leave one unfinished for good, and every
    // later slice, IDR included, is refused. After a run of inputs without a
    // picture, a new IDR picture starts the decoder afresh (parameter sets
    // are kept); a healthy stream never gets there.
    if (picturelessInputs_ >= kStuckInputs && shape.idrStart) {
      avcodec_flush_buffers(context);
      DropPending();
      picturelessInputs_ = 0;
    }

    // A picture left open by the last input is finished by a new access
    // unit: its missing part is lost (packet loss, a cut input), and waiting
    // for it would hold up every picture after it.
    if (pictureOpen_ && shape.beginsUnit) FinishOpenPicture();
    if (shape.beginsUnit) ++unitSerial_;

    packet->buf = av_buffer_ref(input_);
    if (packet->buf == nullptr) return 0;
    packet->data = packet->buf->data;
    packet->size = size;
    packet->pts = pts;

    if (shape.hasSlice) ParseOrder(in, size);
    bottomReached_ = false;
    bandSeen_ = false;
    if (Send(packet) == AVERROR(EAGAIN)) rdd::log::Printf("decoder did not take %d bytes\n", size);
    Collect();
    if (shape.hasSlice) {
      const bool continues = pictureOpen_ && !shape.beginsUnit;
      pictureOpen_ = !bottomReached_;
      if (!pictureOpen_) {
        openInput_.clear();
      } else if (continues) {
        openInput_.insert(openInput_.end(), in, in + size);
      } else {
        openInput_.assign(in, in + size);
        openPts_ = packet->pts;
        openRemembered_ = false;
      }
      // Whether the band callback has seen the open picture yet.
      openRemembered_ = openRemembered_ || bandSeen_;
    }

    result = HandOut();
    picturelessInputs_ = result == 1 ? 0 : picturelessInputs_ + 1;
    timestamp = ts;
    av_packet_unref(packet);
  } catch (...) {
    rdd::log::Puts("Exception in decode");
    if (packet != nullptr) av_packet_unref(packet);
  }
  return result;
}

void VideoDecoder::KeepRefused() {
  if (frame == nullptr || frame->buf[0] == nullptr) return;
  AVFrame* kept = av_frame_alloc();
  if (kept == nullptr) return;
  av_frame_move_ref(kept, frame);
  try {
    pending_.push_front(kept);
  } catch (...) {
    av_frame_free(&kept);
    return;
  }
  refusedWaiting_ = true;
  pictureReady = 0;
}

int VideoDecoder::next() {
  try {
    return frame != nullptr ? HandOut() : 0;
  } catch (...) {
    return 0;
  }
}

int VideoDecoder::drain() {
  try {
    pictureReady = 0;
    if (frame == nullptr || context == nullptr || !avcodec_is_open(context)) return 0;
    // The end of the stream: a picture held back was cut short.
    if (incomplete_) EndIncomplete();
    prefix_.clear();
    if (!pending_.empty()) return HandOut();
    if (!draining_) {
      if (pictureOpen_) FinishOpenPicture();
      if (!pending_.empty()) return HandOut();
      avcodec_send_packet(context, nullptr);
      draining_ = true;
    }
    Collect();
    return HandOut();
  } catch (...) {
    return 0;
  }
}

void VideoDecoder::DropPending() {
  ForgetAll();
  for (AVFrame* f : pending_) {
    Recycle(f);
  }
  pending_.clear();
  pictureOpen_ = false;
  openInput_.clear();
  ResetWhole();
}

void VideoDecoder::close() {
  try {
    DropPending();
    for (AVFrame* f : spare_) av_frame_free(&f);
    spare_.clear();
    if (frame != nullptr) av_frame_free(&frame);
    if (packet != nullptr) av_packet_free(&packet);
    if (context != nullptr) {
      avcodec_free_context(&context);
      codec = nullptr;
    }
    av_buffer_unref(&input_);
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&parserContext_);
    sws_freeContext(converter_);
    converter_ = nullptr;
  } catch (...) {
  }
}
