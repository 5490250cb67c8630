package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * Opus encoder at 48000 Hz with 20 ms packets at a constant bit rate.
 *
 * <p>Each {@code encode} reads {@code frameMs * 48} time steps of interleaved
 * signed 16-bit little-endian PCM of {@code channels} channels from
 * {@code input} and writes one packet to the start of {@code output} (at most
 * 3828 bytes). Results: the packet length, 0 when no packet was made (libopus
 * refused, or {@code input} is shorter than one call's samples), -1 for a
 * handle of 0. An instance is used by one thread at a time.
 */
public class NOpusEncoder {
  static {
    NativeLibraries.loadMain();
  }

  /** Largest packet {@link #encode} writes. */
  public static final int MAX_PACKET_SIZE = 3828;

  /**
   * @return a handle; 0 when libopus could not create the encoder
   *
   * @param channels the channel count
   * @param bitrate bits per second
   * @param frameMs milliseconds per packet
   */
  public native long open(int channels, int bitrate, int frameMs);

  /**
   * Encodes one input.
   *
   * @param input the input bytes
   * @param output the output array
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int encode(byte[] input, byte[] output, long handle);

  /**
   * Releases the instance; 0 does nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
