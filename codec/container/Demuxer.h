// One media file opened with libavformat: its streams, and its packets one by
// one with time stamps in microseconds.
//
// H.264 stored with length prefixes (MP4, FLV, Matroska) comes out as Annex B
// access units with the parameter sets in front of each IDR picture, the form
// the H.264 decoder takes; AAC in ADTS frames (MPEG-TS) comes out as raw
// access units, with an AudioSpecificConfig made from the stream's
// parameters; every other stream's packets come out as stored.
// By default only files are opened (no other protocol), and only the
// containers the main job takes: MP4/QuickTime, FLV, MPEG-TS, Matroska, raw
// H.264 and HEVC, and the sound files MP3, ADTS AAC, Ogg, WAV and FLAC;
// OpenWith() also takes URLs and any container.
//
// Live inputs. A network URL (srt, rtmp, udp, tcp, http, ...) is opened and
// read on a thread of the demuxer's own, and the caller waits for it: so a
// read can give up after a time (kTimedOut) while the thread goes on
// waiting for the same packet, which the next Read() then delivers, and
// Gate::Interrupt() from any thread ends a Connect() or Read() in
// progress at once (kInterrupted) without waiting for the network. Files
// are read on the calling thread as before. Options set listening
// (srt mode=listener, rtmp/tcp/http listen=1), the timeouts, protocol and
// format options for libavformat, reading at the stamps' own rate, and
// rising time stamps (Timeline.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/Timeline.h"

struct AVBSFContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace demuxer_detail {
// An error code made of four letters, as FFmpeg's FFERRTAG makes them.
constexpr int Tag(char a, char b, char c, char d) {
  return -static_cast<int>(static_cast<unsigned>(a) | static_cast<unsigned>(b) << 8 |
                           static_cast<unsigned>(c) << 16 | static_cast<unsigned>(d) << 24);
}
}  // namespace demuxer_detail

class Demuxer {
 public:
  // Time stamp of a packet that has none.
  static constexpr int64_t kNoTime = INT64_MIN;

  // What the Java side learns of a stream.
  enum Kind : uint32_t { kOther = 0, kVideo = 1, kAudio = 2 };
  enum Codec : uint32_t { kUnknown = 0, kH264 = 1, kHevc = 2, kAac = 3, kMp3 = 4, kOpus = 5 };
  struct StreamInfo {
    uint32_t kind = kOther;
    uint32_t codec = kUnknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t frameRateNum = 0;
    uint32_t frameRateDen = 0;
    int64_t durationUs = kNoTime;
    uint32_t frames = 0;  // 0: not known
    uint32_t extradataSize = 0;
    // Clockwise degrees (0..359) that show the pictures upright.
    uint32_t rotation = 0;
    // Sample (pixel) aspect ratio; 0:1 when not known.
    uint32_t sampleAspectNum = 0;
    uint32_t sampleAspectDen = 1;
    int64_t bitRate = 0;  // bits per second; 0 when not known
    // Samples at the start of the decoded audio that are not part of the
    // sound (the encoder's priming); 0 when not known.
    uint32_t priming = 0;
    char language[8] = {};  // ISO 639-2 code from the container, or empty
    uint32_t flags = 0;     // kDefault: the track a player picks unless told otherwise
  };
  static constexpr uint32_t kDefault = 1;

  // Results besides 0 / 1 and FFmpeg's codes (tags of the library's own,
  // in FFmpeg's manner; Java knows the same numbers).
  // No packet within the read timeout (the demuxer stays usable), or no
  // sender within the open timeout.
  static constexpr int kTimedOut = demuxer_detail::Tag('R', 'D', 'T', 'O');
  // Gate::Interrupt() ended the call (FFmpeg's AVERROR_EXIT).
  static constexpr int kInterrupted = demuxer_detail::Tag('E', 'X', 'I', 'T');
  // A live connection was lost: it failed after a silence of its peer
  // (no bytes for kLostAfterUs or more) or was reset. Every later Read()
  // gives it again.
  static constexpr int kDisconnected = demuxer_detail::Tag('R', 'D', 'C', 'L');
  // FFmpeg's text for a code, or the library's for its own; `out` is
  // always terminated.
  static void ErrorText(int code, char* out, size_t size);

