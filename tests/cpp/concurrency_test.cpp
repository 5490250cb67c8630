// Many instances of every kind at once, created, found and removed through
// their registries from several threads, each instance worked by one thread.
// Each task's output must equal what it gives alone. Built also with
// ThreadSanitizer (RDD_TSAN), where this is the test that runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AudioDecoder.h"
#include "AudioEncoder.h"
#include "CLibLoader.h"
#include "MIRVProcessor.h"
#include "MP3AudioDecoder.h"
#include "NOpusDecoder.h"
#include "NOpusEncoder.h"
#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "VideoProcessor.h"
#include "registries.h"
#include "test_util.h"

using rdd::test::AccessUnits;
using rdd::test::ReadFixture;
using Bytes = std::vector<uint8_t>;

namespace {

// FNV-1a over everything a task produced.
class Hash {
 public:
  void add(int64_t v) { add(&v, sizeof v); }
  void add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 1469598103934665603ull;
};

Bytes Padded(const Bytes& b) {
  Bytes p = b;
  p.resize(b.size() + 64, 0);
  return p;
}

std::vector<int16_t> Tone(size_t samples, int seed, int frame) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(frame * samples + i);
    out[i] = static_cast<int16_t>(8000 * std::sin(t * (0.01 + seed * 0.003)));
  }
  return out;
}

Bytes Picture(int n, int seed) {
  static const Bytes yuv = ReadFixture("yuv420p_160x120.yuv");
  Bytes p = yuv;
  const size_t luma = 160 * 120;
  for (size_t i = 0; i < luma; ++i) p[i] = static_cast<uint8_t>(yuv[(i + n * 160) % luma] + seed);
  return p;
}

struct Inputs {
  std::vector<Bytes> aac, mp3, avc;
  Bytes opus;
};

const Inputs& In() {
  static const Inputs in = [] {
    Inputs i;
    const Bytes adts = ReadFixture("aac_lc_44100_stereo.adts");
    for (size_t pos = 0; pos + 7 <= adts.size() && i.aac.size() < 12;) {
      const size_t len = ((adts[pos + 3] & 3u) << 11) | (adts[pos + 4] << 3) | (adts[pos + 5] >> 5);
      if (len < 7) break;
      i.aac.emplace_back(adts.begin() + static_cast<std::ptrdiff_t>(pos + 7),
                         adts.begin() + static_cast<std::ptrdiff_t>(pos + len));
      pos += len;
    }
    const Bytes mp3 = ReadFixture("mp3_stereo_44100.mp3");
    for (size_t pos = 0; pos + 1500 <= mp3.size() && i.mp3.size() < 12; pos += 1500) {
      i.mp3.emplace_back(mp3.begin() + static_cast<std::ptrdiff_t>(pos),
                         mp3.begin() + static_cast<std::ptrdiff_t>(pos + 1500));
    }
    i.avc = AccessUnits(ReadFixture("avc_320x240_baseline.h264"));
    return i;
  }();
  return in;
}

using Task = std::function<uint64_t()>;

