package com.rudevud.media;

/**
 * FFmpeg frames, packets, memory and the software scaler, driven from Java.
 *
 * <p>Every {@code long} is a raw native address ({@code AVFrame*},
 * {@code AVPacket*}, {@code SwsContext*}, an {@code av_malloc} buffer, or a
 * picture that starts with its plane pointers and line sizes); 0 is null. The
 * caller owns what it allocates here and frees it here, exactly once.
 *
 * <p>{@code sws_scale} works on Java primitive arrays holding packed pictures
 * (alignment 1). It returns the height of the output slice, a negative FFmpeg
 * error, or -1 when an array cannot be used: too small for its picture, or
 * laid out for a size or format other than the scaler's.
 */
public final class Dudivuz {
  static {
    NativeLibraries.loadMain();
  }

  private Dudivuz() {}

  /** @param size an unsigned 32-bit byte count; @return the buffer, 0 when refused */
  public static native long av_malloc(int size);

  public static native void av_free(long pointer);

  /** @return a new {@code AVFrame}, 0 on failure */
  public static native long avcodec_alloc_frame();

  /** Frees the frame; the value must not be used again. */
  public static native void avcodec_free_frame(long frame);

  /** Planes at {@code buffer}, {@code + lumaSize} and {@code + lumaSize + chromaSize}. */
  public static native void avframe_set_data(long frame, long buffer, long lumaSize, long chromaSize);

  public static native void avframe_set_key_frame(long frame, boolean keyFrame);

  public static native void avframe_set_linesize(long frame, int linesize0, int linesize1, int linesize2);

  /**
   * Resizes the packet to {@code size} bytes and copies them from
   * {@code data[offset]}; a null {@code data} only resizes. A range outside
   * {@code data} leaves the packet as it was.
   */
  public static native void avpacket_set_data(long packet, byte[] data, int offset, int size);

  /** @return the picture's size in bytes, or a negative FFmpeg error */
  public static native int avpicture_fill(long picture, long buffer, int pixelFormat, int width, int height);

  /** @return the (possibly new) scaler, 0 on failure */
  public static native long sws_getCachedContext(long context, int srcWidth, int srcHeight, int srcFormat,
      int dstWidth, int dstHeight, int dstFormat, int flags);

  public static native void sws_freeContext(long context);

  /** Scales a slice of a native frame into {@code dst}. */
  public static native int sws_scale(long context, long srcFrame, int srcSliceY, int srcSliceH,
      Object dst, int dstFormat, int dstWidth, int dstHeight);

  /** Scales a slice of the picture in {@code src} into {@code dst}. */
  public static native int sws_scale(long context, Object src, int srcFormat, int srcWidth, int srcHeight,
      int srcSliceY, int srcSliceH, Object dst, int dstFormat, int dstWidth, int dstHeight);
}
