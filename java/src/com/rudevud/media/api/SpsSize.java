package com.rudevud.media.api;

import com.rudevud.media.NalUnits;

/**
 * The picture size a sequence parameter set announces, read before the
 * decoder sees the access unit, so that the picture array usually has the
 * size of the pictures that follow it already (a picture that does not fit is
 * taken again into an array of its size, so this only saves that round).
 */
final class SpsSize {
  private final byte[] rbsp;
  private final int length;
  private int bit;

  private SpsSize(byte[] rbsp, int length) {
    this.rbsp = rbsp;
    this.length = length;
  }

  /** The cropped {width, height} of the last SPS in the access unit, or null. */
  static int[] of(byte[] au) {
    int[] size = null;
    NalUnits nal = new NalUnits(au);
    // Parameter sets come before the slices of their access unit: the slice
    // data is not scanned.
    while (nal.next() && (nal.type() < 1 || nal.type() > 5)) {
      if (nal.type() != 7) continue;
      // Zero bytes before the next start code are not part of the SPS.
      int end = nal.end();
      while (end > nal.offset() + 1 && au[end - 1] == 0) end--;
      int[] s = parse(au, nal.offset() + 1, end);
      if (s != null) size = s;
    }
    return size;
  }

  private static int[] parse(byte[] au, int from, int to) {
    byte[] rbsp = new byte[to - from];
    int n = 0;
    int zeros = 0;
    for (int i = from; i < to; i++) {
      if (zeros >= 2 && au[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = au[i] == 0 ? zeros + 1 : 0;
      rbsp[n++] = au[i];
    }
    try {
      return new SpsSize(rbsp, n).read();
    } catch (IndexOutOfBoundsException | IllegalStateException e) {
      return null;
    }
  }

  private int u(int bits) {
    int v = 0;
    for (int i = 0; i < bits; i++) {
      if (bit >= length * 8) throw new IndexOutOfBoundsException();
      v = (v << 1) | ((rbsp[bit >> 3] >> (7 - (bit & 7))) & 1);
      bit++;
    }
    return v;
  }

  private int ue() {
    int zeros = 0;
    while (u(1) == 0) {
      if (++zeros > 31) throw new IllegalStateException();
    }
    return zeros == 0 ? 0 : (int) ((1L << zeros) - 1 + (u(zeros) & 0xFFFFFFFFL));
  }

  private int se() {
    int k = ue();
    return (k & 1) != 0 ? (k + 1) / 2 : -(k / 2);
  }

  private int[] read() {
    int profile = u(8);
    u(16);
    ue();
    int chroma = 1;
    boolean separate = false;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83
        || profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139
        || profile == 134 || profile == 135) {
      chroma = ue();
      if (chroma == 3) separate = u(1) == 1;
      ue();
      ue();
      u(1);
      if (u(1) == 1) {
        for (int i = 0; i < (chroma == 3 ? 12 : 8); i++) {
          if (u(1) == 1) skipScalingList(i < 6 ? 16 : 64);
        }
      }
    }
    ue();
    int pocType = ue();
    if (pocType == 0) {
      ue();
    } else if (pocType == 1) {
      u(1);
      se();
      se();
      int cycle = ue();
      for (int i = 0; i < cycle; i++) se();
    }
    ue();
    u(1);
    int widthMbs = ue() + 1;
    int heightUnits = ue() + 1;
    int frameMbsOnly = u(1);
    if (frameMbsOnly == 0) u(1);
    u(1);
    int width = widthMbs * 16;
    int height = (2 - frameMbsOnly) * heightUnits * 16;
    if (u(1) == 1) {
      int left = ue();
      int right = ue();
      int top = ue();
      int bottom = ue();
      int arrayType = separate ? 0 : chroma;
      int cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
      int cropY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (2 - frameMbsOnly);
      width -= cropX * (left + right);
      height -= cropY * (top + bottom);
    }
    if (width <= 0 || height <= 0) return null;
    return new int[] {width, height};
  }

  private void skipScalingList(int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; j++) {
      if (next != 0) next = (last + se() + 256) % 256;
      last = next == 0 ? last : next;
    }
  }
}
