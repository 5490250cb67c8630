package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.Fixtures;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * What a live input needs of MediaReader, on files the ffmpeg command line
 * records: rising time stamps across the 33-bit wrap of MPEG-TS and across
 * spliced streams, reading at the stamps' own rate, and the live settings
 * refused where they do not fit.
 */
class MediaReaderStampsTest {
  /** 2^33 ticks of 90 kHz: where the MPEG-TS clock wraps, in microseconds. */
  private static final long WRAP_US = (1L << 33) * 100 / 9;

  /** Two seconds of moving pictures (25 fps) and a tone in MPEG-TS, its stamps moved by {@code offset} seconds. */
  private static Path segment(Path dir, String name, String seconds, String offset) throws Exception {
    Path file = dir.resolve(name);
    Fixtures.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000", "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
        "-c:a", "aac", "-output_ts_offset", offset, "-f", "mpegts", "-y", file.toString());
    return file;
  }

  private static List<MediaPacket> readAll(MediaReader reader) {
    List<MediaPacket> packets = new ArrayList<>();
    reader.forEach(packets::add);
    return packets;
  }

  /** Every stream's decoding time stamps rise strictly. */
  private static void assertRising(List<MediaPacket> packets) {
    Map<Integer, Long> last = new HashMap<>();
    for (MediaPacket p : packets) {
      Long before = last.put(p.stream(), p.dtsUs());
      assertTrue(before == null || p.dtsUs() > before, p + " after " + before);
      assertTrue(p.ptsUs() >= p.dtsUs(), p.toString());
    }
  }

  @Test
  void theWrapOfTheTransportStreamClockIsTakenOut(@TempDir Path dir) throws Exception {
    // The stamps start 3.4 s before the wrap (ffmpeg adds 1.4 s of muxing
    // delay to the offset) and cross it 3.4 s into the 5 s file.
    Path file = segment(dir, "wrap.ts", "5", String.valueOf((WRAP_US - 3_400_000) / 1e6 - 1.4));
    try (MediaReader reader = MediaReader.builder(file.toString()).monotonicTimestamps(true).build()) {
      int video = reader.first(MediaStream.Kind.VIDEO).orElseThrow().index();
      List<MediaPacket> packets = readAll(reader);
      assertRising(packets);
      assertTrue(packets.stream().noneMatch(MediaPacket::discontinuity));
      List<Long> v = packets.stream().filter(p -> p.stream() == video).map(MediaPacket::dtsUs).toList();
      assertEquals(125, v.size());
      assertEquals(WRAP_US - 3_400_000, v.get(0), 100_000, "the stamps as the file starts them");
      assertEquals(WRAP_US + 1_560_000, v.get(v.size() - 1), 100_000, "and past the wrap");
      assertEquals(124 * 40_000, v.get(v.size() - 1) - v.get(0), 1);
    }
    // As stored, libavformat takes the wrap out its own way: the stamps before
    // it come out below 0, the file's start moved.
    try (MediaReader reader = MediaReader.open(file)) {
      List<MediaPacket> packets = readAll(reader);
      assertTrue(packets.get(0).dtsUs() < 0, packets.get(0).toString());
    }
  }

  /**
   * Two recordings with unrelated stamps, one after the other in one file:
   * at the splice the first stream to jump goes on one frame after its last
   * packet, every stream's first packet after it is marked, and the sound
   * keeps its place against the pictures (the other stream takes the same
   * new timeline).
   */
  @ParameterizedTest(name = "stamps from {0} s to {1} s")
  @CsvSource({"1000, 50000", "50000, 1000"})
  void splicedStreamsGoOnFromTheLastStampMarked(String first, String second, @TempDir Path dir) throws Exception {
    Path a = segment(dir, "a.ts", "2", first);
    Path b = segment(dir, "b.ts", "2", second);
    Path spliced = dir.resolve("spliced.ts");
    try (OutputStream out = Files.newOutputStream(spliced)) {
      Files.copy(a, out);
      Files.copy(b, out);
    }
    Map<Integer, Integer> inFirst = new HashMap<>();
    List<MediaPacket> secondAsStored;
    try (MediaReader reader = MediaReader.open(a)) {
      readAll(reader).forEach(p -> inFirst.merge(p.stream(), 1, Integer::sum));
    }
    try (MediaReader reader = MediaReader.open(b)) {
      secondAsStored = readAll(reader);
    }
    try (MediaReader reader = MediaReader.builder(spliced.toString()).monotonicTimestamps(true).build()) {
      int video = reader.first(MediaStream.Kind.VIDEO).orElseThrow().index();
      int audio = reader.first(MediaStream.Kind.AUDIO).orElseThrow().index();
      List<MediaPacket> packets = readAll(reader);
      assertRising(packets);
      Map<Integer, Integer> seen = new HashMap<>();
      Map<Integer, MediaPacket> before = new HashMap<>();
      Map<Integer, MediaPacket> jumped = new HashMap<>();
      MediaPacket firstJump = null;
      for (MediaPacket p : packets) {
        int n = seen.merge(p.stream(), 1, Integer::sum);
        assertEquals(n == inFirst.get(p.stream()) + 1, p.discontinuity(), "packet " + n + " of " + p);
        if (p.discontinuity()) {
          jumped.put(p.stream(), p);
          if (firstJump == null) firstJump = p;
        }
        if (!jumped.containsKey(p.stream())) before.put(p.stream(), p);
      }
      assertEquals(2, jumped.size());
      long frameUs = firstJump.stream() == video ? 40_000 : 21_333;
      assertEquals(frameUs, firstJump.dtsUs() - before.get(firstJump.stream()).dtsUs(), 1, "one frame on");
      // The pictures and sound of the second recording keep their distance
      // (the first packets of sound may be moved to just after the last sound
      // of the first recording, which ended later than its pictures).
      assertEquals(last(secondAsStored, audio) - last(secondAsStored, video),
          last(packets, audio) - last(packets, video), 1);
    }
    // As stored, the jump is there.
    try (MediaReader reader = MediaReader.open(spliced)) {
      List<MediaPacket> packets = readAll(reader);
      long jump = 0;
      for (int i = 1; i < packets.size(); i++) {
        jump = Math.max(jump, Math.abs(packets.get(i).dtsUs() - packets.get(i - 1).dtsUs()));
      }
      assertTrue(jump > 40_000_000_000L, "a jump of " + jump + " us");
      assertTrue(packets.stream().noneMatch(MediaPacket::discontinuity));
    }
  }

  private static long last(List<MediaPacket> packets, int stream) {
    return packets.stream().filter(p -> p.stream() == stream).reduce((x, y) -> y).orElseThrow().dtsUs();
  }

  /** Realtime: no packet comes before its decoding time stamp, counted from the first on the wall clock. */
  @Test
  void realtimeReleasesNoPacketBeforeItsTime() throws Exception {
    try (MediaReader reader = MediaReader.builder(Fixtures.path("av_320x240_aac.ts").toString()).realtime(true)
        .build()) {
      long start = 0;
      long firstUs = 0;
      long lastUs = 0;
      for (MediaPacket p : reader) {
        long now = System.nanoTime();
        if (start == 0) {
          start = now;
          firstUs = p.dtsUs();
        }
        long dueUs = p.dtsUs() - firstUs;
        // The wall clock is read after the packet's release: never before it.
        assertTrue((now - start) / 1000 >= dueUs - 1000, p + " came " + (now - start) / 1000 + " us in");
        lastUs = Math.max(lastUs, p.dtsUs());
      }
      assertTrue(lastUs - firstUs > 900_000, "a second of packets");
    }
  }

  /** Settings that do not fit the location are refused before anything is opened. */
  @Test
  void liveSettingsThatDoNotFit() throws Exception {
    String file = Fixtures.path("av_320x240_aac.ts").toString();
    List<Consumer<MediaReader.Builder>> refused = List.of(
        b -> b.listen(true).create(),
        b -> b.option("protocol_whitelist", "file,http"),
        b -> b.option("", "1"),
        b -> b.option("latency", "1\0"),
        b -> b.openTimeout(Duration.ZERO),
        b -> b.readTimeout(Duration.ofMillis(-5)));
    for (Consumer<MediaReader.Builder> r : refused) {
      assertThrows(IllegalArgumentException.class, () -> r.accept(MediaReader.builder(file)));
    }
    // An option nothing takes is a mistake, not ignored.
    MediaException e = assertThrows(MediaException.class,
        () -> MediaReader.builder(file).option("no_such_option", "1").build());
    assertEquals(MediaException.Reason.FAILED, e.reason());
    assertTrue(e.getMessage().contains("Option not found"), e.getMessage());
    // One it takes is used.
    try (MediaReader reader = MediaReader.builder(file).option("probesize", "100000").build()) {
      assertEquals(2, reader.streams().size());
    }
    // Made, not connected: no streams yet; connect once.
    try (MediaReader reader = MediaReader.builder(file).create()) {
      assertThrows(IllegalStateException.class, reader::streams);
      assertThrows(IllegalStateException.class, reader::read);
      assertFalse(reader.connect().streams().isEmpty());
      assertThrows(IllegalStateException.class, reader::connect);
    }
  }
}
