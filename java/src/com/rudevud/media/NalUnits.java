package com.rudevud.media;

import java.util.Objects;

/**
 * Walks the NAL units of H.264 Annex B bytes, one at a time: where each
 * unit's start code begins, where its payload (from the NAL unit header on)
 * begins and ends, and its nal_unit_type.
 *
 * <p>A start code is {@code 00 00 01}; a zero byte right before it belongs to
 * it (the 4-byte form {@code 00 00 00 01}). A payload ends where the next
 * start code begins, or at the end of the bytes: zero bytes before a 4-byte
 * start code (trailing_zero_8bits) stay in the payload. Units with an empty
 * payload (two start codes back to back, a start code at the very end) are
 * passed over. The next start code is looked for only when {@link #next()}
 * or {@link #end()} needs it: a caller that stops at a unit does not scan
 * the bytes after its header.
 *
 * <p>Example:
 * <pre>{@code
 * NalUnits units = new NalUnits(stream);
 * while (units.next()) {
 *   System.out.println("type " + units.type() + ", " + units.length() + " bytes at " + units.offset());
 * }
 * }</pre>
 */
public final class NalUnits {
  private final byte[] data;
  private final int limit;
  /** Where the search for the next start code begins. */
  private int from;
  private int startCode = -1;
  private int offset = -1;
  /** The end of the current payload; -1 until looked for. */
  private int end = -1;

  /**
   * Walks all of {@code data}.
   *
   * @param data Annex B bytes
   */
  public NalUnits(byte[] data) {
    this(data, Objects.requireNonNull(data, "data").length);
  }

  /**
   * Walks the first {@code length} bytes of {@code data}.
   *
   * @param data Annex B bytes
   * @param length how many of them to walk, 0..data.length
   */
  public NalUnits(byte[] data, int length) {
    Objects.checkFromIndexSize(0, length, Objects.requireNonNull(data, "data").length);
    this.data = data;
    this.limit = length;
  }

  /**
   * Moves to the next NAL unit.
   *
   * @return false when there is none: the end of the bytes was reached
   */
  public boolean next() {
    if (offset >= 0) from = end();
    offset = -1;
    end = -1;
    for (int code; (code = find(from)) >= 0; ) {
      from = code + 3;
      if (from < limit && !startCodeAt(from)) {
        startCode = code > 0 && data[code - 1] == 0 ? code - 1 : code;
        offset = from;
        return true;
      }
    }
    from = limit;
    return false;
  }

  /**
   * Where the current unit's start code begins: its leading zero byte for
   * the 4-byte form.
   *
   * @return an offset into the bytes
   */
  public int startCode() {
    current();
    return startCode;
  }

  /**
   * Where the current unit's payload begins: its NAL unit header.
   *
   * @return an offset into the bytes
   */
  public int offset() {
    current();
    return offset;
  }

  /**
   * Where the current unit's payload ends: the next start code, or the end of
   * the bytes walked.
   *
   * @return an offset into the bytes, past {@link #offset()}
   */
  public int end() {
    current();
    if (end < 0) {
      int code = find(offset);
      end = code < 0 ? limit : data[code - 1] == 0 ? code - 1 : code;
    }
    return end;
  }

  /**
   * The length of the current unit's payload.
   *
   * @return {@code end() - offset()}, 1 or more
   */
  public int length() {
    return end() - offset;
  }

  /**
   * The current unit's nal_unit_type: the low five bits of its header.
   *
   * @return 0..31 (1 and 5 slices, 6 SEI, 7 SPS, 8 PPS, 9 access unit delimiter)
   */
  public int type() {
    current();
    return data[offset] & 0x1F;
  }

  private void current() {
    if (offset < 0) throw new IllegalStateException("no current NAL unit: next() has not returned true");
  }

  /** The offset of the first {@code 00 00 01} at or after {@code at}, or -1. */
  private int find(int at) {
    for (int i = at; i + 3 <= limit; i++) {
      if (data[i + 2] == 1 && data[i + 1] == 0 && data[i] == 0) return i;
    }
    return -1;
  }

  /** Whether a 3- or 4-byte start code begins at {@code at}. */
  private boolean startCodeAt(int at) {
    if (at + 3 > limit || data[at] != 0 || data[at + 1] != 0) return false;
    return data[at + 2] == 1 || (at + 4 <= limit && data[at + 2] == 0 && data[at + 3] == 1);
  }
}
