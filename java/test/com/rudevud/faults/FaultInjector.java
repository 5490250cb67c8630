package com.rudevud.faults;

/**
 * The allocation-failure injector preloaded into this JVM by {@code scripts/faults.sh}
 * ({@code tests/faults/fault_shim.cpp}): while armed, the n-th allocation made from the project's
 * libraries or their dependencies fails.
 */
final class FaultInjector {
  private FaultInjector() {}

  static void load() {
    System.load(System.getProperty("rdd.faultshim"));
  }

  /** Starts counting; the n-th counted allocation fails (0: none). */
  static native void arm(long n);

  static native void disarm();

  /** Allocations counted since {@link #arm}. */
  static native long counted();

  /** The number of the allocation that was failed, or 0. */
  static native long injected();
}
