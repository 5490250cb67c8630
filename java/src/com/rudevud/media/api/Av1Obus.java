package com.rudevud.media.api;

import java.util.Arrays;
import java.util.Locale;

/**
 * What an AV1 temporal unit says to a muxer, read from its OBUs (low-overhead
 * format: each OBU's header, its size, its payload): whether it holds a
 * shown key frame, its sequence header OBU, and the RFC 6381 name the
 * sequence header gives the stream ({@code av01.P.LLT.DD}: profile, level
 * of the first operating point, tier, bit depth).
 */
final class Av1Obus {
  static final int SEQUENCE_HEADER = 1;
  static final int FRAME_HEADER = 3;
  static final int FRAME = 6;

  boolean key;
  byte[] sequenceHeader = new byte[0];
  String codecs;

  private Av1Obus() {}

  /**
   * Reads the OBUs of a temporal unit up to its first frame header.
   *
   * @param bytes the unit's first bytes (or all of them)
   * @param cut whether bytes end before the unit does
   * @return what was found; null when {@code cut} and the sequence header or
   *     the first frame header lies beyond {@code bytes}
   */
  static Av1Obus scan(byte[] bytes, boolean cut) {
    Av1Obus s = new Av1Obus();
    boolean reducedStill = false;
    int i = 0;
    while (i < bytes.length) {
      int header = bytes[i] & 0xFF;
      int type = (header >> 3) & 0x0F;
      boolean extension = (header & 0x04) != 0;
      boolean hasSize = (header & 0x02) != 0;
      int payload = i + (extension ? 2 : 1);
      long size;
      if (hasSize) {
        size = 0;
        int k = 0;
        for (;; k++) {
          if (payload >= bytes.length) return cut ? null : s;
          if (k == 8) return s;  // not an OBU size: nothing more to read
          int b = bytes[payload++] & 0xFF;
          size |= (long) (b & 0x7F) << (7 * k);
          if ((b & 0x80) == 0) break;
        }
      } else {
        // The last OBU of a unit may run to its end without a size.
        if (cut) return null;
        size = bytes.length - payload;
      }
      long end = payload + size;
      if (type == SEQUENCE_HEADER) {
        if (end > bytes.length) return cut ? null : s;
        s.sequenceHeader = Arrays.copyOfRange(bytes, i, (int) end);
        SequenceHeader h = SequenceHeader.read(bytes, payload, (int) end);
        if (h != null) {
          reducedStill = h.reducedStillPictureHeader;
          s.codecs = h.codecs();
        }
      } else if (type == FRAME_HEADER || type == FRAME) {
        if (payload >= bytes.length) return cut ? null : s;
        int b = bytes[payload] & 0xFF;
        // show_existing_frame, frame_type (KEY_FRAME = 0), show_frame
        s.key = reducedStill || ((b & 0x80) == 0 && ((b >> 5) & 0x03) == 0 && (b & 0x10) != 0);
        return s;
      }
      if (end > bytes.length) return cut ? null : s;
      i = (int) end;
    }
    return cut ? null : s;
  }

  /** The fields of a sequence header OBU the stream's name needs. */
  static final class SequenceHeader {
    int profile;
    int level;
    int tier;
    int bitDepth;
    boolean reducedStillPictureHeader;

    String codecs() {
      return String.format(Locale.ROOT, "av01.%d.%02d%s.%02d", profile, level, tier == 0 ? "M" : "H", bitDepth);
    }

