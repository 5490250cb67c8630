package com.rudevud.bench;

import com.rudevud.media.AnnexB;
import com.rudevud.media.api.H264Encoder;
import com.rudevud.media.api.LibavH264Encoder;
import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.Transcoder;
import com.rudevud.media.api.VideoEncoderChoice;
import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.UnaryOperator;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Rate–distortion of the library's H.264 encoders against the ffmpeg command
 * line's libx264 and SVT-AV1: each encoder makes a 1280x720 25 fps rung of
 * each source at four target bit rates (single pass, rate control only, an
 * IDR picture every 2 s); ffmpeg's psnr and ssim filters compare each output
 * with the source. Prints per source and encoder the BD-rate against libx264
 * veryfast on PSNR-Y and on SSIM-Y (in dB), the encoding speed and the
 * points; writes the points to {@code quality.tsv} for the plot.
 *
 * <p>Each source is a lossless pair that bench.sh makes: {@code
 * quality_NAME.y4m} (the reference, and what the command line and the
 * library's single encoders read) and {@code quality_NAME.h264} (the same
 * pictures as lossless H.264, what the transcoder decodes).
 *
 * <p>Speed is pictures per second of CPU time: for the library, of the Java
 * thread calling the encoder (for the transcoder, less the same transcoder
 * with a 16x16 rendition: its decode of the input, so the rendition's
 * scaling and encoding alone); for the command
 * line, of the whole ffmpeg process (reading the raw source included),
 * from its {@code -benchmark} line.
 */
final class Quality {
  private Quality() {}

  static final int WIDTH = 1280;
  static final int HEIGHT = 720;
  static final int FPS = 25;
  /** IDR distance of every encoder: 2 s. */
  static final int KEY = 50;

  /** A source: its file stem ({@code quality_NAME}), what it shows, its four target bit rates in kbit/s. */
  record Source(String name, String what, int[] kbits) {}

  static final List<Source> SOURCES = List.of(
      new Source("noise", "test pattern with temporal noise", new int[] {600, 1000, 1500, 2500}),
      new Source("fractal", "Mandelbrot zoom over a moving test pattern, with grain", new int[] {600, 1000, 1500, 2500}),
      new Source("slide", "still slide with a small moving inset", new int[] {300, 500, 800, 1300}));

  /** How an entry encodes. */
  enum Kind {
    /** One {@link Rendition} at the source size in a {@link Transcoder}, decoding the lossless H.264 copy. */
    RUNG,
    /** {@link H264Encoder} (OpenH264 driven directly) on the raw pictures. */
    H264_ENCODER,
    /** {@link LibavH264Encoder} (libavcodec's OpenH264 wrapper) on the raw pictures. */
    LIBAV_H264_ENCODER,
    /** The ffmpeg command line on the raw source. */
    CLI
  }

  /**
   * An encoder of the table. {@code id}: its name in the summary lines, the
   * TSV and the plot; {@code codec}: "h264" (written as Annex B) or "av1"
   * (IVF); {@code choice}: for a rung, the encoder choice it passes to
   * {@code Rendition.Builder.encoder} as {@link VideoEncoderChoice#parse}
   * reads it, null for the default; {@code args}: for the command line, the
   * encoder's options ({@code %R}: the target rate).
   */
  record Encoder(String id, String label, Kind kind, String codec, String choice, List<String> args) {
    static Encoder rung(String id, String label, String codec, String choice) {
      return new Encoder(id, label, Kind.RUNG, codec, choice, List.of());
    }

    static Encoder api(String id, String label, Kind kind) {
      return new Encoder(id, label, kind, "h264", null, List.of());
    }

    static Encoder cli(String id, String label, String codec, String... args) {
      return new Encoder(id, label, Kind.CLI, codec, null, List.of(args));
    }
  }

  /** The BD-rates are against this entry. */
  static final String ANCHOR = "x264-veryfast";
  /** Each summary line gives the BD-rate against this entry too. */
  static final String ULTRAFAST = "x264-ultrafast";

