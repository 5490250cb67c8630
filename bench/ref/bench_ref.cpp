// Reference side of the benchmarks: the same codec calls as the library
// makes, with the same settings, in a plain C++ loop without JNI. Each
// invocation measures one run and prints "throughput <units per second>".
//
//   rdd_bench_ref decode FILE.h264 [SECONDS]
//   rdd_bench_ref transcode FILE.h264 [SECONDS]      (also prints "peak_rss_kib N")
//   rdd_bench_ref ladder FILE.h264 THREADS FPS WxH@BPS[,WxH@BPS...] [SECONDS]
//                                       (the same on THREADS threads, wall time)
//   rdd_bench_ref ffmpeg-ladder FILE.h264 [SECONDS]  (the ffmpeg command line)
//   rdd_bench_ref ffmpeg-ladder-x264 FILE.h264 [SECONDS]
//                                       (the ffmpeg command line, libx264 veryfast with the
//                                        settings of the library's x264 renditions)
//   rdd_bench_ref pipeline FILE.h264 [SECONDS]      (2 Mbit/s, 30 fps)
//   rdd_bench_ref aac-dec|mp3-dec FILE.units [SECONDS]
//   rdd_bench_ref opus-dec FILE.units [SECONDS]
//   rdd_bench_ref aac-enc PCM_44100_STEREO [SECONDS]
//   rdd_bench_ref opus-enc PCM_48000_STEREO [SECONDS]
//   rdd_bench_ref srtp|srtp-fast|srtp-hmac|srtp-aes PACKET_BYTES [SECONDS]
//   rdd_bench_ref srtp-session-hmac|srtp-session-gcm PACKET_BYTES [SECONDS]
//                                       (protect + unprotect with libsrtp 2 when the
//                                        build found it, else the same RFC steps on OpenSSL)
//   rdd_bench_ref split IN_MEDIA OUT.units   (not a benchmark: demuxes once)
//
// A .units file is a sequence of records, each a big-endian 32-bit length and
// that many bytes: first the stream's extradata (maybe empty), then one
// record per packet.
#include <sys/resource.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <opus.h>

// The SRTP library authenticates with HMAC_*, deprecated in OpenSSL 3; the
// reference makes the same calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#ifdef RDD_BENCH_LIBSRTP
#include <srtp2/srtp.h>
#endif

namespace {

// Every figure is per second of CPU time of the measuring thread (here and on
// the Java side): other load on the machine then barely moves it.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }
};
double Seconds(double from, double to) { return to - from; }
using rdd::bench::ReadFile;

// libavcodec H.264 decoding on one thread, each picture copied out once as I420.
int Decode(const std::vector<std::vector<uint8_t>>& units, double minSeconds) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  long pictures = 0;
  std::vector<uint8_t> out;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (const auto& unit : units) {
      // The library copies each input into a padded packet buffer; so do we.
      if (av_new_packet(pkt, static_cast<int>(unit.size())) < 0) return 1;
      std::memcpy(pkt->data, unit.data(), unit.size());
      if (avcodec_send_packet(ctx, pkt) < 0) {
        av_packet_unref(pkt);
        continue;
      }
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const size_t size = static_cast<size_t>(frame->width) * frame->height * 3 / 2;
        if (out.size() != size) out.resize(size);
        rdd::bench::PackI420(frame, out.data());
        ++pictures;
      }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    elapsed = Seconds(start, Clock::now());
  } while (elapsed < minSeconds);
  std::printf("throughput %.3f\n", pictures / elapsed);
  return 0;
}

// Per packet, what the SRTP natives do: HMAC-SHA1 (re-keyed with the key
// held, update, final), or AES-128-CTR in place from a fresh counter block.
int Srtp(bool hmac, int packetBytes, double minSeconds) {
  if (packetBytes <= 0) return 2;
  std::vector<unsigned char> packet(static_cast<size_t>(packetBytes), 0x5a);
  unsigned char key[20] = {1}, iv[16] = {2}, md[EVP_MAX_MD_SIZE];
  HMAC_CTX* mac = HMAC_CTX_new();
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  if (mac == nullptr || aes == nullptr || HMAC_Init_ex(mac, key, 20, EVP_sha1(), nullptr) != 1 ||
      EVP_CipherInit_ex(aes, EVP_aes_128_ctr(), nullptr, key, nullptr, 1) != 1) {
    return 1;
  }
  long packets = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 1000; ++i) {
      if (hmac) {
        unsigned int len = 0;
        HMAC_Init_ex(mac, nullptr, 0, EVP_sha1(), nullptr);
        HMAC_Update(mac, packet.data(), packet.size());
        HMAC_Final(mac, md, &len);
      } else {
        int len = packetBytes;
        EVP_CipherInit_ex(aes, nullptr, nullptr, nullptr, iv, -1);
        EVP_CipherUpdate(aes, packet.data(), &len, packet.data(), packetBytes);
      }
    }
    packets += 1000;
    elapsed = Seconds(start, Clock::now());
  } while (elapsed < minSeconds);
  HMAC_CTX_free(mac);
  EVP_CIPHER_CTX_free(aes);
  std::printf("throughput %.3f\n", packets / elapsed);
  return 0;
}


// Runs `pass` (one pass over the input, returning the units it handled)
// until minSeconds have passed; prints the throughput.
template <class Pass>
int Measure(double minSeconds, Pass&& pass) {
  long units = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    const long n = pass();
    if (n < 0) return 1;
    units += n;
    elapsed = Seconds(start, Clock::now());
  } while (elapsed < minSeconds);
  std::printf("throughput %.3f\n", units / elapsed);
  return 0;
}

// The peak resident set of this program's image (VmHWM; getrusage's
// ru_maxrss would also count the image of whatever process exec'd it).
void PrintPeakRss() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  }
  std::fclose(f);
  std::printf("peak_rss_kib %ld\n", kib);
}

// --- H.264: one decoder, as the library opens it -----------------------------

