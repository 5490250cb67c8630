package com.rudevud.demo;

import com.rudevud.demo.Main.Failure;
import com.rudevud.media.api.CodecException;
import com.rudevud.media.api.EncodedUnit;
import com.rudevud.media.api.H264Decoder;
import com.rudevud.media.api.HlsWriter;
import com.rudevud.media.api.MediaException;
import com.rudevud.media.api.MediaPacket;
import com.rudevud.media.api.MediaReader;
import com.rudevud.media.api.MediaStream;
import com.rudevud.media.api.Picture;
import com.rudevud.media.api.Transcoder;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Locale;
import java.util.Optional;
import javax.imageio.ImageIO;

/**
 * One run of the main job, as a transcoding loop on the library's API: a
 * {@link MediaReader} gives the input's packets; each goes to its stream's
 * path (video: the {@link Transcoder}, whose access units go to the {@link
 * HlsWriter}; sound: the {@link AudioTrack}, whose AAC goes to the same
 * writer); at the end the transcoder and the sound are flushed and the
 * writer finishes the ladder.
 */
final class Job implements AutoCloseable {
  static final String MASTER = "master.m3u8";

  private final Main.Options o;
  private final PrintStream out;
  private final PrintStream err;
  private final boolean terminal;
  // What was wrong with the input, when the ladder holds only part of it.
  private String partial;

  private MediaReader reader;
  private MediaStream video;
  private AudioTrack audio;
  private List<Rung> rungs;
  private int n;
  private int fpsNum;
  private int fpsDen;
  private Transcoder transcoder;
  private HlsWriter hls;

  // Per rendition: pictures and bytes written, time spent scaling and encoding.
  private long[] pictures;
  private long[] bytes;
  private long[] nanos;
  private long mark;

  // What the measuring step decodes again, when it runs: the first whole
  // groups of pictures that reach MEASURED_SECONDS (a sample: the quality
  // report must not cost more than the transcode, nor hold the whole file).
  static final int MEASURED_SECONDS = 4;
  private final List<byte[]> sourceUnits = new ArrayList<>();
  private boolean sampleFull;
  private final List<List<byte[]>> renditionUnits = new ArrayList<>();
  private long[] squaredError;
  private long[] samples;
  private byte[][] shots;

  Job(Main.Options o, PrintStream out, PrintStream err, boolean terminal) {
    this.o = o;
    this.out = out;
    this.err = err;
    this.terminal = terminal;
  }

