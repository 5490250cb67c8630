package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The size the decoder's picture array is shaped to before decoding: what each stream's SPS announces. */
class SpsSizeTest {
  @ParameterizedTest(name = "{0}")
  @CsvSource({
      "avc_320x240_baseline.h264, 320x240",
      "avc_320x240_high.h264, 320x240",
      "avc_160x120_422.h264, 160x120",
      "avc_160x120_10bit.h264, 160x120",
      // Cropped from whole macroblocks (656x496), in 4:4:4 samples.
      "avc_641x481_yuv444.h264, 641x481",
      "avc_size_change.h264, 640x480 640x360",
      "sample_720p.h264, 1280x720"})
  void announcedSizes(String fixture, String sizes) throws Exception {
    List<String> announced = new ArrayList<>();
    for (byte[] au : AnnexB.accessUnits(Fixtures.read(fixture))) {
      int[] size = SpsSize.of(au);
      if (size == null) continue;
      String s = size[0] + "x" + size[1];
      if (announced.isEmpty() || !announced.get(announced.size() - 1).equals(s)) announced.add(s);
    }
    assertEquals(sizes, String.join(" ", announced));
  }

  @ParameterizedTest(name = "{0}")
  @CsvSource({
      "an access unit without SPS, 00000001 6588",
      "an SPS cut off after its header, 00000001 67",
      "no start code, 6742c01e"})
  void noSize(String what, String hex) {
    assertNull(SpsSize.of(java.util.HexFormat.of().parseHex(hex.replace(" ", ""))), what);
  }
}
