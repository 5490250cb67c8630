package com.rudevud.demo;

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
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The main job, run as a user runs it, checked with ffprobe. */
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

  private static String ffprobe(String... args) throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>(List.of("ffprobe", "-v", "error"));
    cmd.addAll(List.of(args));
    Process p = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    String text;
    try (InputStream in = p.getInputStream()) {
      text = new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
    }
    assertEquals(0, p.waitFor(), "ffprobe " + cmd);
    return text;
  }

  /** Per stream type of a file or playlist: codec, width, height, frames, start time. */
  private static Map<String, String[]> streams(Path file) throws IOException, InterruptedException {
    Map<String, String[]> out = new HashMap<>();
    String text = ffprobe("-count_frames", "-show_entries",
        "stream=codec_type,codec_name,width,height,nb_read_frames,start_time,sample_rate,channels",
        "-of", "csv=p=0:nk=0", file.toString());
    for (String line : text.split("\n")) {
      Map<String, String> kv = new HashMap<>();
      for (String f : line.split(",")) {
        String[] p = f.split("=", 2);
        if (p.length == 2) kv.put(p[0], p[1]);
      }
      String type = kv.get("codec_type");
      if (type == null || out.containsKey(type)) continue;
      out.put(type, new String[] {kv.get("codec_name"), kv.get("width"), kv.get("height"),
          kv.get("nb_read_frames"), kv.get("start_time"), kv.get("sample_rate"), kv.get("channels")});
    }
    return out;
  }

  private static Path hlsjs() {
    return Path.of(System.getProperty("rdd.source", "."), "web/node_modules/hls.js/dist/hls.min.js");
  }

  /** The README's command on the bundled sample: every variant checked with ffprobe. */
  @Test
  void defaultLadderOverTheSample() throws Exception {
    Path sample = Fixtures.path("sample_720p_av.mp4");
    Run r = run("--out", out.toString(), "--hlsjs", hlsjs().toString(), sample.toString());
    assertEquals(0, r.code(), r.err());
    assertEquals("", r.err());
    int inputPictures = Integer.parseInt(streams(sample).get("video")[3]);
    assertEquals(120, inputPictures);
    String master = Files.readString(out.resolve("master.m3u8"));
    int[][] ladder = {{1280, 720, 1500}, {854, 480, 800}, {640, 360, 500}};
    List<String> segmentLists = new ArrayList<>();
    for (int k = 0; k < ladder.length; k++) {
      String name = "rendition_" + (k + 1) + "_" + ladder[k][0] + "x" + ladder[k][1] + ".m3u8";
      Path playlist = out.resolve(name);
      Map<String, String[]> s = streams(playlist);
      String[] v = s.get("video");
      String[] a = s.get("audio");
      assertEquals("h264", v[0], name);
      assertEquals(ladder[k][0] + "x" + ladder[k][1], v[1] + "x" + v[2], name + " size");
      assertEquals(inputPictures, Integer.parseInt(v[3]), name + ": one picture per input picture");
      assertTrue(a != null && a[0].equals("aac") && a[6].equals("2") && a[5].equals("48000"), name + " sound");
      double frame = 1.0 / 30;
      assertTrue(Math.abs(Double.parseDouble(v[4]) - Double.parseDouble(a[4])) < frame,
          name + ": video starts at " + v[4] + ", sound at " + a[4]);
      // Sound lasts as long as the pictures, within two AAC frames.
      assertTrue(Math.abs(Integer.parseInt(a[3]) * 1024 / 48000.0 - inputPictures * frame) < 0.05, name);
      assertTrue(master.contains("RESOLUTION=" + ladder[k][0] + "x" + ladder[k][1] + ",CODECS=\"avc1."),
          master);
      assertTrue(master.contains(name), master);
      String media = Files.readString(playlist);
      assertTrue(media.contains("#EXT-X-ENDLIST"), media);
      // Key frames aligned across renditions: the same segment durations.
      segmentLists.add(media.lines().filter(l -> l.startsWith("#EXTINF")).toList().toString());
      assertTrue(r.out().contains(playlist.toString()), "the table names " + playlist);
    }
    assertEquals(1, segmentLists.stream().distinct().count(), segmentLists.toString());
    assertEquals("[#EXTINF:2.000000,, #EXTINF:2.000000,]", segmentLists.get(0));
    assertEquals(3, master.lines().filter(l -> l.matches(
        "#EXT-X-STREAM-INF:BANDWIDTH=\\d+,AVERAGE-BANDWIDTH=\\d+,RESOLUTION=\\d+x\\d+,"
            + "CODECS=\"avc1\\.[0-9a-f]{6},mp4a\\.40\\.2\",FRAME-RATE=30\\.000")).count(), master);
    assertTrue(r.out().contains("PSNR-Y"), r.out());
    assertFalse(r.out().contains("\r"), "no carriage returns when the output is not a terminal");
    String page = Files.readString(out.resolve("index.html"));
    assertTrue(page.contains("<script src=\"hls.min.js\">") && page.contains("master.m3u8"), page);
    assertTrue(page.contains("1280x720") && !page.contains("http"), "the table beside the player, nothing fetched");
    assertTrue(Files.size(out.resolve("hls.min.js")) > 100_000);
    BufferedImage sheet = ImageIO.read(out.resolve("contact_sheet.png").toFile());
    assertTrue(sheet.getWidth() >= 1280 + 854 + 640 && sheet.getHeight() >= 720, "one picture per rendition");
  }

  /** Every container the job takes, with each kind of sound, and segment options. */
  @ParameterizedTest
  @CsvSource(delimiter = '|', value = {
      "av_320x240_mp3.flv    | 25 | aac | fmp4 | 1",
      "av_320x240_aac.ts     | 25 | aac | ts   | 0.5",
      "av_320x240_opus.mkv   | 25 | aac | fmp4 | 0.5",
      // Sound through libavcodec: MP2 in a broadcast TS, 16-bit PCM in a camera's QuickTime.
      "av_160x120_mp2.ts     | 25 | aac | ts   | 1",
      "av_160x120_pcm.mov    | 25 | aac | fmp4 | 1",
      // The picture size changes half-way: every rung keeps its size, every picture comes out.
      "av_size_change.ts     | 30 | aac | ts   | 1",
      "avc_320x240_high.h264 | 15 |     | fmp4 | 2",
      // Access units cut short by packet loss: every picture still comes out.
      "avc_160x120_damaged.h264 | 100 |  | fmp4 | 2",
      "sample_720p.h264      | 90 |     | ts   | 2",
  })
  void containers(String input, int pictures, String sound, String type, String segment) throws Exception {
    Run r = run("-o", out.toString(), "--no-measure", "--segment-type", type, "--segment", segment,
        "-r", "160x96@150,fps=15", "--rendition", "96x64@80", Fixtures.path(input).toString());
    assertEquals(0, r.code(), r.err());
    // The rungs are boxes: each takes the source's shape inside it.
    List<String> names;
    try (var files = Files.list(out)) {
      names = files.map(f -> f.getFileName().toString()).filter(f -> f.matches("rendition_\\d_\\d+x\\d+\\.m3u8"))
          .sorted().toList();
    }
    assertEquals(2, names.size(), names.toString());
    for (String name : names) {
      Map<String, String[]> s = streams(out.resolve(name));
      assertEquals(pictures, Integer.parseInt(s.get("video")[3]), input + " " + name);
      assertEquals(sound == null ? null : sound, s.containsKey("audio") ? s.get("audio")[0] : null, input);
      String media = Files.readString(out.resolve(name));
      assertTrue(media.contains(type.equals("ts") ? "_00000.ts" : "_init.mp4"), media);
    }
    assertTrue(Files.exists(out.resolve("master.m3u8")));
    assertFalse(Files.exists(out.resolve("contact_sheet.png")), "--no-measure");
  }

  /**
   * An encoder for the ladder and one per rung: x264 and AV1 beside
   * OpenH264, every picture in every rung, key pictures on the same
   * pictures (the same segments), the master playlist naming each stream.
   */
  @Test
  void encoderPerLadderAndPerRung() throws Exception {
    Run r = run("-o", out.toString(), "--encoder", "x264:superfast", "-r", "320x180@300", "-r",
        "256x144@200,enc=av1:12", "-r", "192x108@150,enc=openh264", "-r", "160x90@100,enc=openh264:fast",
        Fixtures.path("sample_720p_av.mp4").toString());
    assertEquals(0, r.code(), r.err());
    String master = Files.readString(out.resolve("master.m3u8"));
    // size, codec, CODECS in the master playlist, whether x264 signed its first segment
    String[][] rungs = {{"320x180", "h264", "avc1\\.64", "x264"}, {"256x144", "av1", "av01\\.0\\.00M\\.08", ""},
        {"192x108", "h264", "avc1\\.", ""}, {"160x90", "h264", "avc1\\.", ""}};
    List<String> segmentLists = new ArrayList<>();
    for (int k = 0; k < rungs.length; k++) {
      String stem = "rendition_" + (k + 1) + "_" + rungs[k][0];
      Path playlist = out.resolve(stem + ".m3u8");
      assertEquals(rungs[k][1] + ",120", ffprobe("-select_streams", "v", "-count_packets",
          "-show_entries", "stream=codec_name,nb_read_packets", "-of", "csv=p=0", playlist.toString())
          .lines().findFirst().orElse(""));
      assertTrue(master.matches("(?s).*RESOLUTION=" + rungs[k][0] + ",CODECS=\"" + rungs[k][2] + ".*"), master);
      // x264 writes its name and settings into its first access unit; OpenH264 does not.
      String first = new String(Files.readAllBytes(out.resolve(stem + "_00000.m4s")), StandardCharsets.ISO_8859_1);
      assertEquals(rungs[k][3].equals("x264"), first.contains("x264 - core"), stem);
      segmentLists.add(Files.readString(playlist).lines().filter(l -> l.startsWith("#EXTINF")).toList().toString());
    }
    assertEquals(1, segmentLists.stream().distinct().count(), segmentLists.toString());
    assertTrue(r.out().contains("x264:superfast") && r.out().contains("av1:12") && r.out().contains("openh264:fast"),
        r.out());
    // OpenH264 codes with CABAC and the deblocking filter; openh264:fast with neither.
    assertEquals("entropy 1 deblocking-off 0", codingTools(out.resolve("rendition_3_192x108.m3u8")));
    assertEquals("entropy 0 deblocking-off 1", codingTools(out.resolve("rendition_4_160x90.m3u8")));
  }

  /** The entropy coder and the deblocking switch of a playlist's first picture, from trace_headers. */
  private static String codingTools(Path playlist) throws IOException, InterruptedException {
    Process p = new ProcessBuilder("ffmpeg", "-hide_banner", "-nostdin", "-i", playlist.toString(), "-map", "0:v",
        "-frames:v", "1", "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-").redirectErrorStream(true).start();
    String text;
    try (InputStream in = p.getInputStream()) {
      text = new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
    assertEquals(0, p.waitFor(), text);
    java.util.function.Function<String, String> first = name -> {
      Matcher m = Pattern.compile(name + "\\s+\\S+ = (\\d+)").matcher(text);
      return m.find() ? m.group(1) : "absent";
    };
    return "entropy " + first.apply("entropy_coding_mode_flag") + " deblocking-off "
        + first.apply("disable_deblocking_filter_idc");
  }

  @Test
  void helpSaysHow() {
    Run r = run("--help");
    assertEquals(0, r.code());
    assertTrue(r.out().contains("--rendition WIDTHxHEIGHT@KBITS[,fps=N][,key=N]"), r.out());
    assertTrue(r.out().contains("--segment") && r.out().contains("--out") && r.out().contains("--hlsjs"), r.out());
    assertTrue(r.out().contains("--encoder E") && r.out().contains("[,enc=ENCODER]"), r.out());
  }

  /**
   * Bad arguments and bad input: one error line, no stack trace, non-zero
   * exit. Input refused up front leaves the output folder alone; a job that
   * fails after it began writing leaves no master playlist (the one of an
   * earlier run is removed before any rendition is written).
   */
  @ParameterizedTest
  @CsvSource(delimiter = '|', value = {
      "2 | -r 640x360                        | missing '@KBITS'",
      "2 | -r 640x@500                       | height '' is not a number",
      "2 | -r 0x360@500                      | width 0 is outside 16..3840",
      "2 | -r 641x360@500                    | must be even",
      "2 | -r 640x360@abc                    | bit rate 'abc' is not a number",
      "2 | -r 640x360@500,fps=0              | fps 0 is outside 1..60",
      "2 | -r 640x360@500,gop=3              | unknown option 'gop'",
      "2 | -r 640x360@500,enc=vp9            | unknown encoder 'vp9'",
      "2 | --encoder x265                    | bad --encoder 'x265': unknown encoder 'x265'",
      "2 | --encoder av1:fast                | an av1 preset is a number 0..13",
      "2 | --encoder av1 --segment-type ts   | is AV1, which MPEG-TS segments do not carry",
      "1 | --encoder x264:warpspeed          | libx264 refused its settings (preset warpspeed",
      "2 | --bogus                           | unknown option '--bogus'",
      "2 | -r                                | needs a value",
      "2 | --fps 0                           | bad --fps '0'",
      "2 | --segment 0.1                     | bad --segment '0.1'",
      "2 | --segment-type mkv                | bad --segment-type 'mkv'",
      "1 | @missing                          | cannot read input file",
      "1 | @text                             | not a media file the job reads",
      "1 | @garbage                          | not a media file the job reads",
      "1 | @hevc                             | its video is hevc; the job takes H.264 video only",
      "1 | @unwritable                       | plain-file is a file",
  })
  void badInputGivesOneErrorLine(int code, String args, String message) throws Exception {
    Path folder = out.resolve("ladder");
    Files.createDirectories(folder);
    Files.writeString(folder.resolve("master.m3u8"), "#EXTM3U\n# from an earlier run\n");
    List<String> argv = new ArrayList<>(List.of("--out", folder.toString()));
    Path input = Fixtures.path("av_320x240_aac.ts");
    switch (args) {
      case "@missing" -> input = out.resolve("missing.mp4");
      case "@text" -> Files.writeString(input = out.resolve("notes.txt"), "not a video\n");
      case "@garbage" -> {
        byte[] junk = new byte[2000];
        for (int i = 0; i < junk.length; i++) junk[i] = (byte) (i * 37 + 11);
        Files.write(input = out.resolve("junk.h264"), junk);
      }
      case "@hevc" -> input = Fixtures.path("hevc_320x240.mp4");
      case "@unwritable" -> {
        // A folder inside a regular file cannot be made, not even by root.
        Path file = out.resolve("plain-file");
        Files.writeString(file, "x");
        argv.set(1, file.resolve("ladder").toString());
      }
      default -> argv.addAll(List.of(args.split(" ")));
    }
    if (!args.equals("-r")) argv.add(input.toString());
    Run r = run(argv.toArray(new String[0]));
    assertEquals(code, r.code(), r.out() + r.err());
    String[] lines = r.err().split("\n", -1);
    assertEquals(2, lines.length, "one line: " + r.err());
    assertTrue(lines[0].startsWith("error: ") && lines[0].contains(message), r.err());
    assertFalse(r.err().contains("Exception") || r.err().contains("\tat "), r.err());
    assertEquals("#EXTM3U\n# from an earlier run\n", Files.readString(folder.resolve("master.m3u8")));
  }

  /** Sound alone (an MP3, a podcast): an audio-only ladder, one variant of AAC. */
  @Test
  void soundAloneGivesAnAudioLadder() throws Exception {
    Path folder = out.resolve("radio");
    Run r = run("--out", folder.toString(), Fixtures.path("mp3_stereo_44100.mp3").toString());
    assertEquals(0, r.code(), r.out() + r.err());
    String master = Files.readString(folder.resolve("master.m3u8"));
    assertTrue(master.matches("(?s).*#EXT-X-STREAM-INF:BANDWIDTH=\\d+,AVERAGE-BANDWIDTH=\\d+,CODECS=\"mp4a\\.40\\.2\"\\n"
        + "audio\\.m3u8\\n.*"), master);
    assertFalse(master.contains("RESOLUTION"), master);
    Map<String, String[]> s = streams(folder.resolve("audio.m3u8"));
    assertEquals(null, s.get("video"));
    assertEquals("aac", s.get("audio")[0]);
    assertEquals("44100", s.get("audio")[5]);
    assertTrue(Files.exists(folder.resolve("index.html")));
  }

  /**
   * An MP4 cut at 60 %: the ladder holds the pictures that could be read,
   * a warning says how many of how many, and the exit status says so.
   */
  @Test
  void aCutFileGivesALadderOfWhatItHolds() throws Exception {
    byte[] whole = Fixtures.read("sample_720p_av.mp4");
    Path cut = out.resolve("cut.mp4");
    Files.write(cut, java.util.Arrays.copyOf(whole, whole.length * 6 / 10));
    Path folder = out.resolve("ladder");
    Run r = run("--out", folder.toString(), "--no-measure", "-r", "160x90@100", cut.toString());
    assertEquals(Main.PARTIAL, r.code(), r.out() + r.err());
    String[] lines = r.err().split("\n", -1);
    assertEquals(2, lines.length, "one line: " + r.err());
    java.util.regex.Matcher m = java.util.regex.Pattern
        .compile("warning: .*cut.mp4 is damaged or cut short: (\\d+) of 120 pictures could be read").matcher(lines[0]);
    assertTrue(m.find(), r.err());
    int read = Integer.parseInt(m.group(1));
    assertTrue(read > 30 && read < 120, r.err());
    assertTrue(Files.exists(folder.resolve("master.m3u8")));
    Map<String, String[]> s = streams(folder.resolve("rendition_1_160x90.m3u8"));
    assertEquals(read, Integer.parseInt(s.get("video")[3]), "every picture read is in the ladder");
    assertEquals("aac", s.get("audio")[0]);
  }
}
