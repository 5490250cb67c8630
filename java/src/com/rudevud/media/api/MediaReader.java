package com.rudevud.media.api;

import com.rudevud.media.container.Demuxer;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Optional;
import java.util.Set;

/**
 * Reads a media file or stream with libavformat: its {@link MediaStream}s,
 * then its {@link MediaPacket}s in file order, with time stamps in
 * microseconds. H.264 comes out as Annex B access units (what {@link
 * H264Decoder} and {@link Transcoder} take) whatever the container stores,
 * AAC as raw access units (ADTS headers taken off).
 *
 * <p>Example:
 * <pre>{@code
 * try (MediaReader reader = MediaReader.open(Path.of("in.mp4"))) {
 *   for (MediaStream s : reader.streams()) System.out.println(s);
 *   for (MediaPacket p : reader) {
 *     System.out.println(p);
 *   }
 * }
 * // A live input: wait up to a minute for an encoder to push SRT, then read
 * // until it ends, going on through stalls of the sender.
 * MediaReader live = MediaReader.builder("srt://127.0.0.1:9000").listen(true)
 *     .openTimeout(java.time.Duration.ofMinutes(1)).readTimeout(java.time.Duration.ofSeconds(2))
 *     .option("latency", "200000").create();   // another thread may close() it from here on
 * try (live) {
 *   live.connect();
 *   for (;;) {
 *     try {
 *       Optional<MediaPacket> p = live.read();
 *       if (p.isEmpty()) break;   // the sender ended its stream
 *       if (p.get().discontinuity()) System.out.println("the stamps jumped");
 *     } catch (MediaException e) {
 *       if (e.reason() != MediaException.Reason.TIMED_OUT) throw e;   // DISCONNECTED: listen again
 *     }
 *   }
 * }
 * }</pre>
 *
 * <p>Sound encoders put a few samples of silence (priming) in front of the
 * sound; the container says how many, per stream ({@link MediaStream#priming})
 * and on the packets whose decoded samples they are ({@link
 * MediaPacket#skipStart}): drop those samples after decoding to get the
 * sound as it was recorded. An instance is used by one thread at a time;
 * {@link #close()} may come from any thread.
 *
 * <p><b>Live inputs.</b> A network URL (srt, rtmp, rtmps, udp, rtp, tcp,
 * tls, http, https) is read on a thread of the reader's own while the caller
 * waits, so that:
 * <ul>
 * <li>{@link Builder#listen} waits for an encoder to connect: srt {@code
 *     mode=listener}, an RTMP server for one publisher ({@code listen=1}),
 *     tcp, tls and http {@code listen=1}; udp and rtp always receive on
 *     their port ({@code udp://127.0.0.1:5000} takes MPEG-TS sent there);
 * <li>{@link Builder#openTimeout} bounds the wait for the sender: {@link
 *     MediaException.Reason#TIMED_OUT}, and the reader is not opened;
 * <li>{@link Builder#readTimeout} bounds the wait for each packet: {@link
 *     MediaException.Reason#TIMED_OUT}, and the reader <em>stays usable</em>:
 *     the read goes on in the background and the next {@link #read()}
 *     delivers what comes, nothing lost (a live job keeps its ladder open
 *     and goes on when data comes back);
 * <li>the end of the stream ({@link #read()} empty) is a connection the
 *     sender closed (libsrt and RTMP report a closed connection as an I/O
 *     error; one that comes right after the last packet is the sender's
 *     end), while a connection lost after a silence of a second or more
 *     (SRT declares a silent peer lost after 5 s) or reset gives {@link
 *     MediaException.Reason#DISCONNECTED}, on this and every later read:
 *     close the reader and open a new one to listen again. An RTMP
 *     publisher whose process dies closes its TCP connection as one that
 *     finished does: that is an end too. A UDP input never ends: only read
 *     timeouts tell that the sender stopped;
 * <li>{@link #close()} from another thread ends a {@link #connect()} or
 *     {@link #read()} in progress at once ({@link
 *     MediaException.Reason#CLOSED}); the close waits for that call to
 *     return and then releases everything. To close during the wait for a
 *     sender, make the reader with {@link Builder#create()}, hand it to the
 *     other thread and {@link #connect()} it;
 * <li>the probe for the streams' parameters reads 1 s of the input (not
 *     libavformat's 5 s), so packets start soon after the sender: set
 *     {@code option("analyzeduration", MICROSECONDS)} for a group of
 *     pictures longer than that;
 * <li>time stamps rise for as long as the input runs ({@link
 *     Builder#monotonicTimestamps}, on by default here).
 * </ul>
 */
