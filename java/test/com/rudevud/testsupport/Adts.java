package com.rudevud.testsupport;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.List;

/** ADTS framing of AAC access units, for tests. */
public final class Adts {
  private Adts() {}

  /** The raw access units of an ADTS stream, headers (and CRCs) stripped. */
  public static List<byte[]> units(byte[] s) {
    List<byte[]> units = new ArrayList<>();
    int pos = 0;
    while (pos + 7 <= s.length && (s[pos] & 0xFF) == 0xFF && (s[pos + 1] & 0xF0) == 0xF0) {
      int header = (s[pos + 1] & 1) != 0 ? 7 : 9;
      int frame = ((s[pos + 3] & 3) << 11) | ((s[pos + 4] & 0xFF) << 3) | ((s[pos + 5] & 0xFF) >> 5);
      if (frame < header || pos + frame > s.length) break;
      byte[] unit = new byte[frame - header];
      System.arraycopy(s, pos + header, unit, 0, unit.length);
      units.add(unit);
      pos += frame;
    }
    return units;
  }

  /** Wraps raw AAC-LC access units in 7-byte ADTS headers without CRC. */
  public static byte[] wrap(List<byte[]> units, int frequencyIndex, int channels) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] unit : units) {
      int length = unit.length + 7;
      int profile = 1; // AAC-LC: object type 2, minus one
      out.write(0xFF);
      out.write(0xF1);
      out.write((profile << 6) | (frequencyIndex << 2) | (channels >> 2));
      out.write(((channels & 3) << 6) | (length >> 11));
      out.write((length >> 3) & 0xFF);
      out.write(((length & 7) << 5) | 0x1F);
      out.write(0xFC);
      out.write(unit, 0, unit.length);
    }
    return out.toByteArray();
  }
}
