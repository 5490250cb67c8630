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

  public native long open(int inChannels, int inRate, int outChannels, int outRate);

  public native int convert(byte[] in, int inSamples, byte[] out, long handle);

  /** @return samples per channel that {@code convert} may give for {@code inSamples}; 0 for a bad handle */
  public native int maxOutput(int inSamples, long handle);

  /** Releases the instance; 0 and closed handles do nothing. */
  public native void close(long handle);
}