public final class MediaReader extends NativeInstance implements Iterable<MediaPacket> {
  private static final Demuxer NATIVE = new Demuxer();

  /** A time stamp or duration the container does not have. */
  public static final long NO_TIME = Demuxer.NO_TIME;

  /** Schemes read on the reader's own thread. */
  private static final Set<String> NETWORK = Set.of("http", "https", "tcp", "tls", "udp", "rtp", "srt", "rtmp",
      "rtmps");
  /** Schemes {@link Builder#listen} applies to. */
  private static final Set<String> LISTENING = NETWORK;
  /** Options only the reader sets: they keep a URL to the protocols it allows. */
  private static final Set<String> RESERVED = Set.of("protocol_whitelist", "protocol_blacklist",
      "format_whitelist");

  private final String location;
  private final long nativeHandle;
  private final long readTimeoutMs;
  private final byte[] info = new byte[Demuxer.PACKET_INFO_LONG_SIZE];
  private final ByteBuffer infoView = ByteBuffer.wrap(info);
  /** Two buffers in turn: a packet stays valid while the next one is read. */
  private final byte[][] buffers = {new byte[1 << 16], new byte[1 << 16]};
  private int turn;
  private MediaPacket peeked;
  private boolean ended;
  private boolean connectTried;
  /** Set once connected. */
  private volatile List<MediaStream> streams;

  private MediaReader(long handle, String location, long readTimeoutMs) {
    super("media reader", handle, NATIVE::close);
    this.location = location;
    this.nativeHandle = handle;
    this.readTimeoutMs = readTimeoutMs;
  }

  @Override
  void interruptCalls() {
    NATIVE.interrupt(nativeHandle);
  }

  /**
   * Opens a file.
   *
   * @param path the file
   * @return the reader
   * @throws MediaException when the file cannot be opened or read
   */
  public static MediaReader open(Path path) {
    Checks.notNull("path", path);
    return builder(path.toString()).build();
  }

  /**
   * Opens a file path, or a URL ({@code scheme://...}: http, https, tcp, udp,
   * rtp, srt, rtmp).
   *
   * @param location a path or URL
   * @return the reader
   * @throws MediaException when the location cannot be opened or read
   */
  public static MediaReader open(String location) {
    return builder(location).build();
  }

  /**
   * Settings of a reader.
   *
   * @param location a path, or a URL ({@code scheme://...})
   * @return a builder
   */
  public static Builder builder(String location) {
    return new Builder(Checks.notNull("location", location));
  }

  /** Settings of a {@link MediaReader}. */
  public static final class Builder {
    private final String location;
    private int rawFrameRate;
    private boolean commonOnly;
    private boolean listen;
    private boolean realtime;
    private Boolean monotonic;
    private long openTimeoutMs;
    private long readTimeoutMs;
    private final Map<String, String> options = new LinkedHashMap<>();

    private Builder(String location) {
      this.location = location;
    }

    /**
     * Spaces the pictures of a raw H.264 file, which has no time stamps.
     *
     * @param frameRate pictures per second, 1..240 (default: libavformat's 25)
     * @return this builder
     */
    public Builder rawFrameRate(int frameRate) {
      this.rawFrameRate = Checks.range("frameRate", frameRate, 1, 240);
      return this;
    }

    /**
     * Takes only the common containers: MP4/QuickTime, FLV, MPEG-TS,
     * Matroska/WebM, raw H.264 and HEVC, and the sound files MP3, ADTS AAC,
     * Ogg, WAV and FLAC; anything else is refused at open
     * (by default any container libavformat reads is taken).
     *
     * @return this builder
     */
    public Builder commonContainersOnly() {
      this.commonOnly = true;
      return this;
    }

    /**
     * Waits for the sender to connect instead of connecting to it: srt
     * ({@code mode=listener}), rtmp and rtmps (the reader is an RTMP server
     * for one publisher), tcp, tls, http and https ({@code listen=1}); udp
     * and rtp receive on their port either way. The address in the URL is
     * the one listened on.
     *
     * @param listen true to listen (default false)
     * @return this builder
     * @throws IllegalArgumentException at {@link #create()} for a location of another kind
     */
    public Builder listen(boolean listen) {
      this.listen = listen;
      return this;
    }

    /**
     * How long {@link MediaReader#connect()} waits for the input (a
     * listening reader: for the sender), probing included.
     *
     * @param timeout 1 ms or more (default: for ever)
     * @return this builder
     */
    public Builder openTimeout(Duration timeout) {
      this.openTimeoutMs = millis("openTimeout", timeout);
      return this;
    }

