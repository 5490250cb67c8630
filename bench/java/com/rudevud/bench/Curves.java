package com.rudevud.bench;

import com.rudevud.media.AnnexB;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Cost curves of the transcoder: input pictures per second of wall time
 * against the number of renditions (1 to 6, 1080p source) and against the
 * source size (360p to 2160p, the three-rung ladder of the transcode row),
 * for MIRVProcessor on one and two threads and for the bare reference
 * (rdd_bench_ref ladder) on one and two threads. Each point is the median of
 * {@code runs} interleaved runs. Writes {@code curves.tsv} into the output
 * directory and prints the same figures as two tables.
 */
final class Curves {
  private Curves() {}

  /** The rungs added one by one for the renditions curve: width, height, bit rate. */
  static final int[][] RUNGS = {
      {1280, 720, 2500000}, {854, 480, 1200000}, {640, 360, 700000},
      {960, 540, 1800000}, {426, 240, 400000}, {1024, 576, 2000000}};

  /** Source heights of the size curve (16:9, files input_<h>p.h264; 1080p is the rows' input). */
  static final int[] SOURCES = {360, 540, 720, 1080, 1440, 2160};

  static final String[] COLUMNS = {"library 1 thread", "library 2 threads", "reference 1 thread",
      "reference 2 threads"};

  static void run(Path data, Path outDir, double seconds, int runs) throws Exception {
    Files.createDirectories(outDir);
    List<String> tsv = new ArrayList<>();
    tsv.add("# curve\tx\tlib1\tlib2\tref1\tref2");
    Path in1080 = data.resolve("input_1080p.h264");
    List<byte[]> units1080 = AnnexB.accessUnits(Files.readAllBytes(in1080));

    Bench.out.println("pictures/s (wall time) against the number of renditions, 1920x1080 source");
    header("renditions");
    for (int n = 1; n <= RUNGS.length; n++) {
      double[] p = point(in1080, units1080, Arrays.copyOf(RUNGS, n), seconds, runs);
      row(Integer.toString(n), p);
      tsv.add(String.format("renditions\t%d\t%.2f\t%.2f\t%.2f\t%.2f", n, p[0], p[1], p[2], p[3]));
    }
    Bench.out.println();
    Bench.out.println("pictures/s (wall time) against the source size, 1280x720 + 854x480 + 640x360 ladder");
    header("source");
    for (int h : SOURCES) {
      Path in = data.resolve("input_" + h + "p.h264");
      List<byte[]> units = AnnexB.accessUnits(Files.readAllBytes(in));
      double[] p = point(in, units, Cases.LADDER, seconds, runs);
      row((h * 16 / 9 + 1) / 2 * 2 + "x" + h, p);
      tsv.add(String.format("source\t%d\t%.2f\t%.2f\t%.2f\t%.2f", h, p[0], p[1], p[2], p[3]));
    }
    Files.write(outDir.resolve("curves.tsv"), tsv, StandardCharsets.UTF_8);
  }

  /** {lib 1 thread, lib 2 threads, ref 1 thread, ref 2 threads}, medians. */
  static double[] point(Path file, List<byte[]> units, int[][] ladder, double seconds, int runs) throws Exception {
    StringBuilder text = new StringBuilder();
    for (int[] r : ladder) {
      if (text.length() > 0) text.append(',');
      text.append(r[0]).append('x').append(r[1]).append('@').append(r[2]);
    }
    double[][] v = new double[4][runs];
    Cases.transcodeWall(units, ladder, 30, 1, 0); // warm-up
    for (int i = 0; i < runs; i++) {
      for (int threads = 1; threads <= 2; threads++) {
        v[threads - 1][i] = Cases.transcodeWall(units, ladder, 30, threads, seconds);
        v[threads + 1][i] = Bench.runReference(
            List.of("ladder", file.toString(), Integer.toString(threads), "30", text.toString()), "throughput",
            seconds);
      }
    }
    double[] m = new double[4];
    for (int k = 0; k < 4; k++) m[k] = Bench.median(v[k]);
    return m;
  }

  static void header(String first) {
    Bench.out.printf("| %s | %s | %s | %s | %s | 2 threads / 1, library | library / reference, 2 threads |%n", first,
        COLUMNS[0], COLUMNS[1], COLUMNS[2], COLUMNS[3]);
    Bench.out.println("|---|---|---|---|---|---|---|");
  }

  static void row(String x, double[] p) {
    Bench.out.printf("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.3f |%n", x, p[0], p[1], p[2], p[3], p[1] / p[0],
        p[1] / p[3]);
  }
}
