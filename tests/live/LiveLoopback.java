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
 *   java LiveLoopback.java BUILD_DIR OUT srt|rtmp
 */
public final class LiveLoopback {
  static final int SECONDS = 20;
  static final int FPS = 30;
  static final int WINDOW = 4;
  static final int GRACE = 2;

  record Playlist(int sequence, List<String> segments, boolean ended, String map) {}

  public static void main(String[] args) throws Exception {
    Path build = Path.of(args[0]).toAbsolutePath();
    Path out = Path.of(args[1]).toAbsolutePath();
    String protocol = args[2];
    Files.createDirectories(out);
    Path ladder = out.resolve("ladder");
    if (Files.isDirectory(ladder)) {
      try (var old = Files.list(ladder)) {
        for (Path f : old.toList()) Files.delete(f);
      }
    }
    int port = freePort();
    String listen;
    String send;
    List<String> jobArgs = new ArrayList<>();
    if (protocol.equals("srt")) {
      // No packet dropped for lateness on a loaded machine: every picture sent arrives.
      listen = "srt://127.0.0.1:" + port + "?mode=listener&tlpktdrop=0";
      // linger: the sender delivers its last packets before it closes.
      send = "srt://127.0.0.1:" + port + "?mode=caller&tlpktdrop=0&linger=3";
    } else {
      listen = "rtmp://127.0.0.1:" + port + "/live/test";
      send = listen;
      jobArgs.add("--listen");
    }
    List<String> job = new ArrayList<>(List.of("java", "-Djava.library.path=" + build,
        "-Drudevud.openh264.path=" + build.resolve("work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so"),
        "-cp", build.resolve("rudevud.jar") + ":" + build.resolve("rudevud-demo.jar"), "com.rudevud.demo.Main",
        "--out", ladder.toString(), "--segment", "1", "--window", String.valueOf(WINDOW), "--status", "2",
        "-r", "640x360@800", "-r", "320x240@300"));
    job.addAll(jobArgs);
    job.add(listen);
    Path log = out.resolve("job.log");
    Process p = new ProcessBuilder(job).directory(build.resolve("work").toFile()).redirectErrorStream(true)
        .redirectOutput(log.toFile()).start();
    try {
      run(p, log, ladder, protocol, send);
    } catch (AssertionError | Exception e) {
      System.out.println("--- the job's output:");
      System.out.print(filtered(log));
      throw e;
    } finally {
      p.destroyForcibly();
    }
  }

  static void run(Process p, Path log, Path ladder, String protocol, String send) throws Exception {
    waitFor(() -> Files.readString(log).contains("Ctrl-C ends the playlists"), 30, "the job to start");
    Thread.sleep(500);
    List<String> sender = List.of("ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=" + FPS, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
        String.valueOf(SECONDS), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-tune",
        "zerolatency", "-g", String.valueOf(FPS), "-b:v", "1200k", "-c:a", "aac", "-b:a", "96k", "-f",
        protocol.equals("srt") ? "mpegts" : "flv", send);
    Process ffmpeg = new ProcessBuilder(sender).redirectErrorStream(true).start();
    long pushStart = System.nanoTime();

    Map<String, Integer> firstSequence = new TreeMap<>();
    Map<String, Integer> lastSequence = new TreeMap<>();
    Map<String, Integer> pictures = new TreeMap<>();
    Set<String> probed = new HashSet<>();
    Map<String, Integer> fullWindows = new HashMap<>();
    while (ffmpeg.isAlive()) {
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
        probe(ladder, name, pl, probed, pictures);
      }
      Thread.sleep(250);
    }
    double pushed = (System.nanoTime() - pushStart) / 1e9;
    check(ffmpeg.exitValue() == 0, "ffmpeg failed: " + new String(ffmpeg.getInputStream().readAllBytes(),
        StandardCharsets.UTF_8));
    check(pushed > SECONDS - 1, "ffmpeg pushed for only " + pushed + " s: not in real time");
    // What the job still holds reaches the playlists; then Ctrl-C.
    Thread.sleep(3000);
    long pid = p.pid();
    String signal = sigintIgnored(pid) ? "TERM" : "INT";
    if (signal.equals("TERM")) System.out.println("SIGINT is ignored in this shell (a background job): SIGTERM");
    new ProcessBuilder("kill", "-" + signal, String.valueOf(pid)).inheritIO().start().waitFor();
    check(p.waitFor(30, TimeUnit.SECONDS), "the job did not stop within 30 s of SIG" + signal);
    check(p.exitValue() == 0, "the job exited with " + p.exitValue());

