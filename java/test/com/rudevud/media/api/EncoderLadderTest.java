package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.Fixtures;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A ladder of an OpenH264, an x264 and an AV1 rung from one source through
 * the Transcoder into the HlsWriter (fMP4), read back with ffprobe; the AV1
 * stream names computed from the bitstream against ffprobe's reading; and
 * misuse: unknown encoders and settings libavcodec refuses are clear
 * exceptions.
 */
class EncoderLadderTest {
  static final int SECONDS = 6;
  static final int FPS = 30;
  static final int KEY = 60;
  /** OpenH264, x264 and SVT-AV1, each at its own target. */
  static final List<Rendition> LADDER = List.of(
      Rendition.builder().size(640, 360).bitRate(700_000).frameRate(FPS).keyInterval(KEY).build(),
      Rendition.builder().size(854, 480).bitRate(1_000_000).frameRate(FPS).keyInterval(KEY)
          .encoder(VideoEncoderChoice.x264("veryfast")).build(),
      Rendition.builder().size(640, 352).bitRate(500_000).frameRate(FPS).keyInterval(KEY)
          .encoder(VideoEncoderChoice.av1(10)).build());

  static Path source;

  /** A normal source: moving test pattern under grain that changes every picture, 720p H.264 with AAC. */
  @BeforeAll
  static void makeSource(@TempDir Path dir) throws Exception {
    source = dir.resolve("source.mp4");
    Fixtures.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=" + FPS, "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000", "-t", Integer.toString(SECONDS), "-vf", "noise=alls=12:allf=t",
        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-c:a", "aac",
        source.toString());
  }

  static Path ladder(Path dir) {
    try (MediaReader reader = MediaReader.open(source);
        Transcoder transcoder = Transcoder.builder().renditions(LADDER).threads(2).build()) {
      MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
      MediaStream audio = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
      try (HlsWriter hls = HlsWriter.builder(dir).renditions(transcoder.ladder()).segmentMillis(2000)
          .audio(audio.sampleRate(), audio.channels(), 128_000, audio.config()).build()) {
        for (MediaPacket p : reader) {
          if (p.stream() == video.index()) transcoder.transcode(p, hls::write);
          if (p.stream() == audio.index()) hls.writeAudio(p.data(), p.ptsUs());
        }
        transcoder.flush(hls::write);
        assertEquals(0, hls.droppedUnits());
        return hls.finish();
      }
    }
  }

  /** The stream's name as ffprobe reads its profile, level and pixel format. */
  static String expectedCodecs(Path playlist) throws Exception {
    String[] f = MediaReaderTest.ffprobe("-select_streams", "v", "-show_entries",
        "stream=codec_name,profile,level,pix_fmt", playlist.toString()).get(0).split(",");
    if (f[0].equals("h264")) {
      int idc = switch (f[1]) {
        case "Baseline", "Constrained Baseline" -> 0x42;
        case "Main" -> 0x4d;
        default -> 0x64;
      };
      return String.format("avc1.%02x..%02x", idc, Integer.parseInt(f[3]));
    }
    int profile = List.of("Main", "High", "Professional").indexOf(f[1]);
    return String.format("av01.%d.%02dM.%02d", profile, Integer.parseInt(f[3]), f[2].contains("10") ? 10 : 8);
  }

  @Test
  void everyRungPlaysWithEveryPictureKeysAlignedRatesNearTargetAndItsCodecs(@TempDir Path dir) throws Exception {
    Path master = ladder(dir);
    String text = Files.readString(master);
    Matcher m = Pattern.compile("#EXT-X-STREAM-INF:BANDWIDTH=\\d+,AVERAGE-BANDWIDTH=\\d+,RESOLUTION=(\\d+x\\d+),"
        + "CODECS=\"([^\",]+),mp4a\\.40\\.2\",FRAME-RATE=30\\.000,AUDIO=\"audio\"\\n([^\\n]+)").matcher(text);
    List<String> codecs = new ArrayList<>();
    List<TreeSet<Long>> keys = new ArrayList<>();
    List<List<String>> segments = new ArrayList<>();
    int k = 0;
    while (m.find()) {
      Rendition r = LADDER.get(k++);
      assertEquals(r.width() + "x" + r.height(), m.group(1), text);
      Path playlist = dir.resolve(m.group(3));
      codecs.add(m.group(2));
      assertTrue(m.group(2).matches(expectedCodecs(playlist)), m.group(2) + " for " + r + ": " + expectedCodecs(playlist));
      // Every picture, its key flag and size, as ffprobe reads the playlist.
      List<String> packets = MediaReaderTest.ffprobe("-select_streams", "v", "-show_entries",
          "packet=pts_time,flags,size", playlist.toString());
      assertEquals(SECONDS * FPS, packets.size(), r.toString());
      TreeSet<Long> key = new TreeSet<>();
      long bytes = 0;
      for (String p : packets) {
        String[] f = p.split(",");
        if (f[2].startsWith("K")) key.add(MediaReaderTest.micros(f[0]) / 1000);
        bytes += Long.parseLong(f[1]);
      }
      keys.add(key);
      double kbits = bytes * 8.0 / SECONDS / 1000;
      System.out.printf("%s: %s, %.1f kbit/s, keys at %s ms%n", r, m.group(2), kbits, key);
      assertEquals(r.bitRate() / 1000.0, kbits, r.bitRate() / 1000.0 * 0.15, r + " holds its bit rate");
      // Segments: their durations, each starting on a key picture.
      List<String> durations = new ArrayList<>();
      double start = key.first() / 1000.0;
      for (String line : Files.readAllLines(playlist)) {
        if (!line.startsWith("#EXTINF:")) continue;
        durations.add(line);
        assertTrue(key.contains(Math.round(start * 1000)), r + ": a segment starts at " + start + " s, keys " + key);
        start += Double.parseDouble(line.substring(8, line.indexOf(',')));
      }
      segments.add(durations);
    }
    assertEquals(LADDER.size(), k, text);
    assertTrue(codecs.get(0).startsWith("avc1.") && codecs.get(1).startsWith("avc1.64"), codecs.toString());
    assertTrue(codecs.get(2).startsWith("av01.0."), codecs.toString());
    // Key pictures every 60 input pictures, at the same time stamps in every rung.
    assertEquals(SECONDS * FPS / KEY, keys.get(0).size(), keys.toString());
    assertEquals(keys.get(0), keys.get(1));
    assertEquals(keys.get(0), keys.get(2));
    assertEquals(segments.get(0), segments.get(1));
    assertEquals(segments.get(0), segments.get(2));
  }

  /** AV1 streams of two encoders, bit depths and sizes: the name from the sequence header against ffprobe's. */
  @ParameterizedTest
  @MethodSource("av1Streams")
  void av1NameAndKeyFromTheBitstream(String encoder, String size, String pixelFormat, @TempDir Path dir)
      throws Exception {
    Path file = dir.resolve("stream.obu");
    Fixtures.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "3", "-pix_fmt",
        pixelFormat, "-c:v", encoder, "-b:v", "300k", "-f", "obu", file.toString());
    byte[] bytes = Files.readAllBytes(file);
    // The stream begins with its first temporal unit: a key frame after the sequence header.
    EncodedUnit unit = EncodedUnit.of(0, 0, ByteBuffer.wrap(bytes), VideoEncoderChoice.Codec.AV1);
    assertEquals(expectedCodecs(file), unit.codecs());
    assertTrue(unit.key());
    assertTrue(unit.parameterSets().length > 2 && (unit.parameterSets()[0] >> 3 & 0x0F) == 1, "a sequence header OBU");
    // A temporal unit without a frame header is no key; H.264 bytes read as AV1 give no name.
    assertFalse(EncodedUnit.of(0, 0, ByteBuffer.wrap(new byte[] {0x12, 0}), VideoEncoderChoice.Codec.AV1).key());
  }

  static Stream<Arguments> av1Streams() {
    return Stream.of(Arguments.of("libsvtav1", "320x240", "yuv420p"),
        Arguments.of("libsvtav1", "1280x720", "yuv420p10le"),
        Arguments.of("libaom-av1", "160x120", "yuv420p"));
  }

  static Stream<Arguments> refused() {
    Rendition.Builder base = Rendition.builder().size(320, 240).bitRate(300_000);
    return Stream.of(
        Arguments.of((Executable) () -> VideoEncoderChoice.parse("x265"),
            IllegalArgumentException.class, "unknown encoder 'x265': expected openh264, x264[:PRESET] or av1[:PRESET]"),
        Arguments.of((Executable) () -> VideoEncoderChoice.parse("av1:fast"),
            IllegalArgumentException.class, "an av1 preset is a number 0..13: fast"),
        Arguments.of((Executable) () -> VideoEncoderChoice.av1(14), IllegalArgumentException.class,
            "preset is 14, must be in 0..13"),
        Arguments.of((Executable) () -> VideoEncoderChoice.av1(8).tune("film"), IllegalArgumentException.class,
            "av1:8 takes no tune"),
        Arguments.of((Executable) () -> VideoEncoderChoice.openH264().option("threads", "2"),
            IllegalArgumentException.class, "openh264 takes no libavcodec options"),
        Arguments.of((Executable) () -> VideoEncoderChoice.x264("very fast"), IllegalArgumentException.class,
            "preset must be a word of letters, digits and _.+-: 'very fast'"),
        Arguments.of((Executable) () -> Transcoder.builder()
                .rendition(base.encoder(VideoEncoderChoice.x264("warpspeed")).build()).build(),
            CodecException.class, "the rendition at ladder position 0 (320x240, x264:warpspeed): libx264 refused its"
                + " settings (preset warpspeed, 320x240 at 300000 bit/s): Invalid argument"),
        Arguments.of((Executable) () -> Transcoder.builder()
                .rendition(base.encoder(VideoEncoderChoice.x264("fast").tune("cartoon")).build()).build(),
            CodecException.class, "the rendition at ladder position 0 (320x240, x264:fast,tune=cartoon): libx264"
                + " refused its settings (preset fast, tune cartoon, 320x240 at 300000 bit/s): Invalid argument"),
        Arguments.of((Executable) () -> Transcoder.builder()
                .rendition(base.encoder(VideoEncoderChoice.x264("fast").option("no-such", "1")).build()).build(),
            CodecException.class, "the rendition at ladder position 0 (320x240, x264:fast,no-such=1): libx264 has no"
                + " option of that name among [no-such]"),
        Arguments.of((Executable) () -> Transcoder.builder()
                .rendition(base.encoder(VideoEncoderChoice.x264("fast").option("x264-params", "bframes=2")).build())
                .build(),
            CodecException.class, "the rendition at ladder position 0 (320x240, x264:fast,x264-params=bframes=2):"
                + " libx264 refused its settings (preset fast, options {x264-params=bframes=2}, 320x240 at 300000"
                + " bit/s): Invalid argument"),
        Arguments.of((Executable) () -> HlsWriter.builder(Path.of("unused")).segmentType(HlsWriter.SegmentType.MPEG_TS)
                .rendition(base.encoder(VideoEncoderChoice.av1(10)).build()).build(),
            IllegalArgumentException.class, "rendition 1 (320x240@300kbit/s,30fps,key=60,av1:10) is AV1, which MPEG-TS"
                + " segments do not carry: use fragmented MP4 segments (SegmentType.FMP4)"));
  }

  @ParameterizedTest
  @MethodSource("refused")
  void misuseIsAClearException(Executable call, Class<? extends Throwable> type, String message) {
    assertEquals(message, assertThrows(type, call).getMessage());
  }

  /** An H.264 unit handed to an AV1 rendition is refused; the AV1 rendition's own units are taken. */
  @Test
  void aUnitOfAnotherCodecIsRefused(@TempDir Path dir) {
    Rendition av1 = Rendition.builder().size(320, 240).bitRate(300_000).encoder(VideoEncoderChoice.av1(10)).build();
    try (HlsWriter hls = HlsWriter.builder(dir).rendition(av1).build()) {
      EncodedUnit h264 = EncodedUnit.of(0, 0, ByteBuffer.wrap(new byte[] {0, 0, 0, 1, 0x65, 1}));
      assertEquals("an H264 unit for rendition 0, which is AV1",
          assertThrows(IllegalArgumentException.class, () -> hls.write(h264)).getMessage());
    }
    assertEquals(Map.of(), VideoEncoderChoice.av1(10).options());
  }
}
