package com.rudevud.demo;

import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.VideoEncoderChoice;

/**
 * One rung of the ladder as the command line gives it: picture size, target
 * bit rate, frame rate, key interval, encoder.
 */
record Rung(int width, int height, int kbits, int fps, int keyInterval, int pictureWidth, int pictureHeight,
    VideoEncoderChoice encoder) {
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
  static Rung parse(String arg, int defaultFps, int defaultKey, VideoEncoderChoice defaultEncoder) throws BadRung {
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
    VideoEncoderChoice encoder = defaultEncoder;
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

  private static VideoEncoderChoice encoder(String arg, String text) throws BadRung {
    try {
      return VideoEncoderChoice.parse(text);
    } catch (IllegalArgumentException e) {
      throw new BadRung(arg, e.getMessage());
    }
  }

  boolean av1() {
    return encoder.codec() == VideoEncoderChoice.Codec.AV1;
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
        .keyInterval(keyInterval).encoder(encoder);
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
}
