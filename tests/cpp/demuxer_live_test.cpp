// Demuxer on live inputs over loopback, fed by the ffmpeg command line: a
// read that times out goes on and delivers what a later sender pushes (its
// stamps starting over: marked, and rising on), the
// gate ends a blocked Connect() or Read() at once from another thread, the
// open timeout. (Run under the sanitizer build too: the reading thread and
// everything it opened must go with the demuxer.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container/Demuxer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEinval = -EINVAL;  // AVERROR(EINVAL)

int64_t MillisSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A port of 127.0.0.1 that nothing uses now.
int FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Whether this process can bind the port again (the demuxer let it go).
bool Free(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// ffmpeg pushing `seconds` of pictures and a tone as MPEG-TS over UDP.
pid_t SendUdp(int port, int seconds) {
  const std::string duration = std::to_string(seconds);
  const std::string url = "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                   "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                   "-t", duration, "-c:v", "libx264", "-preset", "ultrafast",
                                   "-tune", "zerolatency", "-g", "25", "-c:a", "aac", "-f", "mpegts", url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Demuxer::Options Udp(int64_t readTimeoutUs) {
  Demuxer::Options o;
  o.url = true;
  o.anyFormat = true;
  o.listen = true;
  o.openTimeoutUs = 20000000;
  o.readTimeoutUs = readTimeoutUs;
  o.extra = {{"localaddr", "127.0.0.1"}};
  return o;
}

// What a sender's packets looked like.
struct SenderRun {
  int packets = 0;
  int discontinuities = 0;
};

// Reads until the read timeout, checking that every stream's stamps rise
// (`last`: the last decoding stamp of each stream, kept across runs).
SenderRun ReadToTimeout(Demuxer& d, std::vector<int64_t>& last) {
  SenderRun run;
  for (int r = d.Read(); r != Demuxer::kTimedOut; r = d.Read()) {
    EXPECT_EQ(1, r);
    if (r != 1) break;
    const Demuxer::Packet& p = d.current();
    if (p.stream >= last.size()) last.resize(p.stream + 1, Demuxer::kNoTime);
    EXPECT_GT(p.dtsUs, last[p.stream]);
    last[p.stream] = p.dtsUs;
    ++run.packets;
    if (p.flags & Demuxer::kDiscontinuity) ++run.discontinuities;
  }
  return run;
}

// Reads one sender's whole run: until a read times out after the sender
// exited (a sender held up by a busy machine can go on sending after an
// earlier read timed out).
SenderRun ReadSenderRun(Demuxer& d, std::vector<int64_t>& last, pid_t sender) {
  SenderRun run = ReadToTimeout(d, last);
  EXPECT_TRUE(Exited(sender));
  const SenderRun rest = ReadToTimeout(d, last);
  run.packets += rest.packets;
  run.discontinuities += rest.discontinuities;
  return run;
}

TEST(DemuxerLive, ATimedOutReadGoesOnAndTheGateEndsABlockedRead) {
  const int port = FreePort(SOCK_DGRAM);
  ASSERT_GT(port, 0);
  Demuxer d;
  ASSERT_EQ(0, d.Prepare(("udp://127.0.0.1:" + std::to_string(port)).c_str(), Udp(400000)));
  EXPECT_TRUE(d.live());
  int connected = -1;
  std::thread opening([&] { connected = d.Connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t first = SendUdp(port, 1);
  ASSERT_GT(first, 0);
  opening.join();
  ASSERT_EQ(0, connected);
  ASSERT_EQ(2, d.StreamCount());

  std::vector<int64_t> last;
  const SenderRun one = ReadSenderRun(d, last, first);
  EXPECT_GT(one.packets, 20);
  EXPECT_EQ(0, one.discontinuities);
  // The same reader takes what a second sender pushes to the port, an
  // encoder that starts its stamps over: each stream's first packet is
  // marked, and the stamps go on rising.
  const pid_t second = SendUdp(port, 1);
  ASSERT_GT(second, 0);
  const SenderRun two = ReadSenderRun(d, last, second);
  EXPECT_GT(two.packets, 20);
  EXPECT_EQ(2, two.discontinuities);

  // A read that waits is ended by the gate from another thread at once.
  std::shared_ptr<Demuxer::Gate> gate = d.gate();
  Clock::time_point interrupted;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    interrupted = Clock::now();
    gate->Interrupt();
  });
  const int r = d.Read();
  const int64_t ms = MillisSince(interrupted);
  stopper.join();
  EXPECT_EQ(Demuxer::kInterrupted, r);
  EXPECT_LT(ms, 100);
  EXPECT_EQ(Demuxer::kInterrupted, d.Read()) << "and every later one";
  d.close();
  EXPECT_TRUE(Free(SOCK_DGRAM, port));
}

TEST(DemuxerLive, TheGateEndsAConnectWaitingForAPublisher) {
  const int port = FreePort(SOCK_STREAM);
  ASSERT_GT(port, 0);
  Demuxer::Options o;
  o.url = true;
  o.anyFormat = true;
  o.listen = true;
  auto d = std::make_unique<Demuxer>();
  ASSERT_EQ(0, d->Prepare(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/test").c_str(), o));
  std::shared_ptr<Demuxer::Gate> gate = d->gate();
  int connected = 0;
  Clock::time_point returned;
  std::thread opening([&] {
    connected = d->Connect();
    returned = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point interrupted = Clock::now();
  gate->Interrupt();
  opening.join();
  EXPECT_EQ(Demuxer::kInterrupted, connected);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - interrupted).count(), 100);
  d.reset();
  EXPECT_TRUE(Free(SOCK_STREAM, port));
  gate->Interrupt();  // the gate outlives its demuxer
}

TEST(DemuxerLive, OpenTimeoutAndOptionsThatDoNotFit) {
  const int port = FreePort(SOCK_DGRAM);
  Demuxer::Options o = Udp(0);
  o.openTimeoutUs = 300000;
  Demuxer d;
  ASSERT_EQ(0, d.Prepare(("udp://127.0.0.1:" + std::to_string(port)).c_str(), o));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Demuxer::kTimedOut, d.Connect());
  EXPECT_GE(MillisSince(start), 300);
  EXPECT_EQ(kEinval, d.Connect()) << "once only";
  EXPECT_EQ(0, d.StreamCount());
  d.close();

  Demuxer::Options listen;
  listen.url = true;
  listen.listen = true;
  Demuxer refused;
  EXPECT_EQ(kEinval, refused.Prepare("data:,hello", listen)) << "listening needs a network protocol";
  Demuxer reserved;
  Demuxer::Options widened;
  widened.url = true;
  widened.extra = {{"protocol_whitelist", "file,http"}};
  EXPECT_EQ(kEinval, reserved.Prepare("udp://127.0.0.1:1", widened));
}

}  // namespace
