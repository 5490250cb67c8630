package com.rudevud.media.api;

import com.rudevud.media.NativeLibraries;
import java.nio.charset.StandardCharsets;

/**
 * Where the native library's diagnostic lines go. By default they are
 * printed on standard output and standard error, as C code prints them;
 * {@link #toSystemLogger()} sends each line to the {@link System.Logger}
 * named {@value #LOGGER_NAME} instead (and so to java.util.logging, or to
 * SLF4J and others through their {@code System.LoggerFinder}): lines meant
 * for standard output at {@code INFO}, those meant for standard error at
 * {@code WARNING}. Lines printed where no Java thread is at hand (while the
 * library is unloaded) still go to the standard streams.
 *
 * <p>Example:
 * <pre>{@code
 * NativeLogging.toSystemLogger();
 * try (H264Decoder decoder = H264Decoder.open()) {
 *   decoder.decode(new byte[] {0, 0, 0, 1, 0x09, 0x10}, 0);   // its lines go to the logger
 * }
 * NativeLogging.toStandardStreams();
 * }</pre>
 */
public final class NativeLogging {
  /** Name of the logger that receives the lines. */
  public static final String LOGGER_NAME = "com.rudevud.media.native";

  private static final System.Logger LOGGER = System.getLogger(LOGGER_NAME);
  private static volatile boolean routed;

  private NativeLogging() {}

  /** Sends the native lines to the logger {@value #LOGGER_NAME}. */
  public static synchronized void toSystemLogger() {
    NativeLibraries.loadMain();
    route(true);
    routed = true;
  }

  /** Prints the native lines on standard output and standard error again (the default). */
  public static synchronized void toStandardStreams() {
    NativeLibraries.loadMain();
    route(false);
    routed = false;
  }

  /**
   * Whether the lines go to the logger.
   *
   * @return true after {@link #toSystemLogger()}
   */
  public static boolean isRoutedToSystemLogger() {
    return routed;
  }

  private static native void route(boolean toJava);

  /** Called by the native side with the text of one print call. */
  @SuppressWarnings("unused")
  private static void deliver(int stream, byte[] text) {
    String s = new String(text, StandardCharsets.UTF_8);
    System.Logger.Level level = stream == 2 ? System.Logger.Level.WARNING : System.Logger.Level.INFO;
    for (String line : s.split("\n")) {
      if (!line.isEmpty()) LOGGER.log(level, line);
    }
  }
}
