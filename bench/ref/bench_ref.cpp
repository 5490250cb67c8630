// Reference side of the benchmarks: the same codec calls as the library
// makes, with the same settings, in a plain C++ loop without JNI. Each
// invocation measures one run and prints "throughput <units per second>".
//
//   rdd_bench_ref decode FILE.h264 [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Clock = std::chrono::steady_clock;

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
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < minSeconds);
  std::printf("throughput %.3f\n", pictures / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rdd_bench_ref decode FILE.h264 [SECONDS]\n");
    return 2;
  }
  const std::string what = argv[1];
  const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  if (what == "decode") return Decode(rdd::bench::AccessUnits(rdd::bench::ReadFile(argv[2])), seconds);
  std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
  return 2;
}