    /**
     * How long a {@link MediaReader#read()} of a live input waits for a
     * packet before it throws {@link MediaException.Reason#TIMED_OUT}; the
     * reader stays usable. Files are read without a timeout.
     *
     * @param timeout 1 ms or more (default: for ever)
     * @return this builder
     */
    public Builder readTimeout(Duration timeout) {
      this.readTimeoutMs = millis("readTimeout", timeout);
      return this;
    }

    /**
     * An option for libavformat or the protocol, as the ffmpeg command
     * line takes it before {@code -i}: {@code option("latency", "200000")}
     * (srt, microseconds), {@code option("passphrase", "...")} (srt),
     * {@code option("localaddr", "127.0.0.1")} (udp), {@code
     * option("fifo_size", "100000")} (udp), {@code option("timeout", "5")}
     * (rtmp: seconds to wait for the publisher), {@code
     * option("analyzeduration", "3000000")}, {@code option("probesize",
     * "1000000")} ({@code ffmpeg -h protocol=srt} lists a protocol's). It
     * wins over the reader's own settings; one that nothing takes makes the
     * open fail, with a line naming it.
     *
     * @param key the option's name
     * @param value its value
     * @return this builder
     * @throws IllegalArgumentException for an empty key, a 0 character, or
     *     the protocol and format lists the reader keeps to itself
     */
    public Builder option(String key, String value) {
      Checks.notNull("key", key);
      Checks.notNull("value", value);
      if (key.isEmpty() || key.indexOf(0) >= 0 || value.indexOf(0) >= 0) {
        throw new IllegalArgumentException("option " + key + ": empty key or a 0 character");
      }
      if (RESERVED.contains(key)) {
        throw new IllegalArgumentException("option " + key + " is the reader's own");
      }
      options.put(key, value);
      return this;
    }

    /**
     * Releases each packet no earlier than its decoding time stamp says,
     * counted from the first packet on the wall clock: a file read like a
     * live source. Turns on rising time stamps unless {@link
     * #monotonicTimestamps} says otherwise, so that a jump of the stamps
     * does not stall the reading.
     *
     * @param realtime true to read at the stamps' own rate (default false)
     * @return this builder
     */
    public Builder realtime(boolean realtime) {
      this.realtime = realtime;
      return this;
    }

    /**
     * Time stamps that rise for as long as the input runs: the wrap of the
     * 33-bit MPEG-TS clock (every 26.5 hours) is taken out, and where the
     * stamps jump by more than a second off the next one expected (an
     * encoder that restarted, spliced streams), either way, they go on from
     * the last stamp plus one frame and the packet says {@link
     * MediaPacket#discontinuity()}. Until the first jump the stamps are the
     * container's. On by default for live inputs and realtime reading, off
     * for files.
     *
     * @param monotonic true for rising stamps, false for the container's own
     * @return this builder
     */
    public Builder monotonicTimestamps(boolean monotonic) {
      this.monotonic = monotonic;
      return this;
    }

    /**
     * Makes the reader without opening it: {@link MediaReader#connect()}
     * opens it, and until then, as during the connect, {@link
     * MediaReader#close()} from another thread ends it.
     *
     * @return the reader, not connected
     * @throws IllegalArgumentException for {@link #listen} on a location that cannot listen
     * @throws MediaException when the settings do not fit the location
     */
    public MediaReader create() {
      boolean url = location.matches("^[A-Za-z][A-Za-z0-9+.-]*://.*");
      String scheme = url ? location.substring(0, location.indexOf(':')).toLowerCase(Locale.ROOT) : "file";
      if (listen && !LISTENING.contains(scheme)) {
        throw new IllegalArgumentException("cannot listen on " + location + ": only " + LISTENING);
      }
      int flags = (commonOnly ? 0 : Demuxer.OPEN_ANY_FORMAT) | (url ? Demuxer.OPEN_URL : 0)
          | (listen ? Demuxer.OPEN_LISTEN : 0) | (realtime ? Demuxer.OPEN_REALTIME : 0)
          | (monotonic == null ? 0 : monotonic ? Demuxer.OPEN_MONOTONIC : Demuxer.OPEN_STAMPS_AS_STORED);
      ByteArrayOutputStream bytes = new ByteArrayOutputStream();
      options.forEach((k, v) -> {
        bytes.writeBytes(k.getBytes(StandardCharsets.UTF_8));
        bytes.write(0);
        bytes.writeBytes(v.getBytes(StandardCharsets.UTF_8));
        bytes.write(0);
      });
      long h = NATIVE.prepare(location, rawFrameRate, flags, openTimeoutMs, readTimeoutMs,
          options.isEmpty() ? null : bytes.toByteArray());
      if (h <= 0) throw failure("cannot open " + location, (int) h);
      return new MediaReader(h, location, NETWORK.contains(scheme) ? readTimeoutMs : 0);
    }

