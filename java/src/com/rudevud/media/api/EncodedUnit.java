package com.rudevud.media.api;

import com.rudevud.media.NalUnits;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.util.Locale;

/**
 * One encoded access unit with what a muxer needs of it: its rendition, its
 * time stamp in microseconds, whether it is a key frame, and the parameter
 * sets it carries, so that a caller never reads NAL units to mux. An H.264
 * access unit is in Annex B form (key: an IDR picture; parameter sets: SPS
 * and PPS); an AV1 temporal unit is in low-overhead OBUs (key: a shown key
 * frame; parameter sets: the sequence header OBU).
 *
 * <p>The bytes of a unit handed to a listener are valid only during that
 * call: {@link #copy()} keeps them.
 *
 * <p>Example:
 * <pre>{@code
 * List<EncodedUnit> kept = new ArrayList<>();
 * try (MediaReader reader = MediaReader.open(Path.of("in.mp4"));
 *     Transcoder transcoder = Transcoder.builder()
 *         .rendition(Rendition.builder().size(640, 360).bitRate(800_000).build()).build()) {
 *   for (MediaPacket p : reader) {
 *     if (p.stream() != 0) continue;
 *     transcoder.transcode(p, unit -> {
 *       if (unit.key()) System.out.println(unit.codecs() + ", parameter sets " + unit.parameterSets().length + " bytes");
 *       kept.add(unit.copy());
 *     });
 *   }
 * }
 * }</pre>
 */
public final class EncodedUnit {
  /** Bytes looked at first for the parameter sets and the first slice. */
  private static final int PREFIX = 256;

  private final int rendition;
  private final long timestampUs;
  private final ByteBuffer data;
  private final boolean key;
  private final byte[] parameterSets;
  private final String codecs;
  private final VideoEncoderChoice.Codec codec;

  private EncodedUnit(int rendition, long timestampUs, ByteBuffer data, boolean key, byte[] parameterSets,
      String codecs, VideoEncoderChoice.Codec codec) {
    this.codec = codec;
    this.rendition = rendition;
    this.timestampUs = timestampUs;
    this.data = data;
    this.key = key;
    this.parameterSets = parameterSets;
    this.codecs = codecs;
  }

  /**
   * Describes an access unit: reads its NAL unit headers up to its first
   * slice (no further).
   *
   * @param rendition the rendition it belongs to (0 when there is one)
   * @param timestampUs its time stamp in microseconds
   * @param accessUnit the Annex B bytes from position to limit (not copied,
   *     position and limit left as they are)
   * @return the unit
   */
  public static EncodedUnit of(int rendition, long timestampUs, ByteBuffer accessUnit) {
    return of(rendition, timestampUs, accessUnit, VideoEncoderChoice.Codec.H264);
  }

  /**
   * Describes an access unit of either codec: reads an H.264 access unit's
   * NAL unit headers, or an AV1 temporal unit's OBU headers and sequence
   * header, up to its first slice or frame header (no further).
   *
   * @param rendition the rendition it belongs to (0 when there is one)
   * @param timestampUs its time stamp in microseconds
   * @param accessUnit the bytes from position to limit (not copied, position
   *     and limit left as they are)
   * @param codec what the bytes are
   * @return the unit
   */
  public static EncodedUnit of(int rendition, long timestampUs, ByteBuffer accessUnit,
      VideoEncoderChoice.Codec codec) {
    Checks.notNull("codec", codec);
    ByteBuffer view = Checks.notNull("accessUnit", accessUnit).slice().asReadOnlyBuffer();
    int n = Math.min(PREFIX, view.remaining());
    byte[] head = new byte[n];
    view.get(0, head);
    if (codec == VideoEncoderChoice.Codec.AV1) {
      Av1Obus a = Av1Obus.scan(head, n < view.remaining());
      if (a == null) {
        byte[] all = new byte[view.remaining()];
        view.get(0, all);
        a = Av1Obus.scan(all, false);
      }
      return new EncodedUnit(rendition, timestampUs, view, a.key, a.sequenceHeader, a.codecs, codec);
    }
    Scan s = Scan.of(head, n < view.remaining());
    if (s == null) {
      // The slice lies beyond the prefix: a long SPS or SEI in front.
      byte[] all = new byte[view.remaining()];
      view.get(0, all);
      s = Scan.of(all, false);
    }
    return new EncodedUnit(rendition, timestampUs, view, s.key, s.parameterSets.toByteArray(), s.codecs, codec);
  }

