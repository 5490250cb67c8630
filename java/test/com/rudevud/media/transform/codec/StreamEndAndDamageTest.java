package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * N access units in give N pictures out through every path, also when the
 * decoder holds pictures back (B frames), when the size changes, and when
 * access units were cut short by packet loss.
 */
class StreamEndAndDamageTest {
  /** Every picture of a stream through AVCDecoder: decode, next after each, drain at the end. */
  static List<byte[]> decodeAll(List<byte[]> units, int initialSize) throws Exception {
    AVCDecoder decoder = new AVCDecoder();
    long h = decoder.open();
    List<byte[]> pictures = new ArrayList<>();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[][] picture = {new byte[initialSize]};
    try {
      NativeOutput.capture(() -> {
        for (byte[] unit : units) {
          int r = decoder.decode(unit, info, picture[0], h);
          while (r != 0 && r != -1) {
            if (r < -1) {
              picture[0] = new byte[-r];  // the size changed: the same picture again
            } else {
              pictures.add(picture[0].clone());
            }
            r = decoder.next(info, picture[0], h);
          }
        }
        int r;
        while ((r = decoder.drain(info, picture[0], h)) != 0) {
          if (r < -1) {
            picture[0] = new byte[-r];
          } else {
            pictures.add(picture[0].clone());
          }
        }
        return 0;
      });
    } finally {
      NativeOutput.capture(() -> {
        decoder.close(h);
        return 0;
      });
    }
    return pictures;
  }

  private static List<byte[]> ffmpegPictures(String fixture, int size) throws Exception {
    byte[] raw = Fixtures.ffmpeg("-threads", "1", "-i", Fixtures.path(fixture).toString(), "-f", "rawvideo",
        "-pix_fmt", "yuv420p", "-");
    List<byte[]> frames = new ArrayList<>();
    for (int off = 0; off + size <= raw.length; off += size) frames.add(Arrays.copyOfRange(raw, off, off + size));
    return frames;
  }

  static double psnr(byte[] a, byte[] b) {
    double se = 0;
    for (int i = 0; i < a.length; i++) {
      double d = (a[i] & 0xFF) - (b[i] & 0xFF);
      se += d * d;
    }
    return se == 0 ? 99 : 10 * Math.log10(255.0 * 255.0 * a.length / se);
  }

