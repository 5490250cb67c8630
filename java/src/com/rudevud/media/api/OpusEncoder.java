package com.rudevud.media.api;

import com.rudevud.media.transform.codec.NOpusEncoder;
import java.util.Arrays;
import java.util.Optional;

/**
 * Opus encoder at 48000 Hz and a constant bit rate: one frame of samples in,
 * one packet out.
 *
 * <p>Example:
 * <pre>{@code
 * try (OpusEncoder encoder = OpusEncoder.builder().channels(2).bitRate(64000).frameMillis(20).build()) {
 *   short[] silence = new short[encoder.samplesPerFrame() * 2];
 *   byte[] packet = encoder.encode(silence).orElseThrow();
 * }
 * }</pre>
 */
public final class OpusEncoder extends NativeInstance {
  private static final NOpusEncoder NATIVE = new NOpusEncoder();

  private final byte[] output = new byte[NOpusEncoder.MAX_PACKET_SIZE];
  private final int channels;
  private final int frameMillis;

  private OpusEncoder(long handle, int channels, int frameMillis) {
    super("Opus encoder", handle, NATIVE::close);
    this.channels = channels;
    this.frameMillis = frameMillis;
  }

  /**
   * Settings of an encoder: 2 channels, 64000 bit/s, 20 ms by default.
   *
   * @return a builder with the defaults
   */
  public static Builder builder() {
    return new Builder();
  }

  /** Settings of an {@link OpusEncoder}. */
  public static final class Builder {
    private int channels = 2;
    private int bitRate = 64000;
    private int frameMillis = 20;

    private Builder() {}

    /**
     * Sets the input channels.
     *
     * @param channels 1 or 2
     * @return this builder
     */
    public Builder channels(int channels) {
      this.channels = Checks.range("channels", channels, 1, 2);
      return this;
    }

    /**
     * Sets the bit rate.
     *
     * @param bitRate bits per second, 6000..510000
     * @return this builder
     */
    public Builder bitRate(int bitRate) {
      this.bitRate = Checks.range("bitRate", bitRate, 6000, 510000);
      return this;
    }

    /**
     * Sets the frame duration.
     *
     * @param frameMillis 5, 10, 20, 40 or 60 ms
     * @return this builder
     */
    public Builder frameMillis(int frameMillis) {
      this.frameMillis = Checks.oneOf("frameMillis", frameMillis, 5, 10, 20, 40, 60);
      return this;
    }

    /**
     * Opens the encoder.
     *
     * @return the encoder
     * @throws CodecException when libopus refused
     */
    public OpusEncoder build() {
      long h = NATIVE.open(channels, bitRate, frameMillis);
      if (h == 0) throw new CodecException("libopus could not create the encoder");
      return new OpusEncoder(h, channels, frameMillis);
    }
  }

  /**
   * Samples per channel in one frame.
   *
   * @return {@code 48 * frameMillis}
   */
  public int samplesPerFrame() {
    return 48 * frameMillis;
  }

  /**
   * Encodes one frame.
   *
   * @param pcm exactly {@code samplesPerFrame() * channels} interleaved samples
   * @return the packet, or empty when libopus made none
   */
  public Optional<byte[]> encode(short[] pcm) {
    Checks.notNull("pcm", pcm);
    return encode(AudioFrame.toBytes(pcm));
  }

  /**
   * Encodes one frame of little-endian bytes.
   *
   * @param pcm exactly {@code 2 * samplesPerFrame() * channels} bytes
   * @return the packet, or empty when libopus made none
   */
  public Optional<byte[]> encode(byte[] pcm) {
    Checks.notNull("pcm", pcm);
    int needed = 2 * samplesPerFrame() * channels;
    if (pcm.length != needed) {
      throw new IllegalArgumentException("pcm holds " + pcm.length + " bytes, one frame is " + needed);
    }
    return call(h -> {
      int r = NATIVE.encode(pcm, output, h);
      return r > 0 ? Optional.of(Arrays.copyOf(output, r)) : Optional.<byte[]>empty();
    });
  }
}
