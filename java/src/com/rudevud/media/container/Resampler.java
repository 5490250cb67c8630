package com.rudevud.media.container;

import com.rudevud.media.NativeLibraries;

/**
 * Converts interleaved signed 16-bit little-endian PCM between channel counts
 * (1..8, default layouts) and sample rates (8000..192000 Hz) with
 * libswresample. A rate change holds a few samples back; {@code convert} with
 * no input ({@code inSamples} 0) hands them out at the end.
 *
 * <p>{@code open} returns a handle (positive) or a negative FFmpeg error code.
 * {@code convert} returns the samples per channel written to the start of
 * {@code out} (what does not fit is held for the next call; {@code maxOutput}
 * gives a size that always fits), or a negative FFmpeg error code (-22,
 * EINVAL, for a handle that is not live or an {@code in} shorter than
 * {@code inSamples}). An instance is used by one thread at a time.
 */
public class Resampler {
  static {
    NativeLibraries.loadMain();
  }

  /** Creates the Java side of a resampler; {@link #open} makes the native instance. */
  public Resampler() {}

  /**
   * Makes a converter.
   *
   * @param inChannels channels of the input
   * @param inRate sample rate of the input
   * @param outChannels channels of the output
   * @param outRate sample rate of the output
   * @return a handle, or a negative FFmpeg error code
   */
  public native long open(int inChannels, int inRate, int outChannels, int outRate);

  /**
   * Converts samples.
   *
   * @param in interleaved input; may be null when {@code inSamples} is 0
   * @param inSamples samples per channel in {@code in}; 0 hands out what is held
   * @param out receives the converted samples
   * @param handle the instance
   * @return samples per channel written, or a negative FFmpeg error code
   */
  public native int convert(byte[] in, int inSamples, byte[] out, long handle);

  /**
   * A bound on the output of one call.
   *
   * @param inSamples samples per channel to be given
   * @param handle the instance
   * @return samples per channel that {@code convert} may give for {@code inSamples}; 0 for a bad handle
   */
  public native int maxOutput(int inSamples, long handle);

  /**
   * Releases the instance; 0 and closed handles do nothing.
   *
   * @param handle the instance
   */
  public native void close(long handle);
}