  /**
   * The encoders, one line each.
   */
  static final List<Encoder> ENCODERS = List.of(
      Encoder.rung("openh264-rung", "openh264 (transcoder rung)", "h264", null),
      // The main job's openh264:fast: CAVLC, no deblocking.
      Encoder.rung("openh264-rung-fast", "openh264 fast (transcoder rung, CAVLC, no deblocking)", "h264",
          "openh264:fast"),
      Encoder.rung("x264-rung", "libx264 veryfast (transcoder rung)", "h264", "x264:veryfast"),
      Encoder.rung("svtav1-rung", "SVT-AV1 preset 10 (transcoder rung)", "av1", "av1:10"),
      Encoder.api("h264encoder", "H264Encoder (OpenH264)", Kind.H264_ENCODER),
      Encoder.api("libavh264encoder", "LibavH264Encoder", Kind.LIBAV_H264_ENCODER),
      Encoder.cli("x264-ultrafast", "libx264 ultrafast", "h264",
          "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-sc_threshold", "0"),
      Encoder.cli("x264-veryfast", "libx264 veryfast", "h264",
          "-c:v", "libx264", "-preset", "veryfast", "-threads", "1", "-sc_threshold", "0"),
      // What the x264 rung asks of the same library: no B pictures, a VBV
      // buffer of one second at the target.
      Encoder.cli("x264-veryfast-rung", "libx264 veryfast, the rung's settings", "h264",
          "-c:v", "libx264", "-preset", "veryfast", "-threads", "1", "-sc_threshold", "0", "-bf", "0",
          "-maxrate", "%R", "-bufsize", "%R"),
      Encoder.cli("x264-medium", "libx264 medium", "h264",
          "-c:v", "libx264", "-preset", "medium", "-threads", "1", "-sc_threshold", "0"),
      Encoder.cli("svtav1-p10", "SVT-AV1 preset 10", "av1",
          "-c:v", "libsvtav1", "-preset", "10", "-svtav1-params", "lp=1"));

  /** One encode, measured. */
  record Point(int target, double kbits, double psnrY, double ssimY, double ssimAll, int pictures, double cpuSeconds) {}

  /** What an encode left: the bitstream's bytes (container headers left out), pictures, CPU seconds. */
  record Encoded(long bytes, int pictures, double cpuSeconds) {}

  /** The source's pictures and units, read once. */
  static final class Input {
    final Source source;
    final Path y4m;
    final Path h264;
    final int pictures;
    private List<byte[]> units;
    private byte[][] raw;
    private double decodeSeconds = Double.NaN;

    Input(Source source, Path data, int limit) throws IOException {
      this.source = source;
      this.y4m = data.resolve("quality_" + source.name() + ".y4m");
      this.h264 = data.resolve("quality_" + source.name() + ".h264");
      units = AnnexB.accessUnits(Files.readAllBytes(h264));
      pictures = limit > 0 ? Math.min(limit, units.size()) : units.size();
      units = new ArrayList<>(units.subList(0, pictures));
    }

    List<byte[]> units() {
      return units;
    }

    /** The raw pictures, I420, read from the .y4m on first use. */
    byte[][] raw() throws IOException {
      if (raw == null) raw = readY4m(y4m, pictures);
      return raw;
    }

    /**
     * CPU seconds of this thread for the same transcoder with a 16x16
     * rendition instead: its decode of the units and next to nothing else.
     * The least of three passes.
     */
    double decodeSeconds() {
      if (Double.isNaN(decodeSeconds)) {
        for (int pass = 0; pass < 3; pass++) {
          int[] n = {0};
          Transcoder.Listener count = (rendition, timestamp, data) -> n[0]++;
          long start = Cases.processCpuNanos();
          try (Transcoder t = Transcoder.builder()
              .rendition(Rendition.builder().size(16, 16).bitRate(20_000).frameRate(FPS).keyInterval(KEY).build())
              .build()) {
            for (int i = 0; i < units.size(); i++) t.write(units.get(i), i * 1000L / FPS, count);
            t.flush(count);
          }
          double s = (Cases.processCpuNanos() - start) / 1e9;
          decodeSeconds = pass == 0 ? s : Math.min(s, decodeSeconds);
          if (n[0] != pictures) {
            throw new IllegalStateException(source.name() + ": the lossless copy gave " + n[0] + " pictures, not "
                + pictures);
          }
        }
      }
      return decodeSeconds;
    }
  }

