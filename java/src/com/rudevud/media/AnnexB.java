package com.rudevud.media;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.List;

/** Splits an H.264 Annex B byte stream into access units. */
public final class AnnexB {
  private static final byte[] START_CODE = {0, 0, 0, 1};

  private AnnexB() {}

  /**
   * Access units, each led by a 4-byte start code. A new unit begins at an
   * access unit delimiter, SEI, SPS or PPS after a slice, or at a slice whose
   * first_mb_in_slice is 0.
   *
   * @param stream an Annex B byte stream
   * @return its access units in stream order
   */
  public static List<byte[]> accessUnits(byte[] stream) {
    List<byte[]> units = new ArrayList<>();
    ByteArrayOutputStream current = new ByteArrayOutputStream();
    boolean hasSlice = false;
    NalUnits nal = new NalUnits(stream);
    while (nal.next()) {
      int type = nal.type();
      int payload = nal.offset();
      int end = nal.end();
      boolean slice = type == 1 || type == 5;
      boolean firstSlice = slice && payload + 1 < end && (stream[payload + 1] & 0x80) != 0;
      boolean startsNew = hasSlice && (firstSlice || type == 9 || type == 6 || type == 7 || type == 8);
      if (startsNew) {
        units.add(current.toByteArray());
        current.reset();
        hasSlice = false;
      }
      current.write(START_CODE, 0, START_CODE.length);
      current.write(stream, payload, end - payload);
      hasSlice |= slice;
    }
    if (current.size() > 0) units.add(current.toByteArray());
    return units;
  }
}