struct H264Decoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    avcodec_open2(ctx, codec, nullptr);
  }
  ~H264Decoder() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
  // Decodes one access unit; true when a picture is in `frame`.
  bool Decode(const std::vector<uint8_t>& unit, int64_t pts) {
    if (av_new_packet(pkt, static_cast<int>(unit.size())) < 0) return false;
    std::memcpy(pkt->data, unit.data(), unit.size());
    pkt->pts = pts;
    const int sent = avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    return sent >= 0 && avcodec_receive_frame(ctx, frame) == 0;
  }
};

// --- OpenH264: the parameters the library's rendition encoders use -----------

struct Rendition {
  int width, height, bitRate;
};
// The ladder of the transcode benchmark, at 30 fps with an IDR every 60.
constexpr Rendition kLadder[3] = {{1280, 720, 2500000}, {854, 480, 1200000}, {640, 360, 700000}};
constexpr int kFps = 30;
constexpr int kKeyInterval = 60;

struct H264Encoder {
  ISVCEncoder* enc = nullptr;
  std::vector<uint8_t> out;
  // `tuned`: CABAC and the deblocking filter, as the API's renditions code
  // by default; otherwise the natives' defaults (CAVLC, no deblocking).
  H264Encoder(int width, int height, int bitRate, int fps = kFps, int keyInterval = kKeyInterval,
              bool tuned = false) {
    WelsCreateSVCEncoder(&enc);
    int quiet = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p{};
    enc->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.fMaxFrameRate = static_cast<float>(fps);
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iTargetBitrate = bitRate;
    p.iMaxBitrate = bitRate;
    p.iRCMode = RC_BITRATE_MODE;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableFrameSkip = false;
    p.uiIntraPeriod = static_cast<unsigned int>(keyInterval);
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.iLoopFilterDisableIdc = tuned ? 0 : 1;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = 1;
    p.iEntropyCodingModeFlag = tuned ? 1 : 0;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = p.fMaxFrameRate;
    layer.iSpatialBitrate = bitRate;
    layer.iMaxSpatialBitrate = bitRate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 0;
    enc->InitializeExt(&p);
  }
  ~H264Encoder() {
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
  }
  // Encodes planes in place; the access unit is copied out once, into `out`.
  size_t Encode(uint8_t* const data[3], const int linesize[3], int width, int height, long long ms) {
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    for (int i = 0; i < 3; ++i) {
      pic.pData[i] = data[i];
      pic.iStride[i] = linesize[i];
    }
    pic.iPicWidth = width;
    pic.iPicHeight = height;
    pic.uiTimeStamp = ms;
    SFrameBSInfo info{};
    if (enc->EncodeFrame(&pic, &info) != 0 || info.eFrameType == videoFrameTypeSkip) return 0;
    size_t size = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
      for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n) size += info.sLayerInfo[l].pNalLengthInByte[n];
    }
    if (out.size() < size) out.resize(size);
    size_t at = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t n = 0;
      for (int k = 0; k < layer.iNalCount; ++k) n += layer.pNalLengthInByte[k];
      std::memcpy(out.data() + at, layer.pBsBuf, n);
      at += n;
    }
    return size;
  }
};

// Time stamp of picture `i` in milliseconds at 30 fps, as the Java side gives it.
long long PictureMs(size_t i) { return static_cast<long long>(i) * 1000 / kFps; }

// Decode once, scale to each rendition (bicubic, as the library's scaler)
// into a packed I420 picture and encode that with OpenH264 (whose output
// depends on the row strides: packed rows give the library's bit streams).
int Transcode(const std::vector<std::vector<uint8_t>>& units, double minSeconds, bool tuned = false) {
  const int r = Measure(minSeconds, [&]() -> long {
    H264Decoder dec;
    struct Out {
      SwsContext* sws = nullptr;
      uint8_t* data[4] = {};
      int linesize[4] = {};
      std::unique_ptr<H264Encoder> enc;
    } outs[3];
    for (int k = 0; k < 3; ++k) {
      outs[k].enc = std::make_unique<H264Encoder>(kLadder[k].width, kLadder[k].height, kLadder[k].bitRate,
                                                  kFps, kKeyInterval, tuned);
      const int w = kLadder[k].width, h = kLadder[k].height;
      outs[k].data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h * 3 / 2 + 64));
      outs[k].data[1] = outs[k].data[0] + static_cast<size_t>(w) * h;
      outs[k].data[2] = outs[k].data[1] + static_cast<size_t>(w / 2) * (h / 2);
      outs[k].linesize[0] = w;
      outs[k].linesize[1] = outs[k].linesize[2] = w / 2;
    }
    long pictures = 0;
    size_t bytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const long long ms = PictureMs(i);
      if (!dec.Decode(units[i], ms * 1000)) continue;
      const AVFrame* f = dec.frame;
      for (int k = 0; k < 3; ++k) {
        Out& o = outs[k];
        if (o.sws == nullptr) {
          o.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), kLadder[k].width,
                                 kLadder[k].height, AV_PIX_FMT_YUV420P, 0, nullptr, nullptr, nullptr);
        }
        sws_scale(o.sws, f->data, f->linesize, 0, f->height, o.data, o.linesize);
        bytes += o.enc->Encode(o.data, o.linesize, kLadder[k].width, kLadder[k].height, f->pts / 1000);
      }
      ++pictures;
    }
    for (Out& o : outs) {
      sws_freeContext(o.sws);
      av_freep(&o.data[0]);
    }
    return bytes > 0 ? pictures : -1;
  });
  PrintPeakRss();
  return r;
}

