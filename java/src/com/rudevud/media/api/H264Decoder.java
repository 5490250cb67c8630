package com.rudevud.media.api;

import com.rudevud.media.transform.codec.AVCDecoder;
import java.nio.ByteBuffer;
import java.util.Optional;
import java.util.function.Consumer;

/**
 * H.264 decoder: Annex B access units in, I420 {@link Picture}s out.
 *
 * <p>The decoder fills one picture of its own, which grows or shrinks with
 * the stream's size; a picture it returns is valid until the next call (use
 * {@link Picture#copy()} to keep one). Each picture carries the time stamp
 * its own access unit was given with: with B pictures, access units come in
 * decoding order and pictures in display order, so a picture's stamp is
 * usually not that of the call that returns it. Given presentation time
 * stamps, pictures come out with their presentation time stamps, increasing.
 *
 * <p>N access units in give N pictures out: an access unit cut short by
 * packet loss is finished, concealed, by the next one, which then gives two
 * pictures ({@link #decode(byte[], long)} returns the first, {@link #next()}
 * the second; {@link #decode(byte[], long, Consumer)} hands over both), and at
 * the end of the stream {@link #drain(Consumer)} hands over the pictures the
 * decoder held back for reordering (B pictures). A size change costs no
 * picture: the picture takes the size a sequence parameter set announces
 * before its access unit is decoded, and a picture that still does not fit
 * (one of the old size held back for reordering) is taken again into a
 * picture of its size.
 *
 * <p>Damaged access units (cut short, bits lost) are decoded as libavcodec
 * conceals them. An access unit libavcodec refuses with an error and begins
 * no picture with throws {@link CodecException} with FFmpeg's reason: bytes
 * that are no H.264 after the start code, or slices whose parameter sets the
 * decoder has not been given (a stream joined after its SPS and PPS; catch
 * the exception and go on until they come). The decoder stays usable: the
 * next good access unit decodes. An empty result (no exception) means the
 * decoder needs more input: parameter sets alone, or pictures held back for
 * reordering.
 *
 * <p>Example:
 * <pre>{@code
 * byte[] stream = Files.readAllBytes(Path.of("in.h264"));
 * try (H264Decoder decoder = H264Decoder.open()) {
 *   long t = 0;
 *   for (byte[] accessUnit : AnnexB.accessUnits(stream)) {
 *     decoder.decode(accessUnit, t += 33, p -> System.out.println(p));
 *   }
 *   decoder.drain(p -> System.out.println(p));
 * }
 * }</pre>
 */
public final class H264Decoder extends NativeInstance {
  private static final AVCDecoder NATIVE = new AVCDecoder();

  private final byte[] info = new byte[AVCDecoder.STAMPED_INFO_SIZE];
  private final byte[] reason = new byte[128];
  private final Picture picture = Picture.empty();
  /** The stamp of the last decode: for a picture that carries none. */
  private long lastStamp;
  /** Whether the last decode or next delivered a picture: another one of that call may wait. */
  private boolean mayHaveMore;
  private long lost;

  private H264Decoder(long handle) {
    super("H.264 decoder", handle, NATIVE::close);
  }

  /**
   * Opens a decoder.
   *
   * @return the decoder
   * @throws CodecException when FFmpeg has no H.264 decoder or memory ran out
   */
  public static H264Decoder open() {
    long h = NATIVE.open();
    if (h == 0) throw new CodecException("no H.264 decoder in this FFmpeg");
    if (h == -1) throw new CodecException("H.264 decoder: out of memory");
    return new H264Decoder(h);
  }

  /**
   * The picture size the last sequence parameter set of an access unit
   * announces (cropped), read without decoding: where a live source changes
   * its size, before the decoder sees it.
   *
   * @param accessUnit an access unit (Annex B)
   * @return {width, height}, or empty when it holds no sequence parameter set
   *     that can be read
   */
  public static Optional<int[]> announcedSize(byte[] accessUnit) {
    Checks.notNull("accessUnit", accessUnit);
    return Optional.ofNullable(SpsSize.of(accessUnit));
  }

  /**
   * Decodes one access unit and returns its first picture. When the access
   * unit finished one cut short before it, a second picture waits: take it
   * with {@link #next()} before the next {@code decode}, which otherwise
   * drops it and counts it in {@link #lostPictures()}.
   *
   * @param accessUnit one access unit (or part of one), beginning with
   *     {@code 00 00 00 01}
   * @param timestamp its time stamp in milliseconds
   * @return the next picture, or empty when the decoder needs more input
   * @throws IllegalArgumentException when the access unit does not begin with
   *     {@code 00 00 00 01}
   * @throws CodecException when libavcodec refused the access unit and began
   *     no picture with it; the next one is decoded as usual
   * @throws IllegalStateException after {@link #close()}
   */
  public Optional<Picture> decode(byte[] accessUnit, long timestamp) {
    Checks.notNull("accessUnit", accessUnit);
    return call(h -> {
      dropWaiting(h);
      return Optional.ofNullable(decodeFirst(accessUnit, timestamp, h));
    });
  }

  /**
   * Decodes one access unit from a buffer's remaining bytes (copied once
   * unless the buffer is a whole heap array).
   *
   * @param accessUnit one access unit, beginning with {@code 00 00 00 01}
   * @param timestamp its time stamp in milliseconds
   * @return the next picture, or empty when the decoder needs more input
   * @throws CodecException when libavcodec refused the access unit, as
   *     {@link #decode(byte[], long)}
   */
  public Optional<Picture> decode(ByteBuffer accessUnit, long timestamp) {
    return decode(Checks.bytes(accessUnit), timestamp);
  }

