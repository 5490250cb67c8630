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
  private long dropped;
  private boolean finished;

  private HlsWriter(Builder b) {
    this.folder = b.folder;
    this.segmentType = b.segmentType;
    this.masterName = b.masterName;
    this.muxAudio = b.muxAudio;
    this.audioConfig = b.audioConfig;
    this.audioRate = b.audioRate;
    this.audioChannels = b.audioChannels;
    this.audioBitRate = b.audioBitRate;
    int type = segmentType == SegmentType.FMP4 ? SegmentMuxer.FMP4 : SegmentMuxer.MPEG_TS;
    Playlist audio = null;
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
     * Prepares the playlists; nothing is written before the first units.
     *
     * @return the writer
     * @throws IllegalStateException when there is neither a rendition nor sound
     * @throws IllegalArgumentException for an AV1 rendition in MPEG-TS segments
     * @throws MediaException when the folder cannot be written
     */
    public HlsWriter build() {
      if (ladder.isEmpty() && audioConfig == null) {
        throw new IllegalStateException("the ladder has no rendition and no sound");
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
    Checks.range("rendition", unit.rendition(), 0, variants.size() - 1);
    Variant v = variants.get(unit.rendition());
    if (unit.codec() != v.rendition.encoder().codec()) {
      throw new IllegalArgumentException("an " + unit.codec() + " unit for rendition " + unit.rendition() + ", which is "
          + v.rendition.encoder().codec());
    }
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
    Checks.range("rendition", rendition, 0, variants.size() - 1);
    write(EncodedUnit.of(rendition, timestampUs, accessUnit, variants.get(rendition).rendition.encoder().codec()));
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
    return dropped;
  }

  private void open() {
    if (finished) throw new IllegalStateException("the HLS writer is finished");
    Playlist any = variants.isEmpty() ? audioPlaylist : variants.get(0).playlist;
    if (any.isClosed()) throw new IllegalStateException("the HLS writer is closed");
  }

  /**
   * Ends every playlist and writes the master playlist.
   *
   * @return the master playlist's path
   * @throws MediaException when a rendition got no IDR access unit, or a file
   *     cannot be written
   * @throws IllegalStateException when called twice, or after {@link #close()}
   */
  public Path finish() {
    open();
    finished = true;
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
   * far as they are, and no master playlist.
   */
  @Override
  public void close() {
    for (Variant v : variants) v.playlist.close();
    if (audioPlaylist != null) audioPlaylist.close();
  }

  @Override
  public String toString() {
    return "HlsWriter " + folder + " (" + variants.size() + " renditions" + (audioConfig != null ? " + sound" : "")
        + ")";
  }
}