// Decode, then encode each picture again at its size with OpenH264 set up as
// libavcodec's OpenH264 wrapper sets it up (what the pipeline's encoder
// does): the decoder's planes go to the encoder as they are.
int Pipeline(const std::vector<std::vector<uint8_t>>& units, int bitRate, double minSeconds) {
  return Measure(minSeconds, [&]() -> long {
    H264Decoder dec;
    ISVCEncoder* enc = nullptr;
    std::vector<uint8_t> out;
    long pictures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const long long ms = PictureMs(i);
      if (!dec.Decode(units[i], ms * 1000)) continue;
      const AVFrame* f = dec.frame;
      if (enc == nullptr) {
        WelsCreateSVCEncoder(&enc);
        int quiet = WELS_LOG_QUIET;
        enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt p{};
        enc->GetDefaultParams(&p);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.fMaxFrameRate = kFps;
        p.iPicWidth = f->width;
        p.iPicHeight = f->height;
        p.iTargetBitrate = bitRate;
        p.iMaxBitrate = bitRate;
        p.iRCMode = RC_BITRATE_MODE;
        p.iTemporalLayerNum = 1;
        p.iSpatialLayerNum = 1;
        p.bEnableFrameSkip = false;
        p.bEnableLongTermReference = false;
        p.iLtrMarkPeriod = 30;
        p.uiIntraPeriod = 2 * kFps;
        p.iMultipleThreadIdc = 1;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        p.bPrefixNalAddingCtrl = false;
        p.iLoopFilterDisableIdc = 0;
        p.iEntropyCodingModeFlag = 0;
        SSpatialLayerConfig& layer = p.sSpatialLayers[0];
        layer.uiProfileIdc = PRO_BASELINE;
        layer.iVideoWidth = f->width;
        layer.iVideoHeight = f->height;
        layer.fFrameRate = p.fMaxFrameRate;
        layer.iSpatialBitrate = bitRate;
        layer.iMaxSpatialBitrate = bitRate;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = 1;
        if (enc->InitializeExt(&p) != 0) return -1;
      }
      SSourcePicture pic{};
      pic.iColorFormat = videoFormatI420;
      for (int k = 0; k < 3; ++k) {
        pic.pData[k] = f->data[k];
        pic.iStride[k] = f->linesize[k];
      }
      pic.iPicWidth = f->width;
      pic.iPicHeight = f->height;
      pic.uiTimeStamp = ms;
      SFrameBSInfo info{};
      if (enc->EncodeFrame(&pic, &info) == 0 && info.eFrameType != videoFrameTypeSkip) {
        size_t at = 0;
        for (int l = 0; l < info.iLayerNum; ++l) {
          const SLayerBSInfo& layer = info.sLayerInfo[l];
          size_t n = 0;
          for (int k = 0; k < layer.iNalCount; ++k) n += layer.pNalLengthInByte[k];
          if (out.size() < at + n) out.resize(at + n);
          std::memcpy(out.data() + at, layer.pBsBuf, n);
          at += n;
        }
      }
      ++pictures;
    }
    if (enc != nullptr) {
      enc->Uninitialize();
      WelsDestroySVCEncoder(enc);
    }
    return pictures;
  });
}

// Runs jobs 0 .. n-1 on the calling thread and `threads` - 1 helpers, in
// the order given; returns when all are done.
class Team {
 public:
  explicit Team(int threads) {
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
  }
  ~Team() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  void Run(const std::vector<int>& order, const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> lock(m_);
    order_ = &order;
    job_ = &job;
    next_ = 0;
    left_ = order.size();
    work_.notify_all();
    while (TakeOne(lock)) {
    }
    done_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  bool TakeOne(std::unique_lock<std::mutex>& lock) {
    if (order_ == nullptr || next_ >= order_->size()) return false;
    const int k = (*order_)[next_++];
    lock.unlock();
    (*job_)(k);
    lock.lock();
    if (--left_ == 0) done_.notify_all();
    return true;
  }
  void Help() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || (order_ != nullptr && next_ < order_->size()); });
      if (stop_) return;
      TakeOne(lock);
    }
  }
  std::mutex m_;
  std::condition_variable work_, done_;
  const std::vector<int>* order_ = nullptr;
  const std::function<void(int)>* job_ = nullptr;
  size_t next_ = 0, left_ = 0;
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

// "1280x720@2500000,854x480@1200000" -> the rungs.
std::vector<Rendition> ParseLadder(const std::string& text) {
  std::vector<Rendition> ladder;
  size_t at = 0;
  while (at < text.size()) {
    Rendition r{};
    if (std::sscanf(text.c_str() + at, "%dx%d@%d", &r.width, &r.height, &r.bitRate) == 3) ladder.push_back(r);
    const size_t comma = text.find(',', at);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return ladder;
}

// The transcode above for any ladder and frame rate (IDR every two
// seconds), each picture's renditions on `threads` threads, largest first;
// pictures per second of wall time.
int Ladder(const std::vector<std::vector<uint8_t>>& units, int threads, int fps,
           const std::vector<Rendition>& ladder, double minSeconds) {
  if (ladder.empty() || threads < 1 || fps < 1) return 2;
  struct Out {
    SwsContext* sws = nullptr;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    std::unique_ptr<H264Encoder> enc;
  };
  std::vector<int> order(ladder.size());
  for (size_t k = 0; k < ladder.size(); ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(), [&ladder](int a, int b) {
    return int64_t{ladder[a].width} * ladder[a].height > int64_t{ladder[b].width} * ladder[b].height;
  });
  Team team(threads);
  long pictures = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    H264Decoder dec;
    std::vector<Out> outs(ladder.size());
    for (size_t k = 0; k < ladder.size(); ++k) {
      const int w = ladder[k].width, h = ladder[k].height;
      outs[k].enc = std::make_unique<H264Encoder>(w, h, ladder[k].bitRate, fps, 2 * fps);
      outs[k].data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h * 3 / 2 + 64));
      outs[k].data[1] = outs[k].data[0] + static_cast<size_t>(w) * h;
      outs[k].data[2] = outs[k].data[1] + static_cast<size_t>(w / 2) * (h / 2);
      outs[k].linesize[0] = w;
      outs[k].linesize[1] = outs[k].linesize[2] = w / 2;
    }
    for (size_t i = 0; i < units.size(); ++i) {
      const long long ms = static_cast<long long>(i) * 1000 / fps;
      if (!dec.Decode(units[i], ms * 1000)) continue;
      const AVFrame* f = dec.frame;
      const std::function<void(int)> job = [&](int k) {
        Out& o = outs[static_cast<size_t>(k)];
        const Rendition& r = ladder[static_cast<size_t>(k)];
        if (o.sws == nullptr) {
          o.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), r.width, r.height,
                                 AV_PIX_FMT_YUV420P, 0, nullptr, nullptr, nullptr);
        }
        sws_scale(o.sws, f->data, f->linesize, 0, f->height, o.data, o.linesize);
        o.enc->Encode(o.data, o.linesize, r.width, r.height, f->pts / 1000);
      };
      team.Run(order, job);
      ++pictures;
    }
    for (Out& o : outs) {
      sws_freeContext(o.sws);
      av_freep(&o.data[0]);
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < minSeconds);
  std::printf("throughput %.3f\n", pictures / elapsed);
  return 0;
}

