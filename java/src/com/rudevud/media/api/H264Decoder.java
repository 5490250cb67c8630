package com.rudevud.media.api;

import com.rudevud.media.transform.codec.AVCDecoder;
import java.nio.ByteBuffer;
import java.util.Optional;
import java.util.PriorityQueue;

/**
 * H.264 decoder: Annex B access units in, I420 {@link Picture}s out.
 *
 * <p>The decoder fills one picture of its own, which grows or shrinks with
 * the stream's size; a picture it returns is valid until the next call (use
 * {@link Picture#copy()} to keep one). Each picture carries the smallest time
 * stamp among the access units given and not yet matched to a picture, which
 * is the presentation time stamp when the access units come in decoding order
 * with presentation time stamps.
 *
 * <p>Example:
 * <pre>{@code
 * byte[] stream = Files.readAllBytes(Path.of("in.h264"));
 * try (H264Decoder decoder = H264Decoder.open()) {
 *   long t = 0;
 *   for (byte[] accessUnit : AnnexB.accessUnits(stream)) {
 *     decoder.decode(accessUnit, t += 33).ifPresent(p -> System.out.println(p));
 *   }
 * }
 * }</pre>
 */
public final class H264Decoder extends NativeInstance {
  private static final AVCDecoder NATIVE = new AVCDecoder();
  private static final int MAX_PENDING_STAMPS = 64;

  private final byte[] info = new byte[AVCDecoder.INFO_SIZE];
  private final Picture picture = Picture.empty();
  private final PriorityQueue<Long> stamps = new PriorityQueue<>();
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
   * Decodes one access unit.
   *
   * @param accessUnit one access unit, beginning with {@code 00 00 00 01}
   * @param timestamp its time stamp in milliseconds
   * @return the next picture, or empty when the decoder needs more input
   * @throws IllegalArgumentException when the access unit does not begin with
   *     {@code 00 00 00 01}
   * @throws IllegalStateException after {@link #close()}
   */
  public Optional<Picture> decode(byte[] accessUnit, long timestamp) {
    Checks.notNull("accessUnit", accessUnit);
    return call(h -> {
      int[] announced = SpsSize.of(accessUnit);
      if (announced != null) picture.reshape(announced[0], announced[1]);
      stamps.add(timestamp);
      if (stamps.size() > MAX_PENDING_STAMPS) stamps.poll();
      int r = NATIVE.decode(accessUnit, info, picture.data(), h);
      if (r == -1) {
        stamps.remove(timestamp);
        throw new IllegalArgumentException("an access unit must begin with 00 00 00 01");
      }
      if (r < -1) {
        // The stream's size changed: the picture did not fit and is gone.
        picture.resize(-r);
        lost++;
        stamps.poll();
        return Optional.empty();
      }
      if (r != 1) return Optional.empty();
      return Optional.of(deliver());
    });
  }

  /**
   * Decodes one access unit from a buffer's remaining bytes (copied once
   * unless the buffer is a whole heap array).
   *
   * @param accessUnit one access unit, beginning with {@code 00 00 00 01}
   * @param timestamp its time stamp in milliseconds
   * @return the next picture, or empty when the decoder needs more input
   */
  public Optional<Picture> decode(ByteBuffer accessUnit, long timestamp) {
    return decode(Checks.bytes(accessUnit), timestamp);
  }

  /**
   * Pictures that were decoded but could not be delivered because the
   * stream's size changed under them.
   *
   * @return how many were lost since {@link #open()}
   */
  public long lostPictures() {
    return call(h -> lost);
  }

  private Picture deliver() {
    int w = ((info[1] & 0xFF) << 8) | (info[2] & 0xFF);
    int hgt = ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
    picture.reshape(w, hgt);
    Long t = stamps.poll();
    picture.timestamp(t == null ? 0 : t);
    return picture;
  }
}
