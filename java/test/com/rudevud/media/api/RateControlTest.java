package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.function.Function;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A 1080p rung asked for 300 kbit/s, on content far too hard for it (a
 * fractal zoom blended with a moving test card, with grain) and on easy
 * content (a still slide with a small moving inset): through both H.264
 * encoders and through the transcoder, every two-second window (one group of
 * pictures) stays within 15 % of the target, and every picture in gives one
 * access unit out.
 */
class RateControlTest {
  static final int WIDTH = 1920;
  static final int HEIGHT = 1080;
  static final int RATE = 25;
  static final int SECONDS = 6;
  static final int TARGET = 300_000;
  static final int WINDOW = 2 * RATE;

  static final String HARD = "mandelbrot=size=1920x1080:rate=25[a];testsrc2=size=1920x1080:rate=25[b];"
      + "[a][b]blend=all_mode=average,noise=alls=2:allf=t";
  static final String EASY = "smptehdbars=size=1920x1080:rate=25[a];testsrc2=size=320x180:rate=25[b];"
      + "[a][b]overlay=x='200+t*150':y=300";

  static Path dir;

  @BeforeAll
  static void sources() throws Exception {
    dir = Files.createTempDirectory("rate");
    for (String[] s : new String[][] {{"hard", HARD}, {"easy", EASY}}) {
      run("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-filter_complex", s[1] + ",format=yuv420p",
          "-t", String.valueOf(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "18",
          dir.resolve(s[0] + ".h264").toString());
    }
  }

  @AfterAll
  static void clean() throws IOException {
    try (var files = Files.list(dir)) {
      for (Path p : (Iterable<Path>) files::iterator) Files.delete(p);
    }
    Files.delete(dir);
  }

  static void run(String... cmd) throws Exception {
    Process p = new ProcessBuilder(cmd).redirectOutput(ProcessBuilder.Redirect.DISCARD)
        .redirectError(ProcessBuilder.Redirect.INHERIT).start();
    assertEquals(0, p.waitFor(), String.join(" ", cmd));
  }

  /** Hands each decoded picture of the source to {@code encode}; the sizes of what came out, one entry per picture. */
  static List<Integer> encodePictures(String source, Function<Picture, Optional<Integer>> encode) throws Exception {
    Process p = new ProcessBuilder("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
        "-i", dir.resolve(source + ".h264").toString(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-")
        .redirectError(ProcessBuilder.Redirect.INHERIT).start();
    List<Integer> sizes = new ArrayList<>();
    int pictures = 0;
    try (InputStream in = p.getInputStream()) {
      byte[] buf = new byte[Picture.sizeOf(WIDTH, HEIGHT)];
      while (in.readNBytes(buf, 0, buf.length) == buf.length) {
        Optional<Integer> size = encode.apply(Picture.wrap(buf, WIDTH, HEIGHT, pictures * 1000L / RATE));
        sizes.add(size.orElse(-1));
        pictures++;
      }
    }
    assertEquals(0, p.waitFor());
    assertEquals(SECONDS * RATE, pictures);
    return sizes;
  }

  static List<Integer> transcode(String source) throws Exception {
    List<Integer> sizes = new ArrayList<>();
    Rendition rung = Rendition.builder().size(WIDTH, HEIGHT).bitRate(TARGET).frameRate(RATE).keyInterval(WINDOW).build();
    try (MediaReader reader = MediaReader.builder(dir.resolve(source + ".h264").toString()).build();
        Transcoder transcoder = Transcoder.builder().rendition(rung).build()) {
      Transcoder.UnitListener sink = new Transcoder.UnitListener() {
        @Override
        public void accept(EncodedUnit unit) {
          sizes.add(unit.size());
        }

        @Override
        public void skipped(int rendition, long timestampUs) {
          sizes.add(-1);
        }
      };
      for (MediaPacket packet : reader) transcoder.transcode(packet, sink);
      transcoder.flush(sink);
    }
    return sizes;
  }

  @ParameterizedTest(name = "{0} source through {1}")
  @CsvSource({"hard, H264Encoder", "hard, LibavH264Encoder", "hard, Transcoder",
      "easy, H264Encoder", "easy, LibavH264Encoder", "easy, Transcoder"})
  void everyWindowHoldsTheTarget(String source, String path) throws Exception {
    List<Integer> sizes;
    switch (path) {
      case "H264Encoder" -> {
        try (H264Encoder e = H264Encoder.builder().size(WIDTH, HEIGHT).frameRate(RATE).keyInterval(WINDOW)
            .bitRate(TARGET).build()) {
          sizes = encodePictures(source, pic -> e.encode(pic).map(u -> u.length));
        }
      }
      case "LibavH264Encoder" -> {
        try (LibavH264Encoder e = LibavH264Encoder.builder().size(WIDTH, HEIGHT).frameRate(RATE).bitRate(TARGET).build()) {
          sizes = encodePictures(source, pic -> e.encode(pic).map(u -> u.length));
        }
      }
      default -> sizes = transcode(source);
    }
    assertEquals(SECONDS * RATE, sizes.size(), "pictures out");
    assertTrue(sizes.stream().allMatch(s -> s > 0), "every picture gives an access unit: " + sizes);
    List<Long> rates = new ArrayList<>();
    for (int w = 0; w + WINDOW <= sizes.size(); w += WINDOW) {
      long bytes = sizes.subList(w, w + WINDOW).stream().mapToLong(Integer::longValue).sum();
      rates.add(bytes * 8 * RATE / WINDOW);
    }
    for (long r : rates) {
      assertTrue(Math.abs(r - TARGET) <= TARGET * 0.15, source + " through " + path + ": bit rate per window " + rates);
    }
  }
}
