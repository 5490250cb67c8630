package com.rudevud.demo;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.Fixtures;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The main job, run as a user runs it, checked with the ffmpeg command line. */
class TranscodingJobTest {
  @TempDir Path out;

  record Run(int code, String out, String err) {}

  private static Run run(String... args) {
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    ByteArrayOutputStream e = new ByteArrayOutputStream();
    int code;
    try (PrintStream po = new PrintStream(o, true, StandardCharsets.UTF_8);
        PrintStream pe = new PrintStream(e, true, StandardCharsets.UTF_8)) {
      code = Main.run(args, po, pe);
    }
    return new Run(code, o.toString(StandardCharsets.UTF_8), e.toString(StandardCharsets.UTF_8));
  }

  /** {width, height, frames} of a file as ffprobe decodes it. */
  private static int[] probe(Path file) throws IOException, InterruptedException {
    Process p = new ProcessBuilder("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
        "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", file.toString())
        .redirectError(ProcessBuilder.Redirect.INHERIT).start();
    String text;
    try (InputStream in = p.getInputStream()) {
      text = new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
    }
    assertEquals(0, p.waitFor(), "ffprobe " + file);
    String[] f = text.split(",");
    return new int[] {Integer.parseInt(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2])};
  }

  @Test
  void defaultLadderOverTheSample() throws Exception {
    Run r = run("--out", out.toString(), Fixtures.path("sample_720p.h264").toString());
    assertEquals(0, r.code(), r.err());
    assertEquals("", r.err());
    int[][] ladder = {{1280, 720, 1500}, {854, 480, 800}, {640, 360, 500}};
    for (int k = 0; k < ladder.length; k++) {
      Path file = out.resolve("rendition_" + (k + 1) + "_" + ladder[k][0] + "x" + ladder[k][1] + ".h264");
      int[] got = probe(file);
      assertEquals(ladder[k][0], got[0], file + " width");
      assertEquals(ladder[k][1], got[1], file + " height");
      assertEquals(90, got[2], file + ": one picture per input picture");
      // 90 pictures at 30 fps: three seconds.
      double kbits = Files.size(file) * 8 / 1000.0 / 3.0;
      assertTrue(Math.abs(kbits - ladder[k][2]) <= 0.25 * ladder[k][2], file + ": " + kbits + " kbit/s");
      assertTrue(r.out().contains(file.toString()), "the table names " + file);
    }
    assertTrue(r.out().contains("PSNR-Y"), r.out());
    BufferedImage sheet = ImageIO.read(out.resolve("contact_sheet.png").toFile());
    assertTrue(sheet.getWidth() >= 1280 + 854 + 640 && sheet.getHeight() >= 720, "one picture per rendition");
  }

  @Test
  void everyInputPictureReachesEveryRenditionWithBFramesAndPacketLoss() throws Exception {
    // B pictures held back by the decoder and access units cut short: N in, N out.
    for (String[] input : new String[][] {{"avc_320x240_high.h264", "15"}, {"avc_160x120_damaged.h264", "100"}}) {
      Path dir = out.resolve(input[0]);
      Run r = run("-o", dir.toString(), "-r", "160x96@150", "-r", "96x64@80", Fixtures.path(input[0]).toString());
      assertEquals(0, r.code(), r.err());
      for (String name : new String[] {"rendition_1_160x96.h264", "rendition_2_96x64.h264"}) {
        assertEquals(Integer.parseInt(input[1]), probe(dir.resolve(name))[2], input[0] + " " + name);
      }
    }
  }

  @Test
  void renditionsFromTheCommandLine() throws Exception {
    Run r = run("-o", out.toString(), "-r", "160x96@150,fps=15,key=10", "--rendition", "96x64@80",
        Fixtures.path("avc_320x240_baseline.h264").toString());
    assertEquals(0, r.code(), r.err());
    assertArrayEquals(new int[] {160, 96, 15}, probe(out.resolve("rendition_1_160x96.h264")));
    assertArrayEquals(new int[] {96, 64, 15}, probe(out.resolve("rendition_2_96x64.h264")));
    assertTrue(Files.exists(out.resolve("contact_sheet.png")));
  }

  @Test
  void helpSaysHow() {
    Run r = run("--help");
    assertEquals(0, r.code());
    assertTrue(r.out().contains("--rendition WIDTHxHEIGHT@KBITS[,fps=N][,key=N]"), r.out());
    assertTrue(r.out().contains("--fps") && r.out().contains("--out"), r.out());
  }

  /** Bad arguments and bad input: one error line, no stack trace, non-zero exit. */
  @ParameterizedTest
  @CsvSource(delimiter = '|', value = {
      "2 | -r 640x360                        | missing '@KBITS'",
      "2 | -r 640x@500                       | height '' is not a number",
      "2 | -r 0x360@500                      | width 0 is outside 16..3840",
      "2 | -r 641x360@500                    | must be even",
      "2 | -r 640x360@abc                    | bit rate 'abc' is not a number",
      "2 | -r 640x360@500,fps=0              | fps 0 is outside 1..60",
      "2 | -r 640x360@500,gop=3              | unknown option 'gop'",
      "2 | --bogus                           | unknown option '--bogus'",
      "2 | -r                                | needs a value",
      "2 | --fps 0                           | bad --fps '0'",
      "1 | @missing                          | cannot read input file",
      "1 | @text                             | holds no H.264 access units",
      "1 | @garbage                          | no picture could be decoded",
  })
  void badArgumentsGiveOneErrorLine(int code, String args, String message) throws Exception {
    List<String> argv = new ArrayList<>(List.of("--out", out.toString()));
    Path input = Fixtures.path("avc_320x240_baseline.h264");
    if (args.startsWith("@")) {
      input = out.resolve(args.substring(1) + ".h264");
      if (args.equals("@text")) Files.writeString(input, "not a video\n");
      if (args.equals("@garbage")) {
        byte[] junk = new byte[2000];
        for (int i = 0; i < junk.length; i++) junk[i] = (byte) (i * 37 + 11);
        junk[0] = 0;
        junk[1] = 0;
        junk[2] = 0;
        junk[3] = 1;
        junk[4] = 0x65;
        Files.write(input, junk);
      }
    } else {
      argv.addAll(List.of(args.split(" ")));
    }
    if (!args.equals("-r")) argv.add(input.toString());
    Run r = run(argv.toArray(new String[0]));
    assertEquals(code, r.code(), r.out() + r.err());
    String[] lines = r.err().split("\n", -1);
    assertEquals(2, lines.length, "one line: " + r.err());
    assertTrue(lines[0].startsWith("error: ") && lines[0].contains(message), r.err());
    assertFalse(r.err().contains("Exception") || r.err().contains("\tat "), r.err());
  }
}
