package com.rudevud.media.api;

/** Argument checks whose messages name the value and its range. */
final class Checks {
  private Checks() {}

  static int range(String name, int value, int min, int max) {
    if (value < min || value > max) {
      throw new IllegalArgumentException(name + " is " + value + ", must be in " + min + ".." + max);
    }
    return value;
  }

  static int even(String name, int value, int min, int max) {
    range(name, value, min, max);
    if ((value & 1) != 0) {
      throw new IllegalArgumentException(name + " is " + value + ", must be even (in " + min + ".." + max + ")");
    }
    return value;
  }

  static int oneOf(String name, int value, int... allowed) {
    for (int a : allowed) {
      if (a == value) return value;
    }
    StringBuilder s = new StringBuilder();
    for (int a : allowed) s.append(s.length() == 0 ? "" : ", ").append(a);
    throw new IllegalArgumentException(name + " is " + value + ", must be one of " + s);
  }

  static <T> T notNull(String name, T value) {
    if (value == null) throw new NullPointerException(name + " is null");
    return value;
  }

  static int require(String what, int value) {
    if (value == 0) throw new IllegalStateException(what + " must be set");
    return value;
  }

  /** The bytes of a buffer's remaining range, without a copy when it is a whole heap array. */
  static byte[] bytes(java.nio.ByteBuffer buffer) {
    if (buffer.hasArray() && buffer.arrayOffset() == 0 && buffer.position() == 0
        && buffer.remaining() == buffer.array().length) {
      byte[] a = buffer.array();
      buffer.position(buffer.limit());
      return a;
    }
    byte[] a = new byte[buffer.remaining()];
    buffer.get(a);
    return a;
  }
}
