package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.AudioPackets;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class MPADecoderTest {
  private static final String STEREO = "mp3_stereo_44100.mp3";
  private static final String MONO = "mp3_mono_44100.mp3";

  private final MPADecoder decoder = new MPADecoder();
  private long handle;

  @BeforeEach
  void open() throws Exception {
    Captured<Long> opened = NativeOutput.capture(decoder::open);
    handle = opened.value;
    assertTrue(handle != 0, "open gives a handle");
    assertEquals("codec opened\n", opened.out);
    assertEquals("", opened.err);
  }

  @AfterEach
  void close() {
    decoder.close(handle);
  }

  private static byte[] filled(int length) {
    byte[] b = new byte[length];
    Arrays.fill(b, (byte) 0x5A);
    return b;
  }

  @ParameterizedTest
  @CsvSource({"mp3_stereo_44100.mp3, 4608", "mp3_mono_44100.mp3, 2304"})
  void firstFrameGivesItsPcmAndRecord(String fixture, int bytes) throws Exception {
    byte[] frame = AudioPackets.mp3Frames(Fixtures.read(fixture)).get(0);
    byte[] info = new byte[5];
    byte[] output = filled(8192);
    Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(frame, info, output, handle));
    assertEquals(0, r.value);
    assertEquals("", r.out);
    assertArrayEquals(new byte[] {1, 0, 0, 0x04, (byte) 0x80}, info);
    // Only the frame's bytes are written; the rest of a longer array stays.
    for (int i = bytes; i < output.length; i++) assertEquals(0x5A, output[i], "byte " + i);
    assertTrue(!Arrays.equals(filled(bytes), Arrays.copyOf(output, bytes)), "PCM written");
  }

  @ParameterizedTest
  @CsvSource({
    "4607, -4608, 'error, expected sample size did not match 4608 \n'",
    "0, -4608, 'error, expected sample size did not match 4608 \n'",
    "4608, 0, ''",
  })
  void outputMustHoldTheFrame(int length, int expected, String line) throws Exception {
    byte[] frame = AudioPackets.mp3Frames(Fixtures.read(STEREO)).get(0);
    byte[] info = {9, 9, 9, 9, 9};
    byte[] output = filled(length);
    Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(frame, info, output, handle));
    assertEquals(expected, r.value);
    assertEquals(line, r.out);
    if (expected < 0) {
      assertArrayEquals(new byte[] {9, 9, 9, 9, 9}, info);
      assertArrayEquals(filled(length), output);
    } else {
      assertArrayEquals(new byte[] {1, 0, 0, 0x04, (byte) 0x80}, info);
    }
  }

  @ParameterizedTest
  @CsvSource({"mp3_stereo_44100.mp3, 2", "mp3_mono_44100.mp3, 1"})
  void pcmMatchesFfmpegWithinOne(String fixture, int channels) throws Exception {
    List<byte[]> frames = AudioPackets.mp3Frames(Fixtures.read(fixture));
    ByteArrayOutputStream ours = new ByteArrayOutputStream();
    byte[] info = new byte[5];
    byte[] output = new byte[8192];
    for (byte[] frame : frames) {
      Arrays.fill(info, (byte) 0);
      assertEquals(0, decoder.decode(frame, info, output, handle));
      int samples = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
      if (info[0] == 1) ours.write(output, 0, samples * channels * 2);
    }
    byte[] theirs = Fixtures.ffmpeg("-i", Fixtures.path(fixture).toString(), "-f", "s16le", "-");
    byte[] pcm = ours.toByteArray();
    assertEquals(frames.size() * 1152 * channels * 2, pcm.length, "one frame out per frame in");
    assertEquals(theirs.length, pcm.length);
    int maxDiff = 0;
    for (int i = 0; i < pcm.length; i += 2) {
      int a = (short) ((pcm[i] & 0xFF) | (pcm[i + 1] << 8));
      int b = (short) ((theirs[i] & 0xFF) | (theirs[i + 1] << 8));
      maxDiff = Math.max(maxDiff, Math.abs(a - b));
    }
    assertTrue(maxDiff <= 1, "largest difference " + maxDiff);
  }

  @Test
  void nothingToDecodeGivesZeroAndLeavesArraysAlone() throws Exception {
    byte[] frame = AudioPackets.mp3Frames(Fixtures.read(STEREO)).get(0);
    byte[] info = {9, 9, 9, 9, 9};
    byte[] output = filled(8192);
    byte[][] inputs = {new byte[0], null, Arrays.copyOf(frame, 3), filled(600)};
    for (byte[] input : inputs) {
      Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(input, info, output, handle));
      assertEquals(0, r.value);
      assertEquals("", r.out);
      assertEquals(9, info[0], "input " + (input == null ? "null" : input.length));
    }
    assertEquals(0, decoder.decode(frame, info, output, 0));
    assertArrayEquals(new byte[] {9, 9, 9, 9, 9}, info);
    assertArrayEquals(filled(8192), output);
    // The decoder is still usable.
    assertEquals(0, decoder.decode(frame, info, output, handle));
    assertEquals(1, info[0]);
  }

  @Test
  void closePrintsItsLineOnceAndZeroNothing() throws Exception {
    MPADecoder other = new MPADecoder();
    long h = other.open();
    Captured<Integer> closed = NativeOutput.capture(() -> {
      other.close(h);
      other.close(0);
      return 0;
    });
    assertEquals("MP3 decoder codec closed\n", closed.out);
    assertEquals("", closed.err);
  }
}