  @ParameterizedTest
  @CsvSource({
    // fixture, access units = pictures
    "avc_320x240_high.h264, 15",
    "avc_size_change.h264, 10",
    "avc_160x120_damaged.h264, 100",
    "avc_160x120_damaged_pyramid.h264, 100",
    "avc_160x120_damaged_ref.h264, 100",
    "avc_160x120_damaged_pyramid_ref.h264, 100",
  })
  void decoderGivesEveryPicture(String fixture, int count) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    assertEquals(count, units.size());
    List<byte[]> pictures = decodeAll(units, 16);
    assertEquals(count, pictures.size());
  }

  @ParameterizedTest
  @CsvSource({"avc_160x120_damaged.h264", "avc_160x120_damaged_pyramid.h264",
      "avc_160x120_damaged_ref.h264", "avc_160x120_damaged_pyramid_ref.h264"})
  void damagedAccessUnitsComeOutAsFfmpegDecodesThem(String fixture) throws Exception {
    int size = 160 * 120 * 3 / 2;
    List<byte[]> pictures = decodeAll(AnnexB.accessUnits(Fixtures.read(fixture)), size);
    List<byte[]> reference = ffmpegPictures(fixture, size);
    assertEquals(100, reference.size());
    assertEquals(100, pictures.size());
    for (int i = 0; i < pictures.size(); i++) {
      assertTrue(Arrays.equals(pictures.get(i), reference.get(i)),
          "picture " + i + ": " + psnr(pictures.get(i), reference.get(i)) + " dB");
    }
  }

  /** Counts non-null callbacks per rendition. */
  static final class Counter implements MIRVProcessor.Receiver {
    final int[] units = new int[3];
    final List<Integer> stamps = new ArrayList<>();

    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      if (data != null) units[index]++;
      if (index == 1 && data != null) stamps.add(timestamp);
    }
  }

  @ParameterizedTest
  @CsvSource({"avc_320x240_high.h264, 15", "avc_160x120_damaged.h264, 100",
      "avc_160x120_damaged_pyramid.h264, 100", "avc_160x120_damaged_ref.h264, 100",
      "avc_160x120_damaged_pyramid_ref.h264, 100", "avc_size_change.h264, 10"})
  void transcoderGivesEveryPictureToEveryRendition(String fixture, int count) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    MIRVProcessor mirv = new MIRVProcessor();
    Counter counter = new Counter();
    int flushed = NativeOutput.capture(() -> {
      long h = mirv.open(2);
      mirv.apply(1, "videoWidth", "160", h);
      mirv.apply(1, "videoHeight", "120", h);
      mirv.apply(1, "videoBR", "200000", h);
      mirv.apply(2, "videoWidth", "96", h);
      mirv.apply(2, "videoHeight", "64", h);
      mirv.apply(2, "videoBR", "100000", h);
      mirv.start(h);
      for (int i = 0; i < units.size(); i++) mirv.write(counter, i * 40L, units.get(i), h);
      int f = mirv.flush(counter, h);
      assertEquals(0, mirv.flush(counter, h), "a second flush has nothing left");
      mirv.close(h);
      return f;
    }).value;
    assertEquals(count, counter.units[1]);
    assertEquals(count, counter.units[2]);
    if (fixture.contains("high")) assertEquals(2, flushed, "two pictures were held back for reordering");
  }

  @ParameterizedTest
  @CsvSource({"avc_320x240_high.h264, 15", "avc_160x120_damaged.h264, 100",
      "avc_160x120_damaged_pyramid.h264, 100", "avc_160x120_damaged_ref.h264, 100",
      "avc_160x120_damaged_pyramid_ref.h264, 100"})
  void pipelineGivesEveryPicture(String fixture, int count) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    AVCProcessor processor = new AVCProcessor();
    ByteArrayOutputStream encoded = new ByteArrayOutputStream();
    NativeOutput.capture(() -> {
      long h = processor.open(25, 500000, 3, 1, 0, 1);
      assertNotEquals(0, h);
      byte[] length = new byte[4];
      byte[] stamp = new byte[4];
      byte[] out = new byte[1 << 20];
      for (int i = 0; i < units.size(); i++) {
        processor.write(i * 40L, units.get(i), length, h);
        int n = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8) | (length[3] & 0xFF);
        if (processor.read(stamp, out, h) == 0 && n > 0) encoded.write(out, 0, n);
        Arrays.fill(length, (byte) 0);
      }
      while (processor.flush(length, h) == 1) {
        int n = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8) | (length[3] & 0xFF);
        if (processor.read(stamp, out, h) == 0 && n > 0) encoded.write(out, 0, n);
        Arrays.fill(length, (byte) 0);
      }
      processor.close(h);
      return 0;
    });
    List<byte[]> outUnits = AnnexB.accessUnits(encoded.toByteArray());
    assertEquals(count, outUnits.size());
    assertEquals(count, decodeAll(outUnits, 16).size());
  }

  /** Luma PSNR of decoded pictures against ffmpeg's 4:2:0 decoding of the source, all 160x120. */
  private static double lumaPsnr(List<byte[]> pictures, String source) throws Exception {
    List<byte[]> reference = ffmpegPictures(source, 160 * 120 * 3 / 2);
    assertEquals(reference.size(), pictures.size());
    double worst = 99;
    for (int i = 0; i < pictures.size(); i++) {
      worst = Math.min(worst, psnr(Arrays.copyOf(pictures.get(i), 160 * 120), Arrays.copyOf(reference.get(i), 160 * 120)));
    }
    return worst;
  }

  @ParameterizedTest
  @CsvSource({"avc_160x120_10bit.h264", "avc_160x120_422.h264"})
  void transcoderAndPipelineTakeHighBitDepthAnd422(String fixture) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    ByteArrayOutputStream rendition = new ByteArrayOutputStream();
    MIRVProcessor mirv = new MIRVProcessor();
    MIRVProcessor.Receiver keep = (index, timestamp, data) -> {
      if (data == null) return;
      byte[] b = new byte[data.remaining()];
      data.get(b);
      rendition.write(b, 0, b.length);
    };
    ByteArrayOutputStream piped = new ByteArrayOutputStream();
    AVCProcessor processor = new AVCProcessor();
    NativeOutput.capture(() -> {
      long h = mirv.open(1);
      mirv.apply(1, "videoWidth", "160", h);
      mirv.apply(1, "videoHeight", "120", h);
      mirv.apply(1, "videoBR", "1000000", h);
      mirv.start(h);
      for (int i = 0; i < units.size(); i++) mirv.write(keep, i * 40L, units.get(i), h);
      mirv.flush(keep, h);
      mirv.close(h);

      long p = processor.open(25, 1000000, 3, 1, 0, 1);
      byte[] length = new byte[4];
      byte[] stamp = new byte[4];
      byte[] out = new byte[1 << 20];
      for (int i = 0; i <= units.size(); i++) {
        int r = i < units.size() ? processor.write(i * 40L, units.get(i), length, p) : processor.flush(length, p);
        int n = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8) | (length[3] & 0xFF);
        if (r == 1 && processor.read(stamp, out, p) == 0 && n > 0) piped.write(out, 0, n);
        Arrays.fill(length, (byte) 0);
        if (i == units.size() && r == 1) i--;  // flush until nothing is left
      }
      processor.close(p);
      return 0;
    });
    // Decoded as garbage, these were near 10 dB.
    assertTrue(lumaPsnr(decodeAll(AnnexB.accessUnits(rendition.toByteArray()), 16), fixture) > 30, "transcoder");
    assertTrue(lumaPsnr(decodeAll(AnnexB.accessUnits(piped.toByteArray()), 16), fixture) > 30, "pipeline");
  }
}
