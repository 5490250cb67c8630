package com.rudevud.demo;

import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.VideoEncoderChoice;
import java.util.Locale;

/**
 * One rung of the ladder as the command line gives it: picture size, target
 * bit rate, frame rate, key interval, encoder.
 */
record Rung(int width, int height, int kbits, int fps, int keyInterval, int pictureWidth, int pictureHeight,
    Encoder encoder) {
  static final String FORMAT = "WIDTHxHEIGHT@KBITS[,fps=N][,key=N][,enc=ENCODER]";

  /** Thrown for a rendition argument that does not parse or is out of range. */
  static final class BadRung extends Exception {
    private static final long serialVersionUID = 1L;

    BadRung(String arg, String why) {
      super("bad rendition '" + arg + "': " + why + " (expected " + FORMAT + ", e.g. 854x480@800,fps=30,key=60)");
    }
  }

  /**
   * Parses {@code WIDTHxHEIGHT@KBITS[,fps=N][,key=N][,enc=ENCODER]}; frame
   * rate, key interval and encoder default to the input frame rate, {@code
   * defaultKey} and {@code defaultEncoder}.
   */
  static Rung parse(String arg, int defaultFps, int defaultKey, Encoder defaultEncoder) throws BadRung {
    String[] parts = arg.split(",", -1);
    String[] sizeRate = parts[0].split("@", -1);
    if (sizeRate.length != 2) throw new BadRung(arg, "missing '@KBITS'");
    String[] wh = sizeRate[0].split("x", -1);
    if (wh.length != 2) throw new BadRung(arg, "size must be WIDTHxHEIGHT");
    int width = number(arg, "width", wh[0], 16, 3840);
    int height = number(arg, "height", wh[1], 16, 2160);
    if (width % 2 != 0 || height % 2 != 0) throw new BadRung(arg, "width and height must be even");
    int kbits = number(arg, "bit rate", sizeRate[1], 10, 100_000);
    int fps = defaultFps;
    int key = -1;
    Encoder encoder = defaultEncoder;
    for (int i = 1; i < parts.length; i++) {
      String[] kv = parts[i].split("=", -1);
      if (kv.length != 2) throw new BadRung(arg, "option '" + parts[i] + "' must be NAME=VALUE");
      switch (kv[0]) {
        case "fps" -> fps = number(arg, "fps", kv[1], 1, 60);
        case "key" -> key = number(arg, "key", kv[1], 1, 480);
        case "enc" -> encoder = encoder(arg, kv[1]);
        default -> throw new BadRung(arg, "unknown option '" + kv[0] + "'");
      }
    }
    return new Rung(width, height, kbits, fps, key < 0 ? Math.min(defaultKey, 480) : key, width, height, encoder);
  }

  private static Encoder encoder(String arg, String text) throws BadRung {
    try {
      return Encoder.parse(text);
    } catch (IllegalArgumentException e) {
      throw new BadRung(arg, e.getMessage());
    }
  }

  boolean av1() {
    return encoder.choice().codec() == VideoEncoderChoice.Codec.AV1;
  }

  private static int number(String arg, String what, String text, int min, int max) throws BadRung {
    int value;
    try {
      value = Integer.parseInt(text.trim());
    } catch (NumberFormatException e) {
      throw new BadRung(arg, what + " '" + text + "' is not a number");
    }
    if (value < min || value > max) {
      throw new BadRung(arg, what + " " + value + " is outside " + min + ".." + max);
    }
    return value;
  }

  /** The rendition the transcoder and the HLS writer take. */
  Rendition rendition() {
    Rendition.Builder b = Rendition.builder().size(width, height).bitRate(kbits * 1000).frameRate(fps)
        .keyInterval(keyInterval).encoder(encoder.choice());
    if (encoder.fast()) b.cabac(false).deblocking(false);
    if (pictureWidth != width || pictureHeight != height) b.picture(pictureWidth, pictureHeight);
    return b.build();
  }

  String size() {
    return width + "x" + height;
  }

  @Override
  public String toString() {
    return size() + "@" + kbits + ",fps=" + fps + ",key=" + keyInterval + ",enc=" + encoder;
  }

  /**
   * An encoder as the command line names it: {@link VideoEncoderChoice}'s
   * names, and {@code openh264:fast}, OpenH264 with CAVLC and without the
   * deblocking filter: about a fifth less work per picture than the default
   * (CABAC, deblocking) for more bits at the same quality, the choice for as
   * many live streams as a machine can carry.
   */
  record Encoder(VideoEncoderChoice choice, boolean fast) {
    static final Encoder DEFAULT = new Encoder(VideoEncoderChoice.openH264(), false);

    static Encoder parse(String text) {
      String t = text.trim().toLowerCase(Locale.ROOT);
      if (t.equals("openh264:fast")) return new Encoder(VideoEncoderChoice.openH264(), true);
      if (t.startsWith("openh264:")) throw new IllegalArgumentException("openh264's one preset is fast: " + text);
      return new Encoder(VideoEncoderChoice.parse(text), false);
    }

    @Override
    public String toString() {
      return fast ? "openh264:fast" : choice.toString();
    }
  }
}