// Runs `cmd` (a shell command line that starts child processes) until
// their CPU time reaches minSeconds; prints `units` per pass per second of
// that time. The work happens in the children: their CPU time is what counts.
int MeasureChildren(const std::string& cmd, long units, double minSeconds) {
  auto childCpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  long done = 0;
  const double start = childCpu();
  double elapsed = 0;
  do {
    if (std::system(cmd.c_str()) != 0) return 1;
    done += units;
    elapsed = childCpu() - start;
  } while (elapsed < minSeconds);
  std::printf("throughput %.3f\n", done / elapsed);
  return 0;
}

// The same ladder through the ffmpeg command line, libx264 ultrafast, one
// thread everywhere.
int FfmpegLadder(const std::string& file, long pictures, double minSeconds) {
  std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + file +
      "' -filter_threads 1 -filter_complex_threads 1 -filter_complex "
      "'[0:v]split=3[a][b][c];[a]scale=1280:720[o1];[b]scale=854:480[o2];[c]scale=640:360[o3]'";
  const char* rates[3] = {"2500k", "1200k", "700k"};
  for (int k = 0; k < 3; ++k) {
    cmd += " -map '[o" + std::to_string(k + 1) + "]' -c:v libx264 -preset ultrafast -threads 1 -g 60 -b:v " +
           rates[k] + " -f null -";
  }
  return MeasureChildren(cmd, pictures, minSeconds);
}

// The transcode ladder through the ffmpeg command line with libx264 as the
// library's x264 renditions set it: preset veryfast, bit rate with a VBV of
// one second at that rate, IDR every 60 pictures forced (no scene cuts, no B
// pictures), one thread per encoder and everywhere else; the input decoded
// once, split and scaled.
int FfmpegLadderX264(const std::string& file, long pictures, double minSeconds) {
  std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + file +
      "' -filter_threads 1 -filter_complex_threads 1 -filter_complex "
      "'[0:v]split=3[a][b][c];[a]scale=1280:720[o1];[b]scale=854:480[o2];[c]scale=640:360[o3]'";
  const char* rates[3] = {"2500k", "1200k", "700k"};
  for (int k = 0; k < 3; ++k) {
    const std::string rate = rates[k];
    cmd += " -map '[o" + std::to_string(k + 1) + "]' -c:v libx264 -preset veryfast -threads 1 -g 60 -bf 0"
           " -sc_threshold 0 -forced-idr 1 -force_key_frames 'expr:eq(mod(n,60),0)' -b:v " + rate +
           " -maxrate " + rate + " -bufsize " + rate + " -f null -";
  }
  return MeasureChildren(cmd, pictures, minSeconds);
}

// --- Files -------------------------------------------------------------------

// Every packet of a file with libavformat, H.264 in MP4 turned into Annex B
// as a reader for decoders must; each packet's last byte read once.
int Read(const std::string& file, double minSeconds) {
  long sum = 0;
  const int r = Measure(minSeconds, [&]() -> long {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return -1;
    if (avformat_find_stream_info(format, nullptr) < 0) return -1;
    AVBSFContext* annexb = nullptr;
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* par = format->streams[i]->codecpar;
      if (par->codec_id != AV_CODEC_ID_H264 || video >= 0) continue;
      video = static_cast<int>(i);
      av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &annexb);
      avcodec_parameters_copy(annexb->par_in, par);
      annexb->time_base_in = format->streams[i]->time_base;
      av_bsf_init(annexb);
    }
    AVPacket* packet = av_packet_alloc();
    long packets = 0;
    auto take = [&](const AVPacket* p) {
      ++packets;
      sum += p->data[p->size - 1];
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == video && annexb != nullptr) {
        av_bsf_send_packet(annexb, packet);
        while (av_bsf_receive_packet(annexb, packet) == 0) {
          take(packet);
          av_packet_unref(packet);
        }
      } else {
        take(packet);
      }
      av_packet_unref(packet);
    }
    av_bsf_send_packet(annexb, nullptr);
    while (av_bsf_receive_packet(annexb, packet) == 0) {
      take(packet);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_bsf_free(&annexb);
    avformat_close_input(&format);
    return packets;
  });
  if (sum == 42) std::puts("");
  return r;
}

// The ffmpeg command line muxing each rendition's file (video and sound)
// into HLS without re-encoding; `units` packets per pass, child CPU time.
int FfmpegHls(long units, const std::string& dir, const std::vector<std::string>& files, double minSeconds) {
  std::string cmd = "mkdir -p '" + dir + "'";
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string name = dir + "/rendition_" + std::to_string(k);
    cmd += " && ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + files[k] +
           "' -c copy -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod -hls_segment_type fmp4"
           " -hls_flags independent_segments+temp_file -hls_segment_filename '" + name + "_%05d.m4s' '" +
           name + ".m3u8'";
  }
  return MeasureChildren(cmd, units, minSeconds);
}

