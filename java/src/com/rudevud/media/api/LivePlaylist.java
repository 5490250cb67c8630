package com.rudevud.media.api;

import com.rudevud.media.container.Demuxer;
import com.rudevud.media.container.FragmentMuxer;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.time.Clock;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.Locale;

/**
 * One live media playlist of an {@link HlsWriter}: its segments cut from the
 * units as they arrive by a {@link FragmentMuxer}, a sliding window of them
 * in the playlist, the ones that left it deleted after a grace, and, with
 * parts, each segment also published part by part.
 *
 * <p>The lead stream (the video, or the sound of a playlist without video)
 * decides the cuts: a segment ends before the first unit at or after the
 * segment length (a key unit for video), a part before the unit that would
 * take it past the part length. A cut is made when the first unit after it
 * arrives, which also gives the last unit's duration. Every file is written
 * under a temporary name in the folder and renamed into place; a file is
 * written before the playlist that lists it and deleted after the playlist
 * stopped listing it.
 */
final class LivePlaylist implements AutoCloseable {
  private static final FragmentMuxer NATIVE = new FragmentMuxer();
  private static final DateTimeFormatter DATE_TIME =
      DateTimeFormatter.ofPattern("uuuu-MM-dd'T'HH:mm:ss.SSSXXX", Locale.ROOT).withZone(ZoneOffset.UTC);
  private static final System.Logger LOG = System.getLogger("com.rudevud.media.api");
  static final long NONE = Long.MIN_VALUE;

  /** What the sound of a playlist is. */
  record Sound(int sampleRate, int channels, byte[] config, int bitRate) {}

  /** The settings every playlist of a writer shares. */
  record Settings(Path folder, boolean fmp4, long segmentUs, long partUs, int window, int grace, Clock clock) {
    /** EXT-X-TARGETDURATION: the segment length rounded up to whole seconds. */
    int targetDuration() {
      return (int) Math.max(1, (segmentUs + 999_999) / 1_000_000);
    }
  }

  /** One native muxer of the playlist (a new one after each discontinuity). */
  private static final class Muxer extends NativeInstance {
    Muxer(long handle) {
      super("live HLS muxer", handle, NATIVE::close);
    }
  }

  private record Part(String name, long durationUs, boolean independent) {}

  private static final class Segment {
    final long sequence;
    final String name;
    final String init;
    final boolean discontinuity;
    final Instant programDateTime;
    final List<Part> parts = new ArrayList<>();
    final List<byte[]> pieces = new ArrayList<>();
    long durationUs;
    long bytes;

    Segment(long sequence, String name, String init, boolean discontinuity, Instant programDateTime) {
      this.sequence = sequence;
      this.name = name;
      this.init = init;
      this.discontinuity = discontinuity;
      this.programDateTime = programDateTime;
    }
  }

  final Path path;
  final String stem;
  private final Settings settings;
  private final Rendition video;  // null: the sound leads
  private final Sound sound;      // null: no sound in this playlist
  private final Runnable onPublished;

  private Muxer muxer;
  private String init;      // the init segment the next segments use
  private int inits;        // init segments written
  private String codecs;    // the video's CODECS name, from its first key unit
  private long nextSequence;
  private long discontinuitySequence;
  private boolean discontinuityNext;
  private final Deque<Segment> window = new ArrayDeque<>();
  private final Deque<Segment> leaving = new ArrayDeque<>();
  private Segment current;
  private long segmentStart;
  private long partStart;
  private boolean partKey;
  private long lastLead = NONE;
  private long lastLeadDuration;
  private final long[] lastStamp = {NONE, NONE};  // per stream since the last discontinuity
  private final List<Object[]> pendingSound = new ArrayList<>();  // {byte[], Long} before the video began
  private boolean published;
  private boolean ended;
  private boolean warnedLong;
  private long peakBitsPerSecond;

  LivePlaylist(Settings settings, String stem, Rendition video, Sound sound, Runnable onPublished) {
    this.settings = settings;
    this.stem = stem;
    this.path = settings.folder().resolve(stem + ".m3u8");
    this.video = video;
    this.sound = sound;
    this.onPublished = onPublished;
  }

  /** Whether the playlist was written at least once (it then lists something). */
  boolean published() {
    return published;
  }

  /** Whether the video began (a key unit came); always true without video. */
  boolean begun() {
    return video == null || codecs != null;
  }

  String codecs() {
    return codecs;
  }

  long peakBitsPerSecond() {
    return peakBitsPerSecond;
  }

  /** Whether a video unit at {@code ts} comes after the last one since the last discontinuity. */
  boolean videoRises(long ts) {
    return lastStamp[0] == NONE || ts > lastStamp[0];
  }

