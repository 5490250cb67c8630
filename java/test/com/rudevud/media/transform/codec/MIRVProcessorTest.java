package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class MIRVProcessorTest {
  private final MIRVProcessor mirv = new MIRVProcessor();
  private long handle;

  /** One callback as Java saw it; the data copied out of the direct buffer. */
  record Call(int index, int timestamp, byte[] data) {}

  /** Records every callback. */
  static class Recorder implements MIRVProcessor.Receiver {
    final List<Call> calls = new ArrayList<>();

    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      byte[] copy = null;
      if (data != null) {
        assertTrue(data.isDirect());
        copy = new byte[data.remaining()];
        data.get(copy);
      }
      calls.add(new Call(index, timestamp, copy));
    }
  }

  /** Throws on its first callback; records the calls made. */
  static class ThrowingReceiver extends Recorder {
    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      super.receiveVideo(index, timestamp, data);
      throw new IllegalStateException("receiver refused");
    }
  }

  /** Has no receiveVideo at all. */
  static class Deaf {}

  @AfterEach
  void close() {
    if (handle != 0) mirv.close(handle);
  }

  private static List<byte[]> units(String fixture) throws Exception {
    return AnnexB.accessUnits(Fixtures.read(fixture));
  }

  private void configure(int index, int width, int height, int bitRate) {
    mirv.apply(index, "videoWidth", Integer.toString(width), handle);
    mirv.apply(index, "videoHeight", Integer.toString(height), handle);
    mirv.apply(index, "videoBR", Integer.toString(bitRate), handle);
    mirv.apply(index, "videoFPS", "25", handle);
  }

  /** Decodes a rendition's access units and returns {width, height, pictures}. */
  private static int[] decodeRendition(List<byte[]> accessUnits) {
    AVCDecoder decoder = new AVCDecoder();
    long h = decoder.open();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[] picture = new byte[0];
    int pictures = 0;
    try {
      for (byte[] au : accessUnits) {
        int r = decoder.decode(au, info, picture, h);
        if (r < -1) {
          picture = new byte[-r]; // refused only for the array size: still a picture
        }
        if (r == 1 || r < -1) pictures++;
      }
    } finally {
      decoder.close(h);
    }
    // The info record of the last delivered picture gives the size.
    int w = ((info[1] & 0xFF) << 8) | (info[2] & 0xFF);
    int ht = ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
    return new int[] {w, ht, pictures};
  }

  private static List<byte[]> dataOf(List<Call> calls, int slot, int slots) {
    List<byte[]> out = new ArrayList<>();
    for (int i = slot; i < calls.size(); i += slots) {
      if (calls.get(i).data() != null) out.add(calls.get(i).data());
    }
    return out;
  }

  @Test
  void oneCallbackPerSlotInSlotOrderAndUnconfiguredSlotsAtSourceSize() throws Exception {
    Captured<Long> opened = NativeOutput.capture(() -> mirv.open(3));
    handle = opened.value;
    assertNotEquals(0L, handle);
    assertTrue(opened.out.startsWith("MIRVProcessor_open outputs:3\nopening 3\n"), opened.out);
    configure(7, 160, 96, 100_000);
    configure(9, 96, 64, 60_000);
    // Index 0 names the first free slot without claiming it: the third slot
    // gets a bit rate but no index and no size.
    mirv.apply(0, "videoBR", "150000", handle);
    Captured<Integer> started = NativeOutput.capture(() -> mirv.start(handle));
    assertEquals(1, started.value);
    assertEquals("start 3\nopening 7\nCoderOut::open index 7  w 160, h 96\n"
        + "opening 9\nCoderOut::open index 9  w 96, h 64\n", started.out);

    List<byte[]> units = units("avc_320x240_baseline.h264");
    Recorder rec = new Recorder();
    StringBuilder printed = new StringBuilder();
    for (int i = 0; i < units.size(); i++) {
      final int n = i;
      Captured<Integer> r = NativeOutput.capture(() -> mirv.write(rec, 40L * n, units.get(n), handle));
      assertEquals(1, r.value);
      assertEquals(3 * (i + 1), rec.calls.size(), "three callbacks per write");
      printed.append(r.out);
    }
    for (int i = 0; i < rec.calls.size(); i++) {
      Call c = rec.calls.get(i);
      assertEquals(new int[] {7, 9, 0}[i % 3], c.index(), "slot order");
      assertEquals(40 * (i / 3), c.timestamp());
      assertNotNull(c.data(), "every slot encodes every picture: call " + i);
      assertArrayEquals(new byte[] {0, 0, 0, 1}, java.util.Arrays.copyOf(c.data(), 4));
    }
    assertTrue(printed.toString().contains("CoderOut::open index 0  w 320, h 240\n"), printed.toString());

    int[][] expected = {{160, 96}, {96, 64}, {320, 240}};
    for (int slot = 0; slot < 3; slot++) {
      int[] got = decodeRendition(dataOf(rec.calls, slot, 3));
      assertEquals(expected[slot][0], got[0]);
      assertEquals(expected[slot][1], got[1]);
      assertEquals(units.size(), got[2], "one picture per input picture");
    }

    Captured<Integer> closed = NativeOutput.capture(() -> mirv.close(handle));
    handle = 0;
    assertEquals("MIRVProcessor_close \nCoderOut::close index 7  w 160, h 96\n"
        + "CoderOut::close index 9  w 96, h 64\nCoderOut::close index 0  w 320, h 240\n", closed.out);
  }

  @Test
  void applyClaimsSlotsByIndexAndIndexZeroLeavesTheSlotFree() throws Exception {
    handle = mirv.open(2);
    Captured<Integer> zero = NativeOutput.capture(() -> mirv.apply(0, "videoWidth", "128", handle));
    assertEquals(0, zero.value);
    assertEquals("MIRVProcessor_apply \napply index 0 key videoWidth val 128\n", zero.out);
    mirv.apply(0, "videoHeight", "96", handle);
    // The next new index claims the same slot, with the size already in it.
    mirv.apply(5, "videoBR", "80000", handle);
    mirv.apply(6, "videowidth", "64", handle); // case differs: nothing changes
    mirv.apply(6, "videoBR", "1", handle);
    mirv.apply(6, "videoBR", "70000", handle); // overwrites
    Captured<Integer> full = NativeOutput.capture(() -> mirv.apply(7, "videoBR", "1", handle));
    assertEquals("MIRVProcessor_apply \napply fail index 7 key videoBR val 1\n", full.out);

    Captured<Integer> started = NativeOutput.capture(() -> mirv.start(handle));
    assertEquals("start 2\nopening 5\nCoderOut::open index 5  w 128, h 96\n", started.out);

    Recorder rec = new Recorder();
    Captured<Integer> first = NativeOutput.capture(
        () -> mirv.write(rec, 0, units("avc_320x240_baseline.h264").get(0), handle));
    assertTrue(first.out.contains("CoderOut::open index 6  w 320, h 240\n"), first.out);
    assertEquals(List.of(5, 6), rec.calls.stream().map(Call::index).toList());
  }

  @Test
  void neverConfiguredSlotOpensAtSourceSizeAndYieldsNothingAtBitRateZero() throws Exception {
    handle = mirv.open(1);
    mirv.apply(0, "debug", "1", handle);
    Recorder rec = new Recorder();
    Captured<Integer> r = NativeOutput.capture(
        () -> mirv.write(rec, 7, units("avc_320x240_baseline.h264").get(0), handle));
    assertEquals(1, r.value);
    // Opened at the source size; a bit rate of 0 is handed to OpenH264
    // unchanged, which refuses it, so the slot yields nothing.
    assertTrue(r.out.contains("CoderOut::open index 0  w 320, h 240\n"
        + "qp  0 -51 \ncould not configure noh264 codec.\nopened -1\n"), r.out);
    assertTrue(r.out.contains("fail2context -1 \n"), r.out);
    assertEquals(List.of(new Call(0, 7, null)).toString(), rec.calls.toString());
  }

  @Test
  void handleZeroDoesNothing() throws Exception {
    assertEquals(1, mirv.start(0));
    Captured<Integer> apply = NativeOutput.capture(() -> mirv.apply(1, "videoBR", "1", 0));
    assertEquals(0, apply.value);
    assertEquals("MIRVProcessor_apply \n", apply.out);
    Recorder rec = new Recorder();
    assertEquals(0, mirv.write(rec, 0, units("avc_320x240_baseline.h264").get(0), 0));
    assertTrue(rec.calls.isEmpty());
    Captured<Integer> close = NativeOutput.capture(() -> mirv.close(0));
    assertEquals(0, close.value);
    assertEquals("MIRVProcessor_close \n", close.out);
  }

  /** Inputs that decode to no picture: one null callback per slot with the input's time stamp. */
  @ParameterizedTest
  @ValueSource(strings = {"start code only", "3-byte start code", "buffered by the decoder"})
  void inputWithoutPictureGivesNullCallbacks(String kind) throws Exception {
    handle = mirv.open(2);
    configure(3, 64, 48, 50_000);
    mirv.start(handle);
    byte[] input;
    int expected;
    switch (kind) {
      case "start code only" -> {
        input = new byte[] {0, 0, 0, 1};
        expected = 0;
      }
      case "3-byte start code" -> {
        input = new byte[] {0, 0, 1, 0x65, 0, 0};
        expected = -1;
      }
      default -> {
        // High profile with B pictures: the first access unit is held back.
        input = units("avc_320x240_high.h264").get(0);
        expected = 0;
      }
    }
    Recorder rec = new Recorder();
    assertEquals(expected, mirv.write(rec, 1234, input, handle));
    assertEquals(List.of(new Call(3, 1234, null), new Call(0, 1234, null)).toString(),
        rec.calls.toString());
  }

  @Test
  void emptyInputMakesNoCallbacks() {
    handle = mirv.open(2);
    Recorder rec = new Recorder();
    assertEquals(0, mirv.write(rec, 1, new byte[0], handle));
    assertEquals(0, mirv.write(rec, 1, null, handle));
    assertTrue(rec.calls.isEmpty());
  }

  @Test
  void timeStampsArriveAsTheirLow32Bits() throws Exception {
    handle = mirv.open(1);
    configure(1, 64, 48, 50_000);
    mirv.start(handle);
    List<byte[]> units = units("avc_320x240_baseline.h264");
    long[] stamps = {0x1_0000_0005L, 0xFFFF_FFFFL, 5_000_000L, -2L};
    Recorder rec = new Recorder();
    for (int i = 0; i < stamps.length; i++) {
      assertEquals(1, mirv.write(rec, stamps[i], units.get(i), handle));
    }
    assertEquals(List.of(5, -1, 5_000_000, -2), rec.calls.stream().map(Call::timestamp).toList());
  }

  @Test
  void throwingReceiverAndReceiverWithoutMethodLeaveProcessorUsable() throws Exception {
    handle = mirv.open(3);
    configure(1, 64, 48, 50_000);
    configure(2, 96, 64, 50_000);
    configure(3, 128, 96, 50_000);
    mirv.start(handle);
    List<byte[]> units = units("avc_320x240_baseline.h264");

    ThrowingReceiver thrower = new ThrowingReceiver();
    IllegalStateException e =
        assertThrows(IllegalStateException.class, () -> mirv.write(thrower, 0, units.get(0), handle));
    assertEquals("receiver refused", e.getMessage());
    assertEquals(1, thrower.calls.size(), "no callback after the exception");

    assertEquals(1, mirv.write(new Deaf(), 40, units.get(1), handle));
    assertEquals(1, mirv.write(null, 80, units.get(2), handle));

    Recorder rec = new Recorder();
    for (int i = 3; i < units.size(); i++) {
      assertEquals(1, mirv.write(rec, 40L * i, units.get(i), handle));
    }
    assertEquals(3 * (units.size() - 3), rec.calls.size());
    assertTrue(rec.calls.stream().allMatch(c -> c.data() != null));
    // A receiver of yet another class is looked up again.
    Recorder other = new Recorder() {};
    mirv.write(other, 0, units.get(0), handle);
    assertEquals(List.of(1, 2, 3), other.calls.stream().map(Call::index).toList());
  }

  @Test
  void sourceSizeChangeRebuildsTheScalerOnceAndKeepsTheRenditionSize() throws Exception {
    handle = mirv.open(2);
    configure(4, 160, 96, 80_000);
    mirv.apply(0, "videoBR", "150000", handle);
    mirv.start(handle);
    Recorder rec = new Recorder();
    StringBuilder printed = new StringBuilder();
    List<byte[]> units = units("avc_size_change.h264");
    for (byte[] au : units) {
      printed.append(NativeOutput.capture(() -> mirv.write(rec, 0, au, handle)).out);
    }
    String out = printed.toString();
    assertEquals(2, out.split("sws_context reinit \n", -1).length - 1, "once per rendition: " + out);
    int[] fixed = decodeRendition(dataOf(rec.calls, 0, 2));
    assertArrayEquals(new int[] {160, 96, units.size()}, fixed);
    // The unsized slot took the first source size and keeps it.
    int[] unsized = decodeRendition(dataOf(rec.calls, 1, 2));
    assertArrayEquals(new int[] {640, 480, units.size()}, unsized);
  }

  @Test
  void noSlotsStillDecodesAndUnallocatableSlotCountsGiveZero() throws Exception {
    handle = mirv.open(0);
    assertNotEquals(0L, handle);
    Recorder rec = new Recorder();
    assertEquals(1, mirv.write(rec, 0, units("avc_320x240_baseline.h264").get(0), handle));
    assertTrue(rec.calls.isEmpty());
    for (int count : new int[] {Integer.MAX_VALUE, -1}) {
      Captured<Long> r = NativeOutput.capture(() -> mirv.open(count));
      assertEquals(0L, r.value);
    }
  }

  @Test
  void debugLinesOfARendition() throws Exception {
    handle = mirv.open(1);
    configure(1, 64, 48, 50_000);
    mirv.apply(1, "debug", "1", handle);
    Captured<Integer> started = NativeOutput.capture(() -> mirv.start(handle));
    assertTrue(started.out.contains("opened 0\n"), started.out);
    assertTrue(started.out.contains("coder opened, error=0  " + (64 * 48 * 3 / 2)), started.out);
  }

  /** Every callback of a ladder run over sample_720p on {@code threads} threads. */
  private List<Call> ladderCalls(int threads, int[][] ladder, int inputs) throws Exception {
    long h = mirv.open(ladder.length);
    try {
      for (int k = 0; k < ladder.length; k++) {
        mirv.apply(k + 1, "videoWidth", Integer.toString(ladder[k][0]), h);
        mirv.apply(k + 1, "videoHeight", Integer.toString(ladder[k][1]), h);
        mirv.apply(k + 1, "videoBR", Integer.toString(ladder[k][2]), h);
        mirv.apply(k + 1, "videoKey", "10", h);
      }
      mirv.start(h);
      assertEquals(threads, mirv.setThreads(threads, h));
      Recorder rec = new Recorder();
      List<byte[]> units = units("sample_720p.h264");
      for (int i = 0; i < inputs; i++) {
        final int n = i;
        NativeOutput.capture(() -> mirv.write(rec, 33L * n, units.get(n), h));
      }
      return rec.calls;
    } finally {
      NativeOutput.capture(() -> mirv.close(h));
    }
  }

  /**
   * Renditions encoded on several threads: the same callbacks (slot order,
   * time stamps, bytes) as on one thread; a rendition whose encoder did not
   * open gives null there as here.
   */
  @Test
  void parallelRenditionsGiveTheOneThreadCallbacks() throws Exception {
    int[][] ladder = {{640, 360, 500_000}, {1280, 720, 1_500_000}, {320, 180, 0}, {854, 480, 800_000}};
    List<Call> one = ladderCalls(1, ladder, 12);
    assertEquals(4 * 12, one.size());
    for (int threads : new int[] {2, 4}) {
      List<Call> many = ladderCalls(threads, ladder, 12);
      assertEquals(one.size(), many.size());
      for (int i = 0; i < one.size(); i++) {
        assertEquals(one.get(i).index(), many.get(i).index(), "slot order, call " + i);
        assertEquals(one.get(i).timestamp(), many.get(i).timestamp());
        assertArrayEquals(one.get(i).data(), many.get(i).data(), threads + " threads, call " + i);
        assertEquals(i % 4 == 2, many.get(i).data() == null, "only the refused rendition is null");
      }
    }
  }

  @Test
  void setThreadsClampsAndCloseEndsTheWorkersIdleOrRightAfterAWrite() throws Exception {
    assertEquals(0, mirv.setThreads(2, 0));
    List<byte[]> units = units("avc_320x240_baseline.h264");
    for (int writes = 0; writes < 3; writes++) {
      handle = mirv.open(3);
      configure(1, 160, 96, 80_000);
      configure(2, 96, 64, 60_000);
      mirv.start(handle);
      assertEquals(3, mirv.setThreads(8, handle), "at most one per rendition");
      assertEquals(1, mirv.setThreads(0, handle));
      assertEquals(2, mirv.setThreads(2, handle));
      Recorder rec = new Recorder();
      for (int i = 0; i < writes; i++) {
        final int n = i;
        assertEquals(1, NativeOutput.capture(() -> mirv.write(rec, n, units.get(n), handle)).value);
      }
      assertEquals(3 * writes, rec.calls.size());
      NativeOutput.capture(() -> mirv.close(handle));
      handle = 0;
    }
  }

  /** A callback that throws stops the callbacks; the processor stays usable on its threads. */
  @Test
  void throwingReceiverWithParallelRenditions() throws Exception {
    handle = mirv.open(3);
    configure(1, 64, 48, 50_000);
    configure(2, 96, 64, 50_000);
    configure(3, 128, 96, 50_000);
    mirv.start(handle);
    assertEquals(3, mirv.setThreads(3, handle));
    List<byte[]> units = units("avc_320x240_baseline.h264");
    ThrowingReceiver thrower = new ThrowingReceiver();
    assertThrows(IllegalStateException.class,
        () -> NativeOutput.capture(() -> mirv.write(thrower, 0, units.get(0), handle)));
    assertEquals(1, thrower.calls.size(), "no callback after the exception");
    Recorder rec = new Recorder();
    for (int i = 1; i < units.size(); i++) {
      final int n = i;
      assertEquals(1, NativeOutput.capture(() -> mirv.write(rec, n, units.get(n), handle)).value);
    }
    assertEquals(List.of(1, 2, 3), rec.calls.subList(0, 3).stream().map(Call::index).toList());
    assertTrue(rec.calls.stream().allMatch(c -> c.data() != null));
  }
}