// The same files' packets, read into memory first (H.264 as the Annex B
// access units a transcoder hands out, with Annex B parameter sets), muxed
// into HLS with libavformat in this process as the library's muxer sets it
// up (2 s fMP4 segments, VOD playlists, temporary names); packets per pass.
int MuxHls(const std::string& dir, const std::vector<std::string>& files, double minSeconds) {
  struct Input {
    AVFormatContext* format = nullptr;
    std::vector<AVPacket*> packets;
    std::vector<AVCodecParameters*> parameters;  // per stream, as muxed
  };
  std::vector<Input> inputs(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    Input& in = inputs[k];
    if (avformat_open_input(&in.format, files[k].c_str(), nullptr, nullptr) < 0) return 1;
    if (avformat_find_stream_info(in.format, nullptr) < 0) return 1;
    std::vector<AVBSFContext*> annexb(in.format->nb_streams, nullptr);
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
      const AVStream* st = in.format->streams[i];
      in.parameters.push_back(avcodec_parameters_alloc());
      avcodec_parameters_copy(in.parameters.back(), st->codecpar);
      if (st->codecpar->codec_id != AV_CODEC_ID_H264) continue;
      av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &annexb[i]);
      avcodec_parameters_copy(annexb[i]->par_in, st->codecpar);
      annexb[i]->time_base_in = st->time_base;
      if (av_bsf_init(annexb[i]) < 0) return 1;
      avcodec_parameters_copy(in.parameters.back(), annexb[i]->par_out);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(in.format, p) >= 0) {
      AVBSFContext* filter = annexb[static_cast<size_t>(p->stream_index)];
      if (filter == nullptr) {
        in.packets.push_back(av_packet_clone(p));
      } else if (av_bsf_send_packet(filter, p) == 0) {
        while (av_bsf_receive_packet(filter, p) == 0) {
          in.packets.push_back(av_packet_clone(p));
          av_packet_unref(p);
        }
      }
      av_packet_unref(p);
    }
    av_packet_free(&p);
    for (AVBSFContext* f : annexb) av_bsf_free(&f);
  }
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
  AVPacket* packet = av_packet_alloc();
  const int r = Measure(minSeconds, [&]() -> long {
    long units = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string name = dir + "/rendition_" + std::to_string(k);
      AVFormatContext* out = nullptr;
      if (avformat_alloc_output_context2(&out, nullptr, "hls", (name + ".m3u8").c_str()) < 0) return -1;
      const AVFormatContext* in = inputs[k].format;
      for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(st->codecpar, inputs[k].parameters[i]);
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
      }
      AVDictionary* options = nullptr;
      av_dict_set(&options, "hls_time", "2.000", 0);
      av_dict_set(&options, "hls_list_size", "0", 0);
      av_dict_set(&options, "hls_playlist_type", "vod", 0);
      av_dict_set(&options, "hls_segment_type", "fmp4", 0);
      av_dict_set(&options, "hls_segment_filename", (name + "_%05d.m4s").c_str(), 0);
      av_dict_set(&options, "hls_fmp4_init_filename", ("rendition_" + std::to_string(k) + "_init.mp4").c_str(), 0);
      av_dict_set(&options, "hls_flags", "independent_segments+temp_file", 0);
      const int header = avformat_write_header(out, &options);
      av_dict_free(&options);
      if (header < 0) return -1;
      for (const AVPacket* p : inputs[k].packets) {
        av_packet_ref(packet, p);
        av_packet_rescale_ts(packet, in->streams[p->stream_index]->time_base,
                             out->streams[p->stream_index]->time_base);
        if (av_interleaved_write_frame(out, packet) < 0) return -1;
        ++units;
      }
      av_write_trailer(out);
      avformat_free_context(out);
    }
    return units;
  });
  av_packet_free(&packet);
  for (Input& in : inputs) {
    for (AVPacket* p : in.packets) av_packet_free(&p);
    for (AVCodecParameters* par : in.parameters) avcodec_parameters_free(&par);
    avformat_close_input(&in.format);
  }
  return r;
}

// The ffmpeg command line making the job's default ladder (1280x720 at 1500,
// 854x480 at 800, 640x360 at 500 kbit/s, libx264 veryfast, IDR every 60,
// AAC) as HLS with 2 s fMP4 segments, its default threads; `pictures` per
// pass, CPU time of the ffmpeg processes.
int FfmpegJob(const std::string& file, long pictures, const std::string& dir, double minSeconds) {
  std::string cmd = "mkdir -p '" + dir + "' && ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + file +
                    "' -filter_complex '[0:v]split=3[a][b][c];[a]scale=1280:720[v1];[b]scale=854:480[v2];"
                    "[c]scale=640:360[v3]'";
  const char* rates[3] = {"1500k", "800k", "500k"};
  for (int k = 0; k < 3; ++k) {
    const std::string name = dir + "/rendition_" + std::to_string(k + 1);
    cmd += " -map '[v" + std::to_string(k + 1) + "]' -map 0:a -c:v libx264 -preset veryfast -b:v " +
           rates[k] + " -g 60 -keyint_min 60 -sc_threshold 0 -c:a aac -b:a 64k -ac 2 -f hls -hls_time 2"
           " -hls_list_size 0 -hls_playlist_type vod -hls_segment_type fmp4 -hls_segment_filename '" + name +
           "_%05d.m4s' -hls_fmp4_init_filename 'rendition_" + std::to_string(k + 1) + "_init.mp4' '" + name +
           ".m3u8'";
  }
  return MeasureChildren(cmd, pictures, minSeconds);
}

// --- Audio -------------------------------------------------------------------

