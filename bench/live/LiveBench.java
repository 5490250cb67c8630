import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.SocketException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The live main job measured (run by scripts/bench.sh and scripts/soak.sh):
 *
 * <ul>
 * <li>{@code latency}: ffmpeg sends a 720p30 H.264 + AAC MPEG-TS file in
 *     real time ({@code -re -c copy}) over UDP through a relay of this
 *     program to the job's UDP input. The relay notes when each picture
 *     leaves it (the datagram that starts the picture's PES); a watcher reads
 *     the top rendition's playlist every 2 ms and notes when each segment,
 *     or each part, is first listed. A picture's latency is the time from
 *     leaving the relay to the listing of the segment or part that holds it
 *     (pictures counted through the listed durations; the job drops none, or
 *     the run is refused). Two runs: 2 s segments, and 2 s segments in
 *     0.5 s parts; the first 6 s (start-up) and the last segment are left
 *     out.
 * <li>{@code density}: N streams at once, each a 720p30 file read in real
 *     time into the 720p/480p/360p ladder: N main jobs ({@code --realtime})
 *     on threads of this JVM, or N ffmpeg command lines ({@code -re}, the
 *     same ladder with libx264 veryfast or ultrafast, 2 s key pictures, AAC
 *     once, fMP4 HLS); N grows until a run is not real time: a stream that
 *     ended more than 1.5 s after the file's length (either), or dropped a
 *     picture (a job sheds load instead of falling behind). Every contender
 *     runs N before any runs N + 1, and a run that fell behind is tried
 *     once more. The largest N that kept up is the figure; the library
 *     with its default OpenH264 rungs, with openh264:fast and with
 *     x264:ultrafast. Beside it, the CPU seconds one stream costs made from
 *     the file unpaced, two streams per core at once.
 * <li>{@code soak MINUTES}: one stream over SRT for MINUTES; RSS and open
 *     descriptors of the job every 10 s, the playlists' window; at the end
 *     (SIGTERM) the last segment's sound and pictures ending together.
 * </ul>
 *
 *   java LiveBench.java BUILD_DIR DATA_DIR latency|density|soak [MINUTES]
 *   java LiveBench.java BUILD_DIR DATA_DIR trial library|ffmpeg ENCODER|PRESET N
 *   java LiveBench.java BUILD_DIR DATA_DIR cpu library|ffmpeg ENCODER|PRESET
 *
 * <p>{@code trial} runs one density trial: N library jobs with the --encoder
 * given, or N ffmpeg command lines at the preset given; {@code cpu} measures
 * one stream's CPU seconds.
 */
public final class LiveBench {
  static final int FPS = 30;
  /**
   * How long after the file's length a stream of the density runs may end:
   * start-up and the last segment; a run later than that fell behind.
   */
  static final double LATE_SECONDS = 1.5;
  static final List<String> LADDER = List.of("1280x720@3000", "854x480@1500", "640x360@800");

  static Path build;
  static Path data;

  public static void main(String[] args) throws Exception {
    build = Path.of(args[0]).toAbsolutePath();
    data = Path.of(args[1]).toAbsolutePath();
    Files.createDirectories(data);
    switch (args[2]) {
      case "latency" -> latency();
      case "density" -> density();
      case "soak" -> soak(Integer.parseInt(args[3]));
      case "trial" -> trial(args[3], args[4], Integer.parseInt(args[5]));
      case "cpu" -> System.out.println(args[3].equals("library") ? libraryCpu(densitySource(), args[4])
          : ffmpegCpu(densitySource(), args[4]));
      default -> throw new IllegalArgumentException(args[2]);
    }
  }

  // ---- latency ----

  static void latency() throws Exception {
    Path input = source(40, "live_720p_40s.ts", "mpegts");
    double[] segments = latencyRun(input, 2000, 0);
    double[] parts = latencyRun(input, 2000, 500);
    System.out.printf(Locale.ROOT, "%-34s %9s %9s %9s%n", "live-latency (sender to playlist)", "median", "p95",
        "limit");
    System.out.printf(Locale.ROOT, "%-34s %8.3fs %8.3fs %s%n", "2 s segments", segments[0], segments[1],
        "1.5 / 2.5 s");
    System.out.printf(Locale.ROOT, "%-34s %8.3fs %8.3fs %s%n", "2 s segments, 0.5 s parts", parts[0], parts[1],
        "0.7 / 1.0 s");
    System.out.printf(Locale.ROOT, "bench live-latency segments median %.3f p95 %.3f parts median %.3f p95 %.3f%n",
        segments[0], segments[1], parts[0], parts[1]);
  }

  /** One run; {median, p95} in seconds. */
  static double[] latencyRun(Path input, int segmentMillis, int partMillis) throws Exception {
    Path out = data.resolve("live-latency-" + (partMillis > 0 ? "parts" : "segments"));
    clean(out);
    int jobPort = freeUdpPort();
    List<String> args = new ArrayList<>(List.of("--segment", String.valueOf(segmentMillis / 1000.0), "--window",
        "6", "--status", "5"));
    if (partMillis > 0) args.addAll(List.of("--parts", String.valueOf(partMillis)));
    args.add("udp://127.0.0.1:" + jobPort);
    Process job = job(out, args);
    try (DatagramSocket in = new DatagramSocket(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
        DatagramSocket to = new DatagramSocket()) {
      waitFor(() -> Files.exists(out.resolve("job.log"))
          && Files.readString(out.resolve("job.log")).contains("Ctrl-C ends"), 30);
      Relay relay = new Relay(in, to, new InetSocketAddress(InetAddress.getLoopbackAddress(), jobPort));
      Thread relaying = new Thread(relay, "relay");
      relaying.start();
      Watcher watcher = new Watcher(out.resolve("rendition_1_1280x720.m3u8"), partMillis > 0);
      Thread watching = new Thread(watcher, "watcher");
      watching.start();
      Process ffmpeg = new ProcessBuilder("ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-i",
          input.toString(), "-c", "copy", "-f", "mpegts", "udp://127.0.0.1:" + in.getLocalPort() + "?pkt_size=1316")
          .redirectErrorStream(true).start();
      check(ffmpeg.waitFor() == 0, "ffmpeg: " + output(ffmpeg));
      Thread.sleep(3000);
      interrupt(job);
      check(job.waitFor(30, TimeUnit.SECONDS), "the job did not stop");
      watcher.stop = true;
      watching.join();
      in.close();
      relaying.join();
      String log = Files.readString(out.resolve("job.log"));
      Matcher m = Pattern.compile("dropped (\\d+) \\(").matcher(log);
      check(m.find() && m.group(1).equals("0"), "the job dropped pictures:\n" + log);
      List<Long> sent = relay.pictures;
      List<long[]> listed = watcher.listed;  // {pictures, time listed}
      List<Double> latencies = new ArrayList<>();
      int picture = 0;
      for (int i = 0; i + 1 < listed.size(); i++) {  // the last one waited for the end
        for (int k = 0; k < listed.get(i)[0]; k++, picture++) {
          if (picture >= sent.size()) break;
          if (picture < 6 * FPS) continue;  // start-up
          latencies.add((listed.get(i)[1] - sent.get(picture)) / 1e9);
        }
      }
      check(latencies.size() > 20 * FPS, latencies.size() + " pictures measured; sent " + sent.size()
          + ", listed " + listed.size());
      double[] l = latencies.stream().mapToDouble(Double::doubleValue).sorted().toArray();
      System.out.printf(Locale.ROOT, "%s: %d pictures, latency min %.3f median %.3f p95 %.3f max %.3f s%n",
          partMillis > 0 ? "parts" : "segments", l.length, l[0], l[l.length / 2], l[(int) (l.length * 0.95)],
          l[l.length - 1]);
      return new double[] {l[l.length / 2], l[(int) (l.length * 0.95)]};
    } finally {
      job.destroyForcibly();
    }
  }

  /** Forwards datagrams to the job, noting when each picture's first TS packet leaves. */
  static final class Relay implements Runnable {
    final DatagramSocket in;
    final DatagramSocket to;
    final InetSocketAddress job;
    final List<Long> pictures = new ArrayList<>();
    int videoPid = -1;

    Relay(DatagramSocket in, DatagramSocket to, InetSocketAddress job) {
      this.in = in;
      this.to = to;
      this.job = job;
    }

    @Override
    public void run() {
      byte[] buf = new byte[65536];
      DatagramPacket p = new DatagramPacket(buf, buf.length);
      try {
        for (;;) {
          in.receive(p);
          to.send(new DatagramPacket(buf, p.getLength(), job));
          long now = System.nanoTime();
          for (int off = 0; off + 188 <= p.getLength(); off += 188) {
            if (buf[off] != 0x47) continue;
            int pid = ((buf[off + 1] & 0x1f) << 8) | (buf[off + 2] & 0xff);
            boolean start = (buf[off + 1] & 0x40) != 0;
            if (videoPid < 0 && start && pid != 0) videoPid = pmtVideo(buf, off, pid);
            if (pid == videoPid && start) pictures.add(now);
          }
        }
      } catch (SocketException e) {
        // closed: the run is over
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
    }

    /** The H.264 stream's PID when this packet is a PMT naming one, else -1. */
    static int pmtVideo(byte[] b, int off, int pid) {
      int p = off + 4;
      if ((b[off + 3] & 0x20) != 0) p += 1 + (b[p] & 0xff);
      p += 1 + (b[p] & 0xff);  // pointer field
      if (b[p] != 0x02) return -1;  // not a PMT
      int sectionEnd = p + 3 + (((b[p + 1] & 0x0f) << 8) | (b[p + 2] & 0xff)) - 4;
      int info = ((b[p + 10] & 0x0f) << 8) | (b[p + 11] & 0xff);
      for (int q = p + 12 + info; q + 5 <= sectionEnd && q + 5 <= off + 188; ) {
        int type = b[q] & 0xff;
        int es = ((b[q + 1] & 0x1f) << 8) | (b[q + 2] & 0xff);
        if (type == 0x1b) return es;
        q += 5 + (((b[q + 3] & 0x0f) << 8) | (b[q + 4] & 0xff));
      }
      return -1;
    }
  }

  /** Reads a playlist every 2 ms; notes each segment's (or part's) pictures and when it was first listed. */
  static final class Watcher implements Runnable {
    final Path playlist;
    final boolean parts;
    final List<long[]> listed = new ArrayList<>();
    final Map<String, Boolean> seen = new HashMap<>();
    volatile boolean stop;

    Watcher(Path playlist, boolean parts) {
      this.playlist = playlist;
      this.parts = parts;
    }

    @Override
    public void run() {
      Pattern part = Pattern.compile("#EXT-X-PART:DURATION=([0-9.]+),URI=\"([^\"]+)\"");
      while (!stop) {
        String text;
        try {
          text = Files.readString(playlist);
        } catch (NoSuchFileException e) {
          text = "";
        } catch (IOException e) {
          throw new RuntimeException(e);
        }
        long now = System.nanoTime();
        double extinf = 0;
        for (String line : text.split("\n")) {
          if (parts) {
            Matcher m = part.matcher(line);
            if (m.find() && seen.putIfAbsent(m.group(2), true) == null) {
              listed.add(new long[] {Math.round(Double.parseDouble(m.group(1)) * FPS), now});
            }
          } else if (line.startsWith("#EXTINF:")) {
            extinf = Double.parseDouble(line.substring(8, line.indexOf(',')));
          } else if (!line.startsWith("#") && !line.isBlank() && seen.putIfAbsent(line, true) == null) {
            listed.add(new long[] {Math.round(extinf * FPS), now});
          }
        }
        try {
          Thread.sleep(2);
        } catch (InterruptedException e) {
          return;
        }
      }
    }
  }

  // ---- density ----

  static void density() throws Exception {
    int seconds = DENSITY_SECONDS;
    Path mp4 = densitySource();
    // Contenders: the library's jobs with --encoder, and the command line at a preset.
    String[][] contenders = {
        {"library", "openh264", "the main job, OpenH264 rungs (the default)"},
        {"library", "openh264:fast", "the main job, --encoder openh264:fast"},
        // The library's glue against the command line's, the encoder being the same.
        {"library", "x264:ultrafast", "the main job, --encoder x264:ultrafast"},
        {"ffmpeg", "ultrafast", "ffmpeg command line, libx264 ultrafast"},
        {"ffmpeg", "veryfast", "ffmpeg command line, libx264 veryfast"}};
    // Every contender tries N streams before any tries N + 1, so that a
    // host whose speed drifts over the run moves all of them alike; a trial
    // that falls behind is run once more before the contender stops there.
    int[] streams = new int[contenders.length];
    boolean[] going = new boolean[contenders.length];
    Arrays.fill(going, true);
    for (int n = 1; n <= 16; n++) {
      boolean any = false;
      for (int k = 0; k < contenders.length; k++) {
        if (!going[k]) continue;
        String[] c = contenders[k];
        Trial t = m -> c[0].equals("library") ? libraryKeepsUp(mp4, m, seconds, c[1])
            : ffmpegKeepsUp(mp4, m, seconds, c[1]);
        if (t.keepsUp(n) || t.keepsUp(n)) {
          streams[k] = n;
          any = true;
        } else {
          going[k] = false;
          System.out.println(c[2] + ": " + streams[k] + " streams in real time");
        }
      }
      if (!any) break;
    }
    double[] cpu = new double[contenders.length];
    for (int k = 0; k < contenders.length; k++) {
      String[] c = contenders[k];
      cpu[k] = c[0].equals("library") ? libraryCpu(mp4, c[1]) : ffmpegCpu(mp4, c[1]);
    }
    System.out.printf(Locale.ROOT, "%-52s %8s %18s%n", "live-density: 720p30 -> 720p/480p/360p", "streams",
        "CPU s per stream");
    for (int k = 0; k < contenders.length; k++) {
      System.out.printf(Locale.ROOT, "%-52s %8d %18.2f%n", contenders[k][2], streams[k], cpu[k]);
    }
    System.out.printf(Locale.ROOT, "bench live-density library %d library-fast %d library-x264-ultrafast %d ultrafast %d"
        + " veryfast %d ratio %.3f fast-ratio %.3f cpu-ratio-fast %.3f%n", streams[0], streams[1], streams[2],
        streams[3], streams[4], (double) streams[0] / Math.max(1, streams[3]),
        (double) streams[1] / Math.max(1, streams[3]), cpu[3] / cpu[1]);
  }

  /**
   * How many streams the CPU measurements run at once: two per core, so
   * that every core is busy all along, as in the density runs. One stream
   * alone is not the figure: the job is one thread and runs on a core whose
   * neighbour idles (on this virtual machine that made the same work 30 to
   * 45 % cheaper than with both cores busy), while the command line spreads
   * one stream over both cores.
   */
  static final int CPU_STREAMS = 2 * Runtime.getRuntime().availableProcessors();

  /**
   * The CPU seconds one stream's ladder costs when {@link #CPU_STREAMS} jobs
   * read the file as fast as they go (no pacing, so no core idles): the
   * whole process's CPU time over the jobs, per stream, the least of two
   * runs after one that warms the JIT.
   */
  static double libraryCpu(Path input, String encoder) throws Exception {
    com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();
    double best = Double.MAX_VALUE;
    for (int pass = 0; pass < 3; pass++) {
      List<Thread> jobs = new ArrayList<>();
      int[] status = new int[CPU_STREAMS];
      long before = os.getProcessCpuTime();
      for (int i = 0; i < CPU_STREAMS; i++) {
        Path out = data.resolve("live-density/cpu" + i);
        clean(out);
        List<String> args = new ArrayList<>(List.of("--out", out.toString(), "--no-measure", "--encoder", encoder));
        for (String r : LADDER) args.addAll(List.of("-r", r));
        args.add(input.toString());
        int k = i;
        jobs.add(startJob("cpu " + i, out.resolve("job.log"), args, code -> status[k] = code));
      }
      for (Thread t : jobs) t.join();
      double took = (os.getProcessCpuTime() - before) / 1e9 / CPU_STREAMS;
      for (int i = 0; i < CPU_STREAMS; i++) {
        if (status[i] != 0) {
          throw new IllegalStateException("the job failed: " + Files.readString(data.resolve("live-density/cpu" + i
              + "/job.log")));
        }
      }
      if (pass > 0) best = Math.min(best, took);
    }
    System.out.printf(Locale.ROOT, "library %-14s %.2f CPU s per stream (%d from the file at once, unpaced)%n",
        encoder, best, CPU_STREAMS);
    return best;
  }

  /** The command line's {@code -benchmark} line: user and system time. */
  static final Pattern BENCHMARK_LINE = Pattern.compile("bench: utime=([0-9.]+)s stime=([0-9.]+)s");

  /**
   * The same for the command line: {@link #CPU_STREAMS} processes at once,
   * each one's user + system time from its own {@code -benchmark} line.
   */
  static double ffmpegCpu(Path input, String preset) throws Exception {
    double best = Double.MAX_VALUE;
    for (int pass = 0; pass < 2; pass++) {
      List<Process> runs = new ArrayList<>();
      List<Path> logs = new ArrayList<>();
      for (int i = 0; i < CPU_STREAMS; i++) {
        Path out = data.resolve("live-density/cpu" + i);
        clean(out);
        Path log = out.resolve("ffmpeg.log");
        logs.add(log);
        runs.add(new ProcessBuilder(ffmpegLadder(input, out, preset, false)).redirectErrorStream(true)
            .redirectOutput(log.toFile()).start());
      }
      double sum = 0;
      for (int i = 0; i < CPU_STREAMS; i++) {
        if (runs.get(i).waitFor() != 0) throw new IllegalStateException("ffmpeg failed: " + Files.readString(logs.get(i)));
        Matcher m = BENCHMARK_LINE.matcher(Files.readString(logs.get(i)));
        if (!m.find()) throw new IllegalStateException("no -benchmark line in " + logs.get(i));
        sum += Double.parseDouble(m.group(1)) + Double.parseDouble(m.group(2));
      }
      best = Math.min(best, sum / CPU_STREAMS);
    }
    System.out.printf(Locale.ROOT, "ffmpeg %-15s %.2f CPU s per stream (%d from the file at once, unpaced)%n", preset,
        best, CPU_STREAMS);
    return best;
  }

  static final int DENSITY_SECONDS = 20;

  /** The density runs' input: 20 s of 720p30 test pattern with a tone. */
  static Path densitySource() throws Exception {
    return source(DENSITY_SECONDS, "live_720p_20s.mp4", "mp4");
  }

  static void trial(String who, String encoder, int n) throws Exception {
    Path mp4 = densitySource();
    boolean ok = who.equals("library") ? libraryKeepsUp(mp4, n, DENSITY_SECONDS, encoder)
        : ffmpegKeepsUp(mp4, n, DENSITY_SECONDS, encoder);
    System.exit(ok ? 0 : 1);
  }

  interface Trial {
    boolean keepsUp(int streams) throws Exception;
  }

  /**
   * N main jobs in this JVM, one thread each (as a server runs its streams:
   * one process, the JIT and the collector shared), each reading the file
   * in real time: real time when every job dropped nothing and ended within
   * {@link #LATE_SECONDS} of the file's length.
   */
  static boolean libraryKeepsUp(Path input, int n, int seconds, String encoder) throws Exception {
    List<Thread> jobs = new ArrayList<>();
    double[] took = new double[n];
    int[] status = new int[n];
    List<Path> logs = new ArrayList<>();
    long start = System.nanoTime();
    for (int i = 0; i < n; i++) {
      Path out = data.resolve("live-density/job" + i);
      clean(out);
      Path log = out.resolve("job.log");
      logs.add(log);
      List<String> args = new ArrayList<>(List.of("--out", out.toString(), "--status", "60", "--encoder", encoder));
      for (String r : LADDER) args.addAll(List.of("-r", r));
      args.addAll(List.of("--realtime", input.toString()));
      int k = i;
      jobs.add(startJob("stream " + i, log, args, code -> {
        status[k] = code;
        took[k] = (System.nanoTime() - start) / 1e9;
      }));
    }
    boolean ok = true;
    StringBuilder how = new StringBuilder();
    for (int i = 0; i < n; i++) {
      jobs.get(i).join(seconds * 3000L);
      Matcher m = Pattern.compile("ended   (\\d+) pictures in .* dropped (\\d+) ").matcher(Files.readString(logs.get(i)));
      String dropped = m.find() ? m.group(2) : "?";
      boolean fine = !jobs.get(i).isAlive() && status[i] == 0 && dropped.equals("0")
          && took[i] <= seconds + LATE_SECONDS;
      how.append(String.format(Locale.ROOT, " %.1f s%s", took[i], dropped.equals("0") ? "" : " dropped " + dropped));
      ok &= fine;
    }
    System.out.printf(Locale.ROOT, "library %-14s %2d streams: %s (ended at%s)%n", encoder, n,
        ok ? "real time" : "behind", how);
    return ok;
  }

  /**
   * Starts the main job with {@code args} on a thread of this JVM, its
   * output in {@code log}; {@code ended} takes its exit status (-1 when the
   * log could not be written) on that thread when it ends.
   */
  static Thread startJob(String name, Path log, List<String> args, java.util.function.IntConsumer ended) {
    Thread t = new Thread(() -> {
      int status;
      try (java.io.PrintStream ps = new java.io.PrintStream(Files.newOutputStream(log), true,
          StandardCharsets.UTF_8)) {
        status = com.rudevud.demo.Main.run(args.toArray(String[]::new), ps, ps);
      } catch (IOException e) {
        status = -1;
      }
      ended.accept(status);
    }, name);
    t.start();
    return t;
  }

  /** The ffmpeg command line making the density ladder, at the file's own rate ({@code -re}) or as fast as it goes. */
  static List<String> ffmpegLadder(Path input, Path out, String preset, boolean realtime) {
    List<String> c = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-loglevel", realtime ? "error" : "info",
        "-y"));
    if (realtime) c.add("-re");
    else c.add("-benchmark");
    c.addAll(List.of("-i", input.toString(), "-filter_complex",
        "[0:v]split=3[a][b][c];[b]scale=854:480[b2];[c]scale=640:360[c2]"));
    // The sound encoded once, in an audio group every rung names: stereo at
    // 48 kHz, as the main job makes it whatever the input has (the source's
    // tone is mono, which the command line would otherwise keep).
    c.addAll(List.of("-map", "[a]", "-map", "[b2]", "-map", "[c2]", "-map", "0:a"));
    int[] rates = {3000, 1500, 800};
    for (int k = 0; k < 3; k++) {
      String r = rates[k] + "k";
      c.addAll(List.of("-c:v:" + k, "libx264", "-preset:v:" + k, preset, "-b:v:" + k, r, "-maxrate:v:" + k, r,
          "-bufsize:v:" + k, r));
    }
    c.addAll(List.of("-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-c:a", "aac", "-b:a", "64k", "-ac", "2",
        "-ar", "48000", "-f", "hls", "-hls_time", "2", "-hls_list_size", "6", "-hls_flags", "delete_segments",
        "-hls_segment_type", "fmp4", "-var_stream_map", "v:0,agroup:aud v:1,agroup:aud v:2,agroup:aud a:0,agroup:aud", "-master_pl_name",
        "master.m3u8", out.resolve("stream_%v.m3u8").toString()));
    return c;
  }

  static boolean ffmpegKeepsUp(Path input, int n, int seconds, String preset) throws Exception {
    List<Process> runs = new ArrayList<>();
    long start = System.nanoTime();
    for (int i = 0; i < n; i++) {
      Path out = data.resolve("live-density/ffmpeg" + i);
      clean(out);
      List<String> c = ffmpegLadder(input, out, preset, true);
      runs.add(new ProcessBuilder(c).redirectErrorStream(true).redirectOutput(out.resolve("ffmpeg.log").toFile())
          .start());
    }
    boolean ok = true;
    StringBuilder how = new StringBuilder();
    for (int i = 0; i < n; i++) {
      Process p = runs.get(i);
      boolean ended = p.waitFor(seconds * 3L, TimeUnit.SECONDS);
      double took = (System.nanoTime() - start) / 1e9;
      ok &= ended && p.exitValue() == 0 && took <= seconds + LATE_SECONDS;
      how.append(String.format(Locale.ROOT, " %.1f s", took));
      p.destroyForcibly();
    }
    System.out.printf(Locale.ROOT, "%-9s %2d streams: %s (ended at%s)%n", preset, n, ok ? "real time" : "behind",
        how);
    return ok;
  }

  // ---- soak ----

  static void soak(int minutes) throws Exception {
    Path out = data.resolve("live-soak");
    clean(out);
    int port = freeUdpPort();
    // A fixed, pre-touched heap, and the native heap handed back now and then
    // (glibc keeps what a thread freed in its arena): RSS growth is then what
    // the job holds on to.
    Process job = job(out, List.of("--segment", "2", "--window", "6", "--status", "30", "-r", "1280x720@3000",
        "-r", "640x360@800", "srt://127.0.0.1:" + port + "?mode=listener"), "-Xms256m", "-Xmx256m",
        "-XX:+AlwaysPreTouch", "-XX:TrimNativeHeapInterval=5000");
    Path report = out.resolve("soak-report.txt");
    try {
      waitFor(() -> Files.readString(out.resolve("job.log")).contains("Ctrl-C ends"), 30);
      Thread.sleep(500);
      Process ffmpeg = new ProcessBuilder("ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
          "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
          "-t", String.valueOf(minutes * 60), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
          "-tune", "zerolatency", "-g", "60", "-b:v", "3000k", "-c:a", "aac", "-b:a", "96k", "-f", "mpegts",
          "srt://127.0.0.1:" + port + "?mode=caller&linger=3").redirectErrorStream(true).start();
      List<String> lines = new ArrayList<>();
      lines.add("minute\trss_kb\tfds\twindow_720p\twindow_360p");
      long start = System.nanoTime();
      long[] first = null;
      long[] last = null;
      while (ffmpeg.isAlive()) {
        Thread.sleep(10_000);
        long[] s = {rssKb(job.pid()), fds(job.pid()), window(out.resolve("rendition_1_1280x720.m3u8")),
            window(out.resolve("rendition_2_640x360.m3u8"))};
        double minute = (System.nanoTime() - start) / 60e9;
        lines.add(String.format(Locale.ROOT, "%.2f\t%d\t%d\t%d\t%d", minute, s[0], s[1], s[2], s[3]));
        Files.write(report, lines);
        if (first == null && minute >= 1) first = s;  // after a minute of warm-up
        if (minute >= 1) {
          check(s[2] == 6 && s[3] == 6, "the window is not 6 segments at " + minute + " min: " + Arrays.toString(s));
        }
        last = s;
      }
      check(ffmpeg.waitFor() == 0, "ffmpeg: " + output(ffmpeg));
      Thread.sleep(4000);
      interrupt(job);
      check(job.waitFor(30, TimeUnit.SECONDS) && job.exitValue() == 0, "the job did not stop cleanly");
      // Sound and pictures in step at the end: the last segment's pictures
      // and sound end together (the sender stopped both at once; the first
      // picture and the first real sample started together).
      String list = Files.readString(out.resolve("rendition_1_1280x720.m3u8"));
      check(list.contains("#EXT-X-ENDLIST"), "no EXT-X-ENDLIST");
      List<String> segs = new ArrayList<>();
      String map = null;
      for (String line : list.split("\n")) {
        if (line.startsWith("#EXT-X-MAP:URI=\"")) map = line.substring(16, line.indexOf('"', 16));
        else if (!line.startsWith("#") && !line.isBlank()) segs.add(line);
      }
      String lastSegment = segs.get(segs.size() - 1);
      Path whole = out.resolve("probe.mp4");
      Files.write(whole, Files.readAllBytes(out.resolve(map)));
      Files.write(whole, Files.readAllBytes(out.resolve(lastSegment)), java.nio.file.StandardOpenOption.APPEND);
      Map<String, Double> ends = new HashMap<>();
      for (String stream : List.of("video", "audio")) {
        // The end of a stream: its last packet's time plus its duration.
        Process f = new ProcessBuilder("ffprobe", "-v", "error", "-select_streams", stream.substring(0, 1),
            "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", whole.toString())
            .redirectErrorStream(true).start();
        double end = 0;
        for (String l : output(f).trim().split("\n")) {
          String[] v = l.split(",");
          if (v.length < 2 || v[0].equals("N/A") || v[1].equals("N/A")) continue;
          end = Math.max(end, Double.parseDouble(v[0]) + Double.parseDouble(v[1]));
        }
        ends.put(stream, end);
      }
      double worst = Math.abs(ends.get("video") - ends.get("audio"));
      lines.add(String.format(Locale.ROOT, "%s: pictures end at %.6f s, sound at %.6f s", lastSegment,
          ends.get("video"), ends.get("audio")));
      String verdict = String.format(Locale.ROOT, "soak %d min: RSS %d -> %d kB (%+.1f %%), descriptors %d -> %d,"
          + " window 6 throughout, sound and pictures ending %.1f ms apart (a frame: 33.3 ms)", minutes,
          first[0], last[0], 100.0 * (last[0] - first[0]) / first[0], first[1], last[1], worst * 1000);
      lines.add(verdict);
      Files.write(report, lines);
      System.out.println(String.join("\n", lines));
      check(last[1] <= first[1], "descriptors grew");
      check(last[0] <= first[0] * 1.05, "RSS grew by more than 5 %");
      check(worst < 1.0 / FPS, "sound and pictures more than a frame apart");
    } finally {
      job.destroyForcibly();
    }
  }

  static long rssKb(long pid) throws IOException {
    for (String l : Files.readAllLines(Path.of("/proc/" + pid + "/status"))) {
      if (l.startsWith("VmRSS:")) return Long.parseLong(l.replaceAll("[^0-9]", ""));
    }
    return -1;
  }

  static long fds(long pid) throws IOException {
    try (var s = Files.list(Path.of("/proc/" + pid + "/fd"))) {
      return s.count();
    }
  }

  static long window(Path playlist) throws IOException {
    return Files.readAllLines(playlist).stream().filter(l -> l.startsWith("#EXTINF:")).count();
  }

  // ---- shared ----

  /** A 720p30 test pattern with a tone, H.264 (2 s key pictures, no B pictures) and AAC. */
  static Path source(int seconds, String name, String format) throws Exception {
    Path f = data.resolve(name);
    if (Files.exists(f) && Files.size(f) > 0) return f;
    Process p = new ProcessBuilder("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
        String.valueOf(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-tune",
        "zerolatency", "-g", "60", "-b:v", "4000k", "-c:a", "aac", "-b:a", "96k", "-f", format, f + ".part")
        .redirectErrorStream(true).start();
    check(p.waitFor() == 0, "ffmpeg: " + output(p));
    Files.move(Path.of(f + ".part"), f);
    return f;
  }

  /** The main job with the bench ladder, its output in {@code out/job.log}. */
  static Process job(Path out, List<String> args, String... jvm) throws IOException {
    Files.createDirectories(out);
    List<String> c = new ArrayList<>(List.of("java"));
    c.addAll(List.of(jvm));
    c.addAll(List.of("-Djava.library.path=" + build,
        "-Drudevud.openh264.path=" + build.resolve("work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so"),
        "-cp", build.resolve("rudevud.jar") + ":" + build.resolve("rudevud-demo.jar"), "com.rudevud.demo.Main",
        "--out", out.toString()));
    if (args.stream().noneMatch(a -> a.equals("-r"))) {
      for (String r : LADDER) c.addAll(List.of("-r", r));
    }
    c.addAll(args);
    return new ProcessBuilder(c).directory(build.resolve("work").toFile()).redirectErrorStream(true)
        .redirectOutput(out.resolve("job.log").toFile()).start();
  }

  static void interrupt(Process p) throws Exception {
    new ProcessBuilder("kill", "-TERM", String.valueOf(p.pid())).start().waitFor();
  }

  static void clean(Path dir) throws IOException {
    if (Files.isDirectory(dir)) {
      try (var s = Files.list(dir)) {
        for (Path f : s.toList()) Files.delete(f);
      }
    }
    Files.createDirectories(dir);
  }

  static int freeUdpPort() throws IOException {
    try (DatagramSocket s = new DatagramSocket(0)) {
      return s.getLocalPort();
    }
  }

  static String output(Process p) throws IOException {
    return new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
  }

  interface Condition {
    boolean holds() throws Exception;
  }

  static void waitFor(Condition c, int seconds) throws Exception {
    long end = System.nanoTime() + seconds * 1_000_000_000L;
    while (!c.holds()) {
      if (System.nanoTime() > end) throw new AssertionError("waited " + seconds + " s");
      Thread.sleep(50);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) throw new AssertionError(what);
  }
}
