package com.rudevud.media.api;

import com.rudevud.media.transform.codec.NOpusDecoder;
import java.util.Arrays;
import java.util.Optional;

/**
 * Opus decoder at 48000 Hz: packets in, {@link AudioFrame}s out, mono (the
 * left channel) or stereo.
 *
 * <p>Example:
 * <pre>{@code
 * try (OpusDecoder decoder = OpusDecoder.builder().channels(2).build()) {
 *   Optional<AudioFrame> concealed = decoder.decode(new byte[0]);   // a lost packet
 * }
 * }</pre>
 */
public final class OpusDecoder extends NativeInstance {
  private static final NOpusDecoder NATIVE = new NOpusDecoder();

  private final byte[] output = new byte[5760 * 2 * 2];
  private final int channels;

  private OpusDecoder(long handle, int channels) {
    super("Opus decoder", handle, NATIVE::close);
    this.channels = channels;
  }

  /**
   * Settings of a decoder: 2 channels and no forward error correction by
   * default.
   *
   * @return a builder with the defaults
   */
  public static Builder builder() {
    return new Builder();
  }

  /** Settings of an {@link OpusDecoder}. */
  public static final class Builder {
    private int channels = 2;
    private boolean fec;

    private Builder() {}

    /**
     * Sets the output channels.
     *
     * @param channels 1 (the left channel) or 2
     * @return this builder
     */
    public Builder channels(int channels) {
      this.channels = Checks.range("channels", channels, 1, 2);
      return this;
    }

    /**
     * Decodes in-band forward error correction data.
     *
     * @param fec whether to
     * @return this builder
     */
    public Builder forwardErrorCorrection(boolean fec) {
      this.fec = fec;
      return this;
    }

    /**
     * Opens the decoder.
     *
     * @return the decoder
     * @throws CodecException when libopus refused
     */
    public OpusDecoder build() {
      long h = NATIVE.open(channels, fec ? 1 : 0);
      if (h == 0) throw new CodecException("libopus could not create the decoder");
      return new OpusDecoder(h, channels);
    }
  }

  /**
   * Decodes one packet; an empty packet conceals a lost one.
   *
   * @param packet an Opus packet
   * @return its samples at 48000 Hz, or empty for a packet libopus refused
   */
  public Optional<AudioFrame> decode(byte[] packet) {
    Checks.notNull("packet", packet);
    return call(h -> {
      int r = NATIVE.decode(packet, output, h);
      if (r <= 0) return Optional.empty();
      return Optional.of(new AudioFrame(Arrays.copyOf(output, r * channels * 2), channels, 48000));
    });
  }
}
