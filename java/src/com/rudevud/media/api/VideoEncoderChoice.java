package com.rudevud.media.api;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;

/**
 * The encoder of one {@link Rendition}: OpenH264 driven directly (the
 * default), x264 through libavcodec ({@code libx264}, H.264), or SVT-AV1
 * through libavcodec ({@code libsvtav1}, AV1). A value: each method returns a
 * new choice.
 *
 * <p>Whatever the encoder, the rendition holds its bit rate (x264 and
 * SVT-AV1: an average rate with a one-second VBV buffer, the maximum rate the
 * bit rate), has no B pictures, and makes its key pictures at the same input
 * pictures as every other rendition of the ladder, every {@link
 * Rendition#keyInterval()} pictures, scene cuts adding none: segments of
 * every rendition start at the same picture. x264 and SVT-AV1 encode on one
 * thread each ({@link Transcoder.Builder#threads} spreads renditions over
 * threads) and hold some pictures back (lookahead): their access units come
 * in later calls of the listener, each with its own picture's time stamp, the
 * last ones in {@link Transcoder#flush}. AV1 renditions go into fragmented
 * MP4 segments only.
 *
 * <p>Presets, tunes and options are checked by libavcodec when the
 * transcoder is built: one it refuses makes {@link Transcoder.Builder#build()}
 * throw a {@link CodecException} that names the rendition and the setting.
 *
 * <p>Example:
 * <pre>{@code
 * Rendition hd = Rendition.builder().size(1280, 720).bitRate(2_500_000)
 *     .encoder(VideoEncoderChoice.x264("veryfast").tune("film").option("x264-params", "aq-mode=2"))
 *     .build();
 * Rendition small = Rendition.builder().size(640, 360).bitRate(500_000)
 *     .encoder(VideoEncoderChoice.av1(10))
 *     .build();
 * Rendition same = Rendition.builder().size(640, 360).bitRate(500_000)
 *     .encoder(VideoEncoderChoice.parse("x264:faster"))   // as a command line gives it
 *     .build();
 * System.out.println(hd.encoder() + " " + small.encoder().codec() + " " + same);
 * }</pre>
 */
public final class VideoEncoderChoice {
  /** What a rendition's access units are. */
  public enum Codec {
    /** H.264 access units in Annex B form. */
    H264,
    /** AV1 temporal units (low-overhead OBUs), fragmented MP4 only. */
    AV1
  }

  private static final VideoEncoderChoice OPENH264 = new VideoEncoderChoice("openh264", Codec.H264, null, null,
      Map.of());

  private final String library;
  private final Codec codec;
  private final String preset;
  private final String tune;
  private final Map<String, String> options;

  private VideoEncoderChoice(String library, Codec codec, String preset, String tune, Map<String, String> options) {
    this.library = library;
    this.codec = codec;
    this.preset = preset;
    this.tune = tune;
    this.options = options;
  }

  /**
   * OpenH264 driven directly: what every rendition uses unless told otherwise.
   *
   * @return the choice
   */
  public static VideoEncoderChoice openH264() {
    return OPENH264;
  }

  /**
   * x264 through libavcodec, H.264 High profile.
   *
   * @param preset one of x264's presets: ultrafast, superfast, veryfast,
   *     faster, fast, medium, slow, slower, veryslow, placebo
   * @return the choice
   */
  public static VideoEncoderChoice x264(String preset) {
    return new VideoEncoderChoice("libx264", Codec.H264, word("preset", preset), null, Map.of());
  }

  /**
   * AV1 through SVT-AV1 (libavcodec's {@code libsvtav1}), in its low-delay
   * prediction structure (pictures in order, no hidden frames), main profile,
   * 8-bit 4:2:0.
   *
   * @param preset 0 (slowest, best) .. 13 (fastest)
   * @return the choice
   */
  public static VideoEncoderChoice av1(int preset) {
    return new VideoEncoderChoice("libsvtav1", Codec.AV1, Integer.toString(Checks.range("preset", preset, 0, 13)),
        null, Map.of());
  }

