package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * Opus decoder at 48000 Hz: one packet in, signed 16-bit little-endian PCM
 * out, either the left channel alone ({@code outChannels} 1) or both channels
 * interleaved (any other value).
 *
 * <p>{@code decode} returns the samples per channel written to the start of
 * {@code output}, 0 when nothing was decoded (a bad packet), -1 for a handle
 * of 0, or minus the bytes needed when {@code output} is too short. An empty
 * packet marks a lost one: it is concealed for the duration of the packet
 * before it (20 ms before any packet). With {@code decodeFec} nonzero the lost
 * packet is instead recovered from the next packet's in-band redundancy (FEC,
 * concealed when it has none): the empty call returns 0 and the next call
 * returns the lost packet's samples followed by its own, so {@code output}
 * must then hold both. Packets are decoded normally otherwise. An instance is
 * used by one thread at a time.
 */
public class NOpusDecoder {
  static {
    NativeLibraries.loadMain();
  }

  /**
   * @return a handle; 0 when libopus could not create the decoder
   *
   * @param outChannels 1 for the left channel alone, anything else for both
   * @param decodeFec nonzero to decode forward error correction data
   */
  public native long open(int outChannels, int decodeFec);

  /**
   * Decodes one input.
   *
   * @param input the input bytes
   * @param output the output array
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int decode(byte[] input, byte[] output, long handle);

  /**
   * Releases the instance; 0 does nothing.
   *
   * @param handle the handle that {@code open} returned
   */
  public native void close(long handle);
}
