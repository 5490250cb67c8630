package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * H.264 decoder: Annex B access units in, I420 pictures out.
 *
 * <p>{@code decode} fills {@code info} (6 bytes: 1, width and height as
 * big-endian 16-bit values, the pixel format) and {@code picture}, whose length
 * must equal the picture size {@code (w * h * 12) / 8}. Results: 1 picture
 * delivered, 0 none, -1 input not led by 00 00 00 01, {@code -picSize} when
 * {@code picture} has the wrong length (allocate that many bytes and go on
 * with the next access unit). An instance is used by one thread at a time.
 */
public class AVCDecoder {
  static {
    NativeLibraries.loadMain();
  }

  /** Size of the info record that {@link #decode} fills. */
  public static final int INFO_SIZE = 6;

  /** @return a handle; 0 when no H.264 decoder exists, -1 when out of memory */
  public native long open();

  /**
   * Decodes one input.
   *
   * @param data the input bytes
   * @param info the info record to fill
   * @param picture the I420 picture
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int decode(byte[] data, byte[] info, byte[] picture, long handle);

  /**
   * Releases the instance; 0 and further calls after the first do nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