  /** The same for the sound. */
  boolean soundRises(long ts) {
    int k = video == null ? 0 : 1;
    return lastStamp[k] == NONE || ts > lastStamp[k];
  }

  /**
   * Writes a video unit. Units before the first key unit with parameter
   * sets (after a discontinuity too) are dropped.
   *
   * @return false when dropped
   */
  boolean writeVideo(EncodedUnit unit, int codec) {
    if (muxer == null) {
      if (!unit.key() || unit.codecs() == null) return false;
      begin(unit, codec);
    }
    lead(0, unit.held(), unit.timestampUs(), unit.key());
    return true;
  }

  /** Writes an AAC unit: the lead stream without video, else the video's companion. */
  void writeSound(ByteBuffer data, long ts) {
    if (video == null) {
      if (muxer == null) begin(null, 0);
      lead(0, data, ts, true);
      return;
    }
    lastStamp[1] = ts;
    if (muxer == null) {
      byte[] copy = new byte[data.remaining()];
      data.duplicate().get(copy);
      pendingSound.add(new Object[] {copy, ts});
      // A second of sound is enough to wait for the first picture with.
      while (ts - (Long) pendingSound.get(0)[1] > 1_000_000) pendingSound.remove(0);
      return;
    }
    send(1, data, ts, true);
  }

  private void begin(EncodedUnit unit, int codec) {
    long h = NATIVE.open(settings.fmp4() ? FragmentMuxer.FMP4 : FragmentMuxer.MPEG_TS);
    if (h <= 0) throw new MediaException("cannot mux " + path + ": " + Demuxer.errorText((int) h), (int) h);
    Muxer m = new Muxer(h);
    byte[] head;
    try {
      head = m.call(handle -> {
        if (video != null) {
          check(NATIVE.addVideo(codec, video.width(), video.height(), video.frameRate(), 1, unit.parameterSets(),
              video.bitRate(), handle), "add the video to");
        }
        if (sound != null) {
          check(NATIVE.addAudio(sound.sampleRate(), sound.channels(), sound.config(), sound.bitRate(), handle),
              "add the sound to");
        }
        return take(check(NATIVE.begin(handle), "begin"), handle);
      });
    } catch (RuntimeException e) {
      m.close();
      throw e;
    }
    muxer = m;
    if (unit != null) codecs = unit.codecs();
    if (settings.fmp4()) {
      init = String.format(Locale.ROOT, "%s_init_%d.mp4", stem, inits++);
      writeFile(init, List.of(head));
    }
    if (video != null && sound != null) {
      // The sound from about the first picture on.
      long from = unit.timestampUs() - 1_000_000L * 1024 / sound.sampleRate();
      for (Object[] s : pendingSound) {
        long ts = (Long) s[1];
        if (ts >= from) send(1, ByteBuffer.wrap((byte[]) s[0]), ts, true);
      }
      pendingSound.clear();
    }
  }

  private int check(int r, String what) {
    if (r < 0) throw new MediaException("cannot " + what + " " + path + ": " + Demuxer.errorText(r), r);
    return r;
  }

  /** The bytes waiting in the muxer, {@code size} of them. */
  private byte[] take(int size, long handle) {
    byte[] out = new byte[size];
    if (size > 0) check(NATIVE.output(out, handle), "take the output of");
    return out;
  }

  private void send(int stream, ByteBuffer data, long ts, boolean key) {
    long h = muxer.enterCall();
    try {
      int n = data.remaining();
      int r;
      if (data.isDirect()) {
        r = NATIVE.writeBuffer(stream, data, data.position(), n, ts, ts, key, h);
      } else if (data.hasArray() && data.arrayOffset() + data.position() == 0) {
        r = NATIVE.write(stream, data.array(), n, ts, ts, key, h);
      } else {
        byte[] copy = new byte[n];
        data.duplicate().get(copy);
        r = NATIVE.write(stream, copy, n, ts, ts, key, h);
      }
      check(r, "write to");
    } finally {
      muxer.exitCall();
    }
    lastStamp[stream] = ts;
  }

  private byte[] cut(boolean drain) {
    return muxer.call(h -> take(check(NATIVE.cut(drain, h), "cut"), h));
  }

