package com.rudevud.media.api;

import com.rudevud.media.container.Demuxer;
import com.rudevud.media.container.SegmentMuxer;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.time.Clock;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Writes an HLS ladder into a folder with libavformat: one media playlist
 * per video rendition, an audio group (or the sound in every rendition's
 * segments), fragmented MP4 or MPEG-TS segments cut at the first key frame
 * at or after each segment length, and at {@link #finish()} the master
 * playlist, whose {@code BANDWIDTH} (the peak over segments, sound included)
 * and {@code AVERAGE-BANDWIDTH} are measured on the segments written, with
 * {@code RESOLUTION}, {@code CODECS} from each rendition's own stream ({@code
 * avc1.PPCCLL} from an H.264 rendition's SPS, {@code av01.P.LLT.DD} from an
 * AV1 rendition's sequence header), and {@code FRAME-RATE}. Files are
 * written under a temporary name and renamed when complete. AV1 renditions
 * ({@link VideoEncoderChoice#av1}) take fragmented MP4 segments only.
 *
 * <p>Example: a file's video in two renditions, its AAC sound copied.
 * <pre>{@code
 * try (MediaReader reader = MediaReader.open(Path.of("in.mp4"));
 *     Transcoder transcoder = Transcoder.builder()
 *         .rendition(Rendition.builder().size(640, 360).bitRate(800_000).build())
 *         .rendition(Rendition.builder().size(426, 240).bitRate(400_000).build())
 *         .build()) {
 *   MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
 *   MediaStream sound = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
 *   try (HlsWriter hls = HlsWriter.builder(Path.of("out"))
 *       .renditions(transcoder.ladder())
 *       .audio(sound.sampleRate(), sound.channels(), 128_000, sound.config())
 *       .build()) {
 *     for (MediaPacket p : reader) {
 *       if (p.stream() == video.index()) transcoder.transcode(p, hls::write);
 *       if (p.stream() == sound.index()) hls.writeAudio(p.data(), p.ptsUs());
 *     }
 *     transcoder.flush(hls::write);
 *     Path master = hls.finish();
 *   }
 * }
 * }</pre>
 *
 * <p>A writer with sound and no rendition writes sound alone (a radio or a
 * podcast): {@code audio.m3u8} is then the master playlist's one variant.
 *
 * <p>Each rendition's playlist starts at its first IDR access unit (units
 * before it are dropped and counted in {@link #droppedUnits()}). Time stamps
 * must rise within each rendition and within the sound. An instance is used
 * by one thread at a time.
 *
 * <p><b>Live.</b> With {@link Builder#live(boolean)} the writer keeps a
 * sliding window of segments per playlist for a stream that runs for hours:
 * every media playlist is rewritten as each segment (or part) completes,
 * with {@code EXT-X-MEDIA-SEQUENCE}, {@code EXT-X-DISCONTINUITY-SEQUENCE},
 * {@code EXT-X-PROGRAM-DATE-TIME} on each segment and {@code
 * EXT-X-INDEPENDENT-SEGMENTS}; segments that left the window are deleted a
 * few segments later; {@link #discontinuity()} starts the next segments with
 * {@code EXT-X-DISCONTINUITY} (and a new init segment); {@link #finish()}
 * appends {@code EXT-X-ENDLIST}. With {@link Builder#partMillis(int)} each
 * fMP4 segment is also published as parts (low-latency HLS). The segments
 * are cut by the library ({@code FragmentMuxer}), not by libavformat's HLS
 * muxer, and every file, playlists included, is written under a temporary
 * name in the folder and renamed into place, so that a plain static web
 * server never serves half a file. Example: a live source at its own rate,
 * half-second parts.
 * <pre>{@code
 * try (MediaReader reader = MediaReader.builder("srt://0.0.0.0:9000").listen(true).build();
 *     Transcoder transcoder = Transcoder.builder()
 *         .rendition(Rendition.builder().size(1280, 720).bitRate(2_500_000).keyInterval(60).build())
 *         .rendition(Rendition.builder().size(640, 360).bitRate(800_000).keyInterval(60).build())
 *         .build()) {
 *   MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
 *   MediaStream sound = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
 *   try (HlsWriter hls = HlsWriter.builder(Path.of("/var/www/live"))
 *       .renditions(transcoder.ladder())
 *       .audio(sound.sampleRate(), sound.channels(), 128_000, sound.config())
 *       .live(true).segmentMillis(2000).partMillis(500).windowSegments(6)
 *       .build()) {
 *     for (MediaPacket p : reader) {
 *       if (p.discontinuity()) hls.discontinuity();   // the source jumped
 *       if (p.stream() == video.index()) transcoder.transcode(p, hls::write);
 *       if (p.stream() == sound.index()) hls.writeAudio(p.data(), p.ptsUs());
 *     }
 *     transcoder.flush(hls::write);
 *     hls.finish();   // EXT-X-ENDLIST
 *   }
 * }
 * }</pre>
 *
 * <p>In live mode: the master playlist is written once, as soon as every
 * media playlist lists a segment or a part (players then find every
 * playlist it names), with {@code BANDWIDTH} the rendition's bit rate and
 * the sound's plus 15 % (25 % for MPEG-TS), {@code RESOLUTION}, {@code
 * CODECS} and {@code FRAME-RATE}, and is never rewritten (players read it
 * once); {@link #finish()} logs a warning when the segments measured more.
 * A segment's {@code EXT-X-PROGRAM-DATE-TIME} is the {@link
 * Builder#clock(Clock) clock}'s time (default: the system clock) when the
 * segment's first unit reaches {@link #write} or {@link #writeAudio}. Units
 * with negative time stamps are dropped (and counted); a time stamp that
 * does not rise within its rendition or the sound makes a discontinuity of
 * every playlist by itself (call {@link #discontinuity()} yourself where the
 * source changes: a {@link MediaPacket#discontinuity()}). {@link #close()}
 * without {@link #finish()} leaves the files as they are, without {@code
 * EXT-X-ENDLIST}.
 */
public final class HlsWriter implements AutoCloseable {
  private static final SegmentMuxer NATIVE = new SegmentMuxer();

  /** The segments' container. */
  public enum SegmentType {
    /** Fragmented MP4 segments with an init segment (HLS version 7). */
    FMP4,
    /** MPEG-TS segments (HLS version 3). */
    MPEG_TS
  }

  /** One media playlist and its native muxer. */
  private static final class Playlist extends NativeInstance {
    final Path path;
    boolean begun;
    boolean finished;

    Playlist(long handle, Path path) {
      super("HLS playlist", handle, NATIVE::close);
      this.path = path;
    }

    int check(int r, String what) {
      if (r < 0) throw new MediaException("cannot " + what + " " + path + ": " + Demuxer.errorText(r), r);
      return r;
    }

    void write(int stream, ByteBuffer data, long ptsUs, boolean key) {
      callInt(h -> {
        int n = data.remaining();
        int r;
        if (data.isDirect()) {
          r = NATIVE.writeBuffer(stream, data, data.position(), n, ptsUs, ptsUs, key, h);
        } else if (data.hasArray() && data.arrayOffset() + data.position() == 0) {
          r = NATIVE.write(stream, data.array(), n, ptsUs, ptsUs, key, h);
        } else {
          byte[] copy = new byte[n];
          data.duplicate().get(copy);
          r = NATIVE.write(stream, copy, n, ptsUs, ptsUs, key, h);
        }
        return check(r, "write to");
      });
    }
  }

  /** A video rendition: its playlist, begun at its first IDR unit. */
  private final class Variant {
    final Rendition rendition;
    final Playlist playlist;
    String codecs;
    final List<Object[]> pendingAudio = new ArrayList<>();  // {byte[], Long}: sound before the first picture

    Variant(Rendition rendition, Playlist playlist) {
      this.rendition = rendition;
      this.playlist = playlist;
    }

    void begin(EncodedUnit unit) {
      codecs = unit.codecs();
      byte[] config = unit.parameterSets();
      int codec = rendition.encoder().codec() == VideoEncoderChoice.Codec.AV1 ? SegmentMuxer.AV1 : SegmentMuxer.H264;
      playlist.callInt(h -> {
        playlist.check(codec == SegmentMuxer.H264
            ? NATIVE.addVideo(rendition.width(), rendition.height(), rendition.frameRate(), 1, config,
                rendition.bitRate(), h)
            : NATIVE.addVideoStream(codec, rendition.width(), rendition.height(), rendition.frameRate(), 1, config,
                rendition.bitRate(), h), "add the video stream to");
        if (muxAudio && audioConfig != null) {
          playlist.check(NATIVE.addAudio(audioRate, audioChannels, audioConfig, audioBitRate, h),
              "add the sound to");
        }
        return playlist.check(NATIVE.begin(h), "write");
      });
      playlist.begun = true;
      for (Object[] a : pendingAudio) playlist.write(1, ByteBuffer.wrap((byte[]) a[0]), (Long) a[1], true);
      pendingAudio.clear();
    }
  }

  private final Path folder;
  private final SegmentType segmentType;
  private final String masterName;
  private final List<Variant> variants = new ArrayList<>();
  private final boolean muxAudio;
  private final byte[] audioConfig;
  private final int audioRate;
  private final int audioChannels;
  private final int audioBitRate;
  private final Playlist audioPlaylist;  // the audio group's, or null
  private final LiveLadder live;  // live mode, or null
  private final List<Rendition> ladder;
  private long dropped;
  private boolean finished;
  private boolean closed;

  private HlsWriter(Builder b) {
    this.folder = b.folder;
    this.segmentType = b.segmentType;
    this.masterName = b.masterName;
    this.muxAudio = b.muxAudio;
    this.audioConfig = b.audioConfig;
    this.audioRate = b.audioRate;
    this.audioChannels = b.audioChannels;
    this.audioBitRate = b.audioBitRate;
    this.ladder = List.copyOf(b.ladder);
    int type = segmentType == SegmentType.FMP4 ? SegmentMuxer.FMP4 : SegmentMuxer.MPEG_TS;
    Playlist audio = null;
    if (b.live) {
      LivePlaylist.Settings settings = new LivePlaylist.Settings(folder, segmentType == SegmentType.FMP4,
          b.segmentMillis * 1000L, b.partMillis * 1000L, b.windowSegments, b.graceSegments, b.clock);
      LivePlaylist.Sound sound = audioConfig == null ? null
          : new LivePlaylist.Sound(audioRate, audioChannels, audioConfig, audioBitRate);
      this.live = new LiveLadder(settings, masterName, b.ladder, sound, muxAudio);
      this.audioPlaylist = null;
      return;
    }
    this.live = null;
    try {
      for (int k = 0; k < b.ladder.size(); k++) {
        Rendition r = b.ladder.get(k);
        Path p = folder.resolve(String.format(Locale.ROOT, "rendition_%d_%dx%d.m3u8", k + 1, r.width(), r.height()));
        variants.add(new Variant(r, open(p, b.segmentMillis, type)));
      }
      if (audioConfig != null && (!muxAudio || variants.isEmpty())) {
        audio = open(folder.resolve("audio.m3u8"), b.segmentMillis, type);
        Playlist a = audio;
        a.callInt(h -> {
          a.check(NATIVE.addAudio(audioRate, audioChannels, audioConfig, audioBitRate, h), "add the sound to");
          return a.check(NATIVE.begin(h), "write");
        });
        a.begun = true;
      }
    } catch (RuntimeException e) {
      for (Variant v : variants) v.playlist.close();
      if (audio != null) audio.close();
      throw e;
    }
    this.audioPlaylist = audio;
  }

  private static Playlist open(Path path, int segmentMillis, int type) {
    long h = NATIVE.open(path.toString(), segmentMillis, type);
    if (h <= 0) throw new MediaException("cannot write " + path + ": " + Demuxer.errorText((int) h), (int) h);
    return new Playlist(h, path);
  }

  /**
   * Settings of a writer.
   *
   * @param folder where the playlists and segments go (made when missing)
   * @return a builder: fragmented MP4, 2 s segments, no rendition yet
   */
  public static Builder builder(Path folder) {
    return new Builder(Checks.notNull("folder", folder));
  }

  /** Settings of an {@link HlsWriter}. */
  public static final class Builder {
    private final Path folder;
    private final List<Rendition> ladder = new ArrayList<>();
    private SegmentType segmentType = SegmentType.FMP4;
    private int segmentMillis = 2000;
    private String masterName = "master.m3u8";
    private boolean muxAudio;
    private byte[] audioConfig;
    private int audioRate;
    private int audioChannels;
    private int audioBitRate;
    private boolean live;
    private int windowSegments = 6;
    private int graceSegments = 2;
    private int partMillis;
    private Clock clock = Clock.systemUTC();

    private Builder(Path folder) {
      this.folder = folder;
    }

    /**
     * Adds a video rendition: its playlist is {@code rendition_N_WxH.m3u8}, N
     * its position in the ladder from 1.
     *
     * @param rendition size, bit rate and frame rate as the master playlist states them
     * @return this builder
     */
    public Builder rendition(Rendition rendition) {
      Checks.notNull("rendition", rendition);
      Checks.range("renditions", ladder.size() + 1, 1, 32);
      ladder.add(rendition);
      return this;
    }

    /**
     * Adds every rendition of a ladder, in its order (a {@link
     * Transcoder#ladder()}).
     *
     * @param renditions the ladder
     * @return this builder
     */
    public Builder renditions(List<Rendition> renditions) {
      Checks.notNull("renditions", renditions).forEach(this::rendition);
      return this;
    }

    /**
     * Sets the segments' container.
     *
     * @param type fragmented MP4 (default) or MPEG-TS
     * @return this builder
     */
    public Builder segmentType(SegmentType type) {
      this.segmentType = Checks.notNull("type", type);
      return this;
    }

    /**
     * Sets the segment length: a segment is cut at the first key frame at or
     * after it.
     *
     * @param millis 100..60000 (default 2000)
     * @return this builder
     */
    public Builder segmentMillis(int millis) {
      this.segmentMillis = Checks.range("millis", millis, 100, 60000);
      return this;
    }

    /**
     * Sets the master playlist's file name.
     *
     * @param name a file name ending in {@code .m3u8} (default {@code master.m3u8})
     * @return this builder
     */
    public Builder masterName(String name) {
      Checks.notNull("name", name);
      if (!name.endsWith(".m3u8") || name.contains("/") || name.contains("\\")) {
        throw new IllegalArgumentException("a master playlist name is a file name ending in .m3u8: " + name);
      }
      this.masterName = name;
      return this;
    }

    /**
     * Adds AAC sound: an audio group with its own playlist ({@code
     * audio.m3u8}) that every rendition refers to.
     *
     * @param sampleRate the sound's sample rate
     * @param channels its channels, 1..8
     * @param bitRate its bit rate (stated in the playlists' headers)
     * @param audioSpecificConfig the encoder's AudioSpecificConfig
     * @return this builder
     */
    public Builder audio(int sampleRate, int channels, int bitRate, byte[] audioSpecificConfig) {
      Checks.notNull("audioSpecificConfig", audioSpecificConfig);
      if (audioSpecificConfig.length < 2) throw new IllegalArgumentException("an AudioSpecificConfig has 2 bytes or more");
      this.audioRate = Checks.range("sampleRate", sampleRate, 8000, 96000);
      this.audioChannels = Checks.range("channels", channels, 1, 8);
      this.audioBitRate = Checks.range("bitRate", bitRate, 0, 1_000_000);
      this.audioConfig = audioSpecificConfig.clone();
      return this;
    }

    /**
     * Adds the sound of an AAC encoder (raw access units: an encoder that
     * writes ADTS headers is refused), as {@link #audio(int, int, int, byte[])}.
     *
     * @param encoder the encoder whose access units {@link HlsWriter#writeAudio} gets
     * @return this builder
     */
    public Builder audio(AacEncoder encoder) {
      Checks.notNull("encoder", encoder);
      if (encoder.adts()) throw new IllegalArgumentException("HLS segments take raw AAC: the encoder writes ADTS");
      return audio(encoder.sampleRate(), encoder.channels(), encoder.bitRate(), encoder.audioSpecificConfig());
    }

    /**
     * Puts the sound in every rendition's segments instead of an audio group.
     *
     * @param mux whether to (default false)
     * @return this builder
     */
    public Builder muxAudio(boolean mux) {
      this.muxAudio = mux;
      return this;
    }

    /**
     * Writes a live stream: sliding-window media playlists rewritten as each
     * segment completes, old segments deleted, the master playlist as soon as
     * every playlist lists something (see the class description).
     *
     * @param live whether to (default false: playlists of every segment,
     *     written with the master playlist at {@link HlsWriter#finish()})
     * @return this builder
     */
    public Builder live(boolean live) {
      this.live = live;
      return this;
    }

    /**
     * Sets how many segments a live media playlist lists.
     *
     * @param segments 3..1000 (default 6)
     * @return this builder
     */
    public Builder windowSegments(int segments) {
      this.windowSegments = Checks.range("segments", segments, 3, 1000);
      return this;
    }

    /**
     * Sets how many segments that left a live playlist's window stay on disk
     * (with their parts and init segment) before they are deleted, for a
     * player that is still fetching one. RFC 8216 asks that a segment stay
     * available for its duration plus the playlist's after it left the
     * playlist: {@code windowSegments + 1} keeps to that to the letter.
     *
     * @param segments 0..1000 (default 2)
     * @return this builder
     */
    public Builder graceSegments(int segments) {
      this.graceSegments = Checks.range("segments", segments, 0, 1000);
      return this;
    }

    /**
     * Publishes each live fMP4 segment also as parts of at most this length
     * (low-latency HLS): {@code EXT-X-PART} lines as parts complete, {@code
     * EXT-X-PART-INF}, {@code EXT-X-SERVER-CONTROL:PART-HOLD-BACK} (three
     * parts) and {@code EXT-X-PRELOAD-HINT} for the part in progress.
     *
     * @param millis 0 (no parts, the default) or 100..5000, less than the
     *     segment length
     * @return this builder
     */
    public Builder partMillis(int millis) {
      this.partMillis = millis == 0 ? 0 : Checks.range("millis", millis, 100, 5000);
      return this;
    }

    /**
     * Sets the clock whose time a live segment's {@code
     * EXT-X-PROGRAM-DATE-TIME} takes when its first unit arrives.
     *
     * @param clock the clock (default {@link Clock#systemUTC()})
     * @return this builder
     */
    public Builder clock(Clock clock) {
      this.clock = Checks.notNull("clock", clock);
      return this;
    }

    /**
     * Prepares the playlists; nothing is written before the first units.
     *
     * @return the writer
     * @throws IllegalStateException when there is neither a rendition nor sound,
     *     or for parts without live mode, in MPEG-TS, or not shorter than a
     *     segment
     * @throws IllegalArgumentException for an AV1 rendition in MPEG-TS segments
     * @throws MediaException when the folder cannot be written
     */
    public HlsWriter build() {
      if (ladder.isEmpty() && audioConfig == null) {
        throw new IllegalStateException("the ladder has no rendition and no sound");
      }
      if (partMillis > 0 && (!live || segmentType != SegmentType.FMP4 || partMillis >= segmentMillis)) {
        throw new IllegalStateException("parts of " + partMillis + " ms need live mode, fragmented MP4 segments and"
            + " a longer segment length (" + segmentMillis + " ms)");
      }
      for (int k = 0; k < ladder.size() && segmentType == SegmentType.MPEG_TS; k++) {
        Rendition r = ladder.get(k);
        if (r.encoder().codec() == VideoEncoderChoice.Codec.AV1) {
          throw new IllegalArgumentException("rendition " + (k + 1) + " (" + r + ") is AV1, which MPEG-TS segments"
              + " do not carry: use fragmented MP4 segments (SegmentType.FMP4)");
        }
      }
      try {
        Files.createDirectories(folder);
      } catch (IOException e) {
        throw new MediaException("cannot make " + folder + ": " + e.getMessage(), 0);
      }
      return new HlsWriter(this);
    }
  }

  /**
   * Writes one rendition's access unit (what {@link Transcoder#transcode}
   * hands over: {@code transcoder.transcode(packet, hls::write)}).
   *
   * @param unit the unit; its bytes are not copied on the Java side
   * @throws MediaException when libavformat cannot write it
   * @throws IllegalArgumentException for a rendition outside the ladder, or
   *     a unit of another codec than its rendition's
   * @throws IllegalStateException after {@link #finish()} or {@link #close()}
   */
  public void write(EncodedUnit unit) {
    Checks.notNull("unit", unit);
    open();
    Checks.range("rendition", unit.rendition(), 0, ladder.size() - 1);
    Rendition rendition = ladder.get(unit.rendition());
    if (unit.codec() != rendition.encoder().codec()) {
      throw new IllegalArgumentException("an " + unit.codec() + " unit for rendition " + unit.rendition() + ", which is "
          + rendition.encoder().codec());
    }
    if (live != null) {
      live.write(unit, LiveLadder.codec(unit));
      return;
    }
    Variant v = variants.get(unit.rendition());
    if (!v.playlist.begun) {
      if (!unit.key() || unit.codecs() == null) {
        dropped++;
        return;
      }
      v.begin(unit);
    }
    v.playlist.write(0, unit.held(), unit.timestampUs(), unit.key());
  }

  /**
   * Writes one access unit of a rendition, in its rendition's codec.
   *
   * @param rendition its position in the ladder, from 0
   * @param accessUnit Annex B bytes (H.264) or a temporal unit (AV1) from
   *     position to limit
   * @param timestampUs its time stamp in microseconds
   */
  public void writeVideo(int rendition, ByteBuffer accessUnit, long timestampUs) {
    Checks.range("rendition", rendition, 0, ladder.size() - 1);
    write(EncodedUnit.of(rendition, timestampUs, accessUnit, ladder.get(rendition).encoder().codec()));
  }

  /**
   * Writes one raw AAC access unit of the sound.
   *
   * @param accessUnit the access unit (no ADTS header)
   * @param timestampUs its time stamp in microseconds
   * @throws IllegalStateException when the writer has no sound, or after
   *     {@link #finish()} or {@link #close()}
   */
  public void writeAudio(byte[] accessUnit, long timestampUs) {
    writeAudio(ByteBuffer.wrap(Checks.notNull("accessUnit", accessUnit)), timestampUs);
  }

  /**
   * Writes one raw AAC access unit of the sound from a buffer's remaining
   * bytes (a direct buffer is not copied on the Java side).
   *
   * @param accessUnit the access unit (no ADTS header)
   * @param timestampUs its time stamp in microseconds
   */
  public void writeAudio(ByteBuffer accessUnit, long timestampUs) {
    Checks.notNull("accessUnit", accessUnit);
    open();
    if (audioConfig == null) throw new IllegalStateException("this writer has no sound");
    if (live != null) {
      live.writeAudio(accessUnit, timestampUs);
      return;
    }
    if (audioPlaylist != null) {
      audioPlaylist.write(0, accessUnit, timestampUs, true);
      return;
    }
    for (Variant v : variants) {
      if (v.playlist.begun) {
        v.playlist.write(1, accessUnit, timestampUs, true);
      } else {
        byte[] copy = new byte[accessUnit.remaining()];
        accessUnit.duplicate().get(copy);
        v.pendingAudio.add(new Object[] {copy, timestampUs});
      }
    }
  }

  /**
   * Access units dropped because they came before their rendition's first
   * IDR access unit.
   *
   * @return how many
   */
  public long droppedUnits() {
    return dropped + (live != null ? live.dropped() : 0);
  }

  /**
   * Live mode: ends every playlist's segment in progress; the next segments
   * start with {@code EXT-X-DISCONTINUITY} (and, in fMP4, an {@code
   * EXT-X-MAP} of their own), so the source may restart, jump in time or
   * change its picture size. Their time stamps may start anywhere; each
   * video rendition starts again at its next IDR access unit. Call it where
   * the source changes (a {@link MediaPacket#discontinuity()} of a live
   * source), before the first unit after the change.
   *
   * @throws IllegalStateException without live mode, after {@link #finish()}
   *     or {@link #close()}
   * @throws MediaException when a file cannot be written
   */
  public void discontinuity() {
    open();
    if (live == null) throw new IllegalStateException("discontinuities are for live mode (Builder.live)");
    live.discontinuity();
  }

  private void open() {
    if (finished) throw new IllegalStateException("the HLS writer is finished");
    if (closed) throw new IllegalStateException("the HLS writer is closed");
  }

  /**
   * Ends every playlist and writes the master playlist. In live mode each
   * playlist's last segment is written and {@code EXT-X-ENDLIST} appended;
   * the window and its files stay.
   *
   * @return the master playlist's path
   * @throws MediaException when a rendition got no IDR access unit, or a file
   *     cannot be written
   * @throws IllegalStateException when called twice, or after {@link #close()}
   */
  public Path finish() {
    open();
    finished = true;
    if (live != null) return live.finish();
    for (Variant v : variants) {
      if (!v.playlist.begun) {
        throw new MediaException(v.playlist.path + " got no IDR access unit: nothing to write", 0);
      }
    }
    List<Playlist> all = new ArrayList<>();
    variants.forEach(v -> all.add(v.playlist));
    if (audioPlaylist != null) all.add(audioPlaylist);
    for (Playlist p : all) {
      p.callInt(h -> p.check(NATIVE.finish(h), "finish"));
      p.finished = true;
    }
    try {
      return writeMaster();
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /**
   * Peak and average bit rate of a playlist's segments, in bits per second.
   * The peak is taken over segments at least half as long as the longest:
   * a stream's short last segment says little of its rate.
   */
  private long[] bandwidth(Path playlist) throws IOException {
    List<double[]> segments = new ArrayList<>();  // {bytes, seconds}
    double pending = -1;
    for (String line : Files.readAllLines(playlist, StandardCharsets.UTF_8)) {
      if (line.startsWith("#EXTINF:")) {
        int comma = line.indexOf(',');
        pending = Double.parseDouble(line.substring(8, comma < 0 ? line.length() : comma));
      } else if (!line.isBlank() && !line.startsWith("#") && pending >= 0) {
        segments.add(new double[] {Files.size(playlist.resolveSibling(line.trim())), pending});
        pending = -1;
      }
    }
    double bytes = 0;
    double seconds = 0;
    double longest = 0;
    for (double[] s : segments) {
      bytes += s[0];
      seconds += s[1];
      longest = Math.max(longest, s[1]);
    }
    long peak = 0;
    for (double[] s : segments) {
      if (s[1] > 0 && s[1] >= longest / 2) peak = Math.max(peak, (long) Math.ceil(s[0] * 8 / s[1]));
    }
    long average = seconds > 0 ? (long) Math.ceil(bytes * 8 / seconds) : peak;
    return new long[] {Math.max(peak, average), average};
  }

  private Path writeMaster() throws IOException {
    boolean fmp4 = segmentType == SegmentType.FMP4;
    StringBuilder m = new StringBuilder("#EXTM3U\n#EXT-X-VERSION:").append(fmp4 ? 7 : 4)
        .append("\n#EXT-X-INDEPENDENT-SEGMENTS\n");
    long[] audioBw = {0, 0};
    String audioCodec = "";
    if (audioConfig != null) audioCodec = ",mp4a.40." + ((audioConfig[0] & 0xFF) >> 3);
    if (audioPlaylist != null && variants.isEmpty()) {
      // Sound alone (radio, podcast): its playlist is the one variant.
      long[] bw = bandwidth(audioPlaylist.path);
      m.append(String.format(Locale.ROOT, "#EXT-X-STREAM-INF:BANDWIDTH=%d,AVERAGE-BANDWIDTH=%d,CODECS=\"%s\"%n",
          bw[0], bw[1], audioCodec.substring(1)));
      m.append(audioPlaylist.path.getFileName()).append('\n');
    } else if (audioPlaylist != null) {
      audioBw = bandwidth(audioPlaylist.path);
      m.append(String.format(Locale.ROOT,
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"audio\",DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"%d\","
              + "URI=\"%s\"%n", audioChannels, audioPlaylist.path.getFileName()));
    }
    for (Variant v : variants) {
      long[] bw = bandwidth(v.playlist.path);
      Rendition r = v.rendition;
      m.append(String.format(Locale.ROOT,
          "#EXT-X-STREAM-INF:BANDWIDTH=%d,AVERAGE-BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS=\"%s\",FRAME-RATE=%.3f%s%n",
          bw[0] + audioBw[0], bw[1] + audioBw[1], r.width(), r.height(), v.codecs + audioCodec,
          (double) r.frameRate(), audioPlaylist != null ? ",AUDIO=\"audio\"" : ""));
      m.append(v.playlist.path.getFileName()).append('\n');
    }
    Path tmp = folder.resolve(masterName + ".tmp");
    Files.writeString(tmp, m.toString(), StandardCharsets.UTF_8);
    Path master = folder.resolve(masterName);
    Files.move(tmp, master, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    return master;
  }

  /**
   * Releases the muxers. A writer not finished leaves the files written so
   * far as they are, and no master playlist (live: the one written already,
   * and playlists without {@code EXT-X-ENDLIST}).
   */
  @Override
  public void close() {
    closed = true;
    for (Variant v : variants) v.playlist.close();
    if (audioPlaylist != null) audioPlaylist.close();
    if (live != null) live.close();
  }

  @Override
  public String toString() {
    return "HlsWriter " + folder + " (" + variants.size() + " renditions" + (audioConfig != null ? " + sound" : "")
        + ")";
  }
}
