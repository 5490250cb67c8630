package com.rudevud.demo;

import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.MIRVProcessor;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The main job: transcodes an H.264 Annex B file into an adaptive-bit-rate
 * ladder through MIRVProcessor, writes each rendition as an Annex B file,
 * measures each against the scaled source and writes a contact sheet.
 */
public final class Main {
  private Main() {}

  static final String OPENH264 = "lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so";
  static final List<String> DEFAULT_LADDER = List.of("1280x720@1500", "854x480@800", "640x360@500");

  /** A failure reported as one line; {@code code} is the exit status. */
  static final class Failure extends Exception {
    private static final long serialVersionUID = 1L;
    final int code;

    Failure(int code, String message) {
      super(message);
      this.code = code;
    }
  }

  public static void main(String[] args) {
    System.setProperty("java.awt.headless", "true");
    int rc;
    try {
      rc = run(args, System.out, System.err);
    } catch (Throwable t) {
      // Whatever escapes (a missing native library, no memory) is still one line.
      System.err.println("error: " + t);
      rc = 1;
    }
    System.out.flush();
    System.exit(rc);
  }

  /** Runs the job; returns the exit status. Errors are one line on {@code err}. */
  public static int run(String[] args, PrintStream out, PrintStream err) {
    try {
      Options options = Options.parse(args);
      if (options.help) {
        usage(out);
        return 0;
      }
      return new Job(options, out).run();
    } catch (Failure f) {
      err.println("error: " + f.getMessage());
      return f.code;
    } catch (IOException e) {
      err.println("error: " + e.getMessage());
      return 1;
    }
  }

  static void usage(PrintStream out) {
    out.println("usage: Main [options] INPUT.h264");
    out.println();
    out.println("Transcodes an H.264 Annex B file into an adaptive-bit-rate ladder through");
    out.println("MIRVProcessor: every rendition is written as an Annex B file, measured");
    out.println("(pictures, bytes, kbit/s, encoding speed, luma PSNR against the source");
    out.println("scaled to its size, by decoding it back through AVCDecoder), and shown in");
    out.println("one PNG contact sheet.");
    out.println();
    out.println("options:");
    out.println("  -r, --rendition " + Rendition.FORMAT);
    out.println("        adds a rendition (repeatable): size, target bit rate in kbit/s, frame");
    out.println("        rate (default: the input's) and key-frame interval in pictures");
    out.println("        (default: two seconds). Width and height: even, 16..3840 x 16..2160.");
    out.println("        Default ladder: " + String.join("  ", DEFAULT_LADDER));
    out.println("      --fps N     frame rate of the input (default 30): spaces time stamps");
    out.println("  -o, --out DIR   output directory (default demo-out)");
    out.println("  -h, --help      this text");
    out.println();
    out.println("OpenH264 is opened from " + OPENH264);
    out.println("relative to the working directory.");
  }

  /** The command line. */
  static final class Options {
    boolean help;
    Path input;
    Path out = Path.of("demo-out");
    int fps = 30;
    final List<Rendition> renditions = new ArrayList<>();

    static Options parse(String[] args) throws Failure {
      Options o = new Options();
      List<String> specs = new ArrayList<>();
      for (int i = 0; i < args.length; i++) {
        String a = args[i];
        switch (a) {
          case "-h", "--help" -> o.help = true;
          case "-r", "--rendition" -> specs.add(value(args, ++i, a));
          case "-o", "--out" -> o.out = Path.of(value(args, ++i, a));
          case "--fps" -> o.fps = fps(value(args, ++i, a));
          default -> {
            if (a.startsWith("-") && a.length() > 1) throw new Failure(2, "unknown option '" + a + "' (see --help)");
            if (o.input != null) throw new Failure(2, "more than one input file given: '" + a + "' (see --help)");
            o.input = Path.of(a);
          }
        }
      }
      if (o.help) return o;
      if (o.input == null) throw new Failure(2, "no input file given (see --help)");
      for (String s : specs.isEmpty() ? DEFAULT_LADDER : specs) {
        try {
          o.renditions.add(Rendition.parse(s, o.fps));
        } catch (Rendition.BadRendition e) {
          throw new Failure(2, e.getMessage());
        }
      }
      return o;
    }