  private void lead(int stream, ByteBuffer data, long ts, boolean key) {
    Instant arrival = settings.clock().instant();  // before any file is written
    long d = lastLead == NONE ? 0 : ts - lastLead;
    if (current == null) {
      startSegment(ts, key, arrival);
      send(stream, data, ts, key);
    } else {
      long part = settings.partUs();
      boolean partCut = part > 0 && ts + d - partStart > part + 1000;
      boolean segmentCut = video != null
          ? key && ts - segmentStart >= settings.segmentUs() - d / 2
          : part > 0 ? partCut && ts - segmentStart >= settings.segmentUs() - part / 2
          : ts - segmentStart >= settings.segmentUs() - d / 2;
      send(stream, data, ts, key);  // the unit before this one goes into the muxer
      if (segmentCut || partCut) {
        publish(cut(false), ts - partStart, segmentCut);
        if (segmentCut) startSegment(ts, key, arrival);
        partStart = ts;
        partKey = key;
      }
    }
    if (d > 0) lastLeadDuration = d;
    lastLead = ts;
  }

  private void startSegment(long ts, boolean key, Instant arrival) {
    long sequence = nextSequence++;
    String ext = settings.fmp4() ? ".m4s" : ".ts";
    current = new Segment(sequence, String.format(Locale.ROOT, "%s_%05d%s", stem, sequence, ext), init,
        discontinuityNext, arrival);
    discontinuityNext = false;
    segmentStart = ts;
    partStart = ts;
    partKey = key;
  }

  /** A piece cut from the muxer: a part (with parts), and the end of its segment when {@code ends}. */
  private void publish(byte[] piece, long durationUs, boolean ends) {
    Segment s = current;
    if (settings.partUs() > 0) {
      String name = String.format(Locale.ROOT, "%s_%05d.%d.m4s", stem, s.sequence, s.parts.size());
      writeFile(name, List.of(piece));
      s.parts.add(new Part(name, durationUs, video == null || partKey));
    }
    s.pieces.add(piece);
    s.bytes += piece.length;
    s.durationUs += durationUs;
    if (ends) {
      writeFile(s.name, s.pieces);
      s.pieces.clear();
      current = null;
      window.addLast(s);
      measure(s);
      while (window.size() > settings.window()) {
        Segment gone = window.removeFirst();
        if (gone.discontinuity) discontinuitySequence++;
        leaving.addLast(gone);
      }
    }
    writePlaylist();
    // Files the playlist no longer lists, a grace later.
    while (leaving.size() > settings.grace()) delete(leaving.removeFirst());
  }

  private void measure(Segment s) {
    long target = settings.targetDuration() * 1_000_000L;
    if (Math.round(s.durationUs / 1e6) > settings.targetDuration() && !warnedLong) {
      warnedLong = true;
      LOG.log(System.Logger.Level.WARNING, String.format(Locale.ROOT,
          "%s: a segment of %.3f s is longer than the target duration of %d s: key pictures should come every %.3f s",
          path, s.durationUs / 1e6, settings.targetDuration(), settings.segmentUs() / 1e6));
    }
    if (s.durationUs >= target / 2) {
      peakBitsPerSecond = Math.max(peakBitsPerSecond, (long) Math.ceil(s.bytes * 8e6 / s.durationUs));
    }
  }

  private void delete(Segment s) {
    try {
      Files.deleteIfExists(settings.folder().resolve(s.name));
      for (Part p : s.parts) Files.deleteIfExists(settings.folder().resolve(p.name()));
      if (s.init != null && !s.init.equals(init) && !uses(s.init)) {
        Files.deleteIfExists(settings.folder().resolve(s.init));
      }
    } catch (IOException e) {
      throw new MediaException("cannot delete " + s.name + " in " + settings.folder() + ": " + e.getMessage(), 0);
    }
  }

  private boolean uses(String initName) {
    for (Segment s : window) if (initName.equals(s.init)) return true;
    for (Segment s : leaving) if (initName.equals(s.init)) return true;
    return current != null && initName.equals(current.init);
  }

  /** Ends the segment in progress with every unit written. */
  private void drain() {
    if (muxer == null || current == null) return;
    long end = lastLead + (lastLeadDuration > 0 ? lastLeadDuration : defaultDuration());
    publish(cut(true), end - partStart, true);
  }

  private long defaultDuration() {
    if (video != null) return 1_000_000L / Math.max(1, video.frameRate());
    return 1_000_000L * 1024 / sound.sampleRate();
  }

  /**
   * Ends the segment in progress; the next segment (its units may start at
   * any time stamp) is marked with EXT-X-DISCONTINUITY and, in fMP4, gets an
   * init segment of its own.
   */
  void discontinuity() {
    drain();
    closeMuxer();
    if (!window.isEmpty()) discontinuityNext = true;
    lastLead = NONE;
    lastLeadDuration = 0;
    lastStamp[0] = NONE;
    lastStamp[1] = NONE;
    pendingSound.clear();
    if (published) writePlaylist();
  }

  /** Ends the stream: the last segment, then EXT-X-ENDLIST. */
  void finish() {
    drain();
    closeMuxer();
    ended = true;
    writePlaylist();
  }

