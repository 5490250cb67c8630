package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.stream.Stream;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Builders refuse values outside their range with a message naming the value and the range. */
class BuildersTest {
  static Stream<Arguments> outOfRange() {
    return Stream.of(
        Arguments.of((Executable) () -> H264Encoder.builder().size(15, 48), "width is 15, must be in 16..4096"),
        Arguments.of((Executable) () -> H264Encoder.builder().size(64, 4098), "height is 4098, must be in 16..4096"),
        Arguments.of((Executable) () -> H264Encoder.builder().size(65, 48),
            "width is 65, must be even (in 16..4096)"),
        Arguments.of((Executable) () -> H264Encoder.builder().frameRate(0), "frameRate is 0, must be in 1..60"),
        Arguments.of((Executable) () -> H264Encoder.builder().frameRate(61), "frameRate is 61, must be in 1..60"),
        Arguments.of((Executable) () -> H264Encoder.builder().keyInterval(481),
            "keyInterval is 481, must be in 1..480"),
        Arguments.of((Executable) () -> H264Encoder.builder().bitRate(9_999),
            "bitRate is 9999, must be in 10000..100000000"),
        Arguments.of((Executable) () -> LibavH264Encoder.builder().frameRate(31), "frameRate is 31, must be in 1..30"),
        Arguments.of((Executable) () -> LibavH264Encoder.builder().bitRate(255_999),
            "bitRate is 255999, must be in 256000..100000000"),
        Arguments.of((Executable) () -> Rendition.builder().size(854, 0), "height is 0, must be in 16..4096"),
        Arguments.of((Executable) () -> Rendition.builder().keyInterval(0), "keyInterval is 0, must be in 1..480"),
        Arguments.of((Executable) () -> Rendition.builder().bitRate(-1),
            "bitRate is -1, must be in 10000..100000000"),
        Arguments.of((Executable) () -> Pipeline.builder().frameRate(0), "frameRate is 0, must be in 1..30"),
        Arguments.of((Executable) () -> Transcoder.builder().threads(0), "threads is 0, must be in 1..16"),
        Arguments.of((Executable) () -> Transcoder.builder().threads(17), "threads is 17, must be in 1..16"),
        Arguments.of((Executable) () -> AacEncoder.builder().channels(3), "channels is 3, must be in 1..2"),
        Arguments.of((Executable) () -> AacEncoder.builder().sampleRate(44000),
            "sampleRate is 44000, must be one of 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, "
                + "12000, 11025, 8000, 7350"),
        Arguments.of((Executable) () -> AacEncoder.builder().bitRate(7999), "bitRate is 7999, must be in 8000..320000"),
        Arguments.of((Executable) () -> AacEncoder.builder().bitRate(320_001),
            "bitRate is 320001, must be in 8000..320000"),
        Arguments.of((Executable) () -> OpusEncoder.builder().bitRate(5999),
            "bitRate is 5999, must be in 6000..510000"),
        Arguments.of((Executable) () -> OpusEncoder.builder().frameMillis(30),
            "frameMillis is 30, must be one of 5, 10, 20, 40, 60"),
        Arguments.of((Executable) () -> OpusDecoder.builder().channels(0), "channels is 0, must be in 1..2"),
        Arguments.of((Executable) () -> AacDecoder.open(new byte[] {0x12}),
            "audioSpecificConfig holds 1 bytes, must hold at least 2"),
        Arguments.of((Executable) () -> AacDecoder.open(new byte[] {0x17, (byte) 0x90}),
            "sampling frequency index is 15, must be in 0..12"),
        Arguments.of((Executable) () -> Picture.allocate(0, 10), "width is 0, must be in 1..16384"),
        Arguments.of((Executable) () -> Picture.wrap(new byte[10], 4, 4, 0), "data holds 10 bytes, a 4x4 picture 24"));
  }

  @ParameterizedTest(name = "{1}")
  @MethodSource("outOfRange")
  void rejects(Executable call, String message) {
    assertEquals(message, assertThrows(IllegalArgumentException.class, call).getMessage());
  }

  @org.junit.jupiter.api.Test
  void missingRequiredSettingsAreNamed() {
    assertEquals("size must be set",
        assertThrows(IllegalStateException.class, () -> H264Encoder.builder().bitRate(100_000).build()).getMessage());
    assertEquals("bitRate must be set",
        assertThrows(IllegalStateException.class, () -> Rendition.builder().size(64, 48).build()).getMessage());
    assertEquals("the ladder has no rendition",
        assertThrows(IllegalStateException.class, () -> Transcoder.builder().build()).getMessage());
  }

  /**
   * A rendition's documented defaults: 30 pictures per second, an IDR picture
   * every 60 whatever the frame rate, CABAC and the deblocking filter.
   */
  static Stream<Arguments> renditions() {
    return Stream.of(
        Arguments.of(Rendition.builder(), "64x48@100kbit/s,30fps,key=60"),
        Arguments.of(Rendition.builder().frameRate(25), "64x48@100kbit/s,25fps,key=50"),
        Arguments.of(Rendition.builder().frameRate(60), "64x48@100kbit/s,60fps,key=120"),
        Arguments.of(Rendition.builder().frameRate(15).keyInterval(45).cabac(false).deblocking(false),
            "64x48@100kbit/s,15fps,key=45,cavlc,no-deblocking"));
  }

  @ParameterizedTest(name = "{1}")
  @MethodSource("renditions")
  void renditionDefaults(Rendition.Builder settings, String rendition) {
    assertEquals(rendition, settings.size(64, 48).bitRate(100_000).build().toString());
  }

  @org.junit.jupiter.api.Test
  void transcoderThreadsAreClampedToTheLadder() {
    Rendition r = Rendition.builder().size(64, 48).bitRate(100_000).build();
    try (Transcoder one = Transcoder.builder().rendition(r).build();
        Transcoder two = Transcoder.builder().threads(16).rendition(r).rendition(r).build()) {
      assertEquals(1, one.threads());
      assertEquals(2, two.threads());
    }
  }
}
