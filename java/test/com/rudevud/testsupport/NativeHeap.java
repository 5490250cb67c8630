package com.rudevud.testsupport;

/** What the C allocator has handed out and not taken back, process-wide. */
public final class NativeHeap {
  static {
    System.loadLibrary("rdd-testsupport");
  }

  private NativeHeap() {}

  /** Bytes malloc'd and not yet freed, by the JVM and every native library. */
  public static native long inUse();
}
