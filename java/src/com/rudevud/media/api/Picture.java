package com.rudevud.media.api;

import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * An I420 picture: 8-bit luma of {@code width x height}, then the two chroma
 * planes of {@code (width / 2) x (height / 2)}, rows back to back without
 * padding, in one array of exactly {@link #size()} bytes, {@code (width *
 * height * 12) / 8}; with an odd width or height that is a few bytes more
 * than the planes take, and the rest is unused.
 *
 * <p>A decoder fills the same picture again and again and replaces its array
 * with a larger or smaller one when the stream's size changes, so a picture it
 * hands out is valid until its next call; keep a {@link #copy()} to hold on to
 * it.
 *
 * <p>Example:
 * <pre>{@code
 * Picture gray = Picture.allocate(320, 240);
 * Arrays.fill(gray.data(), (byte) 128);
 * ByteBuffer luma = gray.plane(0);
 * int firstPixel = luma.get(0) & 0xFF;
 * }</pre>
 */
public final class Picture {
  private int width;
  private int height;
  private long timestamp;
  private byte[] data;

  private Picture(int width, int height, long timestamp, byte[] data) {
    this.width = width;
    this.height = height;
    this.timestamp = timestamp;
    this.data = data;
  }

  /**
   * The size of an I420 picture.
   *
   * @param width the width in pixels
   * @param height the height in pixels
   * @return {@code (width * height * 12) / 8} bytes
   */
  public static int sizeOf(int width, int height) {
    return (int) (((long) width * height * 12) / 8);
  }

  /**
   * A new black-and-zero picture (all bytes 0).
   *
   * @param width the width in pixels, 1..16384
   * @param height the height in pixels, 1..16384
   * @return the picture, time stamp 0
   */
  public static Picture allocate(int width, int height) {
    Checks.range("width", width, 1, 16384);
    Checks.range("height", height, 1, 16384);
    return new Picture(width, height, 0, new byte[sizeOf(width, height)]);
  }

  /**
   * A picture over an existing I420 array, without a copy.
   *
   * @param data exactly {@link #sizeOf} bytes
   * @param width the width in pixels, 1..16384
   * @param height the height in pixels, 1..16384
   * @param timestamp the time stamp in milliseconds
   * @return the picture
   */
  public static Picture wrap(byte[] data, int width, int height, long timestamp) {
    Checks.range("width", width, 1, 16384);
    Checks.range("height", height, 1, 16384);
    Checks.notNull("data", data);
    if (data.length != sizeOf(width, height)) {
      throw new IllegalArgumentException("data holds " + data.length + " bytes, a " + width + "x" + height
          + " picture " + sizeOf(width, height));
    }
    return new Picture(width, height, timestamp, data);
  }

  /** An empty picture for a decoder to fill. */
  static Picture empty() {
    return new Picture(0, 0, 0, new byte[0]);
  }

  /** Makes the picture {@code width x height}, replacing the array when its size differs. */
  byte[] reshape(int width, int height) {
    int size = sizeOf(width, height);
    if (data.length != size) data = new byte[size];
    this.width = width;
    this.height = height;
    return data;
  }

  /** The array for a size the decoder asked for; width and height follow from the info record. */
  byte[] resize(int size) {
    if (data.length != size) data = new byte[size];
    return data;
  }

  void timestamp(long timestamp) {
    this.timestamp = timestamp;
  }

  /**
   * Width in pixels.
   *
   * @return the width
   */
  public int width() {
    return width;
  }

  /**
   * Height in pixels.
   *
   * @return the height
   */
  public int height() {
    return height;
  }

  /**
   * The time stamp in milliseconds: for a decoded picture, the time stamp of
   * the access unit it was decoded from.
   *
   * @return the time stamp
   */
  public long timestamp() {
    return timestamp;
  }

  /**
   * The whole picture, planes back to back. The array itself, not a copy.
   *
   * @return the I420 bytes, exactly {@link #size()} of them
   */
  public byte[] data() {
    return data;
  }

  /**
   * The picture's size in bytes.
   *
   * @return {@code sizeOf(width(), height())}
   */
  public int size() {
    return data.length;
  }

  /**
   * Width of a plane.
   *
   * @param plane 0 luma, 1 U, 2 V
   * @return its width in pixels (rows are this many bytes)
   */
  public int planeWidth(int plane) {
    Checks.range("plane", plane, 0, 2);
    return plane == 0 ? width : width / 2;
  }

  /**
   * Height of a plane.
   *
   * @param plane 0 luma, 1 U, 2 V
   * @return its height in rows
   */
  public int planeHeight(int plane) {
    Checks.range("plane", plane, 0, 2);
    return plane == 0 ? height : height / 2;
  }

  /**
   * A view of one plane over the picture's array (no copy; writes change the
   * picture).
   *
   * @param plane 0 luma, 1 U, 2 V
   * @return a buffer from the plane's first byte to its last
   */
  public ByteBuffer plane(int plane) {
    int luma = width * height;
    int chroma = (width / 2) * (height / 2);
    int offset = plane == 0 ? 0 : plane == 1 ? luma : luma + chroma;
    int length = plane == 0 ? luma : chroma;
    Checks.range("plane", plane, 0, 2);
    return ByteBuffer.wrap(data, offset, length).slice();
  }

  /**
   * A copy that the decoder does not touch again.
   *
   * @return a new picture with its own array
   */
  public Picture copy() {
    return new Picture(width, height, timestamp, Arrays.copyOf(data, data.length));
  }

  @Override
  public String toString() {
    return "Picture " + width + "x" + height + " @" + timestamp + " ms";
  }
}