    /**
     * Opens the location and probes its streams: {@link #create()} and
     * {@link MediaReader#connect()}.
     *
     * @return the reader
     * @throws MediaException when it cannot be opened or read ({@link
     *     MediaException.Reason#TIMED_OUT} after the open timeout)
     */
    public MediaReader build() {
      MediaReader reader = create();
      try {
        return reader.connect();
      } catch (RuntimeException e) {
        reader.close();
        throw e;
      }
    }

    private static long millis(String name, Duration timeout) {
      Checks.notNull(name, timeout);
      if (timeout.isNegative() || timeout.toMillis() < 1) {
        throw new IllegalArgumentException(name + " " + timeout + " is out of range: 1 ms or more");
      }
      return timeout.toMillis();
    }
  }

  /**
   * Opens what {@link Builder#create()} named and probes its streams; for a
   * listening reader, waits for the sender (up to the open timeout). Once
   * only: after a failure only {@link #close()} is left.
   *
   * @return this reader
   * @throws MediaException when it cannot be opened ({@link
   *     MediaException.Reason#TIMED_OUT}: nothing within the open timeout;
   *     {@link MediaException.Reason#CLOSED}: closed from another thread)
   * @throws IllegalStateException when connected (or tried) before, or after {@link #close()}
   */
  public MediaReader connect() {
    callInt(h -> {
      if (connectTried) throw new IllegalStateException(location + ": connect() was called before");
      connectTried = true;
      int r = NATIVE.connect(h);
      if (r < 0) throw failure("cannot open " + location, r);
      streams = probe(h);
      return 0;
    });
    return this;
  }

  static MediaException failure(String what, int code) {
    if (code == Demuxer.TIMED_OUT) {
      return new MediaException(what + ": timed out", code, MediaException.Reason.TIMED_OUT);
    }
    if (code == Demuxer.INTERRUPTED) {
      return new MediaException(what + ": closed from another thread", code, MediaException.Reason.CLOSED);
    }
    if (code == Demuxer.DISCONNECTED) {
      return new MediaException(what + ": connection lost", code, MediaException.Reason.DISCONNECTED);
    }
    return new MediaException(what + ": " + Demuxer.errorText(code), code);
  }

  private List<MediaStream> probe(long h) {
    List<MediaStream> out = new ArrayList<>();
    byte[] record = new byte[Demuxer.STREAM_INFO_LONG_SIZE];
    ByteBuffer r = ByteBuffer.wrap(record);
    for (int i = 0, n = NATIVE.streamCount(h); i < n; i++) {
      if (NATIVE.streamInfo(i, record, h) != 0) continue;
      MediaStream.Kind kind = switch (r.getInt(0)) {
        case Demuxer.KIND_VIDEO -> MediaStream.Kind.VIDEO;
        case Demuxer.KIND_AUDIO -> MediaStream.Kind.AUDIO;
        default -> MediaStream.Kind.OTHER;
      };
      byte[] config = new byte[r.getInt(44)];
      if (config.length > 0 && NATIVE.extradata(i, config, h) != config.length) config = new byte[0];
      int lang = 72;
      while (lang < 80 && record[lang] != 0) lang++;
      out.add(new MediaStream(i, kind, NATIVE.codecName(i, h), r.getInt(8), r.getInt(12), r.getInt(24),
          Math.max(1, r.getInt(28)), r.getInt(16), r.getInt(20), r.getLong(32),
          r.getInt(40) & 0xFFFFFFFFL, r.getInt(48), r.getInt(52), Math.max(1, r.getInt(56)), r.getLong(60),
          r.getInt(68), new String(record, 72, lang - 72, StandardCharsets.US_ASCII), config,
          (r.getInt(80) & 1) != 0));
    }
    return List.copyOf(out);
  }

  /**
   * Where the reader reads from.
   *
   * @return the path or URL it was opened with
   */
  public String location() {
    return location;
  }

  /**
   * The streams.
   *
   * @return every stream, by index
   * @throws IllegalStateException before {@link #connect()}
   */
  public List<MediaStream> streams() {
    List<MediaStream> s = streams;
    if (s == null) throw new IllegalStateException(location + " is not connected");
    return s;
  }