  static void run(Path data, Path outDir, Set<String> onlySources, Set<String> onlyEncoders, int limit)
      throws Exception {
    Files.createDirectories(outDir);
    Path work = data.resolve("quality");
    Files.createDirectories(work);
    List<String> tsv = new ArrayList<>();
    tsv.add("# source\tencoder\ttarget_kbit\tkbit\tpsnr_y\tssim_y\tssim_all\tpictures_per_s\tpictures");
    List<String> summary = new ArrayList<>();
    List<Encoder> encoders = new ArrayList<>();
    for (Encoder e : ENCODERS) {
      if (!onlyEncoders.isEmpty() && !onlyEncoders.contains(e.id()) && !e.id().equals(ANCHOR)) continue;
      encoders.add(e);
    }
    Set<String> warm = new HashSet<>();
    boolean header = false;
    for (Source s : SOURCES) {
      if (!onlySources.isEmpty() && !onlySources.contains(s.name())) continue;
      Input in = new Input(s, data, limit);
      Map<String, List<Point>> curves = new LinkedHashMap<>();
      for (Encoder e : encoders) {
        List<Point> points = new ArrayList<>();
        for (int kbits : s.kbits()) {
          Path out = work.resolve(s.name() + "_" + e.id() + "_" + kbits + (e.codec().equals("av1") ? ".ivf" : ".h264"));
          Encoded enc;
          try {
            // The first encode of a library entry in this JVM loads and
            // compiles what it runs: once more, unmeasured, before it counts.
            if (e.kind() != Kind.CLI && warm.add(e.id())) encode(e, in, kbits, out);
            enc = encode(e, in, kbits, out);
          } catch (IllegalArgumentException | IllegalStateException x) {
            // A choice the API names but refuses at build time.
            Bench.out.printf("skipped %s on %s: %s%n", e.id(), s.name(), x.getMessage());
            points.clear();
            break;
          }
          double[] q = measure(out, e.codec(), in.y4m, in.pictures);
          double seconds = (double) in.pictures / FPS;
          points.add(new Point(kbits, enc.bytes() * 8 / seconds / 1000, q[0], q[1], q[2], enc.pictures(),
              enc.cpuSeconds()));
          if (enc.pictures() != in.pictures) {
            Bench.out.printf("warning: %s %s %d kbit/s: %d pictures of %d%n", s.name(), e.id(), kbits,
                enc.pictures(), in.pictures);
          }
        }
        if (!points.isEmpty()) curves.put(e.id(), points);
      }
      if (!header) {
        Bench.out.printf("%dx%d, %d fps, %d pictures per source; BD-rate against %s (negative: fewer bits for the"
            + " same quality); speed in pictures per CPU second%n%n", WIDTH, HEIGHT, FPS, in.pictures, ANCHOR);
        Bench.out.println("| source | encoder | BD-rate PSNR-Y | BD-rate SSIM-Y | pictures/s | kbit/s / PSNR-Y dB at"
            + " the four targets |");
        Bench.out.println("|---|---|---|---|---|---|");
        header = true;
      }
      List<Point> anchor = curves.get(ANCHOR);
      List<Point> ultrafast = curves.get(ULTRAFAST);
      for (Map.Entry<String, List<Point>> c : curves.entrySet()) {
        List<Point> p = c.getValue();
        double bdPsnr = anchor == null ? Double.NaN : bd(anchor, p, false);
        double bdSsim = anchor == null ? Double.NaN : bd(anchor, p, true);
        double pictures = 0;
        double cpu = 0;
        StringBuilder pts = new StringBuilder();
        for (Point x : p) {
          pictures += x.pictures();
          cpu += x.cpuSeconds();
          if (pts.length() > 0) pts.append(", ");
          pts.append(String.format("%.0f / %.2f", x.kbits(), x.psnrY()));
          tsv.add(String.format("%s\t%s\t%d\t%.1f\t%.3f\t%.5f\t%.5f\t%.1f\t%d", s.name(), c.getKey(), x.target(),
              x.kbits(), x.psnrY(), x.ssimY(), x.ssimAll(), x.pictures() / x.cpuSeconds(), x.pictures()));
        }
        Encoder e = encoders.stream().filter(x -> x.id().equals(c.getKey())).findFirst().orElseThrow();
        Bench.out.printf("| %s | %s | %s | %s | %.1f | %s |%n", s.name(), e.label(), percent(bdPsnr),
            percent(bdSsim), pictures / cpu, pts);
        if (!c.getKey().equals(ANCHOR)) {
          double against = ultrafast == null || c.getKey().equals(ULTRAFAST) ? Double.NaN : bd(ultrafast, p, false);
          summary.add(String.format("bench quality %s %s bd-rate %s against-%s %s", s.name(), c.getKey(),
              percent(bdPsnr), ULTRAFAST, percent(against)));
        }
      }
      Files.write(outDir.resolve("quality.tsv"), tsv, StandardCharsets.UTF_8);
    }
    Bench.out.println();
    summary.forEach(Bench.out::println);
  }

