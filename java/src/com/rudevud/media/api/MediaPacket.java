package com.rudevud.media.api;

import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * One packet of a {@link MediaReader}: one H.264 access unit in Annex B form,
 * one raw AAC access unit, one MP3 frame, one Opus packet, or what another
 * stream stores.
 *
 * <p>The bytes belong to the reader and stay valid until the second packet
 * after this one is read: {@link #bytes()} copies them.
 *
 * <p>Example:
 * <pre>{@code
 * try (MediaReader reader = MediaReader.open(Path.of("in.mp4"))) {
 *   for (MediaPacket p : reader) {
 *     System.out.println(p.stream() + " @" + p.ptsUs() + " us, " + p.size() + " bytes" + (p.key() ? ", key" : ""));
 *   }
 * }
 * }</pre>
 */
public final class MediaPacket {
  private final int stream;
  private final long ptsUs;
  private final long dtsUs;
  private final long durationUs;
  private final int flags;
  private final int skipStart;
  private final int skipEnd;
  private final byte[] buffer;
  private final int size;
  private byte[] copy;

  MediaPacket(int stream, long ptsUs, long dtsUs, long durationUs, int flags, int skipStart, int skipEnd,
      byte[] buffer, int size) {
    this.stream = stream;
    this.ptsUs = ptsUs;
    this.dtsUs = dtsUs;
    this.durationUs = durationUs;
    this.flags = flags;
    this.skipStart = skipStart;
    this.skipEnd = skipEnd;
    this.buffer = buffer;
    this.size = size;
  }

  /**
   * The stream the packet belongs to.
   *
   * @return the index of a {@link MediaStream}
   */
  public int stream() {
    return stream;
  }

  /**
   * The presentation time stamp.
   *
   * @return microseconds, as the container stores them; {@link
   *     MediaReader#NO_TIME} when it has none
   */
  public long ptsUs() {
    return ptsUs;
  }

  /**
   * The decoding time stamp.
   *
   * @return microseconds; {@link MediaReader#NO_TIME} when the container has none
   */
  public long dtsUs() {
    return dtsUs;
  }

  /**
   * The duration.
   *
   * @return microseconds, 0 when unknown
   */
  public long durationUs() {
    return durationUs;
  }

  /**
   * Whether a decoder can start here.
   *
   * @return the container's key frame flag
   */
  public boolean key() {
    return (flags & 1) != 0;
  }

  /**
   * Whether the container marked the packet damaged.
   *
   * @return the corrupt flag
   */
  public boolean corrupt() {
    return (flags & 2) != 0;
  }

  /**
   * Whether the packet is the first of its stream after a jump of the time
   * stamps (a live encoder that restarted, streams spliced together): with
   * rising stamps ({@link MediaReader.Builder#monotonicTimestamps}) its
   * stamps go on from the packet before it plus one frame, and a live HLS
   * writer starts a new segment here with {@code #EXT-X-DISCONTINUITY}.
   *
   * @return true for the first packet after a jump
   */
  public boolean discontinuity() {
    return (flags & 4) != 0;
  }

  /**
   * Samples at the start of this packet's decoded sound that are not sound
   * (the encoder's priming, as the container declares it): drop them after
   * decoding.
   *
   * @return samples per channel, mostly 0
   */
  public int skipStart() {
    return skipStart;
  }

  /**
   * Samples at the end of this packet's decoded sound that are padding.
   *
   * @return samples per channel, mostly 0
   */
  public int skipEnd() {
    return skipEnd;
  }

  /**
   * The packet's length.
   *
   * @return bytes
   */
  public int size() {
    return size;
  }

  /**
   * The bytes, without a copy.
   *
   * @return a read-only buffer over the reader's bytes
   */
  public ByteBuffer data() {
    return ByteBuffer.wrap(buffer, 0, size).slice().asReadOnlyBuffer();
  }

  /**
   * The bytes, copied once (later calls return the same array).
   *
   * @return an array of exactly {@link #size()} bytes
   */
  public byte[] bytes() {
    if (copy == null) copy = Arrays.copyOf(buffer, size);
    return copy;
  }

  @Override
  public String toString() {
    return "MediaPacket #" + stream + " " + size + " bytes @" + ptsUs + " us" + (key() ? " key" : "")
        + (discontinuity() ? " discontinuity" : "");
  }
}