  /** What the NAL unit headers up to the first slice say. */
  private static final class Scan {
    boolean key;
    final ByteArrayOutputStream parameterSets = new ByteArrayOutputStream();
    String codecs;

    /** Null when {@code cut} and no slice was reached within {@code bytes}. */
    static Scan of(byte[] bytes, boolean cut) {
      Scan s = new Scan();
      NalUnits units = new NalUnits(bytes);
      while (units.next()) {
        int type = units.type();
        if (type == 1 || type == 5) {
          s.key = type == 5;
          return s;
        }
        if (type == 7 || type == 8) {
          if (cut && units.end() == bytes.length) return null;  // may go on past the prefix
          s.parameterSets.write(new byte[] {0, 0, 0, 1}, 0, 4);
          s.parameterSets.write(bytes, units.offset(), units.length());
          if (type == 7 && units.length() >= 4 && s.codecs == null) {
            int at = units.offset();
            s.codecs = String.format(Locale.ROOT, "avc1.%02x%02x%02x", bytes[at + 1] & 0xFF,
                bytes[at + 2] & 0xFF, bytes[at + 3] & 0xFF);
          }
        }
      }
      return cut ? null : s;
    }
  }

  /**
   * The rendition the unit belongs to.
   *
   * @return its position in the ladder, from 0
   */
  public int rendition() {
    return rendition;
  }

  /**
   * The time stamp.
   *
   * @return microseconds: the stamp its picture's access unit was given with
   */
  public long timestampUs() {
    return timestampUs;
  }

  /**
   * What the bytes are.
   *
   * @return H.264 (Annex B) or AV1 (low-overhead OBUs)
   */
  public VideoEncoderChoice.Codec codec() {
    return codec;
  }

  /**
   * Whether the unit is an IDR picture or an AV1 key frame (a player and a
   * segment may start here).
   *
   * @return the key flag
   */
  public boolean key() {
    return key;
  }

  /**
   * The bytes.
   *
   * @return a read-only buffer over the access unit, position 0
   */
  public ByteBuffer data() {
    return data.asReadOnlyBuffer();
  }

  /** The bytes as held: writable for a copy, so that a muxer may read its array. */
  ByteBuffer held() {
    return data.duplicate();
  }

  /**
   * The length.
   *
   * @return bytes
   */
  public int size() {
    return data.remaining();
  }

  /**
   * The sequence and picture parameter sets the unit carries (an encoder
   * puts them in front of every IDR picture), or an AV1 unit's sequence
   * header OBU (in front of every key frame).
   *
   * @return Annex B bytes (each with {@code 00 00 00 01}) or the OBU with
   *     its header and size, empty when none
   */
  public byte[] parameterSets() {
    return parameterSets.clone();
  }

  /**
   * The RFC 6381 name of the stream, from its sequence parameter set or AV1
   * sequence header, as a playlist's {@code CODECS} attribute states it.
   *
   * @return "avc1.PPCCLL" (profile, constraint flags, level) or
   *     "av01.P.LLT.DD" (profile, level, tier M or H, bit depth), or null when
   *     the unit has no sequence parameter set or header
   */
  public String codecs() {
    return codecs;
  }

  /**
   * The same unit with another time stamp (for a caller that puts its own
   * timeline on the units), its bytes shared and not read again.
   *
   * @param timestampUs the new time stamp in microseconds
   * @return the unit, valid as long as this one is
   */
  public EncodedUnit restamped(long timestampUs) {
    return new EncodedUnit(rendition, timestampUs, data, key, parameterSets, codecs, codec);
  }

  /**
   * A copy that owns its bytes.
   *
   * @return a unit valid for as long as it is kept
   */
  public EncodedUnit copy() {
    ByteBuffer own = ByteBuffer.allocate(data.remaining());
    own.put(data.duplicate()).flip();
    return new EncodedUnit(rendition, timestampUs, own, key, parameterSets, codecs, codec);
  }

  @Override
  public String toString() {
    return "EncodedUnit rendition " + rendition + " " + size() + " bytes @" + timestampUs + " us"
        + (key ? " key" : "");
  }
}
