package com.rudevud.demo;

import java.io.ByteArrayOutputStream;

/** NAL units of H.264 Annex B access units: what the job reads out of them. */
final class Nal {
  private Nal() {}

  /** Calls {@code visitor} with (type, payload offset, end) of each NAL unit. */
  interface Visitor {
    boolean visit(int type, int offset, int end);
  }

  static void forEach(byte[] au, int length, Visitor visitor) {
    int payload = -1;
    for (int i = 0; i + 3 <= length; i++) {
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
        int start = i > 0 && au[i - 1] == 0 ? i - 1 : i;
        if (payload >= 0 && payload < start && !visitor.visit(au[payload] & 0x1F, payload, start)) return;
        payload = i + 3;
        i += 2;
      }
    }
    if (payload >= 0 && payload < length) visitor.visit(au[payload] & 0x1F, payload, length);
  }

  /** True when the access unit holds an IDR slice. */
  static boolean isIdr(byte[] au, int length) {
    boolean[] idr = {false};
    forEach(au, length, (type, offset, end) -> {
      if (type == 5) idr[0] = true;
      return !idr[0];
    });
    return idr[0];
  }

  /** The SPS and PPS of an access unit as Annex B NAL units; empty when it has none. */
  static byte[] parameterSets(byte[] au, int length) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    forEach(au, length, (type, offset, end) -> {
      if (type == 7 || type == 8) {
        out.write(new byte[] {0, 0, 0, 1}, 0, 4);
        out.write(au, offset, end - offset);
      }
      return true;
    });
    return out.toByteArray();
  }

  /** The RFC 6381 name of the stream of an SPS ({@code avc1.PPCCLL}); null without an SPS. */
  static String codecName(byte[] au, int length) {
    String[] name = {null};
    forEach(au, length, (type, offset, end) -> {
      if (type == 7 && end - offset >= 4) {
        name[0] = String.format("avc1.%02x%02x%02x", au[offset + 1] & 0xFF, au[offset + 2] & 0xFF,
            au[offset + 3] & 0xFF);
        return false;
      }
      return true;
    });
    return name[0];
  }
}