std::vector<Task> Tasks(CLibLoaderImpl& modules, int filterGuid) {
  std::vector<Task> tasks;
  for (int seed = 0; seed < 3; ++seed) {
    tasks.push_back([seed] {
      AudioDecoder* d = aac_dec_ctx.NewCodec();
      const uint8_t config[] = {0x12, 0x10};
      d->SetConfig(config, 2);
      d->open();
      Hash h;
      for (size_t i = static_cast<size_t>(seed); i < In().aac.size(); ++i) {
        const Bytes p = Padded(In().aac[i]);
        const int r = aac_dec_ctx.GetCoder(d->handle)->decode(p.data(), static_cast<int>(In().aac[i].size()));
        h.add(r);
        if (r > 0) h.add(d->pcm, d->pcmLength);
      }
      aac_dec_ctx.RemoveCodec(d->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      AudioEncoder* e = aac_enc_ctx.NewCodec();
      e->channels = 2;
      e->open();
      Hash h;
      for (int i = 0; i < 12; ++i) {
        const auto pcm = Tone(2048, seed, i);
        const int n = e->encode(pcm.data(), pcm.size() * 2);
        h.add(n);
        if (n > 0) h.add(e->encoded, static_cast<size_t>(n));
      }
      aac_enc_ctx.RemoveCodec(e->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      MP3AudioDecoder* d = mp3_dec_ctx.NewCodec();
      d->open();
      Hash h;
      for (size_t i = static_cast<size_t>(seed); i < In().mp3.size(); ++i) {
        const Bytes p = Padded(In().mp3[i]);
        const int r = d->decode(p.data(), static_cast<int>(In().mp3[i].size()));
        h.add(r);
        if (r > 0) h.add(d->pcm, d->pcmLength);
      }
      mp3_dec_ctx.RemoveCodec(d->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      // Encode with one instance, decode with another, both Opus kinds.
      NOpusEncoder* e = opus_enc_ctx.NewCodec();
      e->channels = 2;
      e->bitRate = 32000 + 16000 * seed;
      e->SetFrameMs(20);
      e->open();
      NOpusDecoder* d = opus_dec_ctx.NewCodec();
      d->outChannels = 2;
      d->open();
      Hash h;
      for (int i = 0; i < 12; ++i) {
        const auto pcm = Tone(1920, seed, i);
        const int n = e->encode(pcm.data());
        h.add(n);
        if (n < 1) continue;
        const Bytes p = Padded(Bytes(e->packet, e->packet + n));
        const int s = d->decode(p.data(), n);
        h.add(s);
        if (s > 0) h.add(d->pcm, d->OutputBytes(s));
      }
      opus_enc_ctx.RemoveCodec(e->handle);
      opus_dec_ctx.RemoveCodec(d->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      VideoDecoder* d = avc_dec_ctx.NewCodec();
      d->open();
      Hash h;
      for (size_t i = static_cast<size_t>(seed); i < In().avc.size(); ++i) {
        const Bytes& u = In().avc[i];
        const int r = d->decode(reinterpret_cast<const signed char*>(u.data()), static_cast<int>(u.size()), 40);
        h.add(r);
        if (r == 1) h.add(d->frame->data[0], static_cast<size_t>(d->frame->linesize[0]) * d->frame->height);
      }
      avc_dec_ctx.RemoveCodec(d->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      NativeOpenH264Encoder* e = avc_opn_enc_ctx.NewCodec();
      e->width = 160;
      e->height = 120;
      e->frameRate = 25;
      e->bitRate = 200000 + 100000 * static_cast<uint32_t>(seed);
      e->open();
      Hash h;
      for (int i = 0; i < 5; ++i) {
        Bytes p = Picture(i, seed);
        h.add(e->encode(p.data(), static_cast<int>(p.size()), static_cast<unsigned>(40 * i)));
        h.add(e->output, static_cast<size_t>(e->outputSize));
      }
      avc_opn_enc_ctx.RemoveCodec(e->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      VideoEncoder* e = avc_enc_ctx.NewCodec();
      e->width = 160;
      e->height = 120;
      e->frameRate = 25;
      e->bitRate = 300000 + 100000 * seed;
      e->open();
      Hash h;
      for (int i = 0; i < 5; ++i) {
        Bytes p = Picture(i, seed);
        const int r = e->encode(reinterpret_cast<signed char*>(p.data()), static_cast<int>(p.size()),
                                static_cast<unsigned>(40 * i));
        h.add(r);
        if (r == 1) h.add(p.data(), static_cast<size_t>(e->outputSize));
      }
      avc_enc_ctx.RemoveCodec(e->handle);
      return h.value();
    });
    tasks.push_back([seed] {
      MIRVProcessor m;
      m.open(2);
      m.decoder = new VideoDecoder();
      m.decoder->open();
      m.apply(1, "videoWidth", std::to_string(96 + 16 * seed).c_str());
      m.apply(1, "videoHeight", "64");
      m.apply(1, "videoBR", "150000");
      m.apply(2, "videoBR", "300000");
      m.start();
      // Its renditions on 1 to 3 threads of its own, next to the other tasks.
      m.SetThreads(1 + seed);
      Hash h;
      for (size_t i = 0; i < 6; ++i) {
        const Bytes& u = In().avc[i];
        h.add(m.decoder->decode(reinterpret_cast<const signed char*>(u.data()), static_cast<int>(u.size()),
                                static_cast<uint32_t>(40 * i)));
        if (m.decoder->pictureReady) m.write(nullptr, m.decoder->frame, static_cast<unsigned>(40 * i));
        for (uint32_t s = 0; s < m.outputCount; ++s) {
          const NativeOpenH264Encoder* e = m.outputs[s].encoder;
          if (e != nullptr && e->output != nullptr) h.add(e->output, static_cast<size_t>(e->outputSize));
        }
      }
      return h.value();
    });
    tasks.push_back([seed, &modules, filterGuid] {
      VideoProcessor* p = proc_ctx.NewProcessor();
      p->decoder = new VideoDecoder();
      p->decoder->open();
      p->options[0] = seed == 2 ? 1 : 3;
      p->frameRate = 25;
      p->bitRate = 300000;
      p->brew(static_cast<unsigned>(filterGuid), modules);
      p->apply(static_cast<uint32_t>(filterGuid), "brightness", std::to_string(10 * seed).c_str());
      Hash h;
      for (size_t i = 0; i < 6; ++i) {
        const Bytes& u = In().avc[i];
        h.add(proc_ctx.GetProcessor(p->handle)->write(u.data(), static_cast<int>(u.size()), static_cast<uint32_t>(40 * i)));
        h.add(p->outputLength);
        if (p->output != nullptr) h.add(p->output, static_cast<size_t>(p->outputLength));
        p->DropOutput();
      }
      p->ReleaseModule(modules);
      proc_ctx.RemoveProcessor(p->handle);
      return h.value();
    });
  }
  return tasks;
}

TEST(Concurrency, ManyInstancesOnSeveralThreadsGiveTheSingleThreadResults) {
  testing::internal::CaptureStdout();
  CLibLoaderImpl modules;
  const int filterGuid = modules.LoadLib((std::string(RDD_BINARY_DIR) + "/modules/libpicture_filter.so").c_str());
  const std::vector<Task> tasks = Tasks(modules, filterGuid);
  std::vector<uint64_t> alone;
  for (const Task& t : tasks) alone.push_back(t());

  constexpr size_t kThreads = 6;
  std::vector<uint64_t> together(tasks.size());
  std::vector<std::thread> threads;
  for (size_t w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = w; i < tasks.size(); i += kThreads) together[i] = tasks[i]();
    });
  }
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(filterGuid, 0);
  EXPECT_EQ(alone, together);
  EXPECT_NE(alone[0], alone[tasks.size() / 3]) << "different inputs give different outputs";
}

// Handles made, looked up and removed on many threads at once: each thread
// finds its own live instances, and not as instances of another kind.
TEST(Concurrency, RegistryTablesUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        MP3AudioDecoder* a = mp3_dec_ctx.NewCodec();
        VideoProcessor* p = proc_ctx.NewProcessor();
        const int64_t ha = a->handle, hp = p->handle;
        if (mp3_dec_ctx.GetCoder(ha) != a || proc_ctx.GetProcessor(hp) != p) ++failures[t];
        if (aac_dec_ctx.GetCoder(ha) != nullptr || proc_ctx.GetProcessor(ha) != nullptr) ++failures[t];
        // Once removed, an address may be handed out again by another thread
        // at once, so nothing is asked about it afterwards.
        mp3_dec_ctx.RemoveCodec(ha);
        if (proc_ctx.RemoveProcessor(hp) != 1) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
