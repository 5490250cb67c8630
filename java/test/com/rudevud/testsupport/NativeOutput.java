package com.rudevud.testsupport;

import java.util.concurrent.Callable;

/** Captures what native code prints on standard output and standard error. */
public final class NativeOutput {
  static {
    System.loadLibrary("rdd-testsupport");
  }

  private NativeOutput() {}

  private static native boolean begin();

  private static native String[] end();

  /** The result of a call together with what it printed. */
  public static final class Captured<T> {
    public final T value;
    public final String out;
    public final String err;

    Captured(T value, String out, String err) {
      this.value = value;
      this.out = out;
      this.err = err;
    }
  }

  /** Runs {@code body} with both streams captured. */
  public static synchronized <T> Captured<T> capture(Callable<T> body) throws Exception {
    System.out.flush();
    System.err.flush();
    if (!begin()) throw new IllegalStateException("capture already active");
    T value;
    String[] texts;
    try {
      value = body.call();
    } finally {
      System.out.flush();
      System.err.flush();
      texts = end();
    }
    return new Captured<>(value, texts[0], texts[1]);
  }
}