  static String percent(double v) {
    return Double.isNaN(v) ? "-" : String.format("%+.1f%%", v);
  }

  /** BD-rate of {@code test} against {@code anchor} on PSNR-Y, or on SSIM-Y in dB. */
  static double bd(List<Point> anchor, List<Point> test, boolean ssim) {
    double[][] a = curve(anchor, ssim);
    double[][] t = curve(test, ssim);
    return BdRate.percent(a[0], a[1], t[0], t[1]);
  }

  private static double[][] curve(List<Point> points, boolean ssim) {
    double[][] c = new double[2][points.size()];
    for (int i = 0; i < points.size(); i++) {
      c[0][i] = points.get(i).kbits();
      c[1][i] = ssim ? BdRate.ssimDb(points.get(i).ssimY()) : points.get(i).psnrY();
    }
    return c;
  }

  // --- Encoding ----------------------------------------------------------------

  static Encoded encode(Encoder e, Input in, int kbits, Path out) throws Exception {
    switch (e.kind()) {
      case RUNG:
        return rung(e, in, kbits, out);
      case H264_ENCODER:
      case LIBAV_H264_ENCODER:
        return single(e, in, kbits, out);
      default:
        return cli(e, in, kbits, out);
    }
  }

  /** One rendition at the source size in a transcoder, on the calling thread. */
  static Encoded rung(Encoder e, Input in, int kbits, Path out) throws Exception {
    Rendition.Builder r = Rendition.builder().size(WIDTH, HEIGHT).bitRate(kbits * 1000).frameRate(FPS).keyInterval(KEY);
    if (e.choice() != null) r = encoderChoice(e.choice()).apply(r);
    Bitstream bits = new Bitstream(e.codec());
    Transcoder.Listener listener = (rendition, timestamp, data) -> bits.add(data);
    Rendition rendition = r.build();
    double decode = in.decodeSeconds();
    List<byte[]> units = in.units();
    // The less of two passes: the encoder's share is a small difference of two
    // larger figures.
    double cpu = Double.POSITIVE_INFINITY;
    for (int pass = 0; pass < 2; pass++) {
      bits.clear();
      long start = Cases.processCpuNanos();
      try (Transcoder t = Transcoder.builder().rendition(rendition).build()) {
        for (int i = 0; i < units.size(); i++) t.write(units.get(i), i * 1000L / FPS, listener);
        t.flush(listener);
      }
      cpu = Math.min(cpu, (Cases.processCpuNanos() - start) / 1e9 - decode);
    }
    return bits.write(out, cpu);
  }

