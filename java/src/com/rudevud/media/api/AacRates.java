package com.rudevud.media.api;

/** AAC's sampling frequencies, in the order of their sampling frequency index. */
final class AacRates {
  static final int[] RATES = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350
  };

  private AacRates() {}

  /** The sampling frequency index of {@code rate}, or -1 for a rate AAC has not. */
  static int index(int rate) {
    for (int i = 0; i < RATES.length; i++) {
      if (RATES[i] == rate) return i;
    }
    return -1;
  }
}