  /**
   * The stream of a kind a player would pick: the first one the container
   * marks as default, else the first of that kind.
   *
   * @param kind video or audio
   * @return the stream, or empty when there is none
   */
  public Optional<MediaStream> preferred(MediaStream.Kind kind) {
    Optional<MediaStream> marked = streams().stream().filter(s -> s.kind() == kind && s.defaultTrack()).findFirst();
    return marked.isPresent() ? marked : first(kind);
  }

  /**
   * The first stream of a kind.
   *
   * @param kind video or audio
   * @return the stream, or empty when there is none
   */
  public Optional<MediaStream> first(MediaStream.Kind kind) {
    return streams().stream().filter(s -> s.kind() == kind).findFirst();
  }

  /**
   * The next packet of any stream.
   *
   * @return the packet, or empty at the end (of a live input: the sender
   *     closed its connection)
   * @throws MediaException when the input cannot be read on; of a live
   *     input: {@link MediaException.Reason#TIMED_OUT} when no packet came
   *     within the read timeout (read again: the reader stays usable), {@link
   *     MediaException.Reason#DISCONNECTED} when the connection was lost,
   *     {@link MediaException.Reason#CLOSED} when {@link #close()} from
   *     another thread ended the read
   * @throws IllegalStateException before {@link #connect()}, after {@link #close()}
   */
  public Optional<MediaPacket> read() {
    if (peeked != null) {
      MediaPacket p = peeked;
      peeked = null;
      return Optional.of(p);
    }
    // A read that began before a close() from another thread ends with
    // CLOSED, whether the close interrupted it in the natives or came while
    // it waited for the instance.
    boolean began = !closing();
    try {
      return Optional.ofNullable(call(this::readOne));
    } catch (IllegalStateException e) {
      if (!began || !closing()) throw e;
      throw new MediaException(location + ": closed from another thread", Demuxer.INTERRUPTED,
          MediaException.Reason.CLOSED);
    }
  }

  private MediaPacket readOne(long h) {
    if (streams == null) throw new IllegalStateException(location + " is not connected");
    if (ended) return null;
    turn ^= 1;
    byte[] buffer = buffers[turn];
    int r = NATIVE.read(buffer, info, false, h);
    if (r == 2) {
      buffer = new byte[Math.max(infoView.getInt(8), buffer.length * 2)];
      buffers[turn] = buffer;
      r = NATIVE.read(buffer, info, true, h);
    }
    if (r == 0) {
      ended = true;
      return null;
    }
    if (r == Demuxer.TIMED_OUT) {
      turn ^= 1;  // this buffer holds nothing new: the packet before stays valid
      throw new MediaException("no packet from " + location + " within " + readTimeoutMs + " ms", r,
          MediaException.Reason.TIMED_OUT);
    }
    if (r < 0) throw failure("cannot read " + location, r);
    ByteBuffer i = infoView;
    return new MediaPacket(i.getInt(0), i.getLong(12), i.getLong(20), i.getLong(28), i.getInt(4), i.getInt(36),
        i.getInt(40), buffer, i.getInt(8));
  }

  /**
   * Goes to the key frame at or before a time, so that the next packet read
   * is a video key frame (when the file has video) at or before it.
   *
   * @param timeUs a time stamp as the packets carry them, in microseconds
   * @throws MediaException when the input cannot seek (a live input cannot)
   * @throws IllegalStateException after {@link #close()}
   */
  public void seek(long timeUs) {
    callInt(h -> {
      int r = NATIVE.seek(timeUs, h);
      if (r < 0) throw failure("cannot seek in " + location, r);
      peeked = null;
      ended = false;
      return 0;
    });
  }

  /**
   * The packets from here to the end, one by one: each call of {@code
   * next()} reads the next one.
   *
   * @return an iterator over the packets
   * @throws MediaException from {@code hasNext} when the input cannot be read on
   */
  @Override
  public Iterator<MediaPacket> iterator() {
    return new Iterator<>() {
      @Override
      public boolean hasNext() {
        if (peeked == null) peeked = call(MediaReader.this::readOne);
        return peeked != null;
      }

      @Override
      public MediaPacket next() {
        if (!hasNext()) throw new NoSuchElementException();
        MediaPacket p = peeked;
        peeked = null;
        return p;
      }
    };
  }

  @Override
  public String toString() {
    List<MediaStream> s = streams;
    return "MediaReader " + location + " " + (s == null ? "(not connected)" : s);
  }
}
