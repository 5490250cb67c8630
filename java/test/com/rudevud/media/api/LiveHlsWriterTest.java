package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.Fixtures;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Clock;
import java.time.Duration;
import java.time.Instant;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * HlsWriter in live mode, fed with what the transcoder made of 20 s of test
 * pattern with sound (the ffmpeg command line's) as fast as it goes, with a
 * clock that follows the units' time stamps. The playlists are read after
 * every unit, while the writer goes on: the window slides, what left it is
 * deleted, what it lists is on disk and decodes with ffprobe.
 */
class LiveHlsWriterTest {
  static final List<Rendition> LADDER = List.of(
      Rendition.builder().size(320, 180).bitRate(300_000).frameRate(30).keyInterval(60).build(),
      Rendition.builder().size(160, 90).bitRate(120_000).frameRate(30).keyInterval(60).build());
  static final Instant START = Instant.parse("2030-01-02T03:04:05Z");
  static final int WINDOW = 4;
  static final int GRACE = 1;

  /** A unit of the transcoder or a sound packet, in the order they came. */
  record Event(EncodedUnit unit, byte[] sound, long ts) {}

  @TempDir static Path shared;
  static List<Event> events = new ArrayList<>();
  static MediaStream sound;

  @BeforeAll
  static void record() throws Exception {
    Path source = shared.resolve("pattern.mp4");
    Fixtures.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000", "-t", "20", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
        "ultrafast", "-g", "30", "-c:a", "aac", "-b:a", "64k", source.toString());
    try (MediaReader reader = MediaReader.open(source);
        Transcoder transcoder = Transcoder.builder().rendition(LADDER.get(0)).rendition(LADDER.get(1)).build()) {
      MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
      sound = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
      Transcoder.UnitListener keep = u -> events.add(new Event(u.copy(), null, u.timestampUs()));
      for (MediaPacket p : reader) {
        if (p.stream() == video.index()) transcoder.transcode(p, keep);
        if (p.stream() == sound.index()) events.add(new Event(null, p.bytes(), p.ptsUs()));
      }
      transcoder.flush(keep);
    }
  }

  /** A clock at START plus the latest time stamp fed: the units arrive at their own rate. */
  static final class MediaClock extends Clock {
    long micros;

    @Override
    public Instant instant() {
      return START.plusNanos(micros * 1000);
    }

    @Override
    public ZoneId getZone() {
      return ZoneOffset.UTC;
    }

    @Override
    public Clock withZone(ZoneId zone) {
      throw new UnsupportedOperationException();
    }
  }

  static HlsWriter.Builder live(Path dir, MediaClock clock) {
    return HlsWriter.builder(dir).renditions(LADDER).live(true).windowSegments(WINDOW).graceSegments(GRACE)
        .audio(sound.sampleRate(), sound.channels(), 64_000, sound.config()).clock(clock);
  }

  /**
   * Feeds one event: a unit as a direct buffer (as the transcoder hands them
   * over), the sound from a heap array.
   */
  static void feed(HlsWriter hls, MediaClock clock, Event e, long shiftUs) {
    clock.micros = Math.max(clock.micros, e.ts());
    if (e.unit() != null) {
      ByteBuffer direct = ByteBuffer.allocateDirect(e.unit().size());
      direct.put(e.unit().data()).flip();
      hls.write(EncodedUnit.of(e.unit().rendition(), e.ts() - shiftUs, direct));
    } else {
      hls.writeAudio(e.sound(), e.ts() - shiftUs);
    }
  }

  // --- reading playlists ------------------------------------------------------

  record Part(String uri, double duration, boolean independent) {}

  record Segment(long sequence, String uri, double duration, Instant pdt, boolean discontinuity, String map,
      List<Part> parts) {}

  /** A media playlist as read; {@code pending} are the parts of the segment in progress. */
  record Media(String text, int target, long sequence, long discontinuitySequence, double partTarget,
      double partHoldBack, List<Segment> segments, List<Part> pending, String lastMap, String hint, boolean ended) {
    static Media parse(String text) {
      int target = -1;
      long sequence = -1;
      long discontinuities = -1;
      double partTarget = 0;
      double holdBack = 0;
      List<Segment> segments = new ArrayList<>();
      List<Part> parts = new ArrayList<>();
      String hint = null;
      boolean ended = false;
      boolean discontinuity = false;
      String map = null;
      Instant pdt = null;
      double duration = -1;
      for (String line : text.split("\n")) {
        if (line.startsWith("#EXT-X-TARGETDURATION:")) target = Integer.parseInt(line.substring(22));
        else if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:")) sequence = Long.parseLong(line.substring(22));
        else if (line.startsWith("#EXT-X-DISCONTINUITY-SEQUENCE:")) discontinuities = Long.parseLong(line.substring(30));
        else if (line.startsWith("#EXT-X-PART-INF:PART-TARGET=")) partTarget = Double.parseDouble(line.substring(28));
        else if (line.startsWith("#EXT-X-SERVER-CONTROL:")) holdBack = Double.parseDouble(attr(line, "PART-HOLD-BACK"));
        else if (line.equals("#EXT-X-DISCONTINUITY")) discontinuity = true;
        else if (line.startsWith("#EXT-X-MAP:")) map = attr(line, "URI");
        else if (line.startsWith("#EXT-X-PROGRAM-DATE-TIME:")) pdt = Instant.parse(line.substring(25));
        else if (line.startsWith("#EXT-X-PART:")) {
          parts.add(new Part(attr(line, "URI"), Double.parseDouble(attr(line, "DURATION")),
              line.contains("INDEPENDENT=YES")));
        } else if (line.startsWith("#EXT-X-PRELOAD-HINT:")) hint = attr(line, "URI");
        else if (line.startsWith("#EXTINF:")) duration = Double.parseDouble(line.substring(8, line.indexOf(',')));
        else if (line.equals("#EXT-X-ENDLIST")) ended = true;
        else if (!line.isBlank() && !line.startsWith("#")) {
          segments.add(new Segment(sequence + segments.size(), line, duration, pdt, discontinuity, map, parts));
          parts = new ArrayList<>();
          discontinuity = false;
          pdt = null;
        }
      }
      return new Media(text, target, sequence, discontinuities, partTarget, holdBack, segments, parts, map, hint,
          ended);
    }

    static String attr(String line, String name) {
      Matcher m = Pattern.compile(name + "=(\"([^\"]*)\"|[^,]*)").matcher(line);
      assertTrue(m.find(), name + " in " + line);
      return m.group(2) != null ? m.group(2) : m.group(1);
    }

    List<Part> allParts() {
      List<Part> all = new ArrayList<>();
      for (Segment s : segments) all.addAll(s.parts());
      all.addAll(pending);
      return all;
    }
  }

  /** ffprobe on the files one after the other (an init segment and a segment or part). */
  static List<String> probe(Path dir, List<String> files, String... args) throws Exception {
    Path joined = Files.createTempFile(dir.getParent(), "probe", files.get(files.size() - 1).endsWith(".ts")
        ? ".ts" : ".mp4");
    try (OutputStream out = Files.newOutputStream(joined)) {
      for (String f : files) Files.copy(dir.resolve(f), out);
    }
    List<String> a = new ArrayList<>(List.of(args));
    a.add(joined.toString());
    try {
      return MediaReaderTest.ffprobe(a.toArray(String[]::new));
    } finally {
      Files.delete(joined);
    }
  }

  /** Pictures (or AAC frames) a stretch of {@code seconds} holds. */
  static long units(boolean video, double seconds) {
    return Math.round(seconds * (video ? 30 : 48000 / 1024.0));
  }

  /**
   * What every version of one playlist must keep to, checked each time it
   * changes; each segment and part is decoded (or, a part that does not
   * start with a key picture, demuxed) once.
   */
  static final class Watcher {
    final Path dir;
    final Path playlist;
    final boolean video;
    final boolean fmp4;
    final Map<Long, String> seen = new HashMap<>();  // sequence -> segment name
    final Map<String, List<String>> partsOf = new HashMap<>();
    final Set<String> checked = new HashSet<>();
    final Set<String> inits = new HashSet<>();
    String text = "";
    Media last;
    int versions;
    int discontinuityTags;

    String stem() {
      return playlist.getFileName().toString().replace(".m3u8", "");
    }

    Watcher(Path dir, String name, boolean fmp4) {
      this.dir = dir;
      this.playlist = dir.resolve(name);
      this.video = name.startsWith("rendition");
      this.fmp4 = fmp4;
    }

    void look() throws Exception {
      if (!Files.exists(playlist)) return;
      String now = Files.readString(playlist, StandardCharsets.UTF_8);
      if (now.equals(text)) return;
      Media m = Media.parse(now);
      check(m);
      text = now;
      last = m;
      versions++;
    }

    void check(Media m) throws Exception {
      String where = playlist.getFileName() + ":\n" + m.text();
      assertEquals(2, m.target(), where);
      assertTrue(m.segments().size() <= WINDOW, where);
      if (last != null) {
        assertEquals(last.target(), m.target(), where);
        assertTrue(m.sequence() >= last.sequence(), where);
        assertTrue(m.discontinuitySequence() >= last.discontinuitySequence(), where);
        // The segments that left carried the discontinuities counted since.
        long tags = 0;
        for (Segment s : last.segments()) if (s.sequence() < m.sequence() && s.discontinuity()) tags++;
        assertEquals(last.discontinuitySequence() + tags, m.discontinuitySequence(), where);
      }
      // What the playlist lists is there; what left it a grace ago is gone.
      for (Segment s : m.segments()) {
        assertTrue(Files.exists(dir.resolve(s.uri())), s.uri() + " in " + where);
        if (fmp4) assertTrue(Files.exists(dir.resolve(s.map())), s.map() + " in " + where);
        else assertEquals(null, s.map(), where);
        seen.put(s.sequence(), s.uri());
        partsOf.put(s.uri(), s.parts().stream().map(Part::uri).toList());
        if (s.map() != null) inits.add(s.map());
      }
      for (Part p : m.allParts()) assertTrue(Files.exists(dir.resolve(p.uri())), p.uri() + " in " + where);
      for (Map.Entry<Long, String> e : seen.entrySet()) {
        if (e.getKey() < m.sequence() - GRACE) {
          assertFalse(Files.exists(dir.resolve(e.getValue())), e.getValue() + " stayed, " + where);
          for (String p : partsOf.get(e.getValue())) assertFalse(Files.exists(dir.resolve(p)), p);
        }
      }
      // Each segment's program date and time is the one before it plus its
      // duration (within a picture or two: the clock is read as units come).
      for (int i = 1; i < m.segments().size(); i++) {
        Segment a = m.segments().get(i - 1);
        Segment b = m.segments().get(i);
        double step = Duration.between(a.pdt(), b.pdt()).toNanos() / 1e9;
        assertEquals(a.duration(), step, 0.07, b.uri() + " in " + where);
      }
      for (Segment s : m.segments()) {
        if (s.discontinuity() && checked.add(s.uri() + "#tag")) discontinuityTags++;
        if (!checked.add(s.uri())) continue;
        List<String> files = s.map() != null ? List.of(s.map(), s.uri()) : List.of(s.uri());
        // Decoded: every picture (or AAC frame) of its duration.
        List<String> frames = probe(dir, files, "-count_frames", "-select_streams", video ? "v" : "a",
            "-show_entries", "stream=nb_read_frames");
        assertEquals(units(video, s.duration()), Long.parseLong(frames.get(0)), 1.0, s.uri() + " in " + where);
      }
    }
  }

  static List<Watcher> watchers(Path dir, boolean fmp4, boolean muxAudio) {
    List<Watcher> w = new ArrayList<>();
    w.add(new Watcher(dir, "rendition_1_320x180.m3u8", fmp4));
    w.add(new Watcher(dir, "rendition_2_160x90.m3u8", fmp4));
    if (!muxAudio) w.add(new Watcher(dir, "audio.m3u8", fmp4));
    return w;
  }

  @ParameterizedTest(name = "{0}, sound muxed: {1}")
  @CsvSource({"FMP4, false", "MPEG_TS, false", "FMP4, true"})
  void slidingWindow(HlsWriter.SegmentType type, boolean muxAudio, @TempDir Path dir) throws Exception {
    boolean fmp4 = type == HlsWriter.SegmentType.FMP4;
    // What an earlier run left goes; what is not the writer's stays.
    Files.writeString(dir.resolve("master.m3u8"), "old");
    Files.writeString(dir.resolve("rendition_1_320x180_00007.m4s"), "old");
    Files.writeString(dir.resolve("notes.txt"), "mine");
    MediaClock clock = new MediaClock();
    List<Watcher> watchers = watchers(dir, fmp4, muxAudio);
    Path master = dir.resolve("master.m3u8");
    boolean masterSeen = false;
    try (HlsWriter hls = live(dir, clock).segmentType(type).muxAudio(muxAudio).build()) {
      assertFalse(Files.exists(master));
      assertFalse(Files.exists(dir.resolve("rendition_1_320x180_00007.m4s")));
      for (Event e : events) {
        feed(hls, clock, e, 0);
        for (Watcher w : watchers) w.look();
        boolean all = watchers.stream().allMatch(w -> w.last != null);
        // The master playlist comes once every playlist lists a segment.
        assertEquals(all, Files.exists(master), "at " + e.ts());
        masterSeen |= all;
      }
      assertTrue(masterSeen);
      String before = Files.readString(master);
      assertEquals(master, hls.finish());
      assertEquals(before, Files.readString(master), "the master playlist is written once");
      // BANDWIDTH: 300 + 64 kbit/s and 15 % (fMP4) or 25 % (MPEG-TS).
      assertTrue(Pattern.compile("#EXT-X-STREAM-INF:BANDWIDTH=" + (fmp4 ? 418600 : 455000)
          + ",RESOLUTION=320x180,CODECS=\"avc1\\.[0-9a-f]{6},"
          + "mp4a\\.40\\.2\",FRAME-RATE=30\\.000" + (muxAudio ? "" : ",AUDIO=\"audio\"") + "\\n"
          + "rendition_1_320x180\\.m3u8\\n").matcher(before).find(), before);
    }
    assertTrue(Files.exists(dir.resolve("notes.txt")));
    for (Watcher w : watchers) {
      w.look();
      Media m = w.last;
      assertTrue(m.ended(), m.text());
      assertEquals(WINDOW, m.segments().size(), m.text());
      assertEquals(10 - WINDOW, m.sequence(), m.text());
      assertEquals(null, m.hint(), m.text());
      assertEquals(0, w.discontinuityTags);
      assertTrue(w.versions >= 10, w.playlist.toString());
      // The whole window plays: the ended playlist read by ffprobe itself.
      double seconds = m.segments().stream().mapToDouble(Segment::duration).sum();
      List<String> frames = MediaReaderTest.ffprobe("-count_packets", "-select_streams", w.video ? "v" : "a",
          "-show_entries", "stream=nb_read_packets", w.playlist.toString());
      assertEquals(units(w.video, seconds), Long.parseLong(frames.get(0)), 2.0, m.text());
    }
    try (var files = Files.list(dir)) {
      assertEquals(List.of(), files.filter(f -> f.toString().endsWith(".tmp")).toList(), "no temporary file left");
    }
  }

  /**
   * The source restarts at 8 s with its time stamps from 0 again: announced
   * by discontinuity(), or only by stamps that go back.
   */
  @ParameterizedTest(name = "announced: {0}")
  @ValueSource(booleans = {true, false})
  void discontinuity(boolean announced, @TempDir Path dir) throws Exception {
    MediaClock clock = new MediaClock();
    List<Watcher> watchers = watchers(dir, true, false);
    long restart = 8_000_000;
    try (HlsWriter hls = live(dir, clock).build()) {
      boolean restarted = false;
      for (Event e : events) {
        if (e.ts() >= restart && !restarted) {
          restarted = true;
          if (announced) hls.discontinuity();
        }
        // What the old source still had in the pipeline was flushed before.
        if (restarted && e.ts() < restart) continue;
        feed(hls, clock, e, restarted ? restart : 0);
        for (Watcher w : watchers) w.look();
      }
      hls.finish();
    }
    for (Watcher w : watchers) {
      w.look();
      String where = w.playlist + ":\n" + w.last.text();
      // One segment came with EXT-X-DISCONTINUITY and an init segment of
      // its own; the tag has left the window since and is counted.
      assertEquals(1, w.discontinuityTags, where);
      assertEquals(1, w.last.discontinuitySequence(), where);
      String stem = w.stem();
      assertEquals(Set.of(stem + "_init_0.mp4", stem + "_init_1.mp4"), w.inits, where);
      for (Segment s : w.last.segments()) assertEquals(stem + "_init_1.mp4", s.map(), where);
      assertFalse(Files.exists(dir.resolve(stem + "_init_0.mp4")), "the first init segment is gone: " + where);
    }
  }

  @Test
  void parts(@TempDir Path dir) throws Exception {
    MediaClock clock = new MediaClock();
    List<Watcher> watchers = watchers(dir, true, false);
    Map<Watcher, String> hints = new HashMap<>();
    Set<String> partsChecked = new HashSet<>();
    int independent = 0;
    try (HlsWriter hls = live(dir, clock).partMillis(500).build()) {
      for (Event e : events) {
        feed(hls, clock, e, 0);
        for (Watcher w : watchers) {
          Media before = w.last;
          w.look();
          Media m = w.last;
          if (m == null || m == before) continue;
          String where = w.playlist.getFileName() + ":\n" + m.text();
          assertEquals(0.5, m.partTarget(), where);
          assertEquals(1.5, m.partHoldBack(), where);
          assertNotNull(m.hint(), where);
          // The part the last version hinted at is the first new one.
          List<String> had = before == null ? List.of() : before.allParts().stream().map(Part::uri).toList();
          List<String> added = m.allParts().stream().map(Part::uri).filter(u -> !had.contains(u)).toList();
          if (hints.containsKey(w) && !added.isEmpty()) assertEquals(hints.get(w), added.get(0), where);
          hints.put(w, m.hint());
          assertFalse(Files.exists(dir.resolve(m.hint())), "hinted before it exists: " + where);
          // Parts only for the segments near the end; their durations add up
          // to the segment's.
          int withParts = 0;
          for (Segment s : m.segments()) {
            if (s.parts().isEmpty()) continue;
            withParts++;
            double sum = s.parts().stream().mapToDouble(Part::duration).sum();
            assertEquals(s.duration(), sum, 0.001, s.uri() + " in " + where);
            assertTrue(s.parts().get(0).independent() || !w.video, where);
          }
          assertTrue(withParts <= 3 && (m.segments().isEmpty() || !m.segments().get(m.segments().size() - 1)
              .parts().isEmpty()), where);
          for (Part p : m.allParts()) {
            assertTrue(p.duration() <= 0.5 + 1e-6, p + " in " + where);
            if (!partsChecked.add(p.uri())) continue;
            List<String> packets = probe(dir, List.of(m.lastMap(), p.uri()),
                "-count_packets", "-select_streams", w.video ? "v" : "a", "-show_entries", "stream=nb_read_packets");
            assertEquals(units(w.video, p.duration()), Long.parseLong(packets.get(0)), 1.0, p.uri());
            if (p.independent() && w.video) independent++;
          }
        }
      }
      hls.finish();
    }
    // Each 2 s video segment starts with its key picture: four parts, one of them independent.
    assertEquals(2 * 10, independent);
    for (Watcher w : watchers) {
      w.look();
      assertTrue(w.last.ended() && w.last.hint() == null, w.last.text());
    }
  }

  /** An AV1 rendition (SVT-AV1) beside an H.264 one, in parts: av1C in its init segment, av01 in CODECS. */
  @Test
  void av1Parts(@TempDir Path dir) throws Exception {
    List<Rendition> ladder = List.of(
        Rendition.builder().size(320, 180).bitRate(300_000).frameRate(30).keyInterval(60).build(),
        Rendition.builder().size(160, 90).bitRate(150_000).frameRate(30).keyInterval(60)
            .encoder(VideoEncoderChoice.av1(10)).build());
    MediaClock clock = new MediaClock();
    List<Watcher> watchers = watchers(dir, true, false);
    try (MediaReader reader = MediaReader.open(shared.resolve("pattern.mp4"));
        Transcoder transcoder = Transcoder.builder().renditions(ladder).build();
        HlsWriter hls = HlsWriter.builder(dir).renditions(ladder).live(true).partMillis(500)
            .audio(sound.sampleRate(), sound.channels(), 64_000, sound.config()).clock(clock).build()) {
      Transcoder.UnitListener sink = u -> {
        clock.micros = Math.max(clock.micros, u.timestampUs());
        hls.write(u);
      };
      for (MediaPacket p : reader) {
        if (p.ptsUs() >= 6_000_000) break;
        if (p.stream() == sound.index()) {
          clock.micros = Math.max(clock.micros, p.ptsUs());
          hls.writeAudio(p.data(), p.ptsUs());
        } else {
          transcoder.transcode(p, sink);
        }
        for (Watcher w : watchers) w.look();
      }
      transcoder.flush(sink);
      hls.finish();
    }
    for (Watcher w : watchers) {
      w.look();
      assertEquals(w.video ? 3 : 4, w.last.segments().size(), w.last.text());
    }
    String master = Files.readString(dir.resolve("master.m3u8"));
    assertTrue(master.contains("RESOLUTION=160x90,CODECS=\"av01."), master);
    List<String> codec = MediaReaderTest.ffprobe("-show_entries", "stream=codec_name",
        dir.resolve("rendition_2_160x90_init_0.mp4").toString());
    assertEquals(List.of("av1"), codec);
  }

  /** Sound alone (a radio): its playlist is the master playlist's one variant, in parts. */
  @Test
  void soundAlone(@TempDir Path dir) throws Exception {
    MediaClock clock = new MediaClock();
    Watcher w = new Watcher(dir, "audio.m3u8", true);
    try (HlsWriter hls = HlsWriter.builder(dir).live(true).windowSegments(WINDOW).graceSegments(GRACE)
        .partMillis(500).audio(sound.sampleRate(), sound.channels(), 64_000, sound.config()).clock(clock).build()) {
      for (Event e : events) {
        if (e.sound() == null) continue;
        feed(hls, clock, e, 0);
        w.look();
      }
      hls.finish();
    }
    w.look();
    assertTrue(w.last.ended() && w.last.segments().size() == WINDOW, w.last.text());
    assertTrue(w.last.segments().get(WINDOW - 1).parts().size() > 0, w.last.text());
    assertEquals("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        + "#EXT-X-STREAM-INF:BANDWIDTH=73600,CODECS=\"mp4a.40.2\"\naudio.m3u8\n",
        Files.readString(dir.resolve("master.m3u8")));
  }

  @Test
  void refusedSettings(@TempDir Path dir) {
    HlsWriter.Builder b = HlsWriter.builder(dir).renditions(LADDER);
    assertThrows(IllegalStateException.class, () -> b.partMillis(500).build(), "parts without live mode");
    assertThrows(IllegalStateException.class,
        () -> b.live(true).segmentType(HlsWriter.SegmentType.MPEG_TS).build(), "parts in MPEG-TS");
    assertThrows(IllegalStateException.class,
        () -> b.segmentType(HlsWriter.SegmentType.FMP4).segmentMillis(500).build(), "parts as long as segments");
    assertThrows(IllegalArgumentException.class, () -> b.windowSegments(2));
    assertThrows(IllegalArgumentException.class, () -> b.partMillis(50));
    try (HlsWriter vod = HlsWriter.builder(dir).renditions(LADDER).build()) {
      assertThrows(IllegalStateException.class, vod::discontinuity);
    }
    assertNotEquals(0, events.size());
  }
}
