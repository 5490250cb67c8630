package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class AVCProcessorTest {
  private static final AVCProcessor processor = new AVCProcessor();
  private static final int RECMOD = 0x7E570001;
  private static final String REC = "recmod 2119630849 ";
  private static final String REC_HIGH = "recmod 2147483648 ";
  private static int filterGuid;

  private long handle;

  private static String module(String name) {
    return System.getProperty("rdd.build") + "/modules/lib" + name + ".so";
  }

  @BeforeAll
  static void loadModules() throws Exception {
    Captured<Integer> rec = NativeOutput.capture(() -> processor.loadLibrary(module("recmod")));
    assertEquals(RECMOD, rec.value);
    assertEquals("loading " + module("recmod") + "\nlinked module \nfound 2119630849\n", rec.out);
    Captured<Integer> high = NativeOutput.capture(() -> processor.loadLibrary(module("recmod_high")));
    assertEquals(Integer.MIN_VALUE, high.value);
    assertEquals("loading " + module("recmod_high") + "\nlinked module \nfound -2147483648\n", high.out);
    filterGuid = NativeOutput.capture(() -> processor.loadLibrary(module("picture_filter"))).value;
    assertEquals(0x50494346, filterGuid);
  }

  @AfterEach
  void close() throws Exception {
    if (handle != 0) NativeOutput.capture(() -> processor.close(handle));
  }

  private long open(int... options) {
    handle = processor.open(25, 500000, options[0], options[1], options[2], options[3]);
    assertNotEquals(0, handle);
    return handle;
  }

  private String brew(int guid) throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> processor.brew(guid, handle));
    assertEquals(1, r.value);
    return r.out;
  }

  private static byte[] be32(long v) {
    return new byte[] {(byte) (v >> 24), (byte) (v >> 16), (byte) (v >> 8), (byte) v};
  }

  private static int fromBe32(byte[] b) {
    return ((b[0] & 0xFF) << 24) | ((b[1] & 0xFF) << 16) | ((b[2] & 0xFF) << 8) | (b[3] & 0xFF);
  }

  @ParameterizedTest
  @CsvSource({
    "does_not_exist, 'module not found \n'",
    "recmod_nodestroy, 'failed to linked destroy_video_processor \n'",
    "recmod_noguid, 'failed to linked get_guid \n'",
  })
  void refusedLoadsPrintWhyAndGiveZero(String name, String why) throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> processor.loadLibrary(module(name)));
    assertEquals(0, r.value);
    assertEquals("loading " + module(name) + "\n" + why + "found 0\n", r.out);
  }

  @Test
  void moduleWithoutCreateLoadsButGivesNoProcessor() throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> processor.loadLibrary(module("recmod_nocreate")));
    assertEquals(0x7E570002, r.value);
    assertEquals("loading " + module("recmod_nocreate")
        + "\nfailed to linked create_video_processor \nlinked module \nfound 2119630850\n", r.out);
    open(1, 0, 0, 0);
    assertEquals("Module not found. 2119630850  Did you forget to preload it? \n", brew(0x7E570002));
    assertEquals(-1, processor.apply(0x7E570002, "answer", "5", handle));
  }

  @Test
  void handleZeroTouchesNothing() throws Exception {
    byte[] four = {9, 9, 9, 9};
    byte[] data = new byte[16];
    Captured<Integer> w = NativeOutput.capture(() -> processor.write(1, new byte[] {0, 0, 0, 1, 0x65}, four, 0));
    assertEquals(0, w.value);
    assertEquals("", w.out);
    assertEquals(0, processor.read(four, data, 0));
    assertArrayEquals(new byte[] {9, 9, 9, 9}, four);
    assertEquals(0, processor.brew(RECMOD, 0));
    assertEquals(-1, processor.apply(RECMOD, "answer", "3", 0));
    assertEquals(0, processor.close(0));
  }

  @Test
  void passThroughKeepsTheUnitAsTheModuleChangedIt() throws Exception {
    open(1, 0, 0, 0);
    assertEquals(REC + "create\n", brew(RECMOD));
    assertEquals(0, NativeOutput.capture(() -> processor.apply(RECMOD, "xor", "1", handle)).value);
    byte[] unit = new byte[1000];
    for (int i = 0; i < unit.length; i++) unit[i] = (byte) (i * 7);
    byte[] length = new byte[4];
    Captured<Integer> w = NativeOutput.capture(() -> processor.write(0x123456789L, unit, length, handle));
    assertEquals(1, w.value);
    assertEquals(REC + "process 1000 591751049\n", w.out);
    assertArrayEquals(new byte[] {0, 0, 3, (byte) 0xE8}, length);

    // Too small an array leaves the unit pending.
    byte[] stamp = new byte[4];
    assertEquals(-1000, processor.read(stamp, new byte[999], handle));
    byte[] data = new byte[1200];
    assertEquals(0, processor.read(stamp, data, handle));
    for (int i = 0; i < unit.length; i++) assertEquals((byte) (unit[i] ^ 1), data[i], "byte " + i);
    assertArrayEquals(be32(0x23456789L), stamp);
  }

  @Test
  void twoWritesWithoutReadKeepOnlyTheSecond() throws Exception {
    open(1, 0, 0, 0);
    byte[] length = new byte[4];
    assertEquals(1, processor.write(100, new byte[] {1, 2, 3}, length, handle));
    assertEquals(1, processor.write(200, new byte[] {4, 5}, length, handle));
    byte[] stamp = new byte[4];
    byte[] data = {9, 9, 9, 9};
    assertEquals(0, processor.read(stamp, data, handle));
    assertArrayEquals(new byte[] {4, 5, 9, 9}, data);
    assertArrayEquals(be32(200), stamp);
  }

  @Test
  void readWithNothingPendingTouchesNothing() throws Exception {
    open(1, 0, 0, 0);
    byte[] stamp = {7, 7, 7, 7};
    byte[] data = {7, 7};
    assertEquals(0, processor.read(stamp, data, handle));
    assertEquals(1, processor.write(5, new byte[] {1}, new byte[4], handle));
    assertEquals(0, processor.read(stamp, data, handle));
    byte[] stamp2 = {7, 7, 7, 7};
    byte[] data2 = {7, 7};
    assertEquals(0, processor.read(stamp2, data2, handle));
    assertArrayEquals(new byte[] {7, 7, 7, 7}, stamp2);
    assertArrayEquals(new byte[] {7, 7}, data2);
  }

  @Test
  void sizeChangeOpensThenReinitsModuleAndEncoder() throws Exception {
    open(0, 7, 8, 9);
    brew(RECMOD);
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_size_change.h264"));
    assertEquals(10, units.size());
    StringBuilder printed = new StringBuilder();
    int lastLength = 0;
    for (int i = 0; i < units.size(); i++) {
      byte[] unit = units.get(i);
      long ts = 40L * i;
      byte[] length = new byte[4];
      Captured<Integer> w = NativeOutput.capture(() -> processor.write(ts, unit, length, handle));
      assertEquals(1, w.value, "unit " + i);
      lastLength = fromBe32(length);
      assertTrue(lastLength > 0, "unit " + i);
      printed.append(w.out);
    }
    String out = printed.toString();
    int open = out.indexOf("AVCProcessor_create_encoder  640  480\n");
    assertTrue(open >= 0, out);
    assertEquals(open, out.lastIndexOf("AVCProcessor_create_encoder"));
    assertTrue(out.indexOf("AVCProcessor_open_module\n" + REC + "open 640 480 0 7 8 9\n") > open, out);
    int reinit = out.indexOf("AVCProcessor_reinit_encodere\n");
    assertTrue(reinit > open, out);
    assertEquals(reinit, out.lastIndexOf("AVCProcessor_reinit_encodere"));
    assertTrue(out.indexOf("AVCProcessor_reinit_module\n" + REC + "reinit 640 360\n") > reinit, out);
    assertEquals(5, out.split(REC + "process 460800 ", -1).length - 1);
    assertEquals(5, out.split(REC + "process 345600 ", -1).length - 1);
    assertTrue(out.contains(REC + "process 345600 360\n"), out);

    byte[] stamp = new byte[4];
    byte[] data = new byte[lastLength];
    assertEquals(0, processor.read(stamp, data, handle));
    assertArrayEquals(be32(360), stamp);
    assertArrayEquals(new byte[] {0, 0, 0, 1}, Arrays.copyOf(data, 4));
  }

  @Test
  void droppedPictureGivesOneWithNothingPending() throws Exception {
    open(0, 0, 0, 0);
    brew(RECMOD);
    assertEquals(0, NativeOutput.capture(() -> processor.apply(RECMOD, "process_result", "0", handle)).value);
    byte[] unit = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264")).get(0);
    byte[] length = {5, 5, 5, 5};
    Captured<Integer> w = NativeOutput.capture(() -> processor.write(1, unit, length, handle));
    assertEquals(1, w.value);
    assertTrue(w.out.contains(REC + "process 115200 1\n"), w.out);
    assertArrayEquals(new byte[] {5, 5, 5, 5}, length);
    byte[] stamp = {5, 5, 5, 5};
    assertEquals(0, processor.read(stamp, new byte[1], handle));
    assertArrayEquals(new byte[] {5, 5, 5, 5}, stamp);
  }

  @Test
  void corruptInputIsRefused() throws Exception {
    open(0, 0, 0, 0);
    byte[] length = {5, 5, 5, 5};
    Captured<Integer> w = NativeOutput.capture(() -> processor.write(1, new byte[] {0, 0, 1, 0x65, 1}, length, handle));
    assertEquals(-1, w.value);
    assertEquals("bad input to decoder 5  0  0  1  101\n   warning, corrupt input stream\n", w.out);
    assertArrayEquals(new byte[] {5, 5, 5, 5}, length);
  }

  @Test
  void guidAboveTwoToThe31RoundTripsAndApplyMatchesTheUnsignedValue() throws Exception {
    open(1, 0, 0, 0);
    assertEquals(REC_HIGH + "create\n", brew(Integer.MIN_VALUE));
    assertEquals(-1, processor.apply(Integer.MIN_VALUE, "answer", "5", handle));
    Captured<Integer> r = NativeOutput.capture(() -> processor.apply(2147483648L, "answer", "5", handle));
    assertEquals(5, r.value);
    assertEquals(REC_HIGH + "apply answer 5\n", r.out);
  }

  @Test
  void applyNeedsTheAttachedModulesGuid() throws Exception {
    open(1, 0, 0, 0);
    assertEquals(-1, processor.apply(RECMOD, "answer", "5", handle));
    brew(RECMOD);
    assertEquals(-1, processor.apply(filterGuid, "answer", "5", handle));
    assertEquals(-2, NativeOutput.capture(() -> processor.apply(RECMOD, "unknown", "5", handle)).value);
  }

  @Test
  void brewWithUnknownGuidClosesAndDestroysTheOldProcessor() throws Exception {
    open(1, 0, 0, 0);
    brew(RECMOD);
    assertEquals(REC + "close\n" + REC + "delete\nModule not found. 12345  Did you forget to preload it? \n",
        brew(12345));
    assertEquals(-1, processor.apply(RECMOD, "answer", "5", handle));
  }

  @Test
  void closeDestroysTheProcessorThroughItsModule() throws Exception {
    open(1, 0, 0, 0);
    brew(RECMOD);
    Captured<Integer> c = NativeOutput.capture(() -> processor.close(handle));
    handle = 0;
    assertEquals(1, c.value);
    assertEquals(REC + "DestroyVideoProcessor\n" + REC + "delete\n", c.out);
  }

  @Test
  void grayscaleFilterGivesFlatChromaInTheEncodedStream(@TempDir Path dir) throws Exception {
    open(0, 0, 0, 0);
    assertEquals("", brew(filterGuid));
    assertEquals(0, processor.apply(filterGuid & 0xFFFFFFFFL, "grayscale", "1", handle));
    assertEquals(-1, processor.apply(filterGuid, "brightness", "999", handle));
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
    ByteArrayOutputStream stream = new ByteArrayOutputStream();
    for (byte[] unit : units) {
      byte[] length = new byte[4];
      int r = NativeOutput.capture(() -> processor.write(0, unit, length, handle)).value;
      assertEquals(1, r);
      byte[] data = new byte[fromBe32(length)];
      assertEquals(0, processor.read(new byte[4], data, handle));
      stream.write(data);
    }
    Path file = dir.resolve("gray.h264");
    Files.write(file, stream.toByteArray());
    byte[] raw = Fixtures.ffmpeg("-f", "h264", "-i", file.toString(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-");
    int luma = 320 * 240;
    int frameSize = luma * 3 / 2;
    assertEquals(units.size() * frameSize, raw.length);
    for (int f = 0; f < units.size(); f++) {
      int base = f * frameSize;
      int lo = 255;
      int hi = 0;
      for (int i = 0; i < luma; i++) {
        lo = Math.min(lo, raw[base + i] & 0xFF);
        hi = Math.max(hi, raw[base + i] & 0xFF);
      }
      assertTrue(hi - lo > 100, "picture " + f + " keeps its luma detail");
      for (int i = luma; i < frameSize; i++) {
        assertTrue(Math.abs((raw[base + i] & 0xFF) - 128) <= 2, "picture " + f + " chroma byte " + i);
      }
    }
  }
}