  /** H264Encoder or LibavH264Encoder on the raw pictures. */
  static Encoded single(Encoder e, Input in, int kbits, Path out) throws Exception {
    byte[][] raw = in.raw();
    Bitstream bits = new Bitstream(e.codec());
    long start;
    long end;
    if (e.kind() == Kind.H264_ENCODER) {
      try (H264Encoder enc = H264Encoder.builder().size(WIDTH, HEIGHT).frameRate(FPS).keyInterval(KEY)
          .bitRate(kbits * 1000).build()) {
        start = Cases.cpuNanos();
        for (byte[] p : raw) enc.encode(p).ifPresent(bits::add);
        end = Cases.cpuNanos();
      }
    } else {
      // Its key interval is two seconds of pictures, 50 here.
      try (LibavH264Encoder enc = LibavH264Encoder.builder().size(WIDTH, HEIGHT).frameRate(FPS)
          .bitRate(kbits * 1000).build()) {
        start = Cases.cpuNanos();
        for (byte[] p : raw) enc.encode(p).ifPresent(bits::add);
        end = Cases.cpuNanos();
      }
    }
    return bits.write(out, (end - start) / 1e9);
  }

  /** The ffmpeg command line on the raw source; CPU time from its -benchmark line. */
  static Encoded cli(Encoder e, Input in, int kbits, Path out) throws Exception {
    List<String> cmd = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-y", "-i",
        in.y4m.toString(), "-frames:v", Integer.toString(in.pictures)));
    for (String a : e.args()) cmd.add(a.equals("%R") ? kbits + "k" : a);
    cmd.addAll(List.of("-g", Integer.toString(KEY), "-b:v", kbits + "k", "-f", e.codec().equals("av1") ? "ivf" : "h264",
        out.toString()));
    String log = run(cmd);
    Matcher m = Pattern.compile("bench: utime=([0-9.]+)s stime=([0-9.]+)s").matcher(log);
    if (!m.find()) throw new IOException("no -benchmark line from " + cmd);
    double cpu = Double.parseDouble(m.group(1)) + Double.parseDouble(m.group(2));
    int pictures = lastFrameCount(log);
    long bytes = Files.size(out);
    if (e.codec().equals("av1")) bytes -= Bitstream.IVF_HEADER + (long) Bitstream.IVF_FRAME_HEADER * pictures;
    return new Encoded(bytes, pictures, cpu);
  }

  /** The last "frame= N" of ffmpeg's progress lines. */
  static int lastFrameCount(String log) {
    Matcher m = Pattern.compile("frame=\\s*(\\d+)").matcher(log);
    int n = -1;
    while (m.find()) n = Integer.parseInt(m.group(1));
    return n;
  }

  /** A Rendition.Builder step that sets the encoder {@code choice} names ({@link VideoEncoderChoice#parse}). */
  static UnaryOperator<Rendition.Builder> encoderChoice(String choice) {
    if (choice.equals("openh264:fast")) return b -> b.cabac(false).deblocking(false);
    VideoEncoderChoice encoder = VideoEncoderChoice.parse(choice);
    return b -> b.encoder(encoder);
  }

  /** The encoded units of one encode: H.264 as Annex B, AV1 in IVF. */
  static final class Bitstream {
    static final int IVF_HEADER = 32;
    static final int IVF_FRAME_HEADER = 12;
    private final boolean ivf;
    private final ByteArrayOutputStream data = new ByteArrayOutputStream();
    private long payload;
    private int pictures;

    Bitstream(String codec) {
      this.ivf = codec.equals("av1");
    }

    void add(byte[] unit) {
      add(ByteBuffer.wrap(unit));
    }

    void add(ByteBuffer unit) {
      int n = unit.remaining();
      if (ivf) {
        ByteBuffer h = ByteBuffer.allocate(IVF_FRAME_HEADER).order(ByteOrder.LITTLE_ENDIAN);
        h.putInt(n).putLong(pictures);
        data.write(h.array(), 0, IVF_FRAME_HEADER);
      }
      byte[] b = new byte[n];
      unit.get(b);
      data.write(b, 0, n);
      payload += n;
      pictures++;
    }

    void clear() {
      data.reset();
      payload = 0;
      pictures = 0;
    }

    Encoded write(Path out, double cpuSeconds) throws IOException {
      byte[] body = data.toByteArray();
      if (ivf) {
        ByteBuffer h = ByteBuffer.allocate(IVF_HEADER).order(ByteOrder.LITTLE_ENDIAN);
        h.put("DKIF".getBytes(StandardCharsets.US_ASCII)).putShort((short) 0).putShort((short) IVF_HEADER);
        h.put("AV01".getBytes(StandardCharsets.US_ASCII)).putShort((short) WIDTH).putShort((short) HEIGHT);
        h.putInt(FPS).putInt(1).putInt(pictures).putInt(0);
        byte[] all = Arrays.copyOf(h.array(), IVF_HEADER + body.length);
        System.arraycopy(body, 0, all, IVF_HEADER, body.length);
        body = all;
      }
      Files.write(out, body);
      return new Encoded(payload, pictures, cpuSeconds);
    }
  }

  // --- Measuring ---------------------------------------------------------------

  /**
   * {PSNR-Y, SSIM-Y, SSIM-All} of {@code encoded} against the first
   * {@code pictures} pictures of the source, picture by picture (both
   * restamped 0, 1, 2, ... so that their own stamps cannot pair them wrong).
   */
  static double[] measure(Path encoded, String codec, Path y4m, int pictures) throws Exception {
    List<String> cmd = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-nostdin"));
    if (codec.equals("h264")) cmd.addAll(List.of("-framerate", Integer.toString(FPS)));
    cmd.addAll(List.of("-i", encoded.toString(), "-i", y4m.toString(), "-filter_complex",
        "[0:v]settb=1/" + FPS + ",setpts=N,split[a1][a2];"
            + "[1:v]trim=end_frame=" + pictures + ",settb=1/" + FPS + ",setpts=N,split[b1][b2];"
            + "[a1][b1]psnr;[a2][b2]ssim",
        "-f", "null", "-"));
    String log = run(cmd);
    Matcher p = Pattern.compile("PSNR y:([0-9.]+|inf)").matcher(log);
    Matcher s = Pattern.compile("SSIM Y:([0-9.]+) .*All:([0-9.]+)").matcher(log);
    if (!p.find() || !s.find()) throw new IOException("no PSNR / SSIM from " + cmd + "\n" + log);
    double psnr = p.group(1).equals("inf") ? Double.POSITIVE_INFINITY : Double.parseDouble(p.group(1));
    return new double[] {psnr, Double.parseDouble(s.group(1)), Double.parseDouble(s.group(2))};
  }

  /** Runs a command; returns what it printed (stdout and stderr); throws when it fails. */
  static String run(List<String> cmd) throws IOException, InterruptedException {
    Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
    String log;
    try (InputStream o = p.getInputStream()) {
      log = new String(o.readAllBytes(), StandardCharsets.UTF_8);
    }
    if (p.waitFor() != 0) throw new IOException("failed: " + String.join(" ", cmd) + "\n" + log);
    return log;
  }

  // --- The source -------------------------------------------------------------

  /** The first {@code count} pictures of a 4:2:0 .y4m file of WIDTH x HEIGHT, each its I420 bytes. */
  static byte[][] readY4m(Path file, int count) throws IOException {
    try (DataInputStream in = new DataInputStream(new BufferedInputStream(Files.newInputStream(file), 1 << 20))) {
      String header = line(in);
      if (!header.startsWith("YUV4MPEG2 ") || !header.contains(" W" + WIDTH + " ") || !header.contains(" H" + HEIGHT + " ")) {
        throw new IOException(file + ": not a " + WIDTH + "x" + HEIGHT + " .y4m: " + header);
      }
      byte[][] pictures = new byte[count][];
      int size = WIDTH * HEIGHT * 3 / 2;
      for (int i = 0; i < count; i++) {
        if (!line(in).startsWith("FRAME")) throw new IOException(file + ": picture " + i + " has no FRAME line");
        pictures[i] = new byte[size];
        in.readFully(pictures[i]);
      }
      return pictures;
    }
  }

  private static String line(DataInputStream in) throws IOException {
    StringBuilder b = new StringBuilder();
    for (int c; (c = in.read()) != '\n'; ) {
      if (c < 0) throw new EOFException();
      b.append((char) c);
    }
    return b.toString();
  }
}
