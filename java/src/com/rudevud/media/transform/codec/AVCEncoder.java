package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * H.264 encoder driving OpenH264 directly: I420 pictures in, Annex B access
 * units out.
 *
 * <p>OpenH264 is opened at run time from
 * {@link com.rudevud.media.NativeLibraries#OPENH264_RELATIVE_PATH} relative to
 * the working directory (macOS and Windows have their own paths). Without it
 * {@code open} still returns a handle, but the instance encodes nothing.
 *
 * <p>{@link #open} corrects its settings: a frame rate of 0 or above 60
 * becomes 30; a key interval of 0 becomes 4 x the frame rate, above 480 it
 * becomes 8 x the frame rate. The bit rate is taken as given, in bits per
 * second.
 *
 * <p>{@link #encode} takes one picture of {@code (width * height * 3) / 2}
 * bytes (a longer array is encoded from its start, a shorter one is refused)
 * and always returns 0: the access unit it produced stays inside the
 * instance. Read it with {@link #accessUnit} before the next {@code encode}
 * or {@code close}. The first access unit begins {@code 00 00 00 01} and
 * carries SPS, PPS and an IDR picture; IDR pictures recur at the key
 * interval. An instance is used by one thread at a time.
 *
 * <p>Odd sizes: H.264 4:2:0 pictures have even sizes, so for an odd width or
 * height {@code open} prints one line ("AVC encoder: odd picture size 641x361,
 * encoding 640x360 (last column or row cropped)") and the stream is coded at
 * the even size below it, without the input's last column or row. The input
 * picture keeps its own size ({@code (width * height * 12) / 8} bytes, chroma
 * planes of {@code width / 2} x {@code height / 2}). {@link AVCEncoder} and
 * {@link OpenH264Encoder} treat odd sizes alike.
 */
public class AVCEncoder {
  static {
    NativeLibraries.loadMain();
  }

  /**
   * @return a handle (also when OpenH264 is missing or refused the settings:
   *     such an instance encodes nothing); 0 when no instance could be made
   *
   * @param width width in pixels
   * @param height height in pixels
   * @param frameRate pictures per second
   * @param keyInterval IDR interval in pictures
   * @param bitRate bits per second
   */
  public native long open(int width, int height, int frameRate, int keyInterval, int bitRate);

  /**
   * Encodes one I420 picture. {@code unused} is neither read nor written.
   *
   * @return always 0; see {@link #accessUnit} for the result
   * @param picture the I420 picture
   * @param unused ignored
   * @param handle the handle that {@code open} returned
   */
  public native int encode(byte[] picture, Object unused, long handle);

  /**
   * Copies the access unit of the last {@link #encode} to the start of
   * {@code out}.
   *
   * @return its size in bytes; 0 when the last {@code encode} produced none
   *     (refused, skipped or failed picture, unusable instance, handle 0);
   *     minus its size when {@code out} is null or shorter (nothing is
   *     copied: allocate that many bytes and ask again)
   *
   * @param out the array to copy the access unit into
   * @param handle the handle that {@code open} returned
   */
  public native int accessUnit(byte[] out, long handle);

  /**
   * Releases the instance; 0 does nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
