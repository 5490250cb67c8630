package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * AAC-LC encoder at 64000 bit/s: one frame of 1024 interleaved signed 16-bit
 * little-endian samples per channel in ({@code channels * 2048} bytes), at
 * most one raw access unit (no ADTS header) out.
 *
 * <p>{@code encode} writes the access unit to the start of {@code output} and
 * fills {@code info} (6 bytes: 1, the length as a big-endian 32-bit value,
 * 0). Results: the access unit's length; 0 when none came out (the encoder
 * delays its output by a few frames), on error, or for a {@code pcm} shorter
 * than one frame; -1 for a handle of 0. An instance is used by one thread at
 * a time.
 */
public class AACEncoder {
  static {
    NativeLibraries.loadMain();
  }

  /** Size of the info record that {@link #encode} fills. */
  public static final int INFO_SIZE = 6;

  /**
   * @param channels clamped to 1..2
   * @return a handle; 0 when no AAC encoder exists, -1 when out of memory
   * @param sampleRate samples per second
   */
  public native long open(int channels, int sampleRate);

  /**
   * Encodes one input.
   *
   * @param pcm see above
   * @param info the info record to fill
   * @param output the output array
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int encode(byte[] pcm, byte[] info, byte[] output, long handle);

  /**
   * Releases the instance; 0 does nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