  /**
   * Decodes one access unit and hands every picture it gives to {@code
   * pictures}: none, one, or two when it finished an access unit cut short
   * before it. Each picture is valid during its call.
   *
   * @param accessUnit one access unit (or part of one), beginning with
   *     {@code 00 00 00 01}
   * @param timestamp its time stamp in milliseconds
   * @param pictures receives the pictures, in display order
   * @return how many pictures were handed over
   * @throws IllegalArgumentException when the access unit does not begin with
   *     {@code 00 00 00 01}
   * @throws CodecException when libavcodec refused the access unit and began
   *     no picture with it (no picture was handed over); the next one is
   *     decoded as usual
   * @throws IllegalStateException after {@link #close()}
   */
  public int decode(byte[] accessUnit, long timestamp, Consumer<? super Picture> pictures) {
    Checks.notNull("accessUnit", accessUnit);
    Checks.notNull("pictures", pictures);
    return callInt(h -> {
      dropWaiting(h);
      int n = 0;
      for (Picture p = decodeFirst(accessUnit, timestamp, h); p != null; p = nextPicture(h)) {
        n++;
        pictures.accept(p);
      }
      return n;
    });
  }

  /**
   * Another picture of the last {@link #decode(byte[], long)}: the second
   * picture of an access unit that finished one cut short before it.
   *
   * @return the picture, or empty when none waits
   * @throws IllegalStateException after {@link #close()}
   */
  public Optional<Picture> next() {
    return call(h -> Optional.ofNullable(mayHaveMore ? nextPicture(h) : null));
  }

  /**
   * End of the stream: the next picture the decoder still holds (one waiting
   * for {@link #next()}, then those held back for reordering), one per call.
   * After it returned empty, the next {@code decode} starts a new stream,
   * which must begin with an IDR access unit.
   *
   * @return the picture, or empty when none is left
   * @throws IllegalStateException after {@link #close()}
   */
  public Optional<Picture> drain() {
    return call(h -> Optional.ofNullable(drainOne(h)));
  }

  /**
   * End of the stream: hands every picture the decoder still holds to {@code
   * pictures}, as {@link #drain()} one by one.
   *
   * @param pictures receives the pictures, in display order, each valid
   *     during its call
   * @return how many pictures were handed over
   * @throws IllegalStateException after {@link #close()}
   */
  public int drain(Consumer<? super Picture> pictures) {
    Checks.notNull("pictures", pictures);
    return callInt(h -> {
      int n = 0;
      for (Picture p = drainOne(h); p != null; p = drainOne(h)) {
        n++;
        pictures.accept(p);
      }
      return n;
    });
  }

  /**
   * Pictures that a {@link #decode(byte[], long)} dropped because the one
   * before it had a second picture that {@link #next()} did not take.
   *
   * @return how many were lost since {@link #open()}
   */
  public long lostPictures() {
    return call(h -> lost);
  }

  private Picture decodeFirst(byte[] accessUnit, long timestamp, long h) {
    int[] announced = SpsSize.of(accessUnit);
    if (announced != null) picture.reshape(announced[0], announced[1]);
    putStamp(timestamp);
    int r = NATIVE.decode(accessUnit, info, picture.data(), h);
    if (r == -1) {
      throw new IllegalArgumentException("an access unit must begin with 00 00 00 01");
    }
    if (r == 0) {
      int code = NATIVE.lastError(reason, h);
      if (code != 0) {
        mayHaveMore = false;
        throw CodecException.refused(kind(), code, reason);
      }
    }
    return delivered(r, h);
  }

  private Picture nextPicture(long h) {
    return delivered(NATIVE.next(info, picture.data(), h), h);
  }

  /**
   * The picture of a decode or next result: one refused for the array's size
   * is taken again, with next, into an array of its size.
   */
  private Picture delivered(int r, long h) {
    while (r < -1) {
      picture.resize(-r);
      r = NATIVE.next(info, picture.data(), h);
    }
    mayHaveMore = r == 1;
    return r == 1 ? deliver() : null;
  }

  private Picture drainOne(long h) {
    int r = NATIVE.drain(info, picture.data(), h);
    while (r < -1) {
      picture.resize(-r);
      r = NATIVE.drain(info, picture.data(), h);
    }
    mayHaveMore = false;
    return r == 1 ? deliver() : null;
  }

  /** Drops a picture the last decode left waiting for next. */
  private void dropWaiting(long h) {
    while (mayHaveMore && nextPicture(h) != null) lost++;
  }

  private Picture deliver() {
    int w = ((info[1] & 0xFF) << 8) | (info[2] & 0xFF);
    int hgt = ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
    picture.reshape(w, hgt);
    long t = 0;
    for (int i = 6; i < 14; i++) t = (t << 8) | (info[i] & 0xFF);
    picture.timestamp(t == Long.MIN_VALUE ? lastStamp : t);
    return picture;
  }

  private void putStamp(long timestamp) {
    lastStamp = timestamp;
    for (int i = 13; i >= 6; i--, timestamp >>>= 8) info[i] = (byte) timestamp;
  }
}
