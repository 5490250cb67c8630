package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * H.264 encoder shaped like libavcodec's "libopenh264" encoder: one I420
 * picture in, at most one Annex B packet out, written over the start of the
 * same array.
 *
 * <p>{@link #open} corrects its settings: a frame rate below 1 becomes 15,
 * above 30 it becomes 30; a bit rate below 256000 becomes 256000. IDR
 * pictures come every {@code 2 x frameRate} pictures and carry SPS and PPS.
 * Where libavcodec lacks that encoder, OpenH264 is driven directly from
 * {@link com.rudevud.media.NativeLibraries#OPENH264_RELATIVE_PATH} relative to
 * the working directory, with the same results; with neither, {@code open}
 * returns 0.
 *
 * <p>{@link #encode} reads the picture from the start of {@code data}
 * ({@code w * h + 2 * (w / 2) * (h / 2)} bytes; a longer array is fine, a
 * shorter one is refused with 0). Results:
 *
 * <ul>
 *   <li>1: a packet was written over the start of {@code data} (the rest of
 *       the array keeps its contents) and {@code info} (7 bytes) holds 1, the
 *       packet size big-endian in bytes 1-4, then 1, 0;
 *   <li>0: no packet (unusable instance, refused input, skipped picture,
 *       handle 0);
 *   <li>minus the packet size: the packet is larger than {@code data}; nothing
 *       was written and the packet is dropped. This happens only with very
 *       small pictures, where parameter sets and headers outweigh the raw
 *       picture: pass an array longer than the picture for those.
 * </ul>
 *
 * An instance is used by one thread at a time.
 *
 * <p>Odd sizes: H.264 4:2:0 pictures have even sizes, so for an odd width or
 * height {@code open} prints one line ("AVC encoder: odd picture size 641x361,
 * encoding 640x360 (last column or row cropped)") and the stream is coded at
 * the even size below it, without the input's last column or row. The input
 * picture keeps its own size ({@code (width * height * 12) / 8} bytes, chroma
 * planes of {@code width / 2} x {@code height / 2}). {@link AVCEncoder} and
 * {@link OpenH264Encoder} treat odd sizes alike.
 */
public class OpenH264Encoder {
  static {
    NativeLibraries.loadMain();
  }

  /** Size of the info record that {@link #encode} fills. */
  public static final int INFO_SIZE = 7;

  /**
   * @return a handle (also when the encoder was found but did not open: such
   *     an instance encodes nothing); 0 when no H.264 encoder exists; -1 when
   *     no instance could be made
   *
   * @param width width in pixels
   * @param height height in pixels
   * @param frameRate pictures per second
   * @param bitRate bits per second
   * @param spare unused, pass 0
   */
  public native long open(int width, int height, int frameRate, int bitRate, int spare);

  /**
   * Encodes one input.
   *
   * @param data the input bytes
   * @param info the info record to fill
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int encode(byte[] data, byte[] info, long handle);

  /**
   * Releases the instance; 0 does nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