  private void closeMuxer() {
    if (muxer != null) muxer.close();
    muxer = null;
  }

  private void writePlaylist() {
    boolean parts = settings.partUs() > 0;
    int target = settings.targetDuration();
    StringBuilder m = new StringBuilder(4096);
    m.append("#EXTM3U\n#EXT-X-VERSION:").append(settings.fmp4() ? 7 : 3).append('\n');
    m.append("#EXT-X-TARGETDURATION:").append(target).append('\n');
    if (parts) {
      m.append("#EXT-X-SERVER-CONTROL:PART-HOLD-BACK=").append(seconds(3 * settings.partUs(), 3)).append('\n');
      m.append("#EXT-X-PART-INF:PART-TARGET=").append(seconds(settings.partUs(), 3)).append('\n');
    }
    long first = window.isEmpty() ? (current != null ? current.sequence : nextSequence) : window.getFirst().sequence;
    m.append("#EXT-X-MEDIA-SEQUENCE:").append(first).append('\n');
    m.append("#EXT-X-DISCONTINUITY-SEQUENCE:").append(discontinuitySequence).append('\n');
    m.append("#EXT-X-INDEPENDENT-SEGMENTS\n");
    // Parts are listed for the segments that start within three target
    // durations of the playlist's end.
    List<Segment> listed = new ArrayList<>(window);
    if (current != null && !current.parts.isEmpty()) listed.add(current);
    long[] fromEnd = new long[listed.size()];
    long after = 0;
    for (int i = listed.size() - 1; i >= 0; i--) {
      after += listed.get(i).durationUs;
      fromEnd[i] = after;
    }
    String map = null;
    for (int i = 0; i < listed.size(); i++) {
      Segment s = listed.get(i);
      if (s.discontinuity) m.append("#EXT-X-DISCONTINUITY\n");
      if (s.init != null && !s.init.equals(map)) {
        map = s.init;
        m.append("#EXT-X-MAP:URI=\"").append(map).append("\"\n");
      }
      m.append("#EXT-X-PROGRAM-DATE-TIME:").append(DATE_TIME.format(s.programDateTime)).append('\n');
      if (parts && fromEnd[i] <= 3_000_000L * target) {
        for (Part p : s.parts) {
          m.append("#EXT-X-PART:DURATION=").append(seconds(p.durationUs(), 5)).append(",URI=\"").append(p.name())
              .append('"').append(p.independent() ? ",INDEPENDENT=YES" : "").append('\n');
        }
      }
      if (s != current) {
        m.append("#EXTINF:").append(seconds(s.durationUs, 5)).append(",\n").append(s.name).append('\n');
      }
    }
    if (ended) {
      m.append("#EXT-X-ENDLIST\n");
    } else if (parts) {
      // The part in progress: the current segment's next, or the first of the next segment.
      String next = current != null
          ? String.format(Locale.ROOT, "%s_%05d.%d.m4s", stem, current.sequence, current.parts.size())
          : String.format(Locale.ROOT, "%s_%05d.0.m4s", stem, nextSequence);
      m.append("#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"").append(next).append("\"\n");
    }
    writeFile(path.getFileName().toString(), List.of(m.toString().getBytes(StandardCharsets.UTF_8)));
    if (!published) {
      published = true;
      onPublished.run();
    }
  }

  private static String seconds(long us, int decimals) {
    return String.format(Locale.ROOT, "%." + decimals + "f", us / 1e6);
  }

  /** Writes a file of the folder under a temporary name and renames it into place. */
  private void writeFile(String name, List<byte[]> chunks) {
    Path target = settings.folder().resolve(name);
    Path tmp = settings.folder().resolve(name + ".tmp");
    try {
      try (OutputStream out = Files.newOutputStream(tmp)) {
        for (byte[] c : chunks) out.write(c);
      }
      Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    } catch (IOException e) {
      throw new MediaException("cannot write " + target + ": " + e.getMessage(), 0);
    }
  }

  /**
   * Whether {@code name} is a file a playlist of this stem writes: the
   * playlist, its segments and parts, its init segments, or a temporary
   * file of one of them.
   */
  static boolean owns(String stem, String name) {
    String n = name.endsWith(".tmp") ? name.substring(0, name.length() - 4) : name;
    if (n.equals(stem + ".m3u8")) return true;
    if (!n.startsWith(stem + "_")) return false;
    String rest = n.substring(stem.length() + 1);
    return rest.matches("\\d+(\\.\\d+)?\\.(m4s|ts)|init_\\d+\\.mp4");
  }

  @Override
  public void close() {
    closeMuxer();
  }
}
