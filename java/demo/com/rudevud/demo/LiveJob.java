package com.rudevud.demo;

import com.rudevud.demo.Main.Failure;
import com.rudevud.media.NalUnits;
import com.rudevud.media.api.CodecException;
import com.rudevud.media.api.EncodedUnit;
import com.rudevud.media.api.H264Decoder;
import com.rudevud.media.api.HlsWriter;
import com.rudevud.media.api.MediaException;
import com.rudevud.media.api.MediaPacket;
import com.rudevud.media.api.MediaReader;
import com.rudevud.media.api.MediaStream;
import com.rudevud.media.api.Transcoder;
import java.io.IOException;
import java.io.PrintStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The main job on a live input: a URL (srt, rtmp, udp, ...) or a file read at
 * its own rate, transcoded into a live HLS ladder for as long as it runs.
 *
 * <p>A thread of its own reads the input into a queue, stamping each packet
 * with its arrival; this thread takes them, transcodes and writes. Where the
 * input goes, the ladder goes on:
 * <ul>
 * <li>a stall (no data) leaves the ladder open; it goes on when data comes;
 * <li>an input that ends or is lost is listened for (or connected to) again,
 *     and the ladder goes on after a discontinuity, its stamps rising on
 *     from where they were;
 * <li>a jump of the stamps (marked by the reader, which keeps them rising)
 *     or a new picture size starts the transcoder again (every rung keeps
 *     its size) after a discontinuity;
 * <li>when the job falls behind the input, it sheds load in this order:
 *     first the input's non-reference pictures (nothing else decodes from
 *     them) once a picture waited {@link #SHED_NON_REFERENCE_NANOS}, then
 *     everything up to the next key picture once one waited {@link
 *     #SHED_TO_KEY_NANOS}; the sound is never dropped. The status line
 *     counts what went.
 * </ul>
 * {@link #stop()} (Ctrl-C) ends every playlist with {@code EXT-X-ENDLIST}.
 */
final class LiveJob implements AutoCloseable {
  static final long READ_TIMEOUT_MS = 1000;
  static final long SHED_NON_REFERENCE_NANOS = 1_000_000_000L;
  static final long SHED_TO_KEY_NANOS = 2_000_000_000L;
  /** The sound of a live ladder: one rate for every input it may meet. */
  static final int SOUND_RATE = 48_000;
  private static final long RECONNECT_PAUSE_MS = 1000;

  private final Main.Options o;
  private final PrintStream out;
  private final PrintStream err;

  // What the reading thread hands over.
  private sealed interface Item permits Connected, Packet, Ended {}

  /** A new input; the reading thread keeps it open until {@code setUp} says it is taken. */
  private record Connected(MediaReader reader, int number, CountDownLatch setUp) implements Item {}

  private record Packet(MediaPacket packet, long arrivalNanos) implements Item {}

  /** The input ended; {@code last}: no other comes. */
  private record Ended(String why, boolean last, boolean failed) implements Item {}

  private final BlockingQueue<Item> queue = new LinkedBlockingQueue<>();
  private volatile boolean stopping;
  private volatile MediaReader current;
  private volatile long lastArrivalNanos;
  private Thread reading;
  private final CountDownLatch ended = new CountDownLatch(1);
  private volatile int exitStatus = 1;

  // The ladder, set up by the first input with H.264 video.
  private List<Rung> rungs;
  private int n;
  private Transcoder transcoder;
  private HlsWriter hls;
  private boolean sound;
  private long frameMicros = 33_333;
  private final long primingMicros = 1024L * 1_000_000L / SOUND_RATE;

  // The input now read, and the streams that have had a packet since its
  // last change (an epoch: sound and pictures start again together).
  private MediaReader reader;
  private Optional<MediaStream> soundStream = Optional.empty();
  private final java.util.Set<Integer> epochStreams = new java.util.HashSet<>();
  private MediaStream video;
  private AudioTrack audio;
  private int[] size;
  private boolean usable;
  private long base;        // its first video packet's stamp: the transcoder's zero
  private long origin;      // its first picture's own stamp on that scale
  private long offset;      // where its first picture goes in the ladder's time
  private final List<MediaPacket> early = new ArrayList<>();
  private boolean skipToKey;
  private boolean unitsWritten;

  // The ladder's time: what each rendition last got (and how long its last
  // picture lasts), where the sound ends, and where this epoch's sound
  // starts (its pictures start at `offset`: the sound is filled with silence
  // up to where the input has it against them).
  private long[] lastStamp;
  private long[] lastDuration;
  private long soundEnd;
  private long soundOffset;

  // Counts, all along and since the last status line.
  private long picturesIn;
  private long bytesIn;
  private long droppedNonReference;
  private long droppedToKey;
  private long[] picturesOut;
  private long[] bytesOut;
  private int connections;
  private long discontinuities;
  private final Map<Long, Long> arrivals = new HashMap<>();
  private final List<Long> latencies = new ArrayList<>();
  private long intervalStart;
  private long picturesInThen;
  private long bytesInThen;
  private long droppedThen;
  private long[] picturesOutThen;
  private long[] bytesOutThen;
  private final long start = System.nanoTime();

  LiveJob(Main.Options o, PrintStream out, PrintStream err) {
    this.o = o;
    this.out = out;
    this.err = err;
  }

  /**
   * Runs the job until its input ends for good or the JVM is told to stop
   * (Ctrl-C), when the playlists are ended before it exits.
   */
  static int runStoppable(Main.Options o, PrintStream out, PrintStream err) throws Failure, IOException {
    try (LiveJob job = new LiveJob(o, out, err)) {
      Thread hook = new Thread(() -> {
        job.stop();
        try {
          if (job.ended.await(30, TimeUnit.SECONDS)) {
            out.flush();
            err.flush();
            // The playlists are ended: the job stopped as asked.
            Runtime.getRuntime().halt(job.exitStatus);
          }
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
      }, "live job stop");
      Runtime.getRuntime().addShutdownHook(hook);
      try {
        return job.run();
      } finally {
        try {
          Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException e) {
          // stopping already: the hook waits for this run
        }
      }
    }
  }

  /** Ends the run from another thread: the input is closed, the playlists ended. */
  void stop() {
    stopping = true;
    MediaReader r = current;
    if (r != null) r.close();
  }

  int run() throws Failure, IOException {
    try {
      if (o.url == null && (!java.nio.file.Files.isRegularFile(o.input) || !java.nio.file.Files.isReadable(o.input))) {
        throw new Failure(1, "cannot read input file " + o.input);
      }
      Job.prepareOutput(o.out);
      Page.write(o.out, o.hlsjs, Job.MASTER, "live ladder from " + o.source() + "\n");
      out.printf("live    %s -> %s (Ctrl-C ends the playlists)%n", o.source(), o.out.resolve(Job.MASTER));
      reading = new Thread(this::readInputs, "live input");
      reading.setDaemon(true);
      reading.start();
      intervalStart = System.nanoTime();
      String failure = loop();
      finishLadder();
      if (failure != null && hls == null) throw new Failure(1, failure);
      exitStatus = 0;
      return 0;
    } finally {
      ended.countDown();
    }
  }

  /** Takes what the reading thread hands over until the input ends for good; a failure that ended it, or null. */
  private String loop() throws Failure {
    long statusNanos = o.statusSeconds * 1_000_000_000L;
    for (;;) {
      Item item;
      try {
        item = queue.poll(100, TimeUnit.MILLISECONDS);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        return null;
      }
      if (System.nanoTime() - intervalStart >= statusNanos) status();
      if (item == null) {
        if (stopping && !reading.isAlive() && queue.isEmpty()) return null;
        continue;
      }
      try {
        if (!handle(item)) return null;
      } catch (SoundFailure e) {
        throw (Failure) e.getCause();
      } catch (InputEnded e) {
        return e.getMessage();
      }
    }
  }

  /** An input that ended for good with a failure. */
  private static final class InputEnded extends Exception {
    private static final long serialVersionUID = 1L;

    InputEnded(String why) {
      super(why);
    }
  }

  /** Handles one item; false when the input ended for good. */
  private boolean handle(Item item) throws Failure, InputEnded {
    if (item instanceof Packet p) {
      if (usable) take(p);
    } else if (item instanceof Connected c) {
      try {
        connected(c.reader(), c.number());
      } finally {
        c.setUp().countDown();
      }
    } else if (item instanceof Ended e) {
      endInput(e.why());
      if (e.last() && e.failed()) throw new InputEnded(e.why());
      return !e.last();
    }
    return true;
  }

  // ---- the reading thread ----

  private MediaReader.Builder input() {
    MediaReader.Builder b = MediaReader.builder(o.url != null ? o.url : o.input.toAbsolutePath().toString())
        .rawFrameRate(o.fps);
    if (o.url == null) return b.realtime(true).commonContainersOnly();
    return b.listen(o.listen).readTimeout(Duration.ofMillis(READ_TIMEOUT_MS));
  }

  private void readInputs() {
    int number = 0;
    boolean told = false;
    try {
      while (!stopping) {
        MediaReader r;
        try {
          r = input().create();
        } catch (RuntimeException e) {
          queue.put(new Ended(o.source() + ": " + e.getMessage(), true, true));
          return;
        }
        current = r;
        try {
          if (stopping) break;
          try {
            r.connect();
          } catch (MediaException e) {
            if (stopping || e.reason() == MediaException.Reason.CLOSED) break;
            if (o.url == null || o.once) {
              queue.put(new Ended(e.getMessage(), true, true));
              return;
            }
            // Nothing there yet (a caller's connection refused): again in a while.
            if (!told) out.println("input   " + e.getMessage() + "; trying again every second");
            told = true;
            Thread.sleep(RECONNECT_PAUSE_MS);
            continue;
          }
          told = false;
          Connected c = new Connected(r, ++number, new CountDownLatch(1));
          queue.put(c);
          String why = readAll(r);
          boolean last = stopping || o.url == null || o.once;
          queue.put(new Ended(why, last, false));
          // The job opened its sound decoder from this reader before it goes.
          while (!c.setUp().await(100, TimeUnit.MILLISECONDS)) {
            if (ended.getCount() == 0) break;  // the job is over
          }
          if (last) return;
        } finally {
          current = null;
          r.close();
        }
      }
      queue.put(new Ended("stopped", true, false));
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      queue.offer(new Ended("stopped", true, false));
    }
  }

  /** Reads one input to its end; says how it ended. */
  private String readAll(MediaReader r) throws InterruptedException {
    for (;;) {
      Optional<MediaPacket> p;
      try {
        p = r.read();
      } catch (MediaException e) {
        switch (e.reason()) {
          case TIMED_OUT -> {
            continue;  // a stall: the ladder stays open, the read goes on
          }
          case CLOSED -> {
            return "stopped";
          }
          case DISCONNECTED -> {
            return "the connection was lost";
          }
          default -> {
            return e.getMessage();
          }
        }
      } catch (IllegalStateException e) {
        return "stopped";  // closed between two reads
      }
      if (p.isEmpty()) return o.url == null ? "the file ended" : "the sender ended its stream";
      MediaPacket packet = p.get();
      packet.bytes();  // its own copy: the reader's buffers are reused
      long now = System.nanoTime();
      lastArrivalNanos = now;
      queue.put(new Packet(packet, now));
    }
  }

  // ---- the job's thread ----

  /** A new input: the ladder is set up by the first, later ones go on after a discontinuity. */
  private void connected(MediaReader reader, int number) throws Failure {
    connections = number;
    usable = false;
    Optional<MediaStream> v = reader.first(MediaStream.Kind.VIDEO);
    if (v.isEmpty() || !v.get().codec().equals("h264") || v.get().width() == 0) {
      String what = v.isEmpty() ? "no video" : v.get().codec() + " video" + (v.get().width() == 0 ? " of no size" : "");
      if (hls == null && (o.url == null || o.once)) throw new Failure(1, o.source() + ": " + what
          + "; the live job takes H.264 video");
      out.printf("input   %d: %s, not taken (the live job takes H.264 video); waiting for the next%n", number, what);
      return;
    }
    video = v.get();
    size = new int[] {video.width(), video.height()};
    this.reader = reader;
    soundStream = reader.preferred(MediaStream.Kind.AUDIO);
    if (hls == null) {
      setUpLadder(reader, soundStream);
      startEpoch(0);
    } else {
      newEpoch("input " + number);
    }
    out.printf(Locale.ROOT, "input   %d: %dx%d H.264 at %.3f fps, %s%n", number, video.width(), video.height(),
        (double) video.frameRateNum() / Math.max(1, video.frameRateDen()),
        audio == null ? "no sound" : audio.stream.codec() + " " + audio.stream.channels() + " ch "
            + audio.stream.sampleRate() + " Hz");
    usable = true;
  }

  /**
   * Where the input changes (a new input, a jump of the stamps, a new
   * picture size): what the transcoder and the sound hold goes out, both
   * start again (a new transcoder starts with key pictures), the playlists
   * mark a discontinuity, and the ladder's time goes on after what it has,
   * sound and pictures starting together as the input has them.
   */
  private void newEpoch(String why) throws Failure {
    endEpoch();
    restartVideo(why);
    openSound(reader, soundStream);
    // After the last picture and after the sound: no overlap, no gap.
    startEpoch(Math.max(picturesEnd(), soundEnd));
  }

  /**
   * Where the pictures written so far end, on the sound's clock: after the
   * last picture has lasted as long as the one before it, as the playlists
   * have it.
   */
  private long picturesEnd() {
    long end = 0;
    for (int k = 0; k < n; k++) {
      if (lastStamp[k] == Long.MIN_VALUE) continue;
      end = Math.max(end, lastStamp[k] + Math.max(frameMicros, lastDuration[k]) - (sound ? primingMicros : 0));
    }
    return end;
  }

  private void startEpoch(long at) {
    offset = at;
    soundOffset = soundEnd;
    base = Long.MIN_VALUE;
    origin = Long.MIN_VALUE;
    early.clear();
    skipToKey = false;
    epochStreams.clear();
  }

  /** What the transcoder and the sound hold goes into the ladder. */
  private void endEpoch() throws Failure {
    try {
      transcoder.flush(toLadder);
    } catch (SoundFailure e) {
      throw (Failure) e.getCause();
    }
    early.clear();
    if (audio != null) {
      try {
        // The sound lasts until the pictures end: hls.js places the next
        // epoch where the playlist says this one ends (the pictures'
        // durations) and would find a hole in a shorter sound, where it
        // stalls until it skips over it.
        audio.finish((picturesEnd() - soundOffset) * SOUND_RATE / 1_000_000 + 1);
      } catch (AudioTrack.AudioFailure e) {
        throw new Failure(1, o.source() + ": " + e.getMessage());
      }
      if (origin != Long.MIN_VALUE) writeSound();
      audio.close();
      audio = null;
    }
  }

  private void setUpLadder(MediaReader reader, Optional<MediaStream> s) throws Failure {
    int fpsNum = video.frameRateNum();
    int fpsDen = video.frameRateDen();
    if (fpsNum <= 0 || fpsDen <= 0 || fpsNum / fpsDen > 240) {
      fpsNum = o.fps;
      fpsDen = 1;
    }
    frameMicros = 1_000_000L * fpsDen / fpsNum;
    int fps = (int) Math.max(1, Math.round((double) fpsNum / fpsDen));
    rungs = Job.fit(Main.Options.rungs(o, Math.min(fps, 60)), video, o, out);
    n = rungs.size();
    openSound(reader, s);
    sound = audio != null;
    transcoder = newTranscoder();
    try {
      HlsWriter.Builder b = HlsWriter.builder(o.out).renditions(transcoder.ladder()).segmentType(o.segmentType)
          .segmentMillis(o.segmentMillis).masterName(Job.MASTER).muxAudio(true).live(true)
          .windowSegments(o.window).partMillis(o.partMillis);
      if (sound) b.audio(audio.encoder());
      hls = b.build();
    } catch (MediaException | IllegalStateException | IllegalArgumentException e) {
      throw new Failure(1, e.getMessage());
    }
    lastStamp = new long[n];
    Arrays.fill(lastStamp, Long.MIN_VALUE);
    lastDuration = new long[n];
    picturesOut = new long[n];
    bytesOut = new long[n];
    picturesOutThen = new long[n];
    bytesOutThen = new long[n];
    StringBuilder ladder = new StringBuilder();
    for (Rung r : rungs) ladder.append(ladder.length() == 0 ? "" : ", ").append(r.size()).append('@')
        .append(r.kbits()).append('k');
    out.printf("ladder  %s, %s segments of %d ms%s, %d in each playlist%n", ladder,
        o.segmentType == HlsWriter.SegmentType.FMP4 ? "fMP4" : "MPEG-TS", o.segmentMillis,
        o.partMillis > 0 ? " in parts of " + o.partMillis + " ms" : "", o.window);
  }

  private Transcoder newTranscoder() throws Failure {
    try {
      return Transcoder.builder().renditions(rungs.stream().map(Rung::rendition).toList())
          .rotation(video.rotation() % 90 == 0 ? video.rotation() : 0).deinterlace(o.deinterlace).build();
    } catch (CodecException e) {
      throw new Failure(1, "could not open the transcoder: " + e.getMessage());
    }
  }

  /** The sound of the input now read, when the ladder carries sound. */
  private void openSound(MediaReader reader, Optional<MediaStream> s) {
    if (audio != null) audio.close();
    audio = null;
    if (s.isEmpty() || (hls != null && !sound)) return;
    try {
      audio = new AudioTrack(reader, s.get(), SOUND_RATE);
    } catch (IllegalStateException e) {
      // the input closed meanwhile: its last moments go without sound
    } catch (CodecException | AudioTrack.AudioFailure e) {
      out.println("note    sound in " + s.get().codec() + " is not taken (" + e.getMessage() + ")");
    }
  }

  /** A new transcoder, and a discontinuity in the playlists once they have something. */
  private void restartVideo(String why) throws Failure {
    if (transcoder != null) {
      transcoder.close();
      transcoder = null;
    }
    transcoder = newTranscoder();
    if (unitsWritten) {
      try {
        hls.discontinuity();
      } catch (MediaException e) {
        throw new Failure(1, e.getMessage());
      }
      discontinuities++;
      out.println("note    discontinuity: " + why);
    }
  }

  /** One packet of the input now read. */
  private void take(Packet item) throws Failure {
    MediaPacket p = item.packet();
    boolean ours = p.stream() == video.index() || (audio != null && p.stream() == audio.stream.index());
    if (!ours) return;
    // The reader marks each stream's first packet after a jump: the first
    // of them starts a new epoch, in which the others are its start.
    if (p.discontinuity() && epochStreams.contains(p.stream())) newEpoch("the input's time stamps jumped");
    epochStreams.add(p.stream());
    if (p.stream() == video.index()) {
      video(p, item.arrivalNanos());
    } else if (audio != null && p.stream() == audio.stream.index()) {
      if (origin == Long.MIN_VALUE) {
        early.add(p);
      } else {
        decodeSound(p, soundPlace(p));
      }
    }
    if (audio != null && origin != Long.MIN_VALUE) writeSound();
  }

  private void video(MediaPacket p, long arrival) throws Failure {
    picturesIn++;
    bytesIn += p.size();
    byte[] au = p.bytes();
    long now = System.nanoTime();
    long waited = now - arrival;
    // Falling behind: the least first.
    if (skipToKey && p.key() && waited < SHED_TO_KEY_NANOS) skipToKey = false;
    if (skipToKey || (waited >= SHED_TO_KEY_NANOS && !p.key())) {
      skipToKey = true;
      droppedToKey++;
      return;
    }
    if (waited >= SHED_NON_REFERENCE_NANOS && nonReference(au)) {
      droppedNonReference++;
      return;
    }
    if (p.key()) {
      Optional<int[]> announced = H264Decoder.announcedSize(au);
      if (announced.isPresent() && !Arrays.equals(announced.get(), size)) {
        size = announced.get();
        if (base != Long.MIN_VALUE) {
          newEpoch("the input's pictures are now " + size[0] + "x" + size[1]);
          epochStreams.add(p.stream());
        }
      }
    }
    long t = time(p);
    if (base == Long.MIN_VALUE) base = t;
    long stamp = t - base;
    if (arrivals.size() > 4096) arrivals.clear();
    arrivals.put(stamp, arrival);
    try {
      transcoder.transcode(au, stamp, toLadder);
    } catch (IllegalArgumentException e) {
      // not led by a start code: nothing to decode in it
    } catch (SoundFailure e) {
      throw (Failure) e.getCause();
    }
  }

  /** Whether every slice of the access unit is one no other picture refers to. */
  private static boolean nonReference(byte[] au) {
    NalUnits nal = new NalUnits(au);
    boolean slices = false;
    while (nal.next()) {
      int type = nal.type();
      if (type < 1 || type > 5) continue;
      if ((au[nal.offset()] & 0x60) != 0) return false;
      slices = true;
    }
    return slices;
  }

  private static long time(MediaPacket p) {
    long t = p.ptsUs() != MediaReader.NO_TIME ? p.ptsUs() : p.dtsUs();
    return t == MediaReader.NO_TIME ? 0 : t;
  }

  /** A failure of the sound path inside a listener. */
  private static final class SoundFailure extends RuntimeException {
    private static final long serialVersionUID = 1L;

    SoundFailure(Failure cause) {
      super(cause);
    }
  }

  private final Transcoder.UnitListener toLadder = new Transcoder.UnitListener() {
    @Override
    public void accept(EncodedUnit unit) {
      int k = unit.rendition();
      long stamp = stamp(k, unit.timestampUs());
      if (k == 0) {
        Long arrived = arrivals.remove(unit.timestampUs());
        if (arrived != null) latencies.add(System.nanoTime() - arrived);
      }
      picturesOut[k]++;
      bytesOut[k] += unit.size();
      try {
        hls.write(unit.restamped(stamp));
      } catch (MediaException e) {
        throw new SoundFailure(new Failure(1, e.getMessage()));
      }
      unitsWritten = true;
    }

    @Override
    public void skipped(int rendition, long timestampUs) {
      stamp(rendition, timestampUs);
      picturesOut[rendition]++;
    }
  };

  /** The ladder's stamp of rendition k's next picture, whose own stamp is {@code own}. */
  private long stamp(int k, long own) {
    if (origin == Long.MIN_VALUE) {
      origin = own;
      try {
        for (MediaPacket a : early) decodeSound(a, soundPlace(a));
      } catch (Failure f) {
        throw new SoundFailure(f);
      }
      early.clear();
    }
    long t = offset + own - origin + (sound ? primingMicros : 0);
    // Stamps less than a millisecond apart (the natives keep milliseconds)
    // would be one in the segments.
    if (lastStamp[k] != Long.MIN_VALUE && t < lastStamp[k] + 1000) t = lastStamp[k] + frameMicros;
    if (lastStamp[k] != Long.MIN_VALUE) lastDuration[k] = t - lastStamp[k];
    lastStamp[k] = t;
    return t;
  }

  /** Where a sound packet goes against the start of this epoch's sound. */
  private long soundPlace(MediaPacket p) {
    return time(p) - (base + origin) + (offset - soundOffset);
  }

  private void decodeSound(MediaPacket p, long offsetMicros) throws Failure {
    try {
      audio.decode(p, offsetMicros);
    } catch (AudioTrack.AudioFailure e) {
      throw new Failure(1, o.source() + ": " + e.getMessage());
    }
  }

  private void writeSound() throws Failure {
    try {
      for (AudioTrack.Packet a : audio.drain()) {
        long t = soundOffset + a.micros(SOUND_RATE);
        hls.writeAudio(a.data(), t);
        soundEnd = Math.max(soundEnd, t + AudioTrack.FRAME * 1_000_000L / SOUND_RATE);
      }
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
  }

  /** An input ended: what its video and sound hold goes out. */
  private void endInput(String why) throws Failure {
    if (!usable && hls == null) return;
    if (usable) endEpoch();
    usable = false;
    reader = null;
    if (!why.equals("stopped")) out.printf("input   %d ended: %s%n", connections, why);
  }

  private void finishLadder() throws Failure {
    if (hls == null) return;
    status();
    try {
      hls.finish();
    } catch (MediaException e) {
      throw new Failure(1, e.getMessage());
    }
    long dropped = droppedNonReference + droppedToKey;
    StringBuilder per = new StringBuilder();
    for (int k = 0; k < n; k++) per.append(k == 0 ? "" : ", ").append(rungs.get(k).size()).append(' ')
        .append(picturesOut[k]);
    out.printf(Locale.ROOT, "ended   %d pictures in from %d input%s, out %s; dropped %d (%d non-reference, %d up to"
        + " a key picture); %d discontinuit%s; playlists ended%n", picturesIn, connections,
        connections == 1 ? "" : "s", per, dropped, droppedNonReference, droppedToKey, discontinuities,
        discontinuities == 1 ? "y" : "ies");
    out.printf("HLS ladder     %s%n", o.out.resolve(Job.MASTER).toAbsolutePath());
    out.printf("player         %s%n", o.out.resolve("index.html").toAbsolutePath());
  }

  /**
   * One status line: the input's rate, each rendition's, the latency from a
   * picture's arrival to its encoded unit in the ladder (median and worst
   * since the last line), and what was dropped.
   */
  private void status() {
    long now = System.nanoTime();
    double seconds = Math.max(1e-3, (now - intervalStart) / 1e9);
    StringBuilder line = new StringBuilder();
    line.append(String.format(Locale.ROOT, "status  %s  in ", clock(now - start)));
    long silent = lastArrivalNanos == 0 ? now - start : now - lastArrivalNanos;
    if (silent > 3 * READ_TIMEOUT_MS * 1_000_000L / 2) {
      line.append(String.format(Locale.ROOT, "no data for %.1f s", silent / 1e9));
    } else {
      line.append(String.format(Locale.ROOT, "%.1f fps %d kbit/s", (picturesIn - picturesInThen) / seconds,
          Math.round((bytesIn - bytesInThen) * 8 / 1000.0 / seconds)));
    }
    if (picturesOut != null) {
      line.append("  out");
      for (int k = 0; k < n; k++) {
        line.append(String.format(Locale.ROOT, "%s %s %.1f fps %d kbit/s", k == 0 ? "" : ",", rungs.get(k).size(),
            (picturesOut[k] - picturesOutThen[k]) / seconds,
            Math.round((bytesOut[k] - bytesOutThen[k]) * 8 / 1000.0 / seconds)));
        picturesOutThen[k] = picturesOut[k];
        bytesOutThen[k] = bytesOut[k];
      }
    }
    if (!latencies.isEmpty()) {
      long[] l = latencies.stream().mapToLong(Long::longValue).sorted().toArray();
      line.append(String.format(Locale.ROOT, "  latency %d ms (max %d)", l[l.length / 2] / 1_000_000,
          l[l.length - 1] / 1_000_000));
      latencies.clear();
    }
    long dropped = droppedNonReference + droppedToKey;
    line.append(String.format(Locale.ROOT, "  dropped %d (+%d)", dropped, dropped - droppedThen));
    out.println(line);
    intervalStart = now;
    picturesInThen = picturesIn;
    bytesInThen = bytesIn;
    droppedThen = dropped;
  }

  private static String clock(long nanos) {
    long s = nanos / 1_000_000_000L;
    return String.format(Locale.ROOT, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  }

  @Override
  public void close() {
    stopping = true;
    MediaReader r = current;
    if (r != null) r.close();
    if (reading != null) {
      try {
        reading.join(5000);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    if (transcoder != null) transcoder.close();
    if (hls != null) hls.close();
    if (audio != null) audio.close();
  }
}