  // A live connection that ends after this long without a byte coming in
  // was lost; one that ends sooner was closed by its sender: the end of the
  // stream.
  static constexpr int64_t kLostAfterUs = 1000000;

  // What OpenWith() and Prepare() take besides the location.
  struct Options {
    int rawFrameRate = 0;    // spaces the pictures of raw H.264 (no time stamps)
    bool url = false;        // the location is a URL (a path otherwise)
    bool anyFormat = false;  // any container libavformat reads
    // Wait for the sender to connect: srt mode=listener; rtmp, rtmps, tcp,
    // tls, http, https listen=1; udp and rtp always receive on their port.
    // Refused (EINVAL) for other protocols.
    bool listen = false;
    int64_t openTimeoutUs = 0;  // Connect() gives up after this long (kTimedOut); 0: never
    int64_t readTimeoutUs = 0;  // Read() gives up after this long (kTimedOut); 0: never. Live inputs only
    // Packets are released no earlier than their decoding time stamps say,
    // counted from the first packet on the wall clock.
    bool realtime = false;
    // Rising time stamps with discontinuities marked (Timeline.h): -1 for
    // live inputs only, 0 never, 1 always.
    int monotonic = -1;
    // Options for libavformat and the protocol (an AVDictionary): they win
    // over the demuxer's own defaults; one that nobody takes fails the open
    // (AVERROR_OPTION_NOT_FOUND) with a line naming it.
    std::vector<std::pair<std::string, std::string>> extra;
  };

  // Packet flags.
  static constexpr uint32_t kKey = 1;
  static constexpr uint32_t kCorrupt = 2;
  static constexpr uint32_t kDiscontinuity = 4;  // the first packet of its stream after a jump of the stamps

  // The packet of the last successful Read().
  struct Packet {
    uint32_t stream = 0;
    uint32_t flags = 0;  // kKey, kCorrupt, kDiscontinuity
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int64_t ptsUs = kNoTime;
    int64_t dtsUs = kNoTime;
    int64_t durationUs = 0;
    // Samples the decoder's output of this packet loses at its start and
    // end (priming, padding), as the container says; 0 and 0 mostly.
    uint32_t skipStart = 0;
    uint32_t skipEnd = 0;
  };

  // What another thread holds to stop a blocking call: shared, so that it
  // may outlive the demuxer.
  class Gate {
   public:
    // Ends a Connect(), Read() or realtime wait in progress at once (they
    // give kInterrupted), and every later one. Any thread, any time.
    void Interrupt();
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

   private:
    friend class Demuxer;
    std::atomic<bool> interrupted_{false};
    std::atomic<int64_t> deadlineUs_{0};  // of the open, on the monotonic clock; 0: none
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the job posted to the reading thread.
    int job_ = 0;  // Job
    bool done_ = false;
    bool quit_ = false;
    int result_ = 0;
    int64_t finishedUs_ = 0;
  };

  int64_t handle = 0;

  Demuxer();
  ~Demuxer() { close(); }
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Opens and probes a file; `rawFrameRate` (> 0) spaces the pictures of a
  // raw H.264 file, which has no time stamps. 0 or a negative AVERROR.
  int open(const char* path, int rawFrameRate);
  // Prepare() and Connect() in one.
  int OpenWith(const char* location, const Options& options);
  // Keeps the location and options; no input or output yet. 0, or
  // AVERROR(EINVAL) for options that do not fit the location.
  int Prepare(const char* location, const Options& options);
  // Opens and probes what Prepare() named: for a listening input, waits for
  // the sender. 0, kTimedOut, kInterrupted or a negative AVERROR; after a
  // failure only close() is left.
  int Connect();
  // Whether the location is read on the demuxer's own thread (a network URL).
  bool live() const { return live_; }
  // What Interrupt() reaches; the same object for the demuxer's life.
  std::shared_ptr<Gate> gate() const { return gate_; }

