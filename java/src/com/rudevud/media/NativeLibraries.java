package com.rudevud.media;

/**
 * Loads the native libraries once per class loader. The libraries are looked
 * up on {@code java.library.path}.
 */
public final class NativeLibraries {
  private static boolean mainLoaded;
  private static boolean srtpLoaded;

  private NativeLibraries() {}

  /** Loads {@code librudevud-dudivuz}: codecs, processors and utility natives. */
  public static synchronized void loadMain() {
    if (!mainLoaded) {
      System.loadLibrary("rudevud-dudivuz");
      mainLoaded = true;
    }
  }

  /** Loads {@code libsrtp-crypto}: AES-128-CTR and HMAC-SHA1 for SRTP. */
  public static synchronized void loadSrtp() {
    if (!srtpLoaded) {
      System.loadLibrary("srtp-crypto");
      srtpLoaded = true;
    }
  }
}