// Records of a .units file: [0] the extradata, then the packets.
std::vector<std::vector<uint8_t>> ReadUnits(const std::string& path) {
  const std::vector<uint8_t> all = ReadFile(path);
  std::vector<std::vector<uint8_t>> records;
  for (size_t at = 0; at + 4 <= all.size();) {
    const size_t n = (size_t{all[at]} << 24) | (size_t{all[at + 1]} << 16) | (size_t{all[at + 2]} << 8) | all[at + 3];
    at += 4;
    if (at + n > all.size()) break;
    records.emplace_back(all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  return records;
}

// Demuxes the first audio stream of `in` into a .units file.
int Split(const char* in, const char* out) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, in, nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) return 1;
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return 1;
  FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 1;
  auto put = [f](const uint8_t* data, int size) {
    const uint8_t len[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                            static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    std::fwrite(len, 1, 4, f);
    if (size > 0) std::fwrite(data, 1, static_cast<size_t>(size), f);
  };
  const AVCodecParameters* par = fmt->streams[stream]->codecpar;
  put(par->extradata, par->extradata_size);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == stream) put(pkt->data, pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  std::fclose(f);
  avformat_close_input(&fmt);
  return 0;
}

// libavcodec audio decoding of every packet, each frame converted to
// interleaved 16-bit once: AAC (float planar, through libswresample) or MP3
// (the 16-bit fixed-point decoder, interleaved by hand).
int AudioDecode(bool aac, const std::vector<std::vector<uint8_t>>& records, double minSeconds) {
  std::vector<uint8_t> pcm(1 << 16);
  return Measure(minSeconds, [&]() -> long {
    const AVCodec* codec = aac ? avcodec_find_decoder(AV_CODEC_ID_AAC) : avcodec_find_decoder_by_name("mp3");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    SwrContext* swr = nullptr;
    if (aac) {
      const std::vector<uint8_t>& asc = records[0];
      ctx->extradata = static_cast<uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(ctx->extradata, asc.data(), asc.size());
      ctx->extradata_size = static_cast<int>(asc.size());
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 44100, &stereo, AV_SAMPLE_FMT_FLTP, 44100, 0, nullptr);
      swr_init(swr);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    long frames = 0;
    for (size_t i = 1; i < records.size(); ++i) {
      if (av_new_packet(pkt, static_cast<int>(records[i].size())) < 0) return -1;
      std::memcpy(pkt->data, records[i].data(), records[i].size());
      const int sent = avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      if (sent < 0) continue;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int ch = frame->ch_layout.nb_channels;
        if (aac) {
          uint8_t* out[1] = {pcm.data()};
          swr_convert(swr, out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                      frame->nb_samples);
        } else {
          int16_t* out = reinterpret_cast<int16_t*>(pcm.data());
          for (int s = 0; s < frame->nb_samples; ++s) {
            for (int c = 0; c < ch; ++c) *out++ = reinterpret_cast<const int16_t*>(frame->extended_data[c])[s];
          }
        }
        ++frames;
      }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    return frames;
  });
}

// libavcodec AAC-LC at 64 kbit/s from interleaved 16-bit stereo at 44100 Hz,
// converted to float planar by libswresample.
int AacEncode(const std::vector<uint8_t>& pcm, double minSeconds) {
  constexpr int kSamples = 1024;
  const size_t frameBytes = kSamples * 2 * 2;
  std::vector<uint8_t> out(4096);
  return Measure(minSeconds, [&]() -> long {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    ctx->sample_rate = 44100;
    ctx->time_base = AVRational{1, 44100};
    ctx->profile = FF_PROFILE_AAC_LOW;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&ctx->ch_layout, &stereo);
    ctx->bit_rate = 64000;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, 44100, &stereo, AV_SAMPLE_FMT_S16, 44100, 0, nullptr);
    swr_init(swr);
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = kSamples;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 44100;
    av_channel_layout_copy(&frame->ch_layout, &stereo);
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    long frames = 0;
    int64_t pts = 0;
    for (size_t at = 0; at + frameBytes <= pcm.size(); at += frameBytes) {
      if (av_frame_make_writable(frame) < 0) return -1;
      const uint8_t* in[1] = {pcm.data() + at};
      swr_convert(swr, frame->extended_data, kSamples, in, kSamples);
      frame->pts = pts;
      pts += kSamples;
      if (avcodec_send_frame(ctx, frame) < 0) return -1;
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        if (static_cast<size_t>(pkt->size) <= out.size()) std::memcpy(out.data(), pkt->data, pkt->size);
        av_packet_unref(pkt);
      }
      ++frames;
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    return frames;
  });
}

// libopus at 48000 Hz stereo: decoding every packet to interleaved 16-bit.
int OpusDecode(const std::vector<std::vector<uint8_t>>& records, double minSeconds) {
  std::vector<opus_int16> pcm(5760 * 2);
  return Measure(minSeconds, [&]() -> long {
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &error);
    if (dec == nullptr) return -1;
    long packets = 0;
    for (size_t i = 1; i < records.size(); ++i) {
      if (opus_decode(dec, records[i].data(), static_cast<opus_int32>(records[i].size()), pcm.data(), 5760, 0) > 0) {
        ++packets;
      }
    }
    opus_decoder_destroy(dec);
    return packets;
  });
}

// libopus at 48000 Hz: 20 ms of interleaved 16-bit stereo per packet, 64
// kbit/s constant, music, full band, complexity 10, as the library sets it.
int OpusEncode(const std::vector<uint8_t>& pcm, double minSeconds) {
  constexpr int kFrame = 960;
  const size_t frameBytes = kFrame * 2 * 2;
  std::vector<unsigned char> out(4000);
  return Measure(minSeconds, [&]() -> long {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    if (enc == nullptr) return -1;
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(enc, OPUS_SET_DTX(0));
    opus_encoder_ctl(enc, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
    opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(2));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    long packets = 0;
    for (size_t at = 0; at + frameBytes <= pcm.size(); at += frameBytes) {
      if (opus_encode(enc, reinterpret_cast<const opus_int16*>(pcm.data() + at), kFrame, out.data(), 3828) > 0) {
        ++packets;
      }
    }
    opus_encoder_destroy(enc);
    return packets;
  });
}

// --- SRTP: one protected packet ------------------------------------------------

constexpr int kRtpHeader = 12;

