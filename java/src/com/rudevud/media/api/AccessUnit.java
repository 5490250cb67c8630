package com.rudevud.media.api;

/**
 * An encoded H.264 access unit (Annex B) with its time stamp.
 *
 * <p>Example:
 * <pre>{@code
 * AccessUnit unit = new AccessUnit(40, new byte[] {0, 0, 0, 1, 0x65});
 * System.out.println(unit.timestamp() + " ms, " + unit.data().length + " bytes");
 * }</pre>
 *
 * @param timestamp the time stamp in milliseconds (unsigned 32 bits)
 * @param data the access unit's bytes, beginning with a start code
 */
public record AccessUnit(long timestamp, byte[] data) {
  /**
   * Checks the components.
   *
   * @param timestamp the time stamp in milliseconds (unsigned 32 bits)
   * @param data the access unit's bytes
   */
  public AccessUnit {
    Checks.notNull("data", data);
  }
}
