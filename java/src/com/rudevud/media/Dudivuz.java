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

  /**
   * Allocates memory with {@code av_malloc}.
   *
   * @param size an unsigned 32-bit byte count
   * @return the buffer, 0 when refused
   */
  public static native long av_malloc(int size);

  /**
   * Frees memory from {@link #av_malloc}.
   *
   * @param pointer the buffer; 0 does nothing
   */
  public static native void av_free(long pointer);

  /**
   * Allocates an {@code AVFrame}.
   *
   * @return a new frame, 0 on failure
   */
  public static native long avcodec_alloc_frame();

  /**
   * Frees the frame; the value must not be used again.
   *
   * @param frame the frame
   */
  public static native void avcodec_free_frame(long frame);

  /**
   * Points the frame's planes at {@code buffer}, {@code + lumaSize} and {@code + lumaSize + chromaSize}.
   *
   * @param frame the frame
   * @param buffer the first plane's address
   * @param lumaSize bytes of the first plane
   * @param chromaSize bytes of the second plane
   */
  public static native void avframe_set_data(long frame, long buffer, long lumaSize, long chromaSize);

  /**
   * Marks the frame as a key frame or not.
   *
   * @param frame the frame
   * @param keyFrame whether it is one
   */
  public static native void avframe_set_key_frame(long frame, boolean keyFrame);

  /**
   * Sets the frame's first three line sizes.
   *
   * @param frame the frame
   * @param linesize0 bytes per row of plane 0
   * @param linesize1 bytes per row of plane 1
   * @param linesize2 bytes per row of plane 2
   */
  public static native void avframe_set_linesize(long frame, int linesize0, int linesize1, int linesize2);

  /**
   * Resizes the packet to {@code size} bytes and copies them from
   * {@code data[offset]}; a null {@code data} only resizes. A range outside
   * {@code data} leaves the packet as it was.
   *
   * @param packet the packet
   * @param data the bytes, or null
   * @param offset where they start in {@code data}
   * @param size how many
   */
  public static native void avpacket_set_data(long packet, byte[] data, int offset, int size);

  /**
   * Lays a picture out over a buffer ({@code av_image_fill_arrays}).
   *
   * @param picture the picture (plane pointers, then line sizes)
   * @param buffer the buffer
   * @param pixelFormat the FFmpeg pixel format
   * @param width width in pixels
   * @param height height in pixels
   * @return the picture's size in bytes, or a negative FFmpeg error
   */
  public static native int avpicture_fill(long picture, long buffer, int pixelFormat, int width, int height);

  /**
   * Returns a scaler for the given sizes and formats, reusing {@code context} when it fits.
   *
   * @param context the current scaler, or 0
   * @param srcWidth source width
   * @param srcHeight source height
   * @param srcFormat source pixel format
   * @param dstWidth destination width
   * @param dstHeight destination height
   * @param dstFormat destination pixel format
   * @param flags the scaler's flags ({@code SWS_BICUBIC}, ...)
   * @return the (possibly new) scaler, 0 on failure
   */
  public static native long sws_getCachedContext(long context, int srcWidth, int srcHeight, int srcFormat,
      int dstWidth, int dstHeight, int dstFormat, int flags);

  /**
   * Frees a scaler.
   *
   * @param context the scaler; 0 does nothing
   */
  public static native void sws_freeContext(long context);

  /**
   * Scales a slice of a native frame into {@code dst}.
   *
   * @param context the scaler
   * @param srcFrame the source {@code AVFrame}
   * @param srcSliceY the slice's first row
   * @param srcSliceH the slice's height
   * @param dst a Java primitive array that receives the packed picture
   * @param dstFormat its pixel format
   * @param dstWidth its width
   * @param dstHeight its height
   * @return the height of the output slice, a negative FFmpeg error, or -1
   */
  public static native int sws_scale(long context, long srcFrame, int srcSliceY, int srcSliceH,
      Object dst, int dstFormat, int dstWidth, int dstHeight);

  /**
   * Scales a slice of the picture in {@code src} into {@code dst}.
   *
   * @param context the scaler
   * @param src a Java primitive array holding the packed source picture
   * @param srcFormat its pixel format
   * @param srcWidth its width
   * @param srcHeight its height
   * @param srcSliceY the slice's first row
   * @param srcSliceH the slice's height
   * @param dst a Java primitive array that receives the packed picture
   * @param dstFormat its pixel format
   * @param dstWidth its width
   * @param dstHeight its height
   * @return the height of the output slice, a negative FFmpeg error, or -1
   */
  public static native int sws_scale(long context, Object src, int srcFormat, int srcWidth, int srcHeight,
      int srcSliceY, int srcSliceH, Object dst, int dstFormat, int dstWidth, int dstHeight);
}