  int StreamCount() const;
  // False for an index outside 0..StreamCount()-1.
  bool Info(int stream, StreamInfo* info) const;
  // The stream's codec name ("h264", "hevc", ...); null for a bad index.
  const char* CodecName(int stream) const;
  // The stream's codec configuration (AudioSpecificConfig for AAC, ...);
  // null for a bad index or none.
  const uint8_t* Extradata(int stream, int* size) const;
  // The stream's codec parameters, for opening its decoder; null for a bad
  // index. Valid while the demuxer is open.
  const struct AVCodecParameters* Parameters(int stream) const;

  // Reads the next packet into `current`: 1, 0 at the end, or a negative
  // AVERROR for a file that cannot be read on. The packet stays until the
  // next Read(), so a caller may fetch it again. A live input also gives
  // kTimedOut (nothing within the read timeout: read again, nothing is
  // lost), kInterrupted, and kDisconnected; its end (0) is a connection its
  // sender closed.
  int Read();
  const Packet& current() const { return current_; }

  // Goes to the key frame at or before `timeUs` (in the packets' time
  // stamps), so that the next Read() gives it. 0 or a negative AVERROR
  // (EBUSY while a live read that timed out still waits).
  int Seek(int64_t timeUs);

  // Stops the reading thread (interrupting what it waits for) and frees
  // everything.
  void close();

 private:
  enum Job { kNoJob = 0, kOpenJob = 1, kReadJob = 2 };

  int OpenInput();  // on the reading thread for live inputs: open and probe
  int ReadRaw();    // one packet from the input into packet_: 0, or AVERROR / AVERROR_EOF
  // Runs a job on the reading thread (or here for files) and waits for it
  // up to `waitUs` (0: for ever): its result, kTimedOut (it goes on) or
  // kInterrupted. `*finishedUs`: when the job finished.
  int Run(Job job, int64_t waitUs, int64_t* finishedUs);
  // libavformat's interrupt callback: the gate, the open's deadline, and
  // when bytes last came in.
  static int OnInterrupt(void* demuxer);
  void Work();      // the reading thread
  int Snapshot();  // what the stream accessors give, taken once opened
  void Publish();
  int Pace();       // the realtime wait; 0 or kInterrupted

  std::string location_;
  Options options_;
  bool prepared_ = false;
  bool connectTried_ = false;  // Connect() runs once
  bool opened_ = false;
  bool live_ = false;
  int stuck_ = 0;  // a live input's lasting failure (kDisconnected), or 0
  // On the thread in libavformat: the opened input's reading context, its
  // byte count as last seen, and when it last changed.
  const AVIOContext* watched_ = nullptr;
  int64_t bytesSeen_ = 0;
  int64_t bytesSeenUs_ = 0;
  std::shared_ptr<Gate> gate_;
  std::thread worker_;

  // Taken when the open succeeds: the reading thread may change the
  // context's streams while a timed-out read still waits.
  std::vector<StreamInfo> infos_;
  std::vector<AVCodecParameters*> parameters_;

  bool mend_ = false;  // rising stamps
  Timeline timeline_;
  // The realtime clock: the first packet's stamp and its wall time (us).
  bool paceStarted_ = false;
  int64_t paceStampUs_ = 0;
  int64_t paceWallUs_ = 0;

  AVFormatContext* format_ = nullptr;
  AVPacket* packet_ = nullptr;  // as read from the file
  AVPacket* out_ = nullptr;     // what current_ points into
  AVBSFContext* annexb_ = nullptr;
  int annexbStream_ = -1;
  int adtsStream_ = -1;  // AAC whose ADTS headers are taken off
  bool fileEnded_ = false;
  bool bsfDrained_ = false;
  Packet current_;
};