// What the Java SRTP transform calls per packet: AES-128-CTR over the payload
// from a fresh counter block, then HMAC-SHA1 (re-keyed with the key held,
// update over the packet, final).
int SrtpPlain(int packetBytes, double minSeconds) {
  std::vector<unsigned char> packet(static_cast<size_t>(packetBytes), 0x5a);
  unsigned char key[20] = {1}, iv[16] = {2}, md[EVP_MAX_MD_SIZE];
  HMAC_CTX* mac = HMAC_CTX_new();
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  if (HMAC_Init_ex(mac, key, 20, EVP_sha1(), nullptr) != 1 ||
      EVP_CipherInit_ex(aes, EVP_aes_128_ctr(), nullptr, key, nullptr, 1) != 1) {
    return 1;
  }
  const int payload = packetBytes - kRtpHeader;
  const int r = Measure(minSeconds, [&]() -> long {
    for (int i = 0; i < 1000; ++i) {
      int len = payload;
      EVP_CipherInit_ex(aes, nullptr, nullptr, nullptr, iv, -1);
      EVP_CipherUpdate(aes, packet.data() + kRtpHeader, &len, packet.data() + kRtpHeader, payload);
      unsigned int mdLen = 0;
      HMAC_Init_ex(mac, nullptr, 0, EVP_sha1(), nullptr);
      HMAC_Update(mac, packet.data(), packet.size());
      HMAC_Final(mac, md, &mdLen);
    }
    return 1000;
  });
  HMAC_CTX_free(mac);
  EVP_CIPHER_CTX_free(aes);
  return r;
}

// The same work done the fastest way OpenSSL 3 offers: the cipher fetched and
// keyed once (per packet only the counter block is set), and the HMAC's
// inner and outer SHA-1 states computed once from the key, copied per packet
// (no allocation, no key schedule, no fetch).
int SrtpFast(int packetBytes, double minSeconds) {
  std::vector<unsigned char> packet(static_cast<size_t>(packetBytes), 0x5a);
  unsigned char key[20] = {1}, iv[16] = {2}, md[SHA_DIGEST_LENGTH];
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || EVP_EncryptInit_ex2(aes, cipher, key, nullptr, nullptr) != 1) return 1;
  unsigned char pad[SHA_CBLOCK];
  SHA_CTX inner, outer;
  for (int k = 0; k < 2; ++k) {
    std::memset(pad, k == 0 ? 0x36 : 0x5c, sizeof pad);
    for (int i = 0; i < 20; ++i) pad[i] ^= key[i];
    SHA_CTX& c = k == 0 ? inner : outer;
    SHA1_Init(&c);
    SHA1_Update(&c, pad, sizeof pad);
  }
  const int payload = packetBytes - kRtpHeader;
  const int r = Measure(minSeconds, [&]() -> long {
    for (int i = 0; i < 1000; ++i) {
      int len = payload;
      EVP_EncryptInit_ex2(aes, nullptr, nullptr, iv, nullptr);
      EVP_EncryptUpdate(aes, packet.data() + kRtpHeader, &len, packet.data() + kRtpHeader, payload);
      SHA_CTX c = inner;
      SHA1_Update(&c, packet.data(), packet.size());
      SHA1_Final(md, &c);
      c = outer;
      SHA1_Update(&c, md, sizeof md);
      SHA1_Final(md, &c);
    }
    return 1000;
  });
  EVP_CIPHER_CTX_free(aes);
  EVP_CIPHER_free(cipher);
  return r;
}
// --- SRTP sessions: protect and unprotect of one packet ------------------------

// The RTP packet of the srtp-session rows: a 12-byte header (SSRC 0x12345678,
// the sequence number counting up) and a payload of 0x5a.
std::vector<unsigned char> SessionPacket(int packetBytes) {
  std::vector<unsigned char> p(static_cast<size_t>(packetBytes) + 64, 0x5a);
  const unsigned char header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  std::memcpy(p.data(), header, sizeof header);
  return p;
}

