package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class DecoderPicturesTest {
  @Test
  void aSizeChangeGrowsThePictureWithoutALostPicture() throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_size_change.h264"));
    List<String> sizes = new ArrayList<>();
    try (H264Decoder decoder = H264Decoder.open()) {
      long t = 0;
      for (byte[] au : units) {
        Optional<Picture> p = decoder.decode(au, t += 40);
        p.ifPresent(picture -> {
          assertEquals(Picture.sizeOf(picture.width(), picture.height()), picture.data().length);
          String s = picture.width() + "x" + picture.height();
          if (sizes.isEmpty() || !sizes.get(sizes.size() - 1).equals(s)) sizes.add(s);
        });
        assertEquals(t, p.orElseThrow().timestamp());
      }
      assertEquals(0, decoder.lostPictures());
    }
    assertEquals(List.of("640x480", "640x360"), sizes);
  }

  @ParameterizedTest
  @CsvSource({"avc_320x240_high.h264, 320, 240", "avc_641x481_yuv444.h264, 641, 481"})
  void picturesHaveTheStreamsSizeFromTheFirstAndTheirPlanesAddUp(String fixture, int w, int h) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    int delivered = 0;
    try (H264Decoder decoder = H264Decoder.open()) {
      for (byte[] au : units) {
        Optional<Picture> p = decoder.decode(au, 0);
        if (p.isEmpty()) continue;
        delivered++;
        Picture picture = p.get();
        assertEquals(w, picture.width());
        assertEquals(h, picture.height());
        int total = 0;
        for (int plane = 0; plane < 3; plane++) {
          assertEquals(picture.planeWidth(plane) * picture.planeHeight(plane), picture.plane(plane).remaining());
          total += picture.plane(plane).remaining();
        }
        // Odd sizes leave a few unused bytes at the end.
        assertEquals(Picture.sizeOf(w, h), picture.size());
        assertEquals(w * h + 2 * (w / 2) * (h / 2), total);
      }
      assertEquals(0, decoder.lostPictures());
    }
    assertEquals(nativePictures(units, w, h), delivered);
  }

  /** Pictures the natives deliver into an array of the right size from the start. */
  private static int nativePictures(List<byte[]> units, int w, int h) {
    com.rudevud.media.transform.codec.AVCDecoder d = new com.rudevud.media.transform.codec.AVCDecoder();
    long handle = d.open();
    byte[] info = new byte[6];
    byte[] picture = new byte[Picture.sizeOf(w, h)];
    int n = 0;
    for (byte[] au : units) {
      if (d.decode(au, info, picture, handle) == 1) n++;
    }
    d.close(handle);
    return n;
  }

  @Test
  void timeStampsFollowPresentationOrderAndCopiesStayPut() throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
    try (H264Decoder decoder = H264Decoder.open()) {
      Picture first = decoder.decode(units.get(0), 1000).orElseThrow().copy();
      Picture second = decoder.decode(units.get(1), 1040).orElseThrow();
      assertEquals(1000, first.timestamp());
      assertEquals(1040, second.timestamp());
      byte[] kept = first.data().clone();
      decoder.decode(units.get(2), 1080);
      assertArrayEquals(kept, first.data());
    }
  }

  @Test
  void inputWithoutAStartCodeIsRefused() {
    try (H264Decoder decoder = H264Decoder.open()) {
      IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
          () -> decoder.decode(new byte[] {0, 0, 1, 0x65}, 0));
      assertEquals("an access unit must begin with 00 00 00 01", e.getMessage());
    }
  }
}
