package com.rudevud.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Runs each benchmark's library side (through the JVM, in this process) and
 * its reference side (the same codec calls in a plain C++ process) in turn,
 * interleaved, and reports the median of each and their ratio.
 */
public final class Bench {
  /** One measured run of the library side; returns units per second. */
  interface LibrarySide {
    double run(double minSeconds) throws Exception;
  }

  /** A benchmark: its library side and the reference command's arguments. */
  record Case(String name, String unit, LibrarySide library, List<String> reference) {}

  private Bench() {}

  public static void main(String[] args) throws Exception {
    Map<String, String> opt = new LinkedHashMap<>();
    List<String> only = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      if (args[i].startsWith("--") && i + 1 < args.length) {
        opt.put(args[i].substring(2), args[++i]);
      } else {
        only.add(args[i]);
      }
    }
    Path ref = Path.of(opt.getOrDefault("ref", "rdd_bench_ref"));
    Path data = Path.of(opt.getOrDefault("data", "."));
    int runs = Integer.parseInt(opt.getOrDefault("runs", "5"));
    double seconds = Double.parseDouble(opt.getOrDefault("seconds", "2"));

    List<Case> cases = Cases.all(data);
    System.out.printf("%-14s %14s %14s %-12s %7s%n", "benchmark", "library", "reference", "unit", "ratio");
    List<String> ratios = new ArrayList<>();
    for (Case c : cases) {
      if (!only.isEmpty() && !only.contains(c.name())) continue;
      double[] lib = new double[runs];
      double[] refs = new double[runs];
      c.library().run(Math.min(seconds, 0.5)); // warm-up: JIT, page cache
      for (int i = 0; i < runs; i++) {
        refs[i] = c.reference().isEmpty() ? Double.NaN : runReference(ref, c.reference(), seconds);
        lib[i] = c.library().run(seconds);
      }
      double l = median(lib);
      double r = median(refs);
      double ratio = l / r;
      System.out.printf("%-14s %14.1f %14.1f %-12s %7.3f%n", c.name(), l, r, c.unit(), ratio);
      if (!Double.isNaN(ratio)) ratios.add(String.format("bench %s ratio %.3f", c.name(), ratio));
    }
    System.out.println();
    ratios.forEach(System.out::println);
  }

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  static double runReference(Path ref, List<String> args, double seconds) throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(ref.toString());
    cmd.addAll(args);
    cmd.add(Double.toString(seconds));
    Process p = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    double value = Double.NaN;
    try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
      for (String line; (line = in.readLine()) != null; ) {
        if (line.startsWith("throughput ")) value = Double.parseDouble(line.substring(11).trim());
      }
    }
    if (p.waitFor() != 0) throw new IOException("reference failed: " + cmd);
    return value;
  }
}