  /**
   * A choice as a command line gives it: {@code openh264}, {@code x264}
   * (preset veryfast), {@code x264:PRESET}, {@code av1} (preset 10) or {@code
   * av1:PRESET}.
   *
   * @param text the choice, as {@link #toString()} writes it
   * @return the choice
   * @throws IllegalArgumentException for another encoder name or a bad preset
   */
  public static VideoEncoderChoice parse(String text) {
    Checks.notNull("text", text);
    int colon = text.indexOf(':');
    String name = (colon < 0 ? text : text.substring(0, colon)).trim().toLowerCase(Locale.ROOT);
    String preset = colon < 0 ? null : text.substring(colon + 1).trim();
    switch (name) {
      case "openh264":
        if (preset != null) throw new IllegalArgumentException("openh264 takes no preset: " + text);
        return openH264();
      case "x264":
        return x264(preset == null ? "veryfast" : preset);
      case "av1":
        if (preset == null) return av1(10);
        try {
          return av1(Integer.parseInt(preset));
        } catch (NumberFormatException e) {
          throw new IllegalArgumentException("an av1 preset is a number 0..13: " + preset);
        }
      default:
        throw new IllegalArgumentException("unknown encoder '" + name + "': expected openh264, x264[:PRESET] or"
            + " av1[:PRESET]");
    }
  }

  /**
   * The same with one of x264's tunes.
   *
   * @param tune film, animation, grain, stillimage, psnr, ssim, fastdecode or zerolatency
   * @return the choice
   * @throws IllegalArgumentException for an encoder other than x264
   */
  public VideoEncoderChoice tune(String tune) {
    if (!library.equals("libx264")) throw new IllegalArgumentException(this + " takes no tune");
    return new VideoEncoderChoice(library, codec, preset, word("tune", tune), options);
  }

  /**
   * The same with one more option of libavcodec's encoder, by name: one of
   * the encoder's own ({@code x264-params} and {@code svtav1-params} take a
   * {@code key=value:key=value} string, added after the settings the
   * transcoder gives, so they win) or of libavcodec's codec context ({@code
   * bufsize}, {@code maxrate}, {@code threads}, ...). An option given twice
   * keeps the last value.
   *
   * @param name the option's name
   * @param value its value
   * @return the choice
   * @throws IllegalArgumentException for OpenH264, which takes no options,
   *     or an empty name or value
   */
  public VideoEncoderChoice option(String name, String value) {
    if (isDefault()) {
      throw new IllegalArgumentException("openh264 takes no libavcodec options");
    }
    Map<String, String> more = new LinkedHashMap<>(options);
    more.remove(word("name", name));
    more.put(name, text("value", value));
    return new VideoEncoderChoice(library, codec, preset, tune, Collections.unmodifiableMap(more));
  }

  private static String word(String what, String s) {
    Checks.notNull(what, s);
    if (s.isEmpty() || !s.matches("[A-Za-z0-9_.+-]+")) {
      throw new IllegalArgumentException(what + " must be a word of letters, digits and _.+-: '" + s + "'");
    }
    return s;
  }

  private static String text(String what, String s) {
    Checks.notNull(what, s);
    if (s.isEmpty() || s.chars().anyMatch(c -> c < 0x20)) {
      throw new IllegalArgumentException(what + " must be a non-empty line of text");
    }
    return s;
  }

  /**
   * The codec of the rendition's access units.
   *
   * @return H.264 or AV1
   */
  public Codec codec() {
    return codec;
  }

  /**
   * The encoder's name: {@code openh264}, or libavcodec's name of it ({@code
   * libx264}, {@code libsvtav1}).
   *
   * @return the name
   */
  public String library() {
    return library;
  }

  /**
   * The preset.
   *
   * @return the preset, or null for OpenH264
   */
  public String preset() {
    return preset;
  }

  /**
   * The tune.
   *
   * @return the tune, or null when none was given
   */
  public String tune() {
    return tune;
  }

  /**
   * The options given with {@link #option}, in their order.
   *
   * @return an unmodifiable map, empty when none
   */
  public Map<String, String> options() {
    return options;
  }

  /** Whether this is the default encoder. */
  boolean isDefault() {
    return library.equals("openh264");
  }

  @Override
  public boolean equals(Object o) {
    return o instanceof VideoEncoderChoice c && library.equals(c.library) && Objects.equals(preset, c.preset)
        && Objects.equals(tune, c.tune) && options.equals(c.options);
  }

  @Override
  public int hashCode() {
    return Objects.hash(library, preset, tune, options);
  }

  /**
   * The choice as {@link #parse} reads it ({@code openh264}, {@code
   * x264:veryfast}, {@code av1:10}), followed by the tune and options when
   * there are any.
   */
  @Override
  public String toString() {
    String base = isDefault() ? "openh264" : (codec == Codec.AV1 ? "av1" : "x264") + ":" + preset;
    StringBuilder s = new StringBuilder(base);
    if (tune != null) s.append(",tune=").append(tune);
    options.forEach((k, v) -> s.append(',').append(k).append('=').append(v));
    return s.toString();
  }
}