    /** Null when the payload ends before the color configuration. */
    static SequenceHeader read(byte[] b, int from, int to) {
      Bits r = new Bits(b, from, to);
      SequenceHeader h = new SequenceHeader();
      h.profile = r.f(3);
      r.f(1);  // still_picture
      h.reducedStillPictureHeader = r.f(1) == 1;
      if (h.reducedStillPictureHeader) {
        h.level = r.f(5);
      } else {
        boolean decoderModelInfo = false;
        int bufferDelayLength = 0;
        if (r.f(1) == 1) {  // timing_info_present_flag
          r.f(32);  // num_units_in_display_tick
          r.f(32);  // time_scale
          if (r.f(1) == 1) r.uvlc();  // equal_picture_interval: num_ticks_per_picture_minus_1
          decoderModelInfo = r.f(1) == 1;
          if (decoderModelInfo) {
            bufferDelayLength = r.f(5) + 1;
            r.f(32);  // num_units_in_decoding_tick
            r.f(5);  // buffer_removal_time_length_minus_1
            r.f(5);  // frame_presentation_time_length_minus_1
          }
        }
        boolean initialDisplayDelay = r.f(1) == 1;
        int operatingPoints = r.f(5) + 1;
        for (int op = 0; op < operatingPoints; op++) {
          r.f(12);  // operating_point_idc
          int level = r.f(5);
          int tier = level > 7 ? r.f(1) : 0;
          if (op == 0) {
            h.level = level;
            h.tier = tier;
          }
          if (decoderModelInfo && r.f(1) == 1) {
            r.f(bufferDelayLength);  // decoder_buffer_delay
            r.f(bufferDelayLength);  // encoder_buffer_delay
            r.f(1);  // low_delay_mode_flag
          }
          if (initialDisplayDelay && r.f(1) == 1) r.f(4);
        }
      }
      int widthBits = r.f(4) + 1;
      int heightBits = r.f(4) + 1;
      r.f(widthBits);  // max_frame_width_minus_1
      r.f(heightBits);  // max_frame_height_minus_1
      if (!h.reducedStillPictureHeader && r.f(1) == 1) {  // frame_id_numbers_present_flag
        r.f(4);  // delta_frame_id_length_minus_2
        r.f(3);  // additional_frame_id_length_minus_1
      }
      r.f(1);  // use_128x128_superblock
      r.f(1);  // enable_filter_intra
      r.f(1);  // enable_intra_edge_filter
      if (!h.reducedStillPictureHeader) {
        r.f(1);  // enable_interintra_compound
        r.f(1);  // enable_masked_compound
        r.f(1);  // enable_warped_motion
        r.f(1);  // enable_dual_filter
        boolean orderHint = r.f(1) == 1;
        if (orderHint) {
          r.f(1);  // enable_jnt_comp
          r.f(1);  // enable_ref_frame_mvs
        }
        int forceScreenContentTools = r.f(1) == 1 ? 2 : r.f(1);  // seq_choose_screen_content_tools
        if (forceScreenContentTools > 0 && r.f(1) == 0) r.f(1);  // seq_choose_integer_mv, seq_force_integer_mv
        if (orderHint) r.f(3);  // order_hint_bits_minus_1
      }
      r.f(1);  // enable_superres
      r.f(1);  // enable_cdef
      r.f(1);  // enable_restoration
      boolean highBitDepth = r.f(1) == 1;
      if (h.profile == 2 && highBitDepth) {
        h.bitDepth = r.f(1) == 1 ? 12 : 10;
      } else {
        h.bitDepth = highBitDepth ? 10 : 8;
      }
      return r.overrun ? null : h;
    }
  }

  /** Bits of a payload, most significant first; reading past its end gives 0 and marks the overrun. */
  private static final class Bits {
    private final byte[] b;
    private final int end;
    private long position;
    boolean overrun;

    Bits(byte[] b, int from, int to) {
      this.b = b;
      this.position = (long) from * 8;
      this.end = to;
    }

    int bit() {
      int at = (int) (position >> 3);
      if (at >= end) {
        overrun = true;
        return 0;
      }
      int v = (b[at] >> (7 - (position & 7))) & 1;
      position++;
      return v;
    }

    int f(int n) {
      long v = 0;
      for (int k = 0; k < n; k++) v = (v << 1) | bit();
      return (int) v;
    }

    void uvlc() {
      int zeros = 0;
      while (!overrun && bit() == 0) zeros++;
      if (zeros < 32) f(zeros);
    }
  }
}
