package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import org.junit.jupiter.api.Test;

/** Runs in a working directory without OpenH264 at its relative path. */
class EncodersNoOpenH264Test {
  @Test
  void avcEncoderGivesAHandleThatEncodesNothing() throws Exception {
    AVCEncoder encoder = new AVCEncoder();
    Captured<Long> opened = NativeOutput.capture(() -> encoder.open(64, 48, 15, 10, 300000));
    assertTrue(opened.value != 0);
    // One attempt of the native's own, one inside the encoder's open.
    assertEquals("could not load pointers\ncould not load pointers\n", opened.out);
    byte[] picture = new byte[64 * 48 * 3 / 2];
    Captured<Integer> encoded = NativeOutput.capture(() -> {
      int r = encoder.encode(picture, null, opened.value);
      return r * 10 + encoder.accessUnit(new byte[1024], opened.value);
    });
    assertEquals(0, encoded.value);
    assertEquals("", encoded.out);
    Captured<Integer> closed = NativeOutput.capture(() -> {
      encoder.close(opened.value);
      return 0;
    });
    assertEquals("AVC encoder codec closed\n", closed.out);

    // Every later open tries again.
    Captured<Long> again = NativeOutput.capture(() -> encoder.open(64, 48, 15, 10, 300000));
    assertEquals("could not load pointers\ncould not load pointers\n", again.out);
    encoder.close(again.value);
  }

  @Test
  void openH264EncoderIsNotFound() throws Exception {
    OpenH264Encoder encoder = new OpenH264Encoder();
    Captured<Long> opened = NativeOutput.capture(() -> encoder.open(64, 48, 15, 300000, 0));
    assertEquals(0L, opened.value);
    assertEquals("Codec init\nAVC encoder codec not found\n", opened.out);
    byte[] data = new byte[64 * 48 * 3 / 2];
    byte[] info = new byte[7];
    assertEquals(0, encoder.encode(data, info, 0));
    assertArrayEquals(new byte[7], info);
  }
}
