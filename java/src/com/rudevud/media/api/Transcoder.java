package com.rudevud.media.api;

import com.rudevud.media.transform.codec.MIRVProcessor;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Multi-rendition transcoder: one H.264 input decoded once, each picture
 * scaled to every {@link Rendition} of a ladder and encoded with the
 * rendition's encoder (OpenH264 unless {@link Rendition.Builder#encoder} chose
 * x264 or SVT-AV1). Each rendition's access unit is handed to a {@link
 * Listener} on the calling thread, inside {@link #write}. Key pictures fall
 * on the same input pictures in every rendition, whatever their encoders.
 *
 * <p>An encoder with lookahead (x264, SVT-AV1) holds pictures back: a write
 * then hands over that rendition's access unit of an earlier picture, with
 * that picture's time stamp, or none while the lookahead fills, and {@link
 * #flush} the ones still held. Each rendition still gets every picture once,
 * in picture order.
 *
 * <p>Example:
 * <pre>{@code
 * try (Transcoder transcoder = Transcoder.builder()
 *     .rendition(Rendition.builder().size(854, 480).bitRate(800_000).build())
 *     .rendition(Rendition.builder().size(640, 360).bitRate(500_000).build())
 *     .build()) {
 *   byte[] stream = Files.readAllBytes(Path.of("in.h264"));
 *   long t = 0;
 *   for (byte[] accessUnit : AnnexB.accessUnits(stream)) {
 *     transcoder.write(accessUnit, t += 33, (rendition, timestamp, data) ->
 *         System.out.println(rendition + ": " + data.remaining() + " bytes"));
 *   }
 *   transcoder.flush((rendition, timestamp, data) -> System.out.println(rendition + " @" + timestamp));
 * }
 * }</pre>
 */
public final class Transcoder extends NativeInstance {
  private static final MIRVProcessor NATIVE = new MIRVProcessor();

  private final List<Rendition> ladder;
  private final Adapter adapter = new Adapter();

  /** Receives the renditions' access units. */
  @FunctionalInterface
  public interface Listener {
    /**
     * One rendition's access unit for one input access unit, in ladder order.
     *
     * @param rendition the rendition's position in the ladder, from 0
     * @param timestamp the time stamp the picture's own access unit was
     *     written with (unsigned 32 bits): with B pictures, not the stamp of
     *     the write that delivers it
     * @param accessUnit a direct buffer over the encoded access unit, valid
     *     only during this call: copy what you keep
     */
    void accept(int rendition, long timestamp, ByteBuffer accessUnit);

    /**
     * A rendition's encoder gave nothing for one picture (its rate control
     * skipped it, or encoding failed); called where {@link #accept} would
     * have been, so that every picture reaches every rendition once, through
     * one method or the other. A write that gives no picture yet (the
     * decoder holds pictures back to reorder B pictures) calls neither. Does
     * nothing unless overridden.
     *
     * @param rendition the rendition's position in the ladder, from 0
     * @param timestamp the picture's time stamp (unsigned 32 bits)
     */
    default void skipped(int rendition, long timestamp) {}
  }

  /**
   * What the native side calls back: it looks up receiveVideo on this object.
   *
   * <p>The natives call back with no access unit both for a picture an
   * encoder skipped and, once per rendition, for a write that gave no
   * picture. Which one it was is known when the write returns: until then,
   * and until an access unit of the same write arrives, such calls are held
   * and handed on in their order.
   */
  private static final class Adapter implements MIRVProcessor.Receiver {
    Listener listener;
    /** Whether calls without an access unit wait for the write's result. */
    boolean holding;
    private int[] heldRendition = new int[8];
    private long[] heldStamp = new long[8];
    private int held;

    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      if (index <= 0) return;
      long t = timestamp & 0xFFFFFFFFL;
      if (data == null) {
        if (holding) {
          hold(index - 1, t);
        } else {
          listener.skipped(index - 1, t);
        }
        return;
      }
      release();
      listener.accept(index - 1, t, data);
    }

    private void hold(int rendition, long t) {
      if (held == heldRendition.length) {
        heldRendition = Arrays.copyOf(heldRendition, held * 2);
        heldStamp = Arrays.copyOf(heldStamp, held * 2);
      }
      heldRendition[held] = rendition;
      heldStamp[held++] = t;
    }

    /** The held calls were skipped pictures: hands them on. */
    void release() {
      int n = held;
      held = 0;
      for (int i = 0; i < n; i++) listener.skipped(heldRendition[i], heldStamp[i]);
    }

    /** The held calls were a write without a picture: drops them. */
    void discard() {
      held = 0;
    }
  }

  /**
   * Receives the renditions' access units as {@link EncodedUnit}s, with
   * time stamps in microseconds: for {@link #transcode} and {@link
   * #flush(UnitListener)}.
   */
  @FunctionalInterface
  public interface UnitListener {
    /**
     * One rendition's access unit for one picture, in ladder order.
     *
     * @param unit the access unit, its bytes valid only during this call
     */
    void accept(EncodedUnit unit);

    /**
     * A rendition's encoder gave nothing for one picture, as {@link
     * Listener#skipped}. Does nothing unless overridden.
     *
     * @param rendition the rendition's position in the ladder, from 0
     * @param timestampUs the picture's time stamp in microseconds
     */
    default void skipped(int rendition, long timestampUs) {}
  }

  /**
   * A {@link UnitListener} as a {@link Listener}: the natives carry
   * milliseconds (32 bits), and each picture's stamp is one written before,
   * so the microseconds written are looked up again by their milliseconds.
   */
  private static final class Units implements Listener {
    // Enough for any lookahead: x264 holds at most 250 pictures.
    private static final int KEPT = 512;
    private final long[] written = new long[KEPT];
    private int next;
    UnitListener target;
    VideoEncoderChoice.Codec[] codecs;

    /** The milliseconds the natives get for {@code timestampUs}. */
    long put(long timestampUs) {
      written[next] = timestampUs;
      next = (next + 1) % KEPT;
      return Math.floorDiv(timestampUs, 1000);
    }

    long micros(long millis) {
      for (int k = 1; k <= KEPT; k++) {
        long us = written[(next - k + KEPT) % KEPT];
        if ((Math.floorDiv(us, 1000) & 0xFFFFFFFFL) == millis) return us;
      }
      return millis * 1000;
    }

    @Override
    public void accept(int rendition, long timestamp, ByteBuffer accessUnit) {
      target.accept(EncodedUnit.of(rendition, micros(timestamp), accessUnit, codecs[rendition]));
    }

    @Override
    public void skipped(int rendition, long timestamp) {
      target.skipped(rendition, micros(timestamp));
    }
  }

  private final Units units = new Units();
  private final int threads;

  private Transcoder(long handle, List<Rendition> ladder, int threads) {
    super("transcoder", handle, NATIVE::close);
    this.ladder = ladder;
    this.threads = threads;
    units.codecs = ladder.stream().map(r -> r.encoder().codec()).toArray(VideoEncoderChoice.Codec[]::new);
  }

  /**
   * Settings of a transcoder: its ladder.
   *
   * @return an empty builder
   */
  public static Builder builder() {
    return new Builder();
  }

  /** The ladder of a {@link Transcoder}. */
  public static final class Builder {
    private final List<Rendition> ladder = new ArrayList<>();
    private int threads = 1;
    private int rotation;
    private boolean deinterlace = true;

    private Builder() {}

    /**
     * Deinterlaces interlaced sources (libavfilter's bwdif, one picture out
     * per picture in) from the first picture the stream marks as interlaced
     * on: their renditions show no combed edges. From then on each write
     * hands over the picture before its own, and {@link #flush} the last
     * (with B pictures the decoder holds some back already); progressive
     * streams are not touched.
     *
     * @param deinterlace whether to (default true)
     * @return this builder
     */
    public Builder deinterlace(boolean deinterlace) {
      this.deinterlace = deinterlace;
      return this;
    }

    /**
     * Turns every picture clockwise before scaling, as the source's display
     * matrix asks ({@link MediaStream#rotation()}): a phone video held
     * upright comes out upright. The renditions' sizes are sizes of the
     * turned picture.
     *
     * @param degrees 0 (default), 90, 180 or 270
     * @return this builder
     */
    public Builder rotation(int degrees) {
      this.rotation = Checks.oneOf("degrees", degrees, 0, 90, 180, 270);
      return this;
    }

    /**
     * Scales and encodes the renditions of each input on this many threads:
     * the calling thread and {@code threads - 1} worker threads the
     * transcoder owns until it is closed (at most one per rendition; more are
     * not started). Decoding and the listener's calls stay on the calling
     * thread, in ladder order, inside {@link Transcoder#write}, and every
     * rendition's access units are the same as on one thread. Worth it for a
     * few high-resolution streams per machine, where one stream's ladder does
     * not fit one core; with many streams, one thread each already keeps every
     * core busy.
     *
     * @param threads 1..16 (default 1: everything on the calling thread)
     * @return this builder
     */
    public Builder threads(int threads) {
      this.threads = Checks.range("threads", threads, 1, 16);
      return this;
    }

    /**
     * Adds a rendition to the ladder.
     *
     * @param rendition the rendition; at most 32 per transcoder
     * @return this builder
     */
    public Builder rendition(Rendition rendition) {
      Checks.notNull("rendition", rendition);
      Checks.range("renditions", ladder.size() + 1, 1, 32);
      ladder.add(rendition);
      return this;
    }

    /**
     * Adds every rendition of a ladder, in its order.
     *
     * @param renditions the renditions; at most 32 per transcoder in all
     * @return this builder
     */
    public Builder renditions(List<Rendition> renditions) {
      Checks.notNull("renditions", renditions).forEach(this::rendition);
      return this;
    }

    /**
     * Opens the transcoder and its renditions' encoders.
     *
     * @return the transcoder
     * @throws IllegalStateException when the ladder is empty
     * @throws CodecException when no instance could be made, or when
     *     libavcodec refused a rendition's encoder (no such encoder in this
     *     FFmpeg, a preset, tune or option it does not take): the message
     *     names the rendition and the setting
     */
    public Transcoder build() {
      if (ladder.isEmpty()) throw new IllegalStateException("the ladder has no rendition");
      long h = NATIVE.open(ladder.size());
      if (h == 0) throw new CodecException("transcoder: no instance could be made");
      for (int i = 0; i < ladder.size(); i++) {
        Rendition r = ladder.get(i);
        int index = i + 1;
        NATIVE.apply(index, "videoWidth", Integer.toString(r.width()), h);
        NATIVE.apply(index, "videoHeight", Integer.toString(r.height()), h);
        NATIVE.apply(index, "videoBR", Integer.toString(r.bitRate()), h);
        NATIVE.apply(index, "videoFPS", Integer.toString(r.frameRate()), h);
        NATIVE.apply(index, "videoKey", Integer.toString(r.keyInterval()), h);
        NATIVE.apply(index, "videoEncProfile", r.cabac() ? "1" : "0", h);
        if (r.deblocking()) NATIVE.apply(index, "videoDeblock", "1", h);
        if (r.pictureWidth() != r.width() || r.pictureHeight() != r.height()) {
          NATIVE.apply(index, "videoPictureWidth", Integer.toString(r.pictureWidth()), h);
          NATIVE.apply(index, "videoPictureHeight", Integer.toString(r.pictureHeight()), h);
        }
        VideoEncoderChoice e = r.encoder();
        if (!e.isDefault()) {
          NATIVE.apply(index, "videoEncoder", e.library(), h);
          if (e.preset() != null) NATIVE.apply(index, "videoEncoderPreset", e.preset(), h);
          if (e.tune() != null) NATIVE.apply(index, "videoEncoderTune", e.tune(), h);
          for (var o : e.options().entrySet()) {
            NATIVE.apply(index, "videoEncoderOption", o.getKey() + "=" + o.getValue(), h);
          }
        }
      }
      NATIVE.start(h);
      for (int i = 0; i < ladder.size(); i++) {
        Rendition r = ladder.get(i);
        int status = r.encoder().isDefault() ? 0 : NATIVE.renditionStatus(i + 1, h);
        if (status != 0) {
          NATIVE.close(h);
          throw new CodecException(refusal(i, r, status), status);
        }
      }
      if (rotation != 0) NATIVE.setRotation(rotation, h);
      if (deinterlace) NATIVE.setDeinterlace(1, h);
      int used = threads > 1 ? NATIVE.setThreads(threads, h) : 1;
      return new Transcoder(h, List.copyOf(ladder), used);
    }
  }

  /** Why a rendition's encoder did not open, for an exception's message. */
  private static String refusal(int i, Rendition r, int status) {
    VideoEncoderChoice e = r.encoder();
    String what = "the rendition at ladder position " + i + " (" + r.width() + "x" + r.height() + ", " + e + "): ";
    if (status == AVERROR_ENCODER_NOT_FOUND) {
      return what + "this libavcodec has no encoder " + e.library();
    }
    if (status == AVERROR_OPTION_NOT_FOUND) {
      return what + e.library() + " has no option of that name among " + e.options().keySet();
    }
    return what + e.library() + " refused its settings (preset " + e.preset()
        + (e.tune() != null ? ", tune " + e.tune() : "") + (e.options().isEmpty() ? "" : ", options " + e.options())
        + ", " + r.width() + "x" + r.height() + " at " + r.bitRate() + " bit/s): "
        + com.rudevud.media.container.Demuxer.errorText(status);
  }

  private static final int AVERROR_ENCODER_NOT_FOUND = -1129203192;
  private static final int AVERROR_OPTION_NOT_FOUND = -1414549496;

  /**
   * The ladder, in the order the listener numbers it.
   *
   * @return the renditions
   */
  public List<Rendition> ladder() {
    return ladder;
  }

  /**
   * The number of threads the renditions are scaled and encoded on: the
   * builder's {@link Builder#threads} clamped to the number of renditions
   * (fewer when the system refused a thread).
   *
   * @return 1 or more
   */
  public int threads() {
    return threads;
  }

  /**
   * Decodes one access unit and hands each rendition's access unit to
   * {@code listener}. An exception thrown by the listener ends the call and
   * propagates; closing the transcoder from the listener takes effect when
   * this call returns.
   *
   * <p>An access unit that finished one cut short before it (packet loss)
   * gives two pictures: each rendition's access unit for the first, with the
   * earlier time stamp, then for the second. At the end of the stream,
   * {@link #flush} hands over the pictures the decoder held back.
   *
   * @param accessUnit an access unit (or part of one) beginning with {@code
   *     00 00 00 01}
   * @param timestamp its time stamp in milliseconds (unsigned 32 bits)
   * @param listener receives the renditions' access units
   * @return whether a picture was decoded
   * @throws IllegalArgumentException when the access unit is not led by
   *     {@code 00 00 00 01}
   */
  public boolean write(byte[] accessUnit, long timestamp, Listener listener) {
    Checks.notNull("accessUnit", accessUnit);
    Checks.notNull("listener", listener);
    return callInt(h -> {
      adapter.listener = listener;
      adapter.holding = true;
      try {
        int r = NATIVE.write(adapter, timestamp, accessUnit, h);
        adapter.holding = false;
        if (r == 1) {
          adapter.release();
        } else {
          adapter.discard();
        }
        if (r == -1) throw new IllegalArgumentException("an access unit must begin with 00 00 00 01");
        return r;
      } finally {
        adapter.holding = false;
        adapter.discard();
        adapter.listener = null;
      }
    }) == 1;
  }

  /**
   * Decodes one access unit and hands each rendition's access unit to
   * {@code listener} as an {@link EncodedUnit}, as {@link #write} does, with
   * time stamps in microseconds: each unit carries the stamp its picture's
   * access unit was given with (the natives keep milliseconds; the
   * microseconds of the last 64 access units are restored exactly).
   *
   * @param accessUnit an access unit (or part of one) beginning with {@code
   *     00 00 00 01}
   * @param timestampUs its time stamp in microseconds
   * @param listener receives the renditions' access units
   * @return whether a picture was decoded
   * @throws IllegalArgumentException when the access unit is not led by
   *     {@code 00 00 00 01}
   * @throws IllegalStateException after {@link #close()}
   */
  public boolean transcode(byte[] accessUnit, long timestampUs, UnitListener listener) {
    Checks.notNull("listener", listener);
    units.target = listener;
    try {
      return write(accessUnit, units.put(timestampUs), units);
    } finally {
      units.target = null;
    }
  }

  /**
   * {@link #transcode(byte[], long, UnitListener)} for a video packet of a
   * {@link MediaReader}, with its presentation time stamp (its decoding time
   * stamp when it has none).
   *
   * @param packet an H.264 packet
   * @param listener receives the renditions' access units
   * @return whether a picture was decoded
   */
  public boolean transcode(MediaPacket packet, UnitListener listener) {
    Checks.notNull("packet", packet);
    long t = packet.ptsUs() != MediaReader.NO_TIME ? packet.ptsUs() : packet.dtsUs();
    return transcode(packet.bytes(), t == MediaReader.NO_TIME ? 0 : t, listener);
  }

  /**
   * End of the input stream, as {@link #flush(Listener)}, for a caller of
   * {@link #transcode}.
   *
   * @param listener receives the renditions' access units
   * @return the number of pictures handed over
   * @throws IllegalStateException after {@link #close()}
   */
  public int flush(UnitListener listener) {
    Checks.notNull("listener", listener);
    units.target = listener;
    try {
      return flush((Listener) units);
    } finally {
      units.target = null;
    }
  }

  /**
   * End of the input stream: hands every picture the decoder still holds
   * back (reordered for B pictures, or a last access unit cut short) to the
   * renditions, and their access units to {@code listener} as {@link #write}
   * does, each with the time stamp of the access unit its picture came from.
   * After it, N access units written gave N pictures per rendition. The next
   * {@code write} starts a new stream, which must begin with an IDR access
   * unit.
   *
   * @param listener receives the renditions' access units
   * @return the number of pictures handed over
   * @throws IllegalStateException after {@link #close()}
   */
  public int flush(Listener listener) {
    Checks.notNull("listener", listener);
    return callInt(h -> {
      adapter.listener = listener;
      try {
        return NATIVE.flush(adapter, h);
      } finally {
        adapter.listener = null;
      }
    });
  }
}