  int run() throws Failure, IOException {
    if (!Files.isRegularFile(o.input) || !Files.isReadable(o.input)) {
      throw new Failure(1, "cannot read input file " + o.input);
    }
    openInput();
    if (video == null) return runSoundOnly();
    // Before the output folder is touched: an encoder libavcodec refuses
    // leaves an earlier run's ladder as it is.
    try {
      transcoder = Transcoder.builder().renditions(rungs.stream().map(Rung::rendition).toList())
          .rotation(video.rotation() % 90 == 0 ? video.rotation() : 0).deinterlace(o.deinterlace).build();
    } catch (CodecException e) {
      throw new Failure(1, "could not open the transcoder: " + e.getMessage());
    }
    prepareOutput();
    try {
      HlsWriter.Builder b = HlsWriter.builder(o.out).renditions(transcoder.ladder()).segmentType(o.segmentType)
          .segmentMillis(o.segmentMillis).masterName(MASTER).muxAudio(true);
      if (audio != null) b.audio(audio.encoder());
      hls = b.build();
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
    pictures = new long[n];
    bytes = new long[n];
    nanos = new long[n];
    for (int k = 0; k < n; k++) renditionUnits.add(new ArrayList<>());

    out.printf(Locale.ROOT, "input   %s: %dx%d H.264 at %.3f fps, %s%n", o.input, video.width(), video.height(),
        (double) fpsNum / fpsDen, audio == null ? "no sound"
            : audio.stream.codec() + " " + audio.stream.channels() + " ch " + audio.stream.sampleRate()
                + " Hz -> AAC-LC stereo " + audio.rate + " Hz");
    long t0 = System.nanoTime();
    try {
      transcode();
    } catch (WriteFailure e) {
      throw new Failure(1, e.getCause().getMessage());
    }
    double seconds = (System.nanoTime() - t0) / 1e9;
    if (java.util.Arrays.stream(pictures).allMatch(p -> p == 0)) {
      throw new Failure(1, "no rendition produced any picture: is OpenH264 at "
          + Path.of(Main.OPENH264).toAbsolutePath() + "?");
    }

    squaredError = new long[n];
    samples = new long[n];
    shots = new byte[n][];
    if (o.measure) measure();
    String table = table(seconds);
    out.print(table);
    if (o.measure) {
      Path sheet = o.out.resolve("contact_sheet.png");
      contactSheet(sheet);
      out.printf("contact sheet  %s%n", sheet.toAbsolutePath());
    }
    return finish(table);
  }

  /** Opens the input and picks its streams; refuses what the job cannot take. */
  private void openInput() throws Failure {
    try {
      reader = MediaReader.builder(o.input.toAbsolutePath().toString()).rawFrameRate(o.fps).commonContainersOnly()
          .build();
    } catch (MediaException e) {
      throw new Failure(1, o.input + ": not a media file the job reads (" + e.getMessage().replaceFirst(".*: ", "")
          + "; it takes MP4, FLV, MPEG-TS, Matroska and raw H.264)");
    }
    Optional<MediaStream> v = reader.first(MediaStream.Kind.VIDEO);
    Optional<MediaStream> sound = soundTrack();
    if (v.isEmpty()) {
      // Sound alone (radio, podcast): an audio-only ladder.
      if (sound.isEmpty()) throw new Failure(1, o.input + ": holds no video or sound stream");
      try {
        audio = new AudioTrack(reader, sound.get());
      } catch (CodecException e) {
        throw new Failure(1, o.input + ": its sound is " + sound.get().codec() + ", which this FFmpeg cannot decode");
      } catch (AudioTrack.AudioFailure e) {
        throw new Failure(1, o.input + ": " + e.getMessage());
      }
      return;
    }
    video = v.get();
    if (!video.codec().equals("h264")) {
      throw new Failure(1, o.input + ": its video is " + video.codec() + "; the job takes H.264 video only");
    }
    if (video.width() == 0 || video.height() == 0) {
      throw new Failure(1, o.input + ": no picture size found (not H.264?)");
    }
    fpsNum = video.frameRateNum();
    fpsDen = video.frameRateDen();
    if (fpsNum <= 0 || fpsDen <= 0 || fpsNum / fpsDen > 240) {
      fpsNum = o.fps;
      fpsDen = 1;
    }
    if (sound.isPresent()) {
      try {
        audio = new AudioTrack(reader, sound.get());
      } catch (CodecException e) {
        out.println("note    sound in " + sound.get().codec() + " is not taken (" + e.getMessage()
            + "): the ladder has no sound");
      } catch (AudioTrack.AudioFailure e) {
        throw new Failure(1, o.input + ": " + e.getMessage());
      }
    }
    int fps = (int) Math.max(1, Math.round((double) fpsNum / fpsDen));
    rungs = fit(Main.Options.rungs(o, Math.min(fps, 60)));
    n = rungs.size();
  }

  /**
   * Each rung's size is a box: the rung becomes the largest even size of the
   * source's display shape (its sample aspect and rotation applied) inside
   * it. Rungs larger than the source are left out, as ladder tools do,
   * unless --upscale keeps them; the smallest rung always stays.
   */
  private List<Rung> fit(List<Rung> boxes) {
    return fit(boxes, video, o, out);
  }

  static List<Rung> fit(List<Rung> boxes, MediaStream video, Main.Options o, PrintStream out) {
    double w = video.width();
    double h = video.height();
    if (video.sampleAspectNum() > 0 && video.sampleAspectDen() > 0) {
      w = w * video.sampleAspectNum() / video.sampleAspectDen();
    }
    if (video.rotation() == 90 || video.rotation() == 270) {
      double t = w;
      w = h;
      h = t;
    }
    List<Rung> fitted = new ArrayList<>();
    Rung smallest = null;
    for (Rung box : boxes) {
      double scale = Math.min(box.width() / w, box.height() / h);
      int fw = Math.max(16, Math.min(box.width(), 2 * (int) Math.round(w * scale / 2)));
      int fh = Math.max(16, Math.min(box.height(), 2 * (int) Math.round(h * scale / 2)));
      // With --pad the rendition keeps the box's size, the picture centred in it.
      Rung r = o.pad ? new Rung(box.width(), box.height(), box.kbits(), box.fps(), box.keyInterval(), fw, fh,
          box.encoder()) : new Rung(fw, fh, box.kbits(), box.fps(), box.keyInterval(), fw, fh, box.encoder());
      if (smallest == null || fw * fh < smallest.pictureWidth() * smallest.pictureHeight()) smallest = r;
      fitted.add(r);
    }
    List<Rung> kept = new ArrayList<>();
    for (Rung r : fitted) {
      boolean larger = r.pictureWidth() > Math.round(w) + 1 || r.pictureHeight() > Math.round(h) + 1;
      if (larger && !o.upscale && r != smallest) {
        out.printf(Locale.ROOT, "note    rung %s left out: larger than the source (%dx%d as shown; --upscale keeps it)%n",
            r.size(), Math.round(w), Math.round(h));
        continue;
      }
      kept.add(r);
    }
    return kept;
  }

  /**
   * The sound track: the one --audio names (its number among the sound
   * tracks, from 1, or its language), else the one the container marks as
   * default, else the first.
   */
  private Optional<MediaStream> soundTrack() throws Failure {
    List<MediaStream> tracks = reader.streams().stream().filter(t -> t.kind() == MediaStream.Kind.AUDIO).toList();
    if (o.audio == null) return reader.preferred(MediaStream.Kind.AUDIO);
    if (o.audio.matches("\\d+")) {
      int n = Integer.parseInt(o.audio);
      if (n >= 1 && n <= tracks.size()) return Optional.of(tracks.get(n - 1));
    } else {
      for (MediaStream t : tracks) if (t.language().equalsIgnoreCase(o.audio)) return Optional.of(t);
    }
    throw new Failure(2, "--audio " + o.audio + ": " + o.input + " has " + tracks.size() + " sound tracks"
        + (tracks.isEmpty() ? "" : " (" + String.join(", ", tracks.stream()
            .map(t -> t.codec() + (t.language().isEmpty() ? "" : " " + t.language())).toList()) + ")"));
  }

  /** Sound alone: its packets through the sound path into an audio-only ladder. */
  private int runSoundOnly() throws Failure, IOException {
    prepareOutput();
    try {
      hls = HlsWriter.builder(o.out).segmentType(o.segmentType).segmentMillis(o.segmentMillis).masterName(MASTER)
          .audio(audio.encoder()).build();
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
    MediaStream s = audio.stream;
    out.printf(Locale.ROOT, "input   %s: no video, %s %d ch %d Hz -> AAC-LC stereo %d Hz%n", o.input, s.codec(),
        s.channels(), s.sampleRate(), audio.rate);
    long first = Long.MIN_VALUE;
    long packets = 0;
    String readFailure = null;
    Iterator<MediaPacket> all = reader.iterator();
    for (;;) {
      MediaPacket p;
      try {
        if (!all.hasNext()) break;
        p = all.next();
      } catch (MediaException e) {
        readFailure = e.getMessage().replaceFirst(".*: ", "");
        break;
      }
      if (p.stream() != s.index()) continue;
      if (first == Long.MIN_VALUE) first = time(p);
      decodeAudio(p, time(p) - first);
      writeAudio();
      packets++;
    }
    if (packets == 0) throw new Failure(1, o.input + ": its sound holds no packets");
    try {
      audio.finish();
    } catch (AudioTrack.AudioFailure e) {
      throw new Failure(1, o.input + ": " + e.getMessage());
    }
    writeAudio();
    String table = String.format(Locale.ROOT, "%nsound only: AAC-LC stereo %d Hz %d kbit/s, %d packets in, %s%n",
        audio.rate, AudioTrack.BIT_RATE / 1000, packets, o.out.resolve("audio.m3u8"));
    out.print(table);
    if (readFailure != null) {
      partial = o.input + " is damaged or cut short after " + packets + " sound packets (" + readFailure + ")";
    }
    return finish(table);
  }

  /**
   * Writes the player page and ends the ladder (the master playlist last);
   * the exit status: 0, or PARTIAL with a warning for a damaged input.
   */
  private int finish(String table) throws Failure, IOException {
    Page.write(o.out, o.hlsjs, MASTER, table);
    Path master;
    try {
      master = hls.finish();
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
    out.printf("HLS ladder     %s%n", master.toAbsolutePath());
    out.printf("player         %s%n", o.out.resolve("index.html").toAbsolutePath());
    if (partial != null) {
      err.println("warning: " + partial + "; the ladder holds what could be read");
      return Main.PARTIAL;
    }
    return 0;
  }

  /**
   * Creates the output folder and removes the master playlist of an earlier
   * run: a folder holds a master playlist only when a job finished there.
   */
  private void prepareOutput() throws Failure {
    prepareOutput(o.out);
  }

  static void prepareOutput(Path out) throws Failure {
    // A file where the folder or one of its parents should be: say which.
    for (Path p = out.toAbsolutePath(); p != null; p = p.getParent()) {
      if (Files.exists(p)) {
        if (!Files.isDirectory(p)) {
          throw new Failure(1, "cannot write into output folder " + out + ": " + p + " is a file");
        }
        break;
      }
    }
    try {
      Files.createDirectories(out);
      Files.deleteIfExists(out.resolve(MASTER));
      Path probe = Files.createTempFile(out, ".write", ".tmp");
      Files.delete(probe);
    } catch (IOException | SecurityException e) {
      throw new Failure(1, "cannot write into output folder " + out + " (" + e.getMessage() + ")");
    }
  }

  /** A write to the ladder that failed inside a listener. */
  private static final class WriteFailure extends RuntimeException {
    private static final long serialVersionUID = 1L;

    WriteFailure(MediaException cause) {
      super(cause);
    }
  }

  /**
   * Takes each rendition's access units: into the ladder, counted, and
   * timed. The renditions are scaled and encoded one after the other, each
   * right before its call: the time since the previous call is its own.
   *
   * <p>Each picture keeps its own time stamp, measured from the first
   * picture that came out (pictures before it did not decode: a capture
   * that starts inside a group of pictures), and moved on by the AAC
   * encoder's priming, so that the sound's first real sample and the first
   * picture fall together. A raw H.264 input, whose packets carry no
   * presentation stamps, is stamped picture by picture at its frame rate; a
   * stamp that does not rise (stamps in decoding order in a remuxed file) is
   * put one frame after the one before.
   */
  private final Transcoder.UnitListener toLadder = new Transcoder.UnitListener() {
    @Override
    public void accept(EncodedUnit unit) {
      int k = unit.rendition();
      nanos[k] += System.nanoTime() - mark;
      long stamp = pictureStamp(k, unit.timestampUs());
      pictures[k]++;
      bytes[k] += unit.size();
      try {
        hls.write(unit.restamped(stamp));
      } catch (MediaException e) {
        throw new WriteFailure(e);
      }
      if (o.measure && !rungs.get(k).av1() && renditionUnits.get(k).size() < sourceUnits.size()) {
        byte[] copy = new byte[unit.size()];
        unit.data().get(copy);
        renditionUnits.get(k).add(copy);
      }
      mark = System.nanoTime();
    }

    @Override
    public void skipped(int rendition, long timestampUs) {
      nanos[rendition] += System.nanoTime() - mark;
      pictureStamp(rendition, timestampUs);
      pictures[rendition]++;
      mark = System.nanoTime();
    }
  };

  // The timeline: video packets are given to the transcoder with their
  // stamps less `base` (the first video packet's); `origin` is the first
  // picture's stamp on that scale, once it came out.
  private long base = Long.MIN_VALUE;
  private long origin = Long.MIN_VALUE;
  private boolean rawStamps;
  private long frameMicros;
  private long primingMicros;
  private long[] lastStamp;
  // Sound read before the first picture came out: placed against it then.
  private final List<MediaPacket> early = new ArrayList<>();

  /** The output stamp of rendition k's next picture, whose own stamp is {@code own}. */
  private long pictureStamp(int k, long own) {
    if (origin == Long.MIN_VALUE) {
      origin = own;
      try {
        for (MediaPacket a : early) decodeAudio(a, time(a) - (base + origin));
      } catch (Failure f) {
        throw new SoundFailure(f);
      }
      early.clear();
    }
    long t = (rawStamps ? pictures[k] * frameMicros : own - origin) + primingMicros;
    if (lastStamp[k] != Long.MIN_VALUE && t <= lastStamp[k]) t = lastStamp[k] + frameMicros;
    lastStamp[k] = t;
    return t;
  }

  /** A failure of the sound path inside a listener. */
  private static final class SoundFailure extends RuntimeException {
    private static final long serialVersionUID = 1L;

    SoundFailure(Failure cause) {
      super(cause);
    }
  }

  /** The loop: every packet to its stream's path; then the ends of both. */
  private void transcode() throws Failure {
    frameMicros = 1_000_000L * fpsDen / fpsNum;
    // The AAC encoder's priming: its first 1024 samples are not sound.
    primingMicros = audio != null ? 1024L * 1_000_000L / audio.rate : 0;
    lastStamp = new long[n];
    java.util.Arrays.fill(lastStamp, Long.MIN_VALUE);
    long lastTime = Long.MIN_VALUE;
    int videoIn = 0;
    boolean damaged = false;
    boolean anyKey = false;
    Progress progress = new Progress(out, "transcoding", (int) Math.max(1, Math.min(video.frames(), Integer.MAX_VALUE)), terminal);
    Iterator<MediaPacket> packets = reader.iterator();
    String readFailure = null;
    try {
      for (;;) {
        MediaPacket p;
        try {
          if (!packets.hasNext()) break;
          p = packets.next();
        } catch (MediaException e) {
          // A cut or damaged file: what was read so far becomes the ladder.
          readFailure = e.getMessage().replaceFirst(".*: ", "");
          break;
        }
        damaged |= p.corrupt();
        if (p.stream() == video.index()) {
          if (p.ptsUs() == MediaReader.NO_TIME) rawStamps = true;
          long t = p.ptsUs() != MediaReader.NO_TIME ? p.ptsUs() : p.dtsUs() != MediaReader.NO_TIME ? p.dtsUs()
              : lastTime == Long.MIN_VALUE ? 0 : lastTime + frameMicros;
          lastTime = t;
          if (base == Long.MIN_VALUE) base = t;
          anyKey |= p.key();
          if (o.measure && !sampleFull) {
            // The sample ends at a key frame, so that it decodes to exactly its first pictures.
            sampleFull = p.key() && sourceUnits.size() >= MEASURED_SECONDS * fpsNum / Math.max(1, fpsDen);
            if (!sampleFull) sourceUnits.add(p.bytes());
          }
          videoIn++;
          mark = System.nanoTime();
          try {
            transcoder.transcode(p.bytes(), t - base, toLadder);
          } catch (IllegalArgumentException e) {
            // not led by a start code: nothing to decode in it
          }
          progress.update(videoIn);
        } else if (audio != null && p.stream() == audio.stream.index()) {
          if (origin == Long.MIN_VALUE) {
            early.add(copyOf(p));
          } else {
            decodeAudio(p, time(p) - (base + origin));
          }
        }
        if (audio != null && origin != Long.MIN_VALUE) writeAudio();
      }
    } catch (SoundFailure e) {
      throw (Failure) e.getCause();
    }
    progress.done(videoIn);

    long expected = video.frames();
    if (videoIn == 0) {
      throw new Failure(1, o.input + (readFailure != null ? " is damaged or cut short: no picture could be read ("
          + readFailure + ")" : ": its video stream holds no pictures"));
    }
    if (damaged || readFailure != null || (expected > 0 && videoIn < expected)) {
      partial = o.input + " is damaged or cut short: " + videoIn + (expected > 0 ? " of " + expected : "")
          + " pictures could be read" + (readFailure != null ? " (" + readFailure + ")" : "");
    }
    if (java.util.Arrays.stream(pictures).allMatch(c -> c == 0) && !anyKey) {
      throw new Failure(1, o.input + ": no picture could be decoded (not H.264?)");
    }
    // The decoder holds pictures back for reordering: flush hands them over.
    mark = System.nanoTime();
    try {
      transcoder.flush(toLadder);
    } catch (SoundFailure e) {
      throw (Failure) e.getCause();
    }
    if (origin == Long.MIN_VALUE) early.clear();  // no picture came out: the sound has nothing to go with
    if (audio != null) {
      try {
        audio.finish();
      } catch (AudioTrack.AudioFailure e) {
        throw new Failure(1, o.input + ": " + e.getMessage());
      }
      writeAudio();
    }
  }

  private static long time(MediaPacket p) {
    long t = p.ptsUs() != MediaReader.NO_TIME ? p.ptsUs() : p.dtsUs();
    return t == MediaReader.NO_TIME ? 0 : t;
  }

  /** A packet kept past the reader's next packets: its own bytes. */
  private static MediaPacket copyOf(MediaPacket p) {
    p.bytes();  // copied once; the packet keeps the copy
    return p;
  }

  private void decodeAudio(MediaPacket p, long offsetMicros) throws Failure {
    try {
      audio.decode(p, offsetMicros);
    } catch (AudioTrack.AudioFailure e) {
      throw new Failure(1, o.input + ": " + e.getMessage());
    }
  }

  private void writeAudio() throws Failure {
    try {
      for (AudioTrack.Packet a : audio.drain()) hls.writeAudio(a.data(), a.micros(audio.rate));
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
  }

  /** Decodes source and renditions side by side and compares luma. */
  private void measure() throws Failure {
    List<H264Decoder> dec = new ArrayList<>();
    List<Iterator<byte[]>> next = new ArrayList<>();
    int middle = renditionUnits.stream().mapToInt(List::size).max().orElse(0) / 2;
    int[] picture = {0};
    Progress progress = new Progress(out, "measuring  ", sourceUnits.size(), terminal);
    try (H264Decoder src = H264Decoder.open()) {
      for (int k = 0; k < n; k++) {
        dec.add(H264Decoder.open());
        next.add(renditionUnits.get(k).iterator());
      }
      java.util.function.Consumer<Picture> compare = source -> {
        for (int k = 0; k < n; k++) {
          Rung rd = rungs.get(k);
          if (rd.av1()) continue;  // the library decodes H.264 only
          Picture p = nextPicture(dec.get(k), next.get(k));
          if (p == null) continue;
          byte[] ref = Pictures.scaleLuma(source.data(), source.width(), source.height(), rd.width(), rd.height());
          squaredError[k] += Pictures.squaredError(ref, p.data(), ref.length);
          samples[k] += ref.length;
          if (picture[0] == middle || shots[k] == null) shots[k] = p.data().clone();
        }
        picture[0]++;
      };
      for (int i = 0; i < sourceUnits.size(); i++) {
        try {
          src.decode(sourceUnits.get(i), i, compare);
        } catch (IllegalArgumentException e) {
          // not led by a start code: the transcoder took nothing from it either
        } catch (CodecException e) {
          // nothing decodable in it: the transcoder had no picture from it either
        }
        progress.update(i + 1);
      }
      src.drain(compare);
      progress.done(sourceUnits.size());
    } catch (CodecException e) {
      throw new Failure(1, "could not open an H.264 decoder to measure: " + e.getMessage());
    } finally {
      for (H264Decoder d : dec) d.close();
    }
  }

  /** Feeds a rendition's access units until one picture comes out; at their end, drains. */
  private static Picture nextPicture(H264Decoder d, Iterator<byte[]> units) {
    while (units.hasNext()) {
      Optional<Picture> p;
      try {
        p = d.decode(units.next(), 0);
      } catch (CodecException e) {
        continue; // refused by the decoder: no picture, as for a unit that gives none
      }
      if (p.isPresent()) return p.get();
    }
    return d.drain().orElse(null);
  }

  private String table(double seconds) {
    StringBuilder t = new StringBuilder("\n");
    t.append(String.format("%-3s %-10s %8s %-14s %8s %10s %9s %10s %9s  %s%n", "#", "size", "target", "encoder",
        "pictures", "bytes", "kbit/s", "speed fps", "PSNR-Y", "playlist"));
    for (int k = 0; k < n; k++) {
      Rung r = rungs.get(k);
      double secs = (double) pictures[k] * fpsDen / fpsNum;
      double kbits = pictures[k] == 0 ? 0 : bytes[k] * 8.0 / 1000 / secs;
      double fps = nanos[k] == 0 ? 0 : pictures[k] / (nanos[k] / 1e9);
      String psnr = o.measure && !r.av1()
          ? String.format(Locale.ROOT, "%6.2f dB", Pictures.psnr(squaredError[k], samples[k])) : "        -";
      Path playlist = o.out.resolve(String.format("rendition_%d_%s.m3u8", k + 1, r.size()));
      t.append(String.format(Locale.ROOT, "%-3d %-10s %8s %-14s %8d %10d %9.1f %10.1f %s  %s%n", k + 1, r.size(),
          r.kbits() + "k", r.encoder(), pictures[k], bytes[k], kbits, fps, psnr, playlist));
    }
    long in = video.frames() > 0 ? video.frames() : pictures[0];
    t.append(String.format(Locale.ROOT, "%d input pictures in %.2f s (%.1f pictures/s through the whole job)%n",
        in, seconds, in / Math.max(seconds, 1e-9)));
    if (audio != null) {
      t.append(String.format(Locale.ROOT, "sound: AAC-LC stereo %d Hz %d kbit/s in every rendition%n",
          audio.rate, AudioTrack.BIT_RATE / 1000));
    }
    t.append("speed: each rendition's scaling and encoding, timed between its callbacks"
        + " (rendition 1 also carries the input decoding)\n");
    if (o.measure) {
      t.append(String.format(Locale.ROOT, "PSNR-Y: luma against the decoded input scaled to the rendition size (tent"
          + " filter), over the first %d pictures (whole groups of pictures from %d s)%n", sourceUnits.size(),
          MEASURED_SECONDS));
      if (rungs.stream().anyMatch(Rung::av1)) {
        t.append("AV1 rungs are not decoded back (the library decodes H.264): no PSNR, no picture in the contact"
            + " sheet\n");
      }
    }
    return t.toString();
  }

  private void contactSheet(Path file) throws IOException {
    int gap = 8;
    int band = 24;
    int width = gap;
    int height = 0;
    for (Rung r : rungs) {
      width += r.width() + gap;
      height = Math.max(height, r.height());
    }
    BufferedImage sheet = new BufferedImage(width, height + band + 2 * gap, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = sheet.createGraphics();
    g.setColor(new Color(32, 32, 32));
    g.fillRect(0, 0, sheet.getWidth(), sheet.getHeight());
    int x = gap;
    for (int k = 0; k < n; k++) {
      Rung r = rungs.get(k);
      if (shots[k] != null) g.drawImage(Pictures.toImage(shots[k], r.width(), r.height()), x, gap + band, null);
      try {
        g.setColor(Color.WHITE);
        g.drawString(r.av1() ? String.format("%s  %d kbit/s  AV1", r.size(), r.kbits())
            : String.format("%s  %d kbit/s  %.2f dB", r.size(), r.kbits(), Pictures.psnr(squaredError[k], samples[k])),
            x, gap + band - 7);
      } catch (RuntimeException | Error e) {
        // No fonts on this machine: the sheet goes without labels.
      }
      x += r.width() + gap;
    }
    g.dispose();
    ImageIO.write(sheet, "png", file.toFile());
  }

  @Override
  public void close() {
    if (transcoder != null) transcoder.close();
    if (hls != null) hls.close();
    if (audio != null) audio.close();
    if (reader != null) reader.close();
  }
}
