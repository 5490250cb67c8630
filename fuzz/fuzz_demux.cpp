// Fuzzes the demuxer: the input is a whole file, handed over as a memory
// file; every packet of every stream is read until the end or an error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "container/Demuxer.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rdd::fuzz::QuietFfmpeg quiet;
  const int fd = memfd_create("demux", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  {
    Demuxer demuxer;
    if (demuxer.open(path, 25) == 0) {
      Demuxer::StreamInfo info;
      for (int s = 0; s < demuxer.StreamCount(); ++s) {
        demuxer.Info(s, &info);
        int n = 0;
        demuxer.Extradata(s, &n);
        demuxer.CodecName(s);
      }
      for (int i = 0; i < 10000 && demuxer.Read() == 1; ++i) {
        const Demuxer::Packet& p = demuxer.current();
        // Touch every byte handed out.
        volatile uint8_t sum = 0;
        for (uint32_t k = 0; k < p.size; ++k) sum = static_cast<uint8_t>(sum + p.data[k]);
      }
    }
  }
  close(fd);
  return 0;
}
