package com.rudevud.media.transform.codec;

import static com.rudevud.media.transform.codec.EncodedStreams.decodeWithFfmpeg;
import static com.rudevud.media.transform.codec.EncodedStreams.every;
import static com.rudevud.media.transform.codec.EncodedStreams.idrIndexes;
import static com.rudevud.media.transform.codec.EncodedStreams.nalTypes;
import static com.rudevud.media.transform.codec.EncodedStreams.probe;
import static com.rudevud.media.transform.codec.EncodedStreams.psnr;
import static com.rudevud.media.transform.codec.EncodedStreams.sourcePictures;
import static com.rudevud.media.transform.codec.EncodedStreams.startsWithStartCode;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class AVCEncoderTest {
  private static final AVCEncoder encoder = new AVCEncoder();
  private static String firstOpenPrinted;

  @BeforeAll
  static void firstOpenLoadsTheLibrary() throws Exception {
    Captured<Long> first = NativeOutput.capture(() -> encoder.open(64, 48, 15, 10, 200000));
    firstOpenPrinted = first.out;
    assertNotEquals(0L, first.value);
    encoder.close(first.value);
  }

  /** Encodes every picture and collects the access units; a picture without one adds nothing. */
  private static List<byte[]> encodeAll(long handle, List<byte[]> pictures) {
    List<byte[]> units = new ArrayList<>();
    byte[] out = new byte[1];
    for (byte[] picture : pictures) {
      assertEquals(0, encoder.encode(picture, null, handle), "encode always gives 0");
      int n = encoder.accessUnit(out, handle);
      if (n < 0) {
        out = new byte[-n];
        n = encoder.accessUnit(out, handle);
      }
      if (n > 0) units.add(Arrays.copyOf(out, n));
    }
    return units;
  }

  @Test
  void loaderLinesFirstThenPreloaded() throws Exception {
    assertEquals("loaded pointers\n", firstOpenPrinted);
    Captured<Long> again = NativeOutput.capture(() -> encoder.open(64, 48, 15, 10, 200000));
    assertEquals("pointers pre loaded\n", again.out);
    Captured<Integer> closed = NativeOutput.capture(() -> {
      encoder.close(again.value);
      return 0;
    });
    assertEquals("AVC encoder codec closed\n", closed.out);
  }

  @Test
  void accessUnitsDecodeIndependentlyWithPsnrFloor() throws Exception {
    int w = 320;
    int h = 240;
    List<byte[]> source = sourcePictures(w, h, 15, 30);
    long handle = encoder.open(w, h, 15, 10, 800000);
    List<byte[]> units = encodeAll(handle, source);
    encoder.close(handle);

    assertEquals(30, units.size());
    byte[] first = units.get(0);
    assertTrue(startsWithStartCode(first));
    List<Integer> types = nalTypes(first);
    assertTrue(types.contains(7) && types.contains(8) && types.contains(5), "first unit: " + types);
    assertEquals(every(10, 30), idrIndexes(units));

    assertEquals("320x240x30", probe(units));
    List<byte[]> decoded = decodeWithFfmpeg(units, w, h);
    assertEquals(30, decoded.size());
    for (int i = 0; i < decoded.size(); i++) {
      double db = psnr(source.get(i), decoded.get(i));
      assertTrue(db >= 30, "picture " + i + ": " + db + " dB");
    }
  }

  @Test
  void bitRateLandsWithinAQuarterOfTheTarget() throws Exception {
    int rate = 15;
    int seconds = 6;
    int target = 300000;
    List<byte[]> source = sourcePictures(320, 240, rate, rate * seconds);
    long handle = encoder.open(320, 240, rate, 60, target);
    long bytes = 0;
    for (byte[] unit : encodeAll(handle, source)) bytes += unit.length;
    encoder.close(handle);
    double actual = bytes * 8.0 / seconds;
    assertTrue(Math.abs(actual - target) <= 0.25 * target, "bit rate " + actual);
  }

  /** The frame rate correction shows through the key interval it derives. */
  @ParameterizedTest
  @CsvSource({
    "25, 0, 100",
    "25, 481, 200",
    "25, 480, 480",
    "0, 0, 120",
    "61, 0, 120",
    "60, 0, 240",
    "61, 7, 7",
  })
  void keyIntervalAndFrameRateCorrections(int frameRate, int keyInterval, int expected) throws Exception {
    int count = expected + 2;
    List<byte[]> source = new ArrayList<>();
    List<byte[]> base = sourcePictures(32, 32, 25, 8);
    for (int i = 0; i < count; i++) source.add(base.get(i % base.size()));
    long handle = encoder.open(32, 32, frameRate, keyInterval, 300000);
    List<byte[]> units = encodeAll(handle, source);
    encoder.close(handle);
    assertEquals(count, units.size());
    assertEquals(List.of(0, expected), idrIndexes(units));
  }

  @Test
  void shortPictureIsRefusedAndTheNextOneEncodes() throws Exception {
    List<byte[]> source = sourcePictures(64, 48, 15, 1);
    long handle = encoder.open(64, 48, 15, 10, 300000);
    byte[] out = new byte[65536];
    assertEquals(0, encoder.encode(Arrays.copyOf(source.get(0), 64 * 48 * 3 / 2 - 1), null, handle));
    assertEquals(0, encoder.accessUnit(out, handle));
    assertEquals(0, encoder.encode(new byte[0], null, handle));
    assertEquals(0, encoder.accessUnit(out, handle));

    // A longer array is encoded from its start.
    encoder.encode(Arrays.copyOf(source.get(0), 64 * 48 * 2), null, handle);
    int n = encoder.accessUnit(out, handle);
    assertTrue(n > 0);
    assertTrue(nalTypes(Arrays.copyOf(out, n)).contains(5), "the refused pictures left the IDR to this one");
    encoder.close(handle);
  }

  @Test
  void accessUnitAsksForALargerArrayAndLeavesTheSmallOneAlone() throws Exception {
    long handle = encoder.open(64, 48, 15, 10, 300000);
    encoder.encode(sourcePictures(64, 48, 15, 1).get(0), null, handle);
    byte[] small = new byte[4];
    int n = encoder.accessUnit(small, handle);
    assertTrue(n < -4, "minus the size: " + n);
    assertArrayEquals(new byte[4], small);
    assertEquals(n, encoder.accessUnit(null, handle));
    byte[] exact = new byte[-n];
    assertEquals(-n, encoder.accessUnit(exact, handle));
    assertTrue(startsWithStartCode(exact));
    encoder.close(handle);
  }

  @Test
  void handleZeroDoesNothing() throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> {
      int a = encoder.encode(new byte[64 * 48 * 3 / 2], null, 0);
      int b = encoder.accessUnit(new byte[16], 0);
      encoder.close(0);
      return a * 10 + b;
    });
    assertEquals(0, r.value);
    assertEquals("", r.out);
  }
}
