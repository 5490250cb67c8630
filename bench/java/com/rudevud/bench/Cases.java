package com.rudevud.bench;

import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AVCDecoder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** The benchmarks, library side. */
final class Cases {
  private Cases() {}

  static List<Bench.Case> all(Path data) throws Exception {
    List<Bench.Case> cases = new ArrayList<>();
    Path input1080 = data.resolve("input_1080p.h264");
    List<byte[]> units1080 = AnnexB.accessUnits(Files.readAllBytes(input1080));
    cases.add(new Bench.Case("decode", "pictures/s", s -> decode(units1080, s),
        List.of("decode", input1080.toString())));
    return cases;
  }

  /** AVCDecoder into a Java I420 array, whole stream, repeated for minSeconds. */
  static double decode(List<byte[]> units, double minSeconds) {
    AVCDecoder decoder = new AVCDecoder();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[] picture = new byte[1920 * 1080 * 3 / 2];
    long pictures = 0;
    long start = System.nanoTime();
    double elapsed;
    do {
      long handle = decoder.open();
      for (byte[] unit : units) {
        int r = decoder.decode(unit, info, picture, handle);
        if (r == 1) {
          pictures++;
        } else if (r < -1) {
          picture = new byte[-r];
        }
      }
      decoder.close(handle);
      elapsed = (System.nanoTime() - start) / 1e9;
    } while (elapsed < minSeconds);
    return pictures / elapsed;
  }
}