#ifdef RDD_BENCH_LIBSRTP
// libsrtp 2: a sending and a receiving session with the same master key;
// per packet srtp_protect, then srtp_unprotect of its output.
int SrtpSession(bool gcm, int packetBytes, double minSeconds) {
  if (packetBytes < 12 || srtp_init() != srtp_err_status_ok) return 1;
  unsigned char key[64] = {};
  for (int i = 0; i < 30; ++i) key[i] = static_cast<unsigned char>(i + 1);
  srtp_t sessions[2] = {};
  for (int i = 0; i < 2; ++i) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (gcm) {
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    } else {
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    }
    policy.ssrc.type = i == 0 ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key;
    policy.window_size = 128;
    if (srtp_create(&sessions[i], &policy) != srtp_err_status_ok) return 1;
  }
  std::vector<unsigned char> packet = SessionPacket(packetBytes);
  uint16_t seq = 0;
  const int r = Measure(minSeconds, [&]() -> long {
    for (int i = 0; i < 1000; ++i) {
      packet[2] = static_cast<unsigned char>(seq >> 8);
      packet[3] = static_cast<unsigned char>(seq);
      ++seq;
      int len = packetBytes;
      if (srtp_protect(sessions[0], packet.data(), &len) != srtp_err_status_ok ||
          srtp_unprotect(sessions[1], packet.data(), &len) != srtp_err_status_ok || len != packetBytes) {
        return -1;
      }
    }
    return 1000;
  });
  srtp_dealloc(sessions[0]);
  srtp_dealloc(sessions[1]);
  return r;
}
#else
// Without libsrtp: the same RFC 3711 / RFC 7714 steps written on OpenSSL (the
// session keys taken as given): AES-128-CTR over the payload from the packet's
// counter block and HMAC-SHA1 over the packet and ROC, checked and undone; or
// AES-128-GCM with the header as associated data, opened again.
int SrtpSession(bool gcm, int packetBytes, double minSeconds) {
  if (packetBytes < 12) return 1;
  unsigned char key[16] = {1}, salt[14] = {2}, auth[20] = {3};
  std::vector<unsigned char> packet = SessionPacket(packetBytes);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  HMAC_CTX* mac = HMAC_CTX_new();
  if (enc == nullptr || dec == nullptr || mac == nullptr ||
      EVP_EncryptInit_ex(enc, gcm ? EVP_aes_128_gcm() : EVP_aes_128_ctr(), nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(dec, gcm ? EVP_aes_128_gcm() : EVP_aes_128_ctr(), nullptr, key, nullptr) != 1 ||
      HMAC_Init_ex(mac, auth, 20, EVP_sha1(), nullptr) != 1) {
    return 1;
  }
  const int payload = packetBytes - 12;
  uint16_t seq = 0;
  const int r = Measure(minSeconds, [&]() -> long {
    for (int i = 0; i < 1000; ++i) {
      packet[2] = static_cast<unsigned char>(seq >> 8);
      packet[3] = static_cast<unsigned char>(seq);
      unsigned char iv[16] = {};
      std::memcpy(iv, salt, gcm ? 12 : 14);
      iv[gcm ? 11 : 13] ^= static_cast<unsigned char>(seq);
      iv[gcm ? 10 : 12] ^= static_cast<unsigned char>(seq >> 8);
      ++seq;
      unsigned char* body = packet.data() + 12;
      unsigned char* tag = body + payload;
      int n = 0;
      if (gcm) {
        if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_EncryptUpdate(enc, nullptr, &n, packet.data(), 12) != 1 ||
            EVP_EncryptUpdate(enc, body, &n, body, payload) != 1 || EVP_EncryptFinal_ex(enc, tag, &n) != 1 ||
            EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) {
          return -1;
        }
        if (EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_DecryptUpdate(dec, nullptr, &n, packet.data(), 12) != 1 ||
            EVP_DecryptUpdate(dec, body, &n, body, payload) != 1 ||
            EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 || EVP_DecryptFinal_ex(dec, tag, &n) != 1) {
          return -1;
        }
      } else {
        unsigned char roc[4] = {}, md[20], check[20];
        unsigned int md_len = 0;
        if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_EncryptUpdate(enc, body, &n, body, payload) != 1 ||
            HMAC_Init_ex(mac, nullptr, 0, nullptr, nullptr) != 1 ||
            HMAC_Update(mac, packet.data(), static_cast<size_t>(packetBytes)) != 1 ||
            HMAC_Update(mac, roc, 4) != 1 || HMAC_Final(mac, md, &md_len) != 1) {
          return -1;
        }
        std::memcpy(tag, md, 10);
        if (HMAC_Init_ex(mac, nullptr, 0, nullptr, nullptr) != 1 ||
            HMAC_Update(mac, packet.data(), static_cast<size_t>(packetBytes)) != 1 ||
            HMAC_Update(mac, roc, 4) != 1 || HMAC_Final(mac, check, &md_len) != 1 ||
            CRYPTO_memcmp(check, tag, 10) != 0 || EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_DecryptUpdate(dec, body, &n, body, payload) != 1) {
          return -1;
        }
      }
    }
    return 1000;
  });
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  HMAC_CTX_free(mac);
  return r;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rdd_bench_ref BENCHMARK INPUT [SECONDS] (see the source)\n");
    return 2;
  }
  const std::string what = argv[1];
  av_log_set_level(AV_LOG_QUIET);
  const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  using rdd::bench::AccessUnits;
  using rdd::bench::ReadFile;
  if (what == "split") return Split(argv[2], argv[3]);
  if (what == "decode") return Decode(AccessUnits(ReadFile(argv[2])), seconds);
  if (what == "transcode") return Transcode(AccessUnits(ReadFile(argv[2])), seconds);
  if (what == "transcode-tuned") return Transcode(AccessUnits(ReadFile(argv[2])), seconds, true);
  if (what == "ladder") {
    if (argc < 6) return 2;
    return Ladder(AccessUnits(ReadFile(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]), ParseLadder(argv[5]),
                  argc > 6 ? std::atof(argv[6]) : 2.0);
  }
  if (what == "ffmpeg-ladder") {
    return FfmpegLadder(argv[2], static_cast<long>(AccessUnits(ReadFile(argv[2])).size()), seconds);
  }
  if (what == "ffmpeg-ladder-x264") {
    return FfmpegLadderX264(argv[2], static_cast<long>(AccessUnits(ReadFile(argv[2])).size()), seconds);
  }
  if (what == "read") return Read(argv[2], seconds);
  if (what == "ffmpeg-job") {
    // ffmpeg-job FILE PICTURES OUT_DIR SECONDS
    if (argc < 6) return 2;
    return FfmpegJob(argv[2], std::atol(argv[3]), argv[4], std::atof(argv[5]));
  }
  if (what == "ffmpeg-hls") {
    // ffmpeg-hls UNITS OUT_DIR FILE... SECONDS
    if (argc < 6) return 2;
    std::vector<std::string> files(argv + 4, argv + argc - 1);
    return FfmpegHls(std::atol(argv[2]), argv[3], files, std::atof(argv[argc - 1]));
  }
  if (what == "mux-hls") {
    // mux-hls OUT_DIR FILE... SECONDS
    if (argc < 5) return 2;
    std::vector<std::string> files(argv + 3, argv + argc - 1);
    return MuxHls(argv[2], files, std::atof(argv[argc - 1]));
  }
  if (what == "pipeline") return Pipeline(AccessUnits(ReadFile(argv[2])), 2000000, seconds);
  if (what == "aac-dec" || what == "mp3-dec") return AudioDecode(what == "aac-dec", ReadUnits(argv[2]), seconds);
  if (what == "opus-dec") return OpusDecode(ReadUnits(argv[2]), seconds);
  if (what == "aac-enc") return AacEncode(ReadFile(argv[2]), seconds);
  if (what == "opus-enc") return OpusEncode(ReadFile(argv[2]), seconds);
  if (what == "srtp") return SrtpPlain(std::atoi(argv[2]), seconds);
  if (what == "srtp-fast") return SrtpFast(std::atoi(argv[2]), seconds);
  if (what == "srtp-session-hmac" || what == "srtp-session-gcm") {
    return SrtpSession(what == "srtp-session-gcm", std::atoi(argv[2]), seconds);
  }
  if (what == "srtp-hmac" || what == "srtp-aes") {
    return Srtp(what == "srtp-hmac", std::atoi(argv[2]), seconds);
  }
  std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
  return 2;
}
