package com.rudevud.media.api;

/**
 * One rung of a {@link Transcoder}'s ladder: size, bit rate, frame rate, key
 * interval, entropy coder and encoder of one output: H.264 from OpenH264 (the
 * default) or x264, or AV1 from SVT-AV1 ({@link VideoEncoderChoice}).
 *
 * <p>Example:
 * <pre>{@code
 * Rendition sd = Rendition.builder().size(854, 480).bitRate(800_000).keyInterval(60).build();
 * Rendition hd = Rendition.builder().size(1280, 720).bitRate(2_500_000)
 *     .encoder(VideoEncoderChoice.x264("veryfast")).build();
 * System.out.println(sd + " " + hd);
 * }</pre>
 */
public final class Rendition {
  private final int width;
  private final int height;
  private final int bitRate;
  private final int frameRate;
  private final int keyInterval;
  private final boolean cabac;
  private final boolean deblocking;
  private final int pictureWidth;
  private final int pictureHeight;
  private final VideoEncoderChoice encoder;

  private Rendition(VideoSettings<Builder> s, boolean deblocking, int pictureWidth, int pictureHeight,
      VideoEncoderChoice encoder) {
    this.encoder = encoder;
    this.deblocking = deblocking;
    this.pictureWidth = pictureWidth;
    this.pictureHeight = pictureHeight;
    this.width = s.width();
    this.height = s.height();
    this.bitRate = s.bitRate();
    this.frameRate = s.frameRate();
    this.keyInterval = s.keyIntervalFor(frameRate);
    this.cabac = s.cabac();
  }

  /**
   * Settings of a rendition. Size and bit rate have no default; 30 pictures
   * per second, an IDR picture every two seconds (twice the frame rate, at
   * most 480 pictures: 60 at 30 per second), CABAC (High profile) and the
   * deblocking filter are the defaults. CABAC and the deblocking filter gain
   * 0.6 to 0.7 dB of PSNR on hard content at the same bit rate (0.1 dB on
   * noise) for about a fifth more encoding time; {@code cabac(false)} makes
   * a Constrained Baseline rendition for decoders that need one.
   *
   * @return a builder with the defaults
   */
  public static Builder builder() {
    return new Builder();
  }

  /** Settings of a {@link Rendition}. */
  public static final class Builder {
    private final VideoSettings<Builder> settings = new VideoSettings<>(this, VideoSettings.Encoder.OPENH264);
    private boolean deblocking = true;
    private int pictureWidth;
    private int pictureHeight;
    private VideoEncoderChoice encoder = VideoEncoderChoice.openH264();

    private Builder() {
      settings.cabac(true);
    }

    /**
     * Chooses the encoder: OpenH264 (the default), x264 or SVT-AV1, with its
     * preset and options.
     *
     * @param encoder the encoder
     * @return this builder
     */
    public Builder encoder(VideoEncoderChoice encoder) {
      this.encoder = Checks.notNull("encoder", encoder);
      return this;
    }

    /**
     * Sets the picture size the input is scaled to.
     *
     * @param width even, 16..4096
     * @param height even, 16..4096
     * @return this builder
     */
    public Builder size(int width, int height) {
      return settings.size(width, height);
    }

    /**
     * Sets the target bit rate.
     *
     * @param bitsPerSecond 10000..100000000
     * @return this builder
     */
    public Builder bitRate(int bitsPerSecond) {
      return settings.bitRate(bitsPerSecond);
    }

    /**
     * Sets the frame rate the encoder plans its rate for.
     *
     * @param frameRate pictures per second, 1..60
     * @return this builder
     */
    public Builder frameRate(int frameRate) {
      return settings.frameRate(frameRate);
    }

    /**
     * Sets the distance of IDR pictures.
     *
     * @param pictures 1..480
     * @return this builder
     */
    public Builder keyInterval(int pictures) {
      return settings.keyInterval(pictures);
    }

    /**
     * Chooses CABAC (the default) or CAVLC entropy coding (OpenH264 only:
     * x264 uses CABAC unless its options say otherwise).
     *
     * @param cabac true for CABAC, false for CAVLC (Constrained Baseline)
     * @return this builder
     */
    public Builder cabac(boolean cabac) {
      return settings.cabac(cabac);
    }

    /**
     * Turns the encoder's deblocking filter on (the default) or off (OpenH264
     * only).
     *
     * @param deblocking whether to filter block edges
     * @return this builder
     */
    public Builder deblocking(boolean deblocking) {
      this.deblocking = deblocking;
      return this;
    }

    /**
     * Puts the picture inside the rendition's frame at this size, centred,
     * with black bars around it (a letterbox or pillarbox): a source of
     * another shape keeps its shape in a rendition of a fixed size. By
     * default the picture fills the frame.
     *
     * @param width even, 16..the rendition's width
     * @param height even, 16..the rendition's height
     * @return this builder
     */
    public Builder picture(int width, int height) {
      pictureWidth = Checks.even("width", width, 16, 4096);
      pictureHeight = Checks.even("height", height, 16, 4096);
      return this;
    }

    /**
     * Makes the rendition.
     *
     * @return the rendition
     * @throws IllegalStateException when size or bit rate was not set
     */
    public Rendition build() {
      settings.requireSizeAndBitRate();
      if (pictureWidth > settings.width() || pictureHeight > settings.height()) {
        throw new IllegalArgumentException("picture " + pictureWidth + "x" + pictureHeight + " does not fit in "
            + settings.width() + "x" + settings.height());
      }
      return new Rendition(settings, deblocking, pictureWidth, pictureHeight, encoder);
    }
  }

  /**
   * The picture's width inside the frame.
   *
   * @return the width given to {@link Builder#picture}, or {@link #width()}
   */
  public int pictureWidth() {
    return pictureWidth > 0 ? pictureWidth : width;
  }

  /**
   * The picture's height inside the frame.
   *
   * @return the height given to {@link Builder#picture}, or {@link #height()}
   */
  public int pictureHeight() {
    return pictureHeight > 0 ? pictureHeight : height;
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
   * Target bit rate.
   *
   * @return bits per second
   */
  public int bitRate() {
    return bitRate;
  }

  /**
   * Frame rate.
   *
   * @return pictures per second
   */
  public int frameRate() {
    return frameRate;
  }

  /**
   * Distance of IDR pictures.
   *
   * @return pictures
   */
  public int keyInterval() {
    return keyInterval;
  }

  /**
   * The encoder.
   *
   * @return the choice given to {@link Builder#encoder}, or {@link VideoEncoderChoice#openH264()}
   */
  public VideoEncoderChoice encoder() {
    return encoder;
  }

  /**
   * Whether CABAC is used.
   *
   * @return true for CABAC, false for CAVLC
   */
  public boolean cabac() {
    return cabac;
  }

  /**
   * Whether the encoder's deblocking filter is on.
   *
   * @return true when block edges are filtered
   */
  public boolean deblocking() {
    return deblocking;
  }

  @Override
  public String toString() {
    return width + "x" + height + "@" + bitRate / 1000 + "kbit/s," + frameRate + "fps,key=" + keyInterval
        + (cabac ? "" : ",cavlc") + (deblocking ? "" : ",no-deblocking") + (encoder.isDefault() ? "" : "," + encoder);
  }
}