    private static String value(String[] args, int i, String option) throws Failure {
      if (i >= args.length) throw new Failure(2, "option " + option + " needs a value (see --help)");
      return args[i];
    }

    private static int fps(String text) throws Failure {
      try {
        int v = Integer.parseInt(text);
        if (v >= 1 && v <= 240) return v;
      } catch (NumberFormatException e) {
        // reported below
      }
      throw new Failure(2, "bad --fps '" + text + "': expected a whole number 1..240");
    }
  }

  /** What the callbacks delivered, per rendition (slot k has index k + 1). */
  static final class Collector implements MIRVProcessor.Receiver {
    final List<List<byte[]>> units = new ArrayList<>();
    final long[] bytes;
    final long[] nanos;
    long mark;

    Collector(int n) {
      for (int i = 0; i < n; i++) units.add(new ArrayList<>());
      bytes = new long[n];
      nanos = new long[n];
    }

    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      long now = System.nanoTime();
      int slot = index - 1;
      if (slot < 0 || slot >= units.size()) return;
      // Slots are encoded one after the other, each right before its
      // callback: the time since the previous callback is this slot's.
      nanos[slot] += now - mark;
      if (data != null) {
        byte[] copy = new byte[data.remaining()];
        data.get(copy);
        units.get(slot).add(copy);
        bytes[slot] += copy.length;
      }
      mark = System.nanoTime();
    }
  }

  /** One run of the job. */
  static final class Job {
    final Options o;
    final PrintStream out;
    final int n;
    int srcW;
    int srcH;
    final long[] squaredError;
    final long[] samples;
    final byte[][] shots;

    Job(Options o, PrintStream out) {
      this.o = o;
      this.out = out;
      this.n = o.renditions.size();
      squaredError = new long[n];
      samples = new long[n];
      shots = new byte[n][];
    }

    int run() throws Failure, IOException {
      if (!Files.isRegularFile(o.input) || !Files.isReadable(o.input)) {
        throw new Failure(1, "cannot read input file " + o.input);
      }
      List<byte[]> units = AnnexB.accessUnits(Files.readAllBytes(o.input));
      if (units.isEmpty()) throw new Failure(1, o.input + " holds no H.264 access units (not an Annex B stream)");
      probe(units);
      Files.createDirectories(o.out);

      out.printf("input   %s: %dx%d, %d access units at %d fps%n", o.input, srcW, srcH, units.size(), o.fps);
      long t0 = System.nanoTime();
      Collector c = transcode(units);
      double seconds = (System.nanoTime() - t0) / 1e9;

      List<Path> files = new ArrayList<>();
      for (int k = 0; k < n; k++) {
        Rendition r = o.renditions.get(k);
        Path file = o.out.resolve(String.format("rendition_%d_%s.h264", k + 1, r.size()));
        try (var os = Files.newOutputStream(file)) {
          for (byte[] au : c.units.get(k)) os.write(au);
        }
        files.add(file);
      }
      boolean any = c.units.stream().anyMatch(l -> !l.isEmpty());
      if (!any) {
        throw new Failure(1, "no rendition produced any picture: is OpenH264 at "
            + Path.of(OPENH264).toAbsolutePath() + "?");
      }

      measure(units, c);
      table(c, files, seconds, units.size());
      Path sheet = o.out.resolve("contact_sheet.png");
      contactSheet(sheet);
      out.printf("contact sheet  %s%n", sheet.toAbsolutePath());
      return 0;
    }

    /** Finds the source size, and refuses input that decodes to nothing. */
    void probe(List<byte[]> units) throws Failure {
      byte[] info = new byte[AVCDecoder.INFO_SIZE];
      // The first try learns the picture size, the second gets the picture record.
      int r = firstPicture(units, 0, info);
      if (r < -1) r = firstPicture(units, -r, info);
      if (r != 1) throw new Failure(1, o.input + ": no picture could be decoded (not H.264?)");
      srcW = ((info[1] & 0xFF) << 8) | (info[2] & 0xFF);
      srcH = ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
    }

    /** Decodes until the first picture: 1, or -picSize when it does not fit {@code size}. */
    static int firstPicture(List<byte[]> units, int size, byte[] info) throws Failure {
      AVCDecoder decoder = new AVCDecoder();
      long h = decoder.open();
      if (h == 0 || h == -1) throw new Failure(1, "no H.264 decoder available");
      byte[] picture = new byte[size];
      try {
        for (byte[] au : units) {
          int r = decoder.decode(au, info, picture, h);
          if (r == 1 || r < -1) return r;
        }
        return 0;
      } finally {
        decoder.close(h);
      }
    }

    Collector transcode(List<byte[]> units) throws Failure {
      MIRVProcessor mirv = new MIRVProcessor();
      long h = mirv.open(n);
      if (h == 0) throw new Failure(1, "could not open the transcoder");
      Collector c = new Collector(n);
      try {
        for (int k = 0; k < n; k++) {
          Rendition r = o.renditions.get(k);
          mirv.apply(k + 1, "videoWidth", Integer.toString(r.width()), h);
          mirv.apply(k + 1, "videoHeight", Integer.toString(r.height()), h);
          mirv.apply(k + 1, "videoBR", Integer.toString(r.kbits() * 1000), h);
          mirv.apply(k + 1, "videoFPS", Integer.toString(r.fps()), h);
          mirv.apply(k + 1, "videoKey", Integer.toString(r.keyInterval()), h);
        }
        mirv.start(h);
        for (int i = 0; i < units.size(); i++) {
          c.mark = System.nanoTime();
          mirv.write(c, (long) i * 1000 / o.fps, units.get(i), h);
          progress("transcoding", i + 1, units.size());
        }
        // Pictures the decoder still holds (B frames) come out at the end.
        c.mark = System.nanoTime();
        mirv.flush(c, h);
        out.println();
      } finally {
        mirv.close(h);
      }
      return c;
    }

    /** Decodes source and renditions side by side and compares luma. */
    void measure(List<byte[]> units, Collector c) throws Failure {
      AVCDecoder src = new AVCDecoder();
      long hs = src.open();
      AVCDecoder[] dec = new AVCDecoder[n];
      long[] hd = new long[n];
      List<Iterator<byte[]>> next = new ArrayList<>();
      byte[][] pic = new byte[n][];
      for (int k = 0; k < n; k++) {
        dec[k] = new AVCDecoder();
        hd[k] = dec[k].open();
        Rendition r = o.renditions.get(k);
        pic[k] = new byte[r.width() * r.height() * 3 / 2];
        next.add(c.units.get(k).iterator());
      }
      byte[] info = new byte[AVCDecoder.INFO_SIZE];
      byte[] source = new byte[srcW * srcH * 3 / 2];
      int middle = c.units.stream().mapToInt(List::size).max().orElse(0) / 2;
      int picture = 0;
      try {
        // One step per access unit, and a last one that drains the decoder.
        for (int i = 0; i <= units.size(); i++) {
          List<byte[]> got = new ArrayList<>();
          List<int[]> sizes = new ArrayList<>();
          if (i < units.size()) {
            int r = src.decode(units.get(i), info, source, hs);
            if (r < -1) {
              source = new byte[-r]; // the source changed size: take the picture again
              r = src.next(info, source, hs);
            }
            progress("measuring  ", i + 1, units.size());
            while (r == 1) {
              got.add(source.clone());
              sizes.add(new int[] {((info[1] & 0xFF) << 8) | (info[2] & 0xFF), ((info[3] & 0xFF) << 8) | (info[4] & 0xFF)});
              r = src.next(info, source, hs);
            }
          } else {
            while (src.drain(info, source, hs) == 1) {
              got.add(source.clone());
              sizes.add(new int[] {((info[1] & 0xFF) << 8) | (info[2] & 0xFF), ((info[3] & 0xFF) << 8) | (info[4] & 0xFF)});
            }
          }
          for (int g = 0; g < got.size(); g++) {
            int w = sizes.get(g)[0];
            int ht = sizes.get(g)[1];
            for (int k = 0; k < n; k++) {
              Rendition rd = o.renditions.get(k);
              if (!nextPicture(dec[k], hd[k], next.get(k), pic[k], info)) continue;
              byte[] ref = Pictures.scaleLuma(got.get(g), w, ht, rd.width(), rd.height());
              squaredError[k] += Pictures.squaredError(ref, pic[k], ref.length);
              samples[k] += ref.length;
              if (picture == middle || shots[k] == null) shots[k] = pic[k].clone();
            }
            picture++;
          }
        }
        out.println();
      } finally {
        src.close(hs);
        for (int k = 0; k < n; k++) dec[k].close(hd[k]);
      }
    }

    /** Feeds a rendition's access units until one picture comes out. */
    static boolean nextPicture(AVCDecoder d, long h, Iterator<byte[]> units, byte[] picture, byte[] info) {
      while (units.hasNext()) {
        int r = d.decode(units.next(), info, picture, h);
        if (r == 1) return true;
      }
      return false;
    }

    void table(Collector c, List<Path> files, double seconds, int inputs) {
      out.println();
      out.printf("%-3s %-10s %8s %8s %10s %9s %10s %9s  %s%n", "#", "size", "target", "pictures", "bytes",
          "kbit/s", "speed fps", "PSNR-Y", "file");
      for (int k = 0; k < n; k++) {
        Rendition r = o.renditions.get(k);
        int pictures = c.units.get(k).size();
        double kbits = pictures == 0 ? 0 : c.bytes[k] * 8.0 / 1000 / ((double) pictures / r.fps());
        double fps = c.nanos[k] == 0 ? 0 : pictures / (c.nanos[k] / 1e9);
        out.printf("%-3d %-10s %8s %8d %10d %9.1f %10.1f %6.2f dB  %s%n", k + 1, r.size(), r.kbits() + "k",
            pictures, c.bytes[k], kbits, fps, Pictures.psnr(squaredError[k], samples[k]), files.get(k));
      }
      out.printf("%d input pictures in %.2f s (%.1f pictures/s through the whole ladder)%n", inputs, seconds,
          inputs / Math.max(seconds, 1e-9));
      out.println("speed: each rendition's scaling and encoding, timed between its callbacks"
          + " (rendition 1 also carries the input decoding)");
      out.println("PSNR-Y: luma against the decoded input scaled to the rendition size (tent filter)");
    }

    void contactSheet(Path file) throws IOException {
      int gap = 8;
      int band = 24;
      int width = gap;
      int height = 0;
      for (int k = 0; k < n; k++) {
        Rendition r = o.renditions.get(k);
        width += r.width() + gap;
        height = Math.max(height, r.height());
      }
      BufferedImage sheet = new BufferedImage(width, height + band + 2 * gap, BufferedImage.TYPE_INT_RGB);
      Graphics2D g = sheet.createGraphics();
      g.setColor(new Color(32, 32, 32));
      g.fillRect(0, 0, sheet.getWidth(), sheet.getHeight());
      int x = gap;
      for (int k = 0; k < n; k++) {
        Rendition r = o.renditions.get(k);
        if (shots[k] != null) g.drawImage(Pictures.toImage(shots[k], r.width(), r.height()), x, gap + band, null);
        try {
          g.setColor(Color.WHITE);
          g.drawString(String.format("%s  %d kbit/s  %.2f dB", r.size(), r.kbits(),
              Pictures.psnr(squaredError[k], samples[k])), x, gap + band - 7);
        } catch (RuntimeException | Error e) {
          // No fonts on this machine: the sheet goes without labels.
        }
        x += r.width() + gap;
      }
      g.dispose();
      ImageIO.write(sheet, "png", file.toFile());
    }

    void progress(String what, int done, int total) {
      // The library prints its set-up lines while the first access unit is
      // worked on; the bar starts after them.
      if (done == 1 && total > 1) return;
      int width = 40;
      int filled = (int) ((long) done * width / total);
      StringBuilder bar = new StringBuilder("\r").append(what).append(" [");
      for (int i = 0; i < width; i++) bar.append(i < filled ? '#' : ' ');
      bar.append(String.format("] %3d%% %d/%d", (long) done * 100 / total, done, total));
      out.print(bar);
      out.flush();
    }
  }
}
