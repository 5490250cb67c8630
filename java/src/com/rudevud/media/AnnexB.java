package com.rudevud.media;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.List;

/** Splits an H.264 Annex B byte stream into access units. */
public final class AnnexB {
  private AnnexB() {}

  /** Offsets of NAL unit payloads (after the start code) and their start codes. */
  private static List<int[]> nalUnits(byte[] s) {
    List<int[]> units = new ArrayList<>(); // {startCodeOffset, payloadOffset}
    for (int i = 0; i + 3 <= s.length; i++) {
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
        int start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
        units.add(new int[] {start, i + 3});
        i += 2;
      }
    }
    return units;
  }

  /**
   * Access units, each led by a 4-byte start code. A new unit begins at an
   * access unit delimiter, SEI, SPS or PPS after a slice, or at a slice whose
   * first_mb_in_slice is 0.
   *
   * @param stream an Annex B byte stream
   * @return its access units in stream order
   */
  public static List<byte[]> accessUnits(byte[] stream) {
    List<int[]> nals = nalUnits(stream);
    List<byte[]> units = new ArrayList<>();
    ByteArrayOutputStream current = new ByteArrayOutputStream();
    boolean hasSlice = false;
    for (int n = 0; n < nals.size(); n++) {
      int payload = nals.get(n)[1];
      int end = n + 1 < nals.size() ? nals.get(n + 1)[0] : stream.length;
      if (payload >= end) continue;
      int type = stream[payload] & 0x1F;
      boolean slice = type == 1 || type == 5;
      boolean firstSlice = slice && payload + 1 < end && (stream[payload + 1] & 0x80) != 0;
      boolean startsNew = hasSlice && (firstSlice || type == 9 || type == 6 || type == 7 || type == 8);
      if (startsNew) {
        units.add(current.toByteArray());
        current.reset();
        hasSlice = false;
      }
      current.write(new byte[] {0, 0, 0, 1}, 0, 4);
      current.write(stream, payload, end - payload);
      hasSlice |= slice;
    }
    if (current.size() > 0) units.add(current.toByteArray());
    return units;
  }
}
