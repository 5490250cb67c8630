import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The live main job on loopback: the ffmpeg command line pushes a 20 s test
 * pattern with a tone (-re, H.264 + AAC) over SRT or RTMP to the job, which
 * writes a live ladder of 1 s segments, 4 to a playlist. While it runs,
 * every rendition's playlist is read four times a second: the media
 * sequence must grow, the window hold at 4 once full, and the segments that
 * left it (beyond the writer's grace of 2) be gone; each new segment is read
 * with ffprobe (its pictures counted, its sound found). Then the job gets
 * SIGINT, as from Ctrl-C: it must exit 0 with every playlist ended by
 * EXT-X-ENDLIST, and every rendition must hold the 600 pictures sent less
 * those the job's last line reports dropped.
 *
 * <p>Two more runs take what live sources do, with the ffmpeg commands that
 * make them here:
 * <ul>
 * <li>{@code stall}: over SRT, a 640x360 sender stopped (SIGSTOP) for 4 s
 *     and let go on, then gone, then a new 320x240 one: the ladder stays
 *     open through the stall and goes on after it, the job listens again
 *     and goes on after one discontinuity, every rung keeping its size;
 * <li>{@code splice}: a file read in real time whose MPEG-TS clock wraps
 *     (its 33 bits), cut without decoding inside a group of pictures, and
 *     which is then spliced to another recording, 10000 s later and
 *     320x240: no discontinuity at the wrap, one at the splice, every
 *     picture out, and the file's end ends the playlists.
 * </ul>
 * In every run each playlist's segments start later one after the other.
 *
 *   java LiveLoopback.java BUILD_DIR OUT srt|rtmp|stall|splice
 */
public final class LiveLoopback {
  static final int SECONDS = 20;
  static final int FPS = 30;
  static final int WINDOW = 4;
  static final int GRACE = 2;

  /** A media playlist: its segments, each with the init segment it plays with. */
  record Playlist(int sequence, List<String> segments, List<String> maps, boolean ended) {}

  public static void main(String[] args) throws Exception {
    Path build = Path.of(args[0]).toAbsolutePath();
    Path out = Path.of(args[1]).toAbsolutePath();
    String mode = args[2];
    Files.createDirectories(out);
    Path ladder = out.resolve("ladder");
    if (Files.isDirectory(ladder)) {
      try (var old = Files.list(ladder)) {
        for (Path f : old.toList()) Files.delete(f);
      }
    }
    int port = freePort();
    // No packet dropped for lateness on a loaded machine: every picture sent
    // arrives; linger: the sender delivers its last packets before it closes.
    String srtListen = "srt://127.0.0.1:" + port + "?mode=listener&tlpktdrop=0";
    String srtSend = "srt://127.0.0.1:" + port + "?mode=caller&tlpktdrop=0&linger=3";
    String rtmp = "rtmp://127.0.0.1:" + port + "/live/test";
    List<String> input = switch (mode) {
      case "srt", "stall" -> List.of(srtListen);
      case "rtmp" -> List.of("--listen", rtmp);
      case "splice" -> List.of("--realtime", splicedFile(out).toString());
      default -> throw new IllegalArgumentException("mode " + mode);
    };
    List<String> job = new ArrayList<>(List.of("java", "-Djava.library.path=" + build,
        "-Drudevud.openh264.path=" + build.resolve("work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so"),
        "-cp", build.resolve("rudevud.jar") + ":" + build.resolve("rudevud-demo.jar"), "com.rudevud.demo.Main",
        "--out", ladder.toString(), "--segment", "1", "--window", String.valueOf(WINDOW), "--status", "2",
        "-r", "640x360@800", "-r", "320x240@300"));
    job.addAll(input);
    Path log = out.resolve("job.log");
    Process p = new ProcessBuilder(job).directory(build.resolve("work").toFile()).redirectErrorStream(true)
        .redirectOutput(log.toFile()).start();
    try {
      Run run = new Run(p, log, ladder);
      waitFor(() -> Files.readString(log).contains("Ctrl-C ends the playlists"), 30, "the job to start");
      switch (mode) {
        case "srt" -> loopback(run, "mpegts", srtSend);
        case "rtmp" -> loopback(run, "flv", rtmp);
        case "stall" -> stallAndReconnect(run, srtSend);
        default -> splice(run, out.resolve("spliced.ts"));
      }
    } catch (AssertionError | Exception e) {
      System.out.println("--- the job's output:");
      System.out.print(filtered(log));
      throw e;
    } finally {
      p.destroyForcibly();
    }
  }

  /** ffmpeg pushing a test pattern with a tone in real time. */
  static Process send(String size, int seconds, String format, String url) throws IOException {
    return new ProcessBuilder(List.of("ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=" + size + ":rate=" + FPS, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t", String.valueOf(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-tune",
        "zerolatency", "-g", String.valueOf(FPS), "-b:v", "1200k", "-c:a", "aac", "-b:a", "96k", "-f", format, url))
        .redirectErrorStream(true).start();
  }

  /** The job's run, watched: what its playlists said, what its segments hold. */
  static final class Run {
    final Process job;
    final Path log;
    final Path ladder;
    final Map<String, Integer> firstSequence = new TreeMap<>();
    final Map<String, Integer> lastSequence = new TreeMap<>();
    final Map<String, Integer> pictures = new TreeMap<>();
    final Map<String, Integer> fullWindows = new HashMap<>();
    final Map<String, String> sizes = new TreeMap<>();
    final Map<String, Double> lastStart = new HashMap<>();
    final Set<String> probed = new HashSet<>();

    Run(Process job, Path log, Path ladder) {
      this.job = job;
      this.log = log;
      this.ladder = ladder;
    }

    /** One look at every playlist, while the job runs. */
    void look() throws Exception {
      for (Path list : playlists(ladder)) {
        String name = list.getFileName().toString();
        Playlist pl = read(list);
        if (pl == null) continue;
        int seq = pl.sequence();
        check(seq >= lastSequence.getOrDefault(name, 0), name + ": media sequence went back to " + seq);
        firstSequence.putIfAbsent(name, seq);
        lastSequence.put(name, seq);
        check(pl.segments().size() <= WINDOW, name + " lists " + pl.segments().size() + " segments");
        if (pl.segments().size() == WINDOW) fullWindows.merge(name, 1, Integer::sum);
        // What left the window beyond the grace is gone.
        String stem = name.replace(".m3u8", "");
        for (int old = 0; old < seq - GRACE - 1; old++) {
          Path gone = ladder.resolve(String.format("%s_%05d.m4s", stem, old));
          check(!Files.exists(gone), gone.getFileName() + " is still there with the media sequence at " + seq);
        }
        probe(name, pl);
      }
    }

    /** Looks every quarter second while a process runs. */
    void lookWhile(Process p) throws Exception {
      while (p.isAlive()) {
        look();
        Thread.sleep(250);
      }
    }

    /** Ctrl-C (SIGINT) to the job; it must end its playlists and exit 0. */
    String interrupt() throws Exception {
      long pid = job.pid();
      String signal = sigintIgnored(pid) ? "TERM" : "INT";
      if (signal.equals("TERM")) System.out.println("SIGINT is ignored in this shell (a background job): SIGTERM");
      new ProcessBuilder("kill", "-" + signal, String.valueOf(pid)).inheritIO().start().waitFor();
      return "SIG" + signal;
    }

    /** After the job's end: every playlist ended, its segments read. */
    List<String> ended() throws Exception {
      check(job.waitFor(30, TimeUnit.SECONDS), "the job did not stop within 30 s");
      check(job.exitValue() == 0, "the job exited with " + job.exitValue());
      List<Path> lists = playlists(ladder);
      check(lists.size() == 2, "playlists: " + lists);
      List<String> names = new ArrayList<>();
      for (Path list : lists) {
        String name = list.getFileName().toString();
        Playlist pl = read(list);
        check(pl != null && pl.ended(), name + " has no EXT-X-ENDLIST");
        probe(name, pl);
        names.add(name);
      }
      return names;
    }

    String text() throws IOException {
      return Files.readString(log);
    }

    /** The job's last line: pictures in and dropped. */
    int[] inAndDropped() throws IOException {
      Matcher m = Pattern.compile("ended   (\\d+) pictures in .* dropped (\\d+) ").matcher(text());
      check(m.find(), "no 'ended' line");
      return new int[] {Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2))};
    }

    /**
     * ffprobe on each segment not read yet (with its init segment): its
     * pictures counted, its sound found, its size kept, its start after the
     * one before.
     */
    void probe(String name, Playlist pl) throws Exception {
      for (int i = 0; i < pl.segments().size(); i++) {
        String seg = pl.segments().get(i);
        if (probed.contains(seg)) continue;
        Path whole = Files.createTempFile("seg", ".mp4");
        try {
          byte[] init = Files.readAllBytes(ladder.resolve(pl.maps().get(i)));
          byte[] body = Files.readAllBytes(ladder.resolve(seg));
          Files.write(whole, init);
          Files.write(whole, body, java.nio.file.StandardOpenOption.APPEND);
        } catch (java.nio.file.NoSuchFileException e) {
          throw new AssertionError(seg + " is listed but gone");
        }
        Process f = new ProcessBuilder("ffprobe", "-v", "error", "-count_frames", "-show_entries",
            "stream=codec_type,nb_read_frames,width,height:format=start_time", "-of", "compact=p=0:nk=0",
            whole.toString()).redirectErrorStream(true).start();
        String text = new String(f.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        f.waitFor();
        Files.delete(whole);
        int video = -1;
        boolean sound = false;
        String size = null;
        double start = Double.NaN;
        for (String line : text.split("\n")) {
          Map<String, String> v = new HashMap<>();
          for (String kv : line.split("\\|")) {
            int eq = kv.indexOf('=');
            if (eq > 0) v.put(kv.substring(0, eq), kv.substring(eq + 1));
          }
          if ("video".equals(v.get("codec_type"))) {
            video = Integer.parseInt(v.get("nb_read_frames"));
            size = v.get("width") + "x" + v.get("height");
          } else if ("audio".equals(v.get("codec_type"))) {
            sound = Integer.parseInt(v.get("nb_read_frames")) > 0;
          } else if (v.containsKey("start_time")) {
            start = Double.parseDouble(v.get("start_time"));
          } else {
            throw new AssertionError(seg + ": ffprobe says " + text);
          }
        }
        check(video > 0 && sound, seg + ": " + text);
        String was = sizes.putIfAbsent(name, size);
        check(was == null || was.equals(size), seg + " is " + size + ", the rung " + was);
        Double before = lastStart.put(name, start);
        check(before == null || start > before, seg + " starts at " + start + " s, the one before at " + before);
        pictures.merge(name, video, Integer::sum);
        probed.add(seg);
      }
    }

    long segments(String name) {
      return probed.stream().filter(s -> s.startsWith(name.replace(".m3u8", "_"))).count();
    }
  }

  /** 20 s pushed; the ladder slides, and holds every picture sent less those dropped. */
  static void loopback(Run run, String format, String url) throws Exception {
    Thread.sleep(500);
    Process ffmpeg = send("640x360", SECONDS, format, url);
    long pushStart = System.nanoTime();
    run.lookWhile(ffmpeg);
    double pushed = (System.nanoTime() - pushStart) / 1e9;
    check(ffmpeg.waitFor() == 0, "ffmpeg failed: " + output(ffmpeg));
    check(pushed > SECONDS - 1, "ffmpeg pushed for only " + pushed + " s: not in real time");
    // What the job still holds reaches the playlists; then Ctrl-C.
    Thread.sleep(3000);
    String signal = run.interrupt();
    List<String> names = run.ended();
    int[] inDropped = run.inAndDropped();
    String text = run.text();
    long statusLines = text.lines().filter(l -> l.startsWith("status  ")).count();
    check(statusLines >= SECONDS / 2 - 2, "only " + statusLines + " status lines");
    for (String name : names) {
      int grew = run.lastSequence.getOrDefault(name, 0) - run.firstSequence.getOrDefault(name, 0);
      check(grew >= SECONDS - WINDOW - 4, name + ": the media sequence grew by " + grew + " only");
      check(run.fullWindows.getOrDefault(name, 0) >= 10, name + ": the window was seldom full");
      int got = run.pictures.getOrDefault(name, 0);
      check(got == SECONDS * FPS - inDropped[1], name + ": " + got + " pictures in its segments, "
          + (SECONDS * FPS) + " sent, " + inDropped[1] + " reported dropped");
      System.out.printf("%s: media sequence %d..%d, %d pictures in %d segments%n", name,
          run.firstSequence.get(name), run.lastSequence.get(name), got, run.segments(name));
    }
    check(inDropped[0] == SECONDS * FPS, inDropped[0] + " pictures reached the job, " + (SECONDS * FPS) + " sent");
    System.out.println(inDropped[0] + " pictures in, " + inDropped[1] + " dropped, " + statusLines
        + " status lines; the job stopped on " + signal + " with every playlist ended");
  }

  /** A stall, a sender gone, a new one of another size. */
  static void stallAndReconnect(Run run, String url) throws Exception {
    Thread.sleep(500);
    Process first = send("640x360", 8, "mpegts", url);
    Thread.sleep(3000);
    run.look();
    new ProcessBuilder("kill", "-STOP", String.valueOf(first.pid())).start().waitFor();
    Map<String, Integer> before = new TreeMap<>(run.lastSequence);
    // 4 s: a status line (every 2 s) falls after 1.5 s of silence, and SRT
    // declares a silent peer lost only after 5 s.
    Thread.sleep(4000);
    run.look();
    check(run.text().contains("in no data for"), "no status line told of the stall");
    for (Path list : playlists(run.ladder)) {
      check(!Files.readString(list).contains("#EXT-X-ENDLIST"), list.getFileName() + " ended in a stall");
    }
    new ProcessBuilder("kill", "-CONT", String.valueOf(first.pid())).start().waitFor();
    run.lookWhile(first);
    check(first.waitFor() == 0, "ffmpeg failed: " + output(first));
    for (var e : before.entrySet()) {
      check(run.lastSequence.get(e.getKey()) > e.getValue() || run.segments(e.getKey()) > WINDOW,
          e.getKey() + " did not go on after the stall");
    }
    waitFor(() -> run.text().contains("input   1 ended"), 15, "the first sender's end");
    Thread.sleep(1000);  // the job listens again
    Process second = send("320x240", 5, "mpegts", url);
    run.lookWhile(second);
    check(second.waitFor() == 0, "ffmpeg failed: " + output(second));
    Thread.sleep(3000);
    run.interrupt();
    List<String> names = run.ended();
    String text = run.text();
    check(text.contains("input   2: 320x240"), "the job did not take the second sender");
    int[] inDropped = run.inAndDropped();
    for (String name : names) {
      String list = Files.readString(run.ladder.resolve(name));
      check(list.contains("#EXT-X-DISCONTINUITY-SEQUENCE:1") || countOf(list, "#EXT-X-DISCONTINUITY\n") == 1,
          name + " does not show one discontinuity:\n" + list);
      int got = run.pictures.getOrDefault(name, 0);
      check(got == 13 * FPS - inDropped[1], name + ": " + got + " pictures, " + (13 * FPS) + " sent, "
          + inDropped[1] + " dropped");
      System.out.printf("%s: %d pictures of %s in %d segments through a stall and a new sender%n", name, got,
          run.sizes.get(name), run.segments(name));
    }
  }

  /** The wrap of the clock, then a splice to a later, smaller recording, read in real time. */
  static void splice(Run run, Path file) throws Exception {
    run.lookWhile(run.job);
    List<String> names = run.ended();
    String text = run.text();
    int[] inDropped = run.inAndDropped();
    int sent = videoPackets(file);
    check(countOf(text, "note    discontinuity") == 1, "not one discontinuity:\n" + filtered(run.log));
    check(text.contains("1 discontinuity;"), "the last line does not count one discontinuity");
    for (String name : names) {
      int got = run.pictures.getOrDefault(name, 0);
      check(got == sent - inDropped[1], name + ": " + got + " pictures, " + sent + " in the file, " + inDropped[1]
          + " dropped");
      String list = Files.readString(run.ladder.resolve(name));
      check(list.contains("#EXT-X-DISCONTINUITY\n") || list.contains("#EXT-X-DISCONTINUITY-SEQUENCE:1"),
          name + " shows no discontinuity");
      System.out.printf("%s: %d pictures of %s, stamps rising across the wrap and the splice%n", name, got,
          run.sizes.get(name));
    }
  }

  /**
   * About 6 s at 640x360 whose MPEG-TS clock wraps 1.6 s in, then 6 s at 320x240
   * 10000 s later, as one file.
   */
  static Path splicedFile(Path out) throws Exception {
    Path a = out.resolve("wrap.ts");
    Path b = out.resolve("later.ts");
    Path both = out.resolve("spliced.ts");
    // 2^33 / 90 kHz = 95443.717 s: the clock wraps 3 s into the first part.
    // Cut from a longer recording without decoding (B pictures, a key
    // picture every second): it ends inside a group of pictures, its last
    // pictures presented later than the next part's first once the reader
    // has made the stamps go on.
    Path whole = out.resolve("whole.ts");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000", "-t", "7", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
        "veryfast", "-g", "30", "-c:a", "aac", "-output_ts_offset", "95440.7", "-f", "mpegts", whole.toString());
    ffmpeg("-i", whole.toString(), "-t", "6", "-c", "copy", "-f", "mpegts", a.toString());
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
        "sine=frequency=660:sample_rate=48000", "-t", "6", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
        "veryfast", "-g", "30", "-c:a", "aac", "-output_ts_offset", "10000", "-f", "mpegts", b.toString());
    Files.write(both, Files.readAllBytes(a));
    Files.write(both, Files.readAllBytes(b), java.nio.file.StandardOpenOption.APPEND);
    return both;
  }

  static int videoPackets(Path file) throws Exception {
    Process p = new ProcessBuilder("ffprobe", "-v", "error", "-select_streams", "v", "-count_packets",
        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file.toString()).start();
    String text = output(p).trim();
    check(p.waitFor() == 0, "ffprobe " + file + ": " + text);
    return Integer.parseInt(text.split("\\s+")[0]);  // a stream listed once per program it is in
  }

  static void ffmpeg(String... args) throws Exception {
    List<String> command = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-loglevel", "error", "-y"));
    command.addAll(List.of(args));
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    check(p.waitFor() == 0, "ffmpeg " + String.join(" ", args) + ": " + output(p));
  }

  static String output(Process p) throws IOException {
    return new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
  }

  static int countOf(String text, String regex) {
    return (int) Pattern.compile(regex).matcher(text).results().count();
  }

  static Playlist read(Path list) throws IOException {
    String text;
    try {
      text = Files.readString(list);
    } catch (java.nio.file.NoSuchFileException e) {
      return null;
    }
    int seq = -1;
    String map = null;
    List<String> segments = new ArrayList<>();
    List<String> maps = new ArrayList<>();
    for (String line : text.split("\n")) {
      if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:")) {
        seq = Integer.parseInt(line.substring(22).trim());
      } else if (line.startsWith("#EXT-X-MAP:URI=\"")) {
        map = line.substring(16, line.indexOf('"', 16));
      } else if (!line.startsWith("#") && !line.isBlank()) {
        check(map != null, list + " lists a segment before its EXT-X-MAP:\n" + text);
        segments.add(line.trim());
        maps.add(map);
      }
    }
    check(text.startsWith("#EXTM3U\n") && seq >= 0, list + " reads:\n" + text);
    check(text.contains("#EXT-X-PROGRAM-DATE-TIME:"), list + " has no EXT-X-PROGRAM-DATE-TIME");
    return new Playlist(seq, segments, maps, text.contains("#EXT-X-ENDLIST"));
  }

  static List<Path> playlists(Path ladder) throws IOException {
    if (!Files.isDirectory(ladder)) return List.of();
    try (var s = Files.list(ladder)) {
      return s.filter(f -> f.getFileName().toString().matches("rendition_.*\\.m3u8")).sorted().toList();
    }
  }

  static boolean sigintIgnored(long pid) throws IOException {
    for (String line : Files.readAllLines(Path.of("/proc/" + pid + "/status"))) {
      if (line.startsWith("SigIgn:")) return (Long.parseLong(line.substring(7).trim(), 16) & 2) != 0;
    }
    return false;
  }

  static int freePort() throws IOException {
    try (java.net.ServerSocket s = new java.net.ServerSocket(0)) {
      return s.getLocalPort();
    }
  }

  interface Condition {
    boolean holds() throws Exception;
  }

  static void waitFor(Condition c, int seconds, String what) throws Exception {
    long end = System.nanoTime() + seconds * 1_000_000_000L;
    while (!c.holds()) {
      if (System.nanoTime() > end) throw new AssertionError("waited " + seconds + " s for " + what);
      Thread.sleep(100);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) throw new AssertionError(what);
  }

  /** The job's lines without the natives' tracing. */
  static String filtered(Path log) throws IOException {
    StringBuilder b = new StringBuilder();
    for (String line : Files.readAllLines(log)) {
      if (line.matches("(live|ladder|input|status|note|ended|HLS|player|error|warning|Exception|\\s+at ).*")) {
        b.append(line).append('\n');
      }
    }
    return b.toString();
  }
}
