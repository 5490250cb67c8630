package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class NOpusEncoderTest {
  private final NOpusEncoder encoder = new NOpusEncoder();
  private final List<Long> handles = new ArrayList<>();

  private Captured<Long> open(int channels, int bitrate, int frameMs) throws Exception {
    Captured<Long> opened = NativeOutput.capture(() -> encoder.open(channels, bitrate, frameMs));
    if (opened.value != 0) handles.add(opened.value);
    return opened;
  }

  @AfterEach
  void close() {
    for (long h : handles) encoder.close(h);
  }

  /** {@code steps} time steps of a sine per channel, 16-bit little-endian, interleaved. */
  static byte[] sine(int channels, int steps, int from) {
    byte[] pcm = new byte[steps * channels * 2];
    for (int i = 0; i < steps; i++) {
      for (int c = 0; c < channels; c++) {
        double f = c == 0 ? 440 : 660;
        int s = (int) Math.round(12000 * Math.sin(2 * Math.PI * f * (from + i) / 48000));
        pcm[2 * (i * channels + c)] = (byte) s;
        pcm[2 * (i * channels + c) + 1] = (byte) (s >> 8);
      }
    }
    return pcm;
  }

  @Test
  void stereoAtConstant64000GivesPacketsOf160Bytes() throws Exception {
    Captured<Long> opened = open(2, 64000, 20);
    assertTrue(opened.value != 0);
    assertEquals("Opus encoder - channels in: 2 out: 2 sample rate: 48000 bitrate: 64000\n"
        + "Opus encoder opened\nOpus encoder codec opened\n", opened.out);
    assertEquals("", opened.err);
    byte[] packet = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    for (int frame = 0; frame < 10; frame++) {
      byte[] pcm = sine(2, 960, frame * 960);
      Captured<Integer> r = NativeOutput.capture(() -> encoder.encode(pcm, packet, opened.value));
      assertEquals(160, r.value, "packet " + frame);
      assertEquals(frame == 0 ? "malloc 5760 init\n" : "", r.out);
      assertEquals("", r.err);
    }
  }

  @Test
  void monoEncoderRefusesForcedStereoAndStillEncodes() throws Exception {
    Captured<Long> opened = open(1, 32000, 20);
    assertTrue(opened.value != 0);
    assertEquals("failed to set OPUS_SET_FORCE_CHANNELS: invalid argument\n", opened.err);
    assertEquals("Opus encoder - channels in: 1 out: 2 sample rate: 48000 bitrate: 32000\n"
        + "Opus encoder opened\nOpus encoder codec opened\n", opened.out);
    byte[] packet = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    assertEquals(80, encoder.encode(sine(1, 960, 0), packet, opened.value));
  }

  @Test
  void fortyMillisecondCallsStillMakeTwentyMillisecondPackets() throws Exception {
    Captured<Long> opened = open(2, 64000, 40);
    byte[] packet = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    assertEquals(160, encoder.encode(sine(2, 1920, 0), packet, opened.value));
    // One call reads 1920 time steps: fewer are refused, never read past.
    assertEquals(0, encoder.encode(sine(2, 960, 0), packet, opened.value));
  }

  @ParameterizedTest
  @CsvSource({"10, 480", "20, 959", "20, 0"})
  void noPacketGivesZeroAndCopiesNothing(int frameMs, int steps) throws Exception {
    Captured<Long> opened = open(2, 64000, frameMs);
    byte[] packet = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    Arrays.fill(packet, (byte) 0x5A);
    byte[] expected = packet.clone();
    byte[] pcm = sine(2, steps, 0);
    Captured<Integer> r = NativeOutput.capture(() -> encoder.encode(pcm, packet, opened.value));
    assertEquals(0, r.value);
    // Ten-millisecond calls are too short for the 20 ms frames: libopus says so.
    assertEquals(frameMs == 10 ? "encode failed: invalid argument\n" : "", r.err);
    assertArrayEquals(expected, packet);
  }

  @Test
  void refusedChannelCountGivesNoHandle() throws Exception {
    Captured<Long> opened = open(3, 64000, 20);
    assertEquals(0L, opened.value);
    assertEquals("failed to create an encoder: invalid argument\n", opened.err);
  }

  @Test
  void handleZeroGivesMinusOneAndCloseLines() throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> encoder.encode(new byte[3840], new byte[4000], 0));
    assertEquals(-1, r.value);
    assertEquals("encoder null\n", r.err);
    long h = encoder.open(2, 64000, 20);
    Captured<Integer> closed = NativeOutput.capture(() -> {
      encoder.close(h);
      encoder.close(0);
      return 0;
    });
    assertEquals("Opus encoder codec closed\n", closed.out);
  }
}
