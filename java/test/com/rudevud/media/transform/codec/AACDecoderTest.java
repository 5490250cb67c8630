package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.Adts;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class AACDecoderTest {
  private static final String STEREO = "aac_lc_44100_stereo.adts";
  private static final String MONO = "aac_lc_16000_mono.adts";

  private final AACDecoder decoder = new AACDecoder();

  private static String openLines(int hzIndex, int channels) {
    return "resampler init, 0\nprofile, 2\nhz_index, " + hzIndex + "\nchannels, " + channels
        + "\ncodec opened\n";
  }

  private long open(byte[] config) throws Exception {
    return NativeOutput.capture(() -> decoder.open(config)).value;
  }

  private static void close(AACDecoder d, long handle) throws Exception {
    NativeOutput.capture(() -> {
      d.close(handle);
      return 0;
    });
  }

  @ParameterizedTest
  @CsvSource({
    "aac_lc_44100_stereo.adts, 12 10, 4, 2",
    "aac_lc_16000_mono.adts, 14 08, 8, 1",
  })
  void decodesEveryUnitToWhatFfmpegDecodes(String fixture, String config, int hzIndex, int channels)
      throws Exception {
    Captured<Long> opened = NativeOutput.capture(() -> decoder.open(hex(config)));
    assertTrue(opened.value > 0, "handle");
    assertEquals(openLines(hzIndex, channels), opened.out);

    List<byte[]> units = Adts.units(Fixtures.read(fixture));
    assertTrue(units.size() > 10);
    ByteArrayOutputStream ours = new ByteArrayOutputStream();
    byte[] info = new byte[AACDecoder.INFO_SIZE];
    byte[] output = new byte[channels * 2048];
    for (byte[] unit : units) {
      Arrays.fill(info, (byte) 9);
      Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(unit, info, output, opened.value));
      assertEquals(1024, r.value);
      assertEquals("", r.out);
      assertArrayEquals(new byte[] {1, 0, 0, 4, 0}, info);
      ours.write(output);
    }
    close(decoder, opened.value);

    byte[] theirs = Fixtures.ffmpeg("-i", Fixtures.path(fixture).toString(), "-f", "s16le", "-acodec",
        "pcm_s16le", "-");
    byte[] mine = ours.toByteArray();
    assertEquals(theirs.length, mine.length);
    for (int i = 0; i < mine.length; i += 2) {
      int a = (short) ((mine[i] & 0xFF) | (mine[i + 1] << 8));
      int b = (short) ((theirs[i] & 0xFF) | (theirs[i + 1] << 8));
      assertTrue(Math.abs(a - b) <= 1, "sample " + i / 2 + ": " + a + " vs " + b);
    }
  }

  @ParameterizedTest
  @CsvSource({
    "aac_lc_44100_stereo.adts, 12 10, 4095, -4096",
    "aac_lc_44100_stereo.adts, 12 10, 4097, -4096",
    "aac_lc_44100_stereo.adts, 12 10, 2048, -4096",
    "aac_lc_16000_mono.adts, 14 08, 2047, -2048",
    "aac_lc_16000_mono.adts, 14 08, 4096, -2048",
  })
  void outputOfAnotherLengthGivesMinusRequired(String fixture, String config, int length, int expected)
      throws Exception {
    long handle = open(hex(config));
    byte[] unit = Adts.units(Fixtures.read(fixture)).get(0);
    byte[] info = {9, 9, 9, 9, 9};
    byte[] output = new byte[length];
    Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(unit, info, output, handle));
    assertEquals(expected, r.value);
    assertEquals("AACDecoder warning, output buffer is too small. required= " + -expected + "\n", r.out);
    assertArrayEquals(new byte[] {9, 9, 9, 9, 9}, info);
    assertArrayEquals(new byte[length], output);
    close(decoder, handle);
  }

  @ParameterizedTest
  @CsvSource({
    "'', 'AACDecoder warning, specific config too small  0\n'",
    "'12', 'AACDecoder warning, specific config too small  1\n'",
    "'16 88', 'AACDecoder warning, sampling frequency index not supported 13\n'",
    "'17 08', 'AACDecoder warning, sampling frequency index not supported 14\n'",
    "'17 88 00 00 00', 'AACDecoder warning, sampling frequency index not supported 15\n'",
  })
  void refusedConfigurationsGiveMinusOne(String config, String line) throws Exception {
    Captured<Long> r = NativeOutput.capture(() -> decoder.open(hex(config)));
    assertEquals(-1L, r.value);
    assertEquals(line, r.out);
  }

  @Test
  void longConfigurationKeepsItsFirst32BytesAndDecodes() throws Exception {
    byte[] config = new byte[40];
    config[0] = 0x12;
    config[1] = 0x10;
    Captured<Long> opened = NativeOutput.capture(() -> decoder.open(config));
    assertEquals(openLines(4, 2), opened.out);
    byte[] unit = Adts.units(Fixtures.read(STEREO)).get(0);
    assertEquals(1024, decoder.decode(unit, new byte[5], new byte[4096], opened.value));
    close(decoder, opened.value);
  }

  @Test
  void badUnitAndHandleZeroLeaveArraysUntouched() throws Exception {
    long handle = open(hex("14 08"));
    byte[] info = {9, 9, 9, 9, 9};
    byte[] output = new byte[2048];
    byte[] junk = new byte[200];
    for (int i = 0; i < junk.length; i++) junk[i] = (byte) (i * 37 + 11);
    Captured<Integer> bad = NativeOutput.capture(() -> decoder.decode(junk, info, output, handle));
    assertEquals(0, bad.value);
    assertEquals("", bad.out);
    byte[] unit = Adts.units(Fixtures.read(MONO)).get(3);
    assertEquals(0, decoder.decode(unit, info, output, 0));
    assertArrayEquals(new byte[] {9, 9, 9, 9, 9}, info);
    assertArrayEquals(new byte[2048], output);
    // The decoder goes on after the bad unit.
    assertEquals(1024, decoder.decode(unit, info, output, handle));
    close(decoder, handle);
  }

  @Test
  void closePrintsOnceAndCloseZeroNothing() throws Exception {
    long handle = open(hex("12 10"));
    Captured<Integer> closed = NativeOutput.capture(() -> {
      decoder.close(handle);
      decoder.close(0);
      return 0;
    });
    assertEquals("AAC decoder codec closed\n", closed.out);
  }

  static byte[] hex(String s) {
    String t = s.replace(" ", "");
    byte[] b = new byte[t.length() / 2];
    for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(t.substring(2 * i, 2 * i + 2), 16);
    return b;
  }
}