    String text = Files.readString(log);
    Matcher ended = Pattern.compile("ended   (\\d+) pictures in .* dropped (\\d+) ").matcher(text);
    check(ended.find(), "no 'ended' line");
    int in = Integer.parseInt(ended.group(1));
    int dropped = Integer.parseInt(ended.group(2));
    long statusLines = text.lines().filter(l -> l.startsWith("status  ")).count();
    check(statusLines >= SECONDS / 2 - 2, "only " + statusLines + " status lines");
    List<Path> lists = playlists(ladder);
    check(lists.size() == 2, "playlists: " + lists);
    for (Path list : lists) {
      String name = list.getFileName().toString();
      Playlist pl = read(list);
      check(pl != null && pl.ended(), name + " has no EXT-X-ENDLIST");
      probe(ladder, name, pl, probed, pictures);
      int grew = lastSequence.getOrDefault(name, 0) - firstSequence.getOrDefault(name, 0);
      check(grew >= SECONDS - WINDOW - 4, name + ": the media sequence grew by " + grew + " only");
      check(fullWindows.getOrDefault(name, 0) >= 10, name + ": the window was seldom full");
      int got = pictures.getOrDefault(name, 0);
      check(got == SECONDS * FPS - dropped, name + ": " + got + " pictures in its segments, " + (SECONDS * FPS)
          + " sent, " + dropped + " reported dropped");
      System.out.printf("%s %s: media sequence %d..%d, %d pictures in %d segments%n", protocol, name,
          firstSequence.get(name), lastSequence.get(name), got,
          probed.stream().filter(s -> s.startsWith(name.replace(".m3u8", "_"))).count());
    }
    check(in == SECONDS * FPS, in + " pictures reached the job, " + (SECONDS * FPS) + " sent");
    System.out.println(protocol + ": " + in + " pictures in, " + dropped + " dropped, " + statusLines
        + " status lines; the job stopped on SIG" + signal + " with every playlist ended");
  }

  /** ffprobe on each segment not read yet (with its init segment): its pictures, and sound beside them. */
  static void probe(Path ladder, String name, Playlist pl, Set<String> probed, Map<String, Integer> pictures)
      throws Exception {
    for (String seg : pl.segments()) {
      if (probed.contains(seg)) continue;
      Path whole = Files.createTempFile("seg", ".mp4");
      try {
        byte[] init = Files.readAllBytes(ladder.resolve(pl.map()));
        byte[] body = Files.readAllBytes(ladder.resolve(seg));
        Files.write(whole, init);
        Files.write(whole, body, java.nio.file.StandardOpenOption.APPEND);
      } catch (java.nio.file.NoSuchFileException e) {
        throw new AssertionError(seg + " is listed but gone");
      }
      Process f = new ProcessBuilder("ffprobe", "-v", "error", "-count_frames", "-show_entries",
          "stream=codec_type,nb_read_frames", "-of", "csv=p=0", whole.toString()).redirectErrorStream(true).start();
      String text = new String(f.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
      f.waitFor();
      Files.delete(whole);
      int video = -1;
      boolean sound = false;
      for (String line : text.split("\n")) {
        String[] v = line.split(",");
        if (v.length == 2 && v[0].equals("video")) video = Integer.parseInt(v[1].trim());
        else if (v.length == 2 && v[0].equals("audio")) sound = Integer.parseInt(v[1].trim()) > 0;
        else throw new AssertionError(seg + ": ffprobe says " + text);
      }
      check(video > 0 && sound, seg + ": " + text);
      pictures.merge(name, video, Integer::sum);
      probed.add(seg);
    }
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
    for (String line : text.split("\n")) {
      if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:")) seq = Integer.parseInt(line.substring(22).trim());
      else if (line.startsWith("#EXT-X-MAP:URI=\"")) map = line.substring(16, line.indexOf('"', 16));
      else if (!line.startsWith("#") && !line.isBlank()) segments.add(line.trim());
    }
    check(text.startsWith("#EXTM3U\n") && seq >= 0 && map != null, list + " reads:\n" + text);
    check(text.contains("#EXT-X-PROGRAM-DATE-TIME:"), list + " has no EXT-X-PROGRAM-DATE-TIME");
    return new Playlist(seq, segments, text.contains("#EXT-X-ENDLIST"), map);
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
