package com.rudevud.demo;

import com.rudevud.media.NalUnits;
import java.io.ByteArrayOutputStream;

/** NAL units of H.264 Annex B access units: what the job reads out of them. */
final class Nal {
  private Nal() {}

  /** True when the access unit holds an IDR slice. */
  static boolean isIdr(byte[] au, int length) {
    for (NalUnits nal = new NalUnits(au, length); nal.next(); ) {
      if (nal.type() == 5) return true;
    }
    return false;
  }

  /** The SPS and PPS of an access unit as Annex B NAL units; empty when it has none. */
  static byte[] parameterSets(byte[] au, int length) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (NalUnits nal = new NalUnits(au, length); nal.next(); ) {
      if (nal.type() == 7 || nal.type() == 8) {
        out.write(new byte[] {0, 0, 0, 1}, 0, 4);
        out.write(au, nal.offset(), nal.length());
      }
    }
    return out.toByteArray();
  }

  /** The RFC 6381 name of the stream of an SPS ({@code avc1.PPCCLL}); null without an SPS. */
  static String codecName(byte[] au, int length) {
    for (NalUnits nal = new NalUnits(au, length); nal.next(); ) {
      if (nal.type() == 7 && nal.length() >= 4) {
        int at = nal.offset();
        return String.format("avc1.%02x%02x%02x", au[at + 1] & 0xFF, au[at + 2] & 0xFF, au[at + 3] & 0xFF);
      }
    }
    return null;
  }
}
