package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class AVCDecoderTest {
  private final AVCDecoder decoder = new AVCDecoder();
  private long handle;

  @BeforeEach
  void open() {
    handle = decoder.open();
    assertTrue(handle != 0 && handle != -1, "open gives a handle");
  }

  @AfterEach
  void close() {
    decoder.close(handle);
  }

  /**
   * Decodes every access unit, resizing the picture array when told to. A
   * picture refused for the array's size is a null entry.
   */
  private List<byte[]> decodeAll(List<byte[]> units, int initialSize, StringBuilder printed)
      throws Exception {
    List<byte[]> pictures = new ArrayList<>();
    byte[] info = new byte[6];
    byte[][] picture = {new byte[initialSize]};
    for (byte[] unit : units) {
      Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(unit, info, picture[0], handle));
      printed.append(r.out);
      if (r.value < -1) {
        picture[0] = new byte[-r.value];
        pictures.add(null);
      } else if (r.value == 1) {
        pictures.add(picture[0].clone());
      }
    }
    return pictures;
  }

  /** ffmpeg's own decoding, split into pictures of {@code frameSize} bytes. */
  private static List<byte[]> reference(String fixture, String pixFmt, int frameSize) throws Exception {
    byte[] raw = Fixtures.ffmpeg("-i", Fixtures.path(fixture).toString(), "-f", "rawvideo", "-pix_fmt", pixFmt, "-");
    List<byte[]> frames = new ArrayList<>();
    for (int off = 0; off + frameSize <= raw.length; off += frameSize) {
      frames.add(Arrays.copyOfRange(raw, off, off + frameSize));
    }
    return frames;
  }

  @Test
  void firstAccessUnitGivesPictureRecordAndOneSizeLine() throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
    byte[] info = new byte[6];
    byte[] picture = new byte[320 * 240 * 3 / 2];
    Captured<Integer> first = NativeOutput.capture(() -> decoder.decode(units.get(0), info, picture, handle));
    assertEquals(1, first.value);
    assertEquals("set/update w:320  h:240\n", first.out);
    assertArrayEquals(new byte[] {1, 0x01, 0x40, 0x00, (byte) 0xF0, 0}, info);

    Captured<Integer> second = NativeOutput.capture(() -> decoder.decode(units.get(1), info, picture, handle));
    assertEquals(1, second.value);
    assertEquals("", second.out);
  }

  @ParameterizedTest
  @CsvSource({"avc_320x240_baseline.h264, 320, 240", "avc_320x240_high.h264, 320, 240"})
  void picturesMatchFfmpegByteForByte(String fixture, int w, int h) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    List<byte[]> ours = decodeAll(units, w * h * 3 / 2, new StringBuilder());
    List<byte[]> theirs = reference(fixture, "yuv420p", w * h * 3 / 2);
    // Pictures the decoder still holds at the end are not flushed.
    assertTrue(ours.size() >= theirs.size() - 3 && ours.size() > 0, "pictures: " + ours.size());
    for (int i = 0; i < ours.size(); i++) {
      assertArrayEquals(theirs.get(i), ours.get(i), "picture " + i);
    }
  }

  @Test
  void sizeChangePrintsNewSizeAndAsksForBiggerOrSmallerArray() throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_size_change.h264"));
    StringBuilder printed = new StringBuilder();
    List<byte[]> pictures = decodeAll(units, 1, printed);
    assertEquals("set/update w:640  h:480\n" + "AVC decoder warning, picSize  != outLeng  460800\n"
            + "set/update w:640  h:360\n" + "AVC decoder warning, picSize  != outLeng  345600\n",
        printed.toString());
    // One picture of each size is refused while the array is resized.
    assertEquals(units.size(), pictures.size());
    assertEquals(2, pictures.stream().filter(p -> p == null).count());
    assertEquals(640 * 360 * 3 / 2, pictures.get(pictures.size() - 1).length);
  }

  @Test
  void wrongPictureLengthGivesMinusSizeAndLeavesInfoUntouched() throws Exception {
    byte[] unit = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264")).get(0);
    byte[] info = {9, 9, 9, 9, 9, 9};
    byte[] picture = new byte[320 * 240 * 3 / 2 - 1];
    Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(unit, info, picture, handle));
    assertEquals(-115200, r.value);
    assertEquals("set/update w:320  h:240\nAVC decoder warning, picSize  != outLeng  115200\n", r.out);
    assertArrayEquals(new byte[] {9, 9, 9, 9, 9, 9}, info);
    assertArrayEquals(new byte[picture.length], picture);
  }

  @ParameterizedTest
  @CsvSource({
    "'00 00 01 65 88', -1, 'bad input to decoder 5  0  0  1  101\n   '",
    "'00 00 00 01', 0, ''",
    "'00 00', -1, 'bad input to decoder 2  0  0  0  0\n   '",
    "'', -1, 'bad input to decoder 0  0  0  0  0\n   '",
    "'ff 00 00 01 09', -1, 'bad input to decoder 5  -1  0  0  1\n   '",
  })
  void inputMustBeginWithFourByteStartCode(String hex, int expected, String line) throws Exception {
    byte[] data = hex(hex);
    byte[] info = new byte[6];
    byte[] picture = new byte[16];
    Captured<Integer> r = NativeOutput.capture(() -> decoder.decode(data, info, picture, handle));
    assertEquals(expected, r.value);
    assertEquals(line, r.out);
  }

  @Test
  void handleZeroAndNullData() throws Exception {
    byte[] unit = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264")).get(0);
    byte[] info = new byte[6];
    byte[] picture = new byte[115200];
    assertEquals(0, decoder.decode(unit, info, picture, 0));
    assertEquals(0, decoder.decode(null, info, picture, handle));
    assertArrayEquals(new byte[6], info);
    Captured<Integer> closed = NativeOutput.capture(() -> {
      decoder.close(0);
      return 0;
    });
    assertEquals("", closed.out);
  }

  @Test
  void closedAndNeverIssuedHandlesAreRefusedQuietly() throws Exception {
    byte[] unit = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264")).get(0);
    AVCDecoder other = new AVCDecoder();
    long h = other.open();
    other.close(h);
    Captured<Integer> r = NativeOutput.capture(() -> {
      other.close(h);
      other.close(0x7f00dead0000L);
      return other.decode(unit, new byte[6], new byte[115200], h)
          + other.decode(unit, new byte[6], new byte[115200], -1L);
    });
    assertEquals(0, r.value);
    assertEquals("", r.out);
  }

  @Test
  void closePrintsItsLine() throws Exception {
    AVCDecoder other = new AVCDecoder();
    long h = other.open();
    Captured<Integer> closed = NativeOutput.capture(() -> {
      other.close(h);
      return 0;
    });
    assertEquals("AVC decoder codec closed\n", closed.out);
  }

  @Test
  void oddSizePacksHalfWidthChromaRows() throws Exception {
    int w = 641;
    int h = 481;
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_641x481_yuv444.h264"));
    byte[] info = new byte[6];
    int picSize = w * h * 12 / 8;
    byte[] picture = new byte[picSize];
    Arrays.fill(picture, (byte) 0x5A);
    // B pictures delay the first output by a few access units.
    int r = 0;
    for (int i = 0; i < units.size() && r != 1; i++) r = decoder.decode(units.get(i), info, picture, handle);
    assertEquals(1, r);
    // The 4:4:4 stream goes out converted to 4:2:0: format 0 (yuv420p).
    assertArrayEquals(new byte[] {1, 0x02, (byte) 0x81, 0x01, (byte) 0xE1, 0}, info, "converted to yuv420p");

    // ffmpeg's 4:2:0 conversion rounds the odd chroma size up (321 x 241);
    // I420 keeps the first w / 2 columns of the first h / 2 rows.
    int cw = (w + 1) / 2;
    int ch = (h + 1) / 2;
    byte[] ref = reference("avc_641x481_yuv444.h264", "yuv420p", w * h + 2 * cw * ch).get(0);
    int off = 0;
    for (int plane = 0; plane < 3; plane++) {
      int pw = plane == 0 ? w : w / 2;
      int ph = plane == 0 ? h : h / 2;
      for (int y = 0; y < ph; y++) {
        int src = plane == 0 ? y * w : w * h + (plane - 1) * cw * ch + y * cw;
        assertArrayEquals(Arrays.copyOfRange(ref, src, src + pw), Arrays.copyOfRange(picture, off, off + pw),
            "plane " + plane + " row " + y);
        off += pw;
      }
    }
    // The packed planes fill less than picSize; the rest is not written.
    assertEquals(w * h + 2 * (w / 2) * (h / 2), off);
    for (int i = off; i < picSize; i++) assertEquals(0x5A, picture[i]);
    assertNotEquals(0, off);
  }

  static byte[] hex(String s) {
    String t = s.replace(" ", "");
    byte[] b = new byte[t.length() / 2];
    for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(t.substring(2 * i, 2 * i + 2), 16);
    return b;
  }
}
