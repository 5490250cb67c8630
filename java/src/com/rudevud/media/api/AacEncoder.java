package com.rudevud.media.api;

import com.rudevud.media.transform.codec.AACEncoder;
import java.util.Arrays;
import java.util.Optional;

/**
 * AAC-LC encoder at 64000 bit/s: frames of 1024 samples per channel in, raw
 * access units out (a few frames later: the encoder delays its output).
 *
 * <p>Example:
 * <pre>{@code
 * try (AacEncoder encoder = AacEncoder.builder().channels(2).sampleRate(44100).build()) {
 *   short[] silence = new short[encoder.samplesPerFrame() * 2];
 *   for (int i = 0; i < 10; i++) {
 *     encoder.encode(silence).ifPresent(au -> System.out.println(au.length + " bytes"));
 *   }
 * }
 * }</pre>
 */
public final class AacEncoder extends NativeInstance {
  private static final AACEncoder NATIVE = new AACEncoder();

  private final byte[] info = new byte[AACEncoder.INFO_SIZE];
  private final byte[] output = new byte[8192];
  private final int channels;
  private final int sampleRate;

  private AacEncoder(long handle, int channels, int sampleRate) {
    super("AAC encoder", handle, NATIVE::close);
    this.channels = channels;
    this.sampleRate = sampleRate;
  }

  /**
   * Settings of an encoder: channels 1 or 2 (default 2), a sampling rate of
   * AAC (default 44100).
   *
   * @return a builder with the defaults
   */
  public static Builder builder() {
    return new Builder();
  }

  /** Settings of an {@link AacEncoder}. */
  public static final class Builder {
    private int channels = 2;
    private int sampleRate = 44100;

    private Builder() {}

    /**
     * Sets the channel count.
     *
     * @param channels 1 or 2
     * @return this builder
     */
    public Builder channels(int channels) {
      this.channels = Checks.range("channels", channels, 1, 2);
      return this;
    }

    /**
     * Sets the sampling rate.
     *
     * @param sampleRate one of AAC's rates, 7350..96000 Hz
     * @return this builder
     */
    public Builder sampleRate(int sampleRate) {
      this.sampleRate = Checks.oneOf("sampleRate", sampleRate, AacRates.RATES);
      return this;
    }

    /**
     * Opens the encoder.
     *
     * @return the encoder
     * @throws CodecException when FFmpeg has no AAC encoder or it did not open
     */
    public AacEncoder build() {
      long h = NATIVE.open(channels, sampleRate);
      if (h == 0) throw new CodecException("no AAC encoder in this FFmpeg");
      if (h == -1) throw new CodecException("AAC encoder: out of memory");
      return new AacEncoder(h, channels, sampleRate);
    }
  }

  /**
   * The AudioSpecificConfig of the stream this encoder writes (AAC-LC, its
   * sampling rate and channels): what an MP4 or HLS muxer, or an
   * {@link AacDecoder}, needs to take the access units.
   *
   * @return two bytes
   */
  public byte[] audioSpecificConfig() {
    int index = AacRates.index(sampleRate);
    return new byte[] {(byte) ((2 << 3) | (index >> 1)), (byte) (((index & 1) << 7) | (channels << 3))};
  }

  /**
   * Samples per channel that {@link #encode(short[])} takes.
   *
   * @return 1024
   */
  public int samplesPerFrame() {
    return 1024;
  }

  /**
   * Encodes one frame.
   *
   * @param pcm exactly {@code 1024 * channels} interleaved samples
   * @return an access unit, or empty when none came out yet
   */
  public Optional<byte[]> encode(short[] pcm) {
    Checks.notNull("pcm", pcm);
    return encode(AudioFrame.toBytes(pcm));
  }

  /**
   * Encodes one frame of little-endian bytes.
   *
   * @param pcm exactly {@code 2048 * channels} bytes
   * @return an access unit, or empty when none came out yet
   */
  public Optional<byte[]> encode(byte[] pcm) {
    Checks.notNull("pcm", pcm);
    if (pcm.length != 2048 * channels) {
      throw new IllegalArgumentException("pcm holds " + pcm.length + " bytes, one frame is " + 2048 * channels);
    }
    return call(h -> {
      int r = NATIVE.encode(pcm, info, output, h);
      return r > 0 ? Optional.of(Arrays.copyOf(output, r)) : Optional.<byte[]>empty();
    });
  }
}
