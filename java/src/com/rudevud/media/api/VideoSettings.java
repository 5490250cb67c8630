package com.rudevud.media.api;

/**
 * The H.264 settings that the encoder-facing builders share ({@link
 * H264Encoder.Builder}, {@link LibavH264Encoder.Builder}, {@link
 * Rendition.Builder}, {@link Pipeline.Builder}): picture size, frame rate,
 * bit rate, key interval and entropy coder, their range checks and their
 * defaults. Each builder holds one and passes the setters it offers on to it;
 * a setter returns the builder, so that a builder's method is one line.
 *
 * <p>The defaults, in this one place:
 * <ul>
 *   <li>size: none; a builder that needs one checks with {@link #requireSize()};
 *   <li>frame rate: {@value #DEFAULT_FRAME_RATE} pictures per second (the
 *       pipeline documents 25 and sets it);
 *   <li>bit rate: none for an encoder driving OpenH264 itself (it must be
 *       set), {@value #DEFAULT_BIT_RATE} bit/s through libavcodec;
 *   <li>key interval: two seconds of pictures, at most {@value
 *       #MAX_KEY_INTERVAL} ({@link #keyIntervalFor(int)});
 *   <li>CAVLC.
 * </ul>
 *
 * @param <B> the builder the setters return
 */
final class VideoSettings<B> {
  /** Pictures per second unless set. */
  static final int DEFAULT_FRAME_RATE = 30;
  /** Bits per second unless set, where the encoder has a default. */
  static final int DEFAULT_BIT_RATE = 1_000_000;
  /** The longest distance of IDR pictures, and the cap of the default one. */
  static final int MAX_KEY_INTERVAL = 480;

  /** What the two ways to OpenH264 take. */
  enum Encoder {
    /** OpenH264 driven directly: {@link H264Encoder}, the {@link Transcoder}'s renditions. */
    OPENH264(60, 10_000, 0),
    /**
     * libavcodec's OpenH264 wrapper: {@link LibavH264Encoder}, {@link
     * Pipeline}. It raises a lower bit rate to 256000 itself.
     */
    LIBAVCODEC(30, 256_000, DEFAULT_BIT_RATE);

    final int maxFrameRate;
    final int minBitRate;
    final int defaultBitRate;

    Encoder(int maxFrameRate, int minBitRate, int defaultBitRate) {
      this.maxFrameRate = maxFrameRate;
      this.minBitRate = minBitRate;
      this.defaultBitRate = defaultBitRate;
    }
  }

  private final B builder;
  private final Encoder encoder;
  private int width;
  private int height;
  private int frameRate = DEFAULT_FRAME_RATE;
  private int bitRate;
  private int keyInterval;
  private boolean cabac;

  VideoSettings(B builder, Encoder encoder) {
    this.builder = builder;
    this.encoder = encoder;
    this.bitRate = encoder.defaultBitRate;
  }

  B size(int width, int height) {
    this.width = Checks.even("width", width, 16, 4096);
    this.height = Checks.even("height", height, 16, 4096);
    return builder;
  }

  B frameRate(int frameRate) {
    this.frameRate = Checks.range("frameRate", frameRate, 1, encoder.maxFrameRate);
    return builder;
  }

  B bitRate(int bitsPerSecond) {
    this.bitRate = Checks.range("bitRate", bitsPerSecond, encoder.minBitRate, 100_000_000);
    return builder;
  }

  B keyInterval(int pictures) {
    this.keyInterval = Checks.range("keyInterval", pictures, 1, MAX_KEY_INTERVAL);
    return builder;
  }

  B cabac(boolean cabac) {
    this.cabac = cabac;
    return builder;
  }

  /** Refuses a missing size, then a missing bit rate, with messages that name them. */
  void requireSizeAndBitRate() {
    requireSize();
    Checks.require("bitRate", bitRate);
  }

  void requireSize() {
    Checks.require("size", width);
  }

  int width() {
    return width;
  }

  int height() {
    return height;
  }

  int frameRate() {
    return frameRate;
  }

  int bitRate() {
    return bitRate;
  }

  boolean cabac() {
    return cabac;
  }

  /**
   * The key interval set, or else two seconds of pictures at {@code
   * frameRate}, at most {@value #MAX_KEY_INTERVAL}.
   *
   * @param frameRate the frame rate the default is two seconds of
   * @return pictures
   */
  int keyIntervalFor(int frameRate) {
    return keyInterval != 0 ? keyInterval : Math.min(MAX_KEY_INTERVAL, 2 * frameRate);
  }
}
