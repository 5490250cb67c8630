package com.rudevud.demo;

import com.rudevud.media.api.HlsWriter;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The main job's command line: reads a media file (MP4, FLV, MPEG-TS,
 * Matroska or raw H.264), transcodes its H.264 video into an
 * adaptive-bit-rate ladder and its AAC, MP3 or Opus sound once into AAC-LC,
 * and writes an HLS ladder (a media playlist per rendition, the master
 * playlist, a page that plays it), a table of the renditions and a contact
 * sheet. {@link Job} is the transcoding loop, on the library's API.
 */
public final class Main {
  private Main() {}

  static final String OPENH264 = com.rudevud.media.NativeLibraries.OPENH264_RELATIVE_PATH;
  static final List<String> DEFAULT_LADDER = List.of("1280x720@1500", "854x480@800", "640x360@500");

  /** Exit status of a job that wrote a ladder of what a damaged or cut-short input held. */
  static final int PARTIAL = 3;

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
      rc = run(args, System.out, System.err, System.console() != null);
    } catch (Throwable t) {
      // Whatever escapes (a missing native library, no memory) is still one line.
      System.err.println("error: " + t);
      rc = 1;
    }
    System.out.flush();
    System.exit(rc);
  }

  /** Runs the job with progress lines (not a terminal); returns the exit status. */
  public static int run(String[] args, PrintStream out, PrintStream err) {
    return run(args, out, err, false);
  }

  /** Runs the job; returns the exit status. Errors are one line on {@code err}. */
  public static int run(String[] args, PrintStream out, PrintStream err, boolean terminal) {
    try {
      Options options = Options.parse(args);
      if (options.help) {
        usage(out);
        return 0;
      }
      if (options.live()) return LiveJob.runStoppable(options, out, err);
      try (Job job = new Job(options, out, err, terminal)) {
        return job.run();
      }
    } catch (Failure f) {
      err.println("error: " + f.getMessage());
      return f.code;
    } catch (IOException e) {
      err.println("error: " + e.getMessage());
      return 1;
    }
  }

  static void usage(PrintStream out) {
    out.println("usage: Main [options] INPUT");
    out.println("       Main [options] URL | --realtime INPUT    (live)");
    out.println();
    out.println("Transcodes a media file (MP4, FLV, MPEG-TS, Matroska with H.264 video and");
    out.println("AAC, MP3 or Opus sound, or a raw H.264 Annex B file) into an HLS ladder: the");
    out.println("video through the Transcoder, one rendition per rung, the sound once into");
    out.println("stereo AAC-LC shared by every rendition. Writes into the output folder a media");
    out.println("playlist with its segments per rendition, master.m3u8 (written last), an");
    out.println("index.html that plays the ladder, and contact_sheet.png; prints a table of the");
    out.println("renditions (pictures, bytes, kbit/s, encoding speed, luma PSNR against the");
    out.println("source scaled to their size, by decoding them back through H264Decoder).");
    out.println();
    out.println("options:");
    out.println("  -r, --rendition " + Rung.FORMAT);
    out.println("        adds a rendition (repeatable): size (a box: the rendition takes the source's");
    out.println("        shape inside it), target bit rate in kbit/s, encoder");
    out.println("        frame rate (default: the input's) and key-frame interval in pictures");
    out.println("        (default: one segment), encoder (default: --encoder's). Width and height: even,");
    out.println("        16..3840 x 16..2160.");
    out.println("        Default ladder: " + String.join("  ", DEFAULT_LADDER));
    out.println("      --encoder E       the encoder of every rung without enc=: openh264 (default),");
    out.println("                        openh264:fast (CAVLC, no deblocking: less work, more bits),");
    out.println("                        x264[:PRESET] (libx264, preset veryfast unless given) or");
    out.println("                        av1[:PRESET] (SVT-AV1, preset 0..13, 10 unless given; fmp4 only)");
    out.println("      --segment S       segment length in seconds, 0.5..10 (default 2); key frames");
    out.println("                        of every rendition fall on segment starts");
    out.println("      --segment-type T  fmp4 (default) or ts");
    out.println("      --fps N     frame rate of a raw H.264 input (default 30): spaces its time stamps");
    out.println("      --hlsjs FILE      hls.js to copy beside index.html (scripts/demo.sh gives it)");
    out.println("      --no-measure      no PSNR and no contact sheet");
    out.println("      --upscale         keeps rungs larger than the source (left out by default)");
    out.println("      --pad             renditions of the rungs' sizes, the picture centred with black bars");
    out.println("      --no-deinterlace  interlaced pictures go as they are (deinterlaced by default)");
    out.println("      --audio N|LANG    the sound track: its number among the sound tracks (from 1)");
    out.println("                        or its language (default: the one marked default, else the first)");
    out.println();
    out.println("live: a URL as INPUT (srt://HOST:PORT?mode=listener, rtmp://HOST:PORT/APP/KEY with --listen,");
    out.println("udp://HOST:PORT for MPEG-TS), or a file with --realtime, gives a live ladder: sliding-window");
    out.println("playlists with EXT-X-PROGRAM-DATE-TIME, a discontinuity where the input restarts, jumps");
    out.println("or changes size; one status line every few seconds; Ctrl-C ends every playlist with");
    out.println("EXT-X-ENDLIST. An input that ends or is lost is listened for (or connected to) again.");
    out.println("      --listen          wait for the sender to connect (rtmp, tcp; srt: mode=listener)");
    out.println("      --realtime        read INPUT (a file) at its own rate, as a live source");
    out.println("      --window N        segments each live playlist lists, 3..1000 (default 6)");
    out.println("      --parts MS        low-latency HLS parts of MS milliseconds (fmp4; 0: none, default)");
    out.println("      --status S        seconds between status lines (default 5)");
    out.println("      --once            end when the input ends, instead of waiting for it again");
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
    /** A live input's URL (the input is then this, not {@link #input}). */
    String url;
    boolean realtime;
    boolean listen;
    boolean once;
    int window = 6;
    int partMillis;
    int statusSeconds = 5;
    Path out = Path.of("demo-out");
    int fps = 30;
    int segmentMillis = 2000;
    HlsWriter.SegmentType segmentType = HlsWriter.SegmentType.FMP4;
    Path hlsjs;
    boolean measure = true;
    String audio;
    boolean upscale;
    boolean pad;
    boolean deinterlace = true;
    Rung.Encoder encoder = Rung.Encoder.DEFAULT;
    final List<String> specs = new ArrayList<>();

    static Options parse(String[] args) throws Failure {
      Options o = new Options();
      for (int i = 0; i < args.length; i++) {
        String a = args[i];
        switch (a) {
          case "-h", "--help" -> o.help = true;
          case "-r", "--rendition" -> o.specs.add(value(args, ++i, a));
          case "-o", "--out" -> o.out = Path.of(value(args, ++i, a));
          case "--fps" -> o.fps = fps(value(args, ++i, a));
          case "--segment" -> o.segmentMillis = segment(value(args, ++i, a));
          case "--segment-type" -> o.segmentType = segmentType(value(args, ++i, a));
          case "--hlsjs" -> o.hlsjs = Path.of(value(args, ++i, a));
          case "--no-measure" -> o.measure = false;
          case "--audio" -> o.audio = value(args, ++i, a);
          case "--upscale" -> o.upscale = true;
          case "--pad" -> o.pad = true;
          case "--no-deinterlace" -> o.deinterlace = false;
          case "--encoder" -> o.encoder = encoder(value(args, ++i, a));
          case "--realtime" -> o.realtime = true;
          case "--listen" -> o.listen = true;
          case "--once" -> o.once = true;
          case "--window" -> o.window = whole(value(args, ++i, a), a, 3, 1000);
          case "--parts" -> o.partMillis = whole(value(args, ++i, a), a, 0, 5000);
          case "--status" -> o.statusSeconds = whole(value(args, ++i, a), a, 1, 3600);
          default -> {
            if (a.startsWith("-") && a.length() > 1) throw new Failure(2, "unknown option '" + a + "' (see --help)");
            if (o.input != null || o.url != null) {
              throw new Failure(2, "more than one input file given: '" + a + "' (see --help)");
            }
            if (a.matches("^[A-Za-z][A-Za-z0-9+.-]*://.*") && !a.startsWith("file:")) {
              o.url = a;
            } else {
              o.input = Path.of(a);
            }
          }
        }
      }
      if (o.help) return o;
      if (o.input == null && o.url == null) throw new Failure(2, "no input file given (see --help)");
      if (o.url != null && o.realtime) throw new Failure(2, "--realtime is for a file: a URL is read as it comes");
      if (o.listen && o.url == null) throw new Failure(2, "--listen is for a URL");
      if (o.partMillis != 0) {
        if (!o.live()) throw new Failure(2, "--parts is for a live ladder (a URL, or --realtime)");
        if (o.segmentType != HlsWriter.SegmentType.FMP4) throw new Failure(2, "--parts needs --segment-type fmp4");
        if (o.partMillis < 100 || o.partMillis >= o.segmentMillis) {
          throw new Failure(2, "bad --parts " + o.partMillis + ": expected 100 ms up to less than a segment ("
              + o.segmentMillis + " ms)");
        }
      }
      // The ladder is checked now; frame rate and key interval follow the input.
      for (Rung r : rungs(o, 30)) {
        if (r.av1() && o.segmentType == HlsWriter.SegmentType.MPEG_TS) {
          throw new Failure(2, "rung " + r.size() + " is AV1, which MPEG-TS segments do not carry: use"
              + " --segment-type fmp4");
        }
      }
      return o;
    }

    /** Whether the job writes a live ladder. */
    boolean live() {
      return url != null || realtime;
    }

    /** What the job reads: the URL, or the file's path. */
    String source() {
      return url != null ? url : input.toString();
    }

    static List<Rung> rungs(Options o, int inputFps) throws Failure {
      List<Rung> out = new ArrayList<>();
      int key = (int) Math.max(1, Math.round(inputFps * o.segmentMillis / 1000.0));
      for (String s : o.specs.isEmpty() ? DEFAULT_LADDER : o.specs) {
        try {
          out.add(Rung.parse(s, inputFps, key, o.encoder));
        } catch (Rung.BadRung e) {
          throw new Failure(2, e.getMessage());
        }
      }
      return out;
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

    private static int segment(String text) throws Failure {
      try {
        double v = Double.parseDouble(text);
        if (v >= 0.5 && v <= 10) return (int) Math.round(v * 1000);
      } catch (NumberFormatException e) {
        // reported below
      }
      throw new Failure(2, "bad --segment '" + text + "': expected seconds 0.5..10");
    }

    private static int whole(String text, String option, int min, int max) throws Failure {
      try {
        int v = Integer.parseInt(text);
        if (v >= min && v <= max) return v;
      } catch (NumberFormatException e) {
        // reported below
      }
      throw new Failure(2, "bad " + option + " '" + text + "': expected a whole number " + min + ".." + max);
    }

    private static Rung.Encoder encoder(String text) throws Failure {
      try {
        return Rung.Encoder.parse(text);
      } catch (IllegalArgumentException e) {
        throw new Failure(2, "bad --encoder '" + text + "': " + e.getMessage());
      }
    }

    private static HlsWriter.SegmentType segmentType(String text) throws Failure {
      return switch (text) {
        case "fmp4" -> HlsWriter.SegmentType.FMP4;
        case "ts" -> HlsWriter.SegmentType.MPEG_TS;
        default -> throw new Failure(2, "bad --segment-type '" + text + "': expected fmp4 or ts");
      };
    }
  }
}
