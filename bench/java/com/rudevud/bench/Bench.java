package com.rudevud.bench;

import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * Runs each benchmark's library side (through the JVM, in this process) and
 * its reference side (the same codec calls in a plain C++ process, or the
 * ffmpeg command line) in turn, interleaved, and reports the median of each
 * and their ratio. Rows without a reference (call overhead, memory) are
 * measured the same way and print "-" for what they lack.
 *
 * <p>The natives print on stdout; with {@code --out PATH} the table goes to
 * PATH (opened for appending) instead, so that the caller can send the
 * process's own stdout elsewhere.
 */
public final class Bench {
  /** One measured run of the library side; returns its figure. */
  interface LibrarySide {
    double run(double minSeconds) throws Exception;
  }

  /**
   * A benchmark row. {@code reference}: arguments of the reference command
   * (empty: none); {@code refKey}: the line prefix of its figure; {@code
   * once}: measured a single time, without warm-up; {@code ratio}: whether a
   * ratio means anything.
   */
  record Case(String name, String unit, LibrarySide library, List<String> reference, String refKey,
      boolean once, boolean ratio, LibrarySide inProcess, double target, double maxRatio) {
    Case(String name, String unit, LibrarySide library, List<String> reference, String refKey, boolean once,
        boolean ratio) {
      this(name, unit, library, reference, refKey, once, ratio, null, Double.NaN, Double.NaN);
    }

    Case(String name, String unit, LibrarySide library, List<String> reference, String refKey, boolean once,
        boolean ratio, LibrarySide inProcess, double target) {
      this(name, unit, library, reference, refKey, once, ratio, inProcess, target, Double.NaN);
    }

    static Case timed(String name, String unit, LibrarySide library, List<String> reference) {
      return new Case(name, unit, library, reference, "throughput", false, true, null, Double.NaN);
    }

    static Case info(String name, String unit, LibrarySide library) {
      return new Case(name, unit, library, List.of(), "", true, false, null, Double.NaN);
    }

    /**
     * A row whose reference is another configuration of the library, run in
     * this JVM; with a target, a line says whether the library side reached it.
     */
    static Case against(String name, String unit, LibrarySide library, LibrarySide reference, double target) {
      return new Case(name, unit, library, List.of(), "", false, true, reference, target);
    }

    /**
     * Like {@link #against}, for a figure where less is better (a time): a
     * line says whether the ratio stayed at or below {@code maxRatio}.
     */
    static Case againstAtMost(String name, String unit, LibrarySide library, LibrarySide reference,
        double maxRatio) {
      return new Case(name, unit, library, List.of(), "", false, true, reference, Double.NaN, maxRatio);
    }
  }

  static Path ref;
  static Path modules = Path.of(".");
  /** The jar with the natives packed (rudevud-media.jar), for the start-up row; null: no such row. */
  static Path mediaJar;
  static PrintStream out = System.out;

  private Bench() {}

  public static void main(String[] args) throws Exception {
    Locale.setDefault(Locale.ROOT);
    Map<String, String> opt = new LinkedHashMap<>();
    List<String> only = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      if (args[i].startsWith("--") && i + 1 < args.length) {
        opt.put(args[i].substring(2), args[++i]);
      } else {
        only.add(args[i]);
      }
    }
    ref = Path.of(opt.getOrDefault("ref", "rdd_bench_ref"));
    Path data = Path.of(opt.getOrDefault("data", "."));
    modules = Path.of(opt.getOrDefault("modules", "."));
    if (opt.containsKey("out")) {
      out = new PrintStream(new FileOutputStream(opt.get("out"), true), true, StandardCharsets.UTF_8);
    }
    if (opt.containsKey("curves")) {
      // The cost curves: a table of pictures/s, not the benchmark rows.
      Curves.run(data, Path.of(opt.get("curves")), Double.parseDouble(opt.getOrDefault("seconds", "2")),
          Integer.parseInt(opt.getOrDefault("runs", "1")));
      return;
    }
    if (opt.containsKey("quality")) {
      // Rate-distortion against the command line's encoders: a table of
      // BD-rates, not the benchmark rows.
      Quality.run(data, Path.of(opt.get("quality")), words(opt.get("quality-sources")),
          words(opt.get("quality-encoders")), Integer.parseInt(opt.getOrDefault("quality-pictures", "0")));
      return;
    }
    if (opt.containsKey("child")) {
      // A child JVM of the start-up row (times its first open) or of the
      // memory row (runs one thing, prints its peak RSS).
      System.exit(opt.get("child").equals("startup") ? Startup.child() : Memory.child(opt.get("child"), data));
    }
    if (opt.containsKey("media-jar")) mediaJar = Path.of(opt.get("media-jar"));
    int runs = Integer.parseInt(opt.getOrDefault("runs", "5"));
    double seconds = Double.parseDouble(opt.getOrDefault("seconds", "2"));

    List<Case> cases = Cases.all(data);
    out.printf("%-26s %14s %14s %-14s %7s%n", "benchmark", "library", "reference", "unit", "ratio");
    List<String> ratios = new ArrayList<>();
    List<String> targets = new ArrayList<>();
    for (Case c : cases) {
      if (!only.isEmpty() && only.stream().noneMatch(o -> c.name().equals(o) || c.name().startsWith(o + "-"))) {
        continue;
      }
      int n = c.once() ? 1 : runs;
      double[] lib = new double[n];
      double[] refs = new double[n];
      if (!c.once()) c.library().run(Math.min(seconds, 0.5)); // warm-up: JIT, page cache
      if (c.inProcess() != null) c.inProcess().run(Math.min(seconds, 0.5));
      double[] pairs = new double[n];
      for (int i = 0; i < n; i++) {
        // Each run of one side next to a run of the other, the order swapped
        // every time: a machine that gets faster or slower during the row
        // moves both figures of a pair alike.
        if (i % 2 == 1) lib[i] = c.library().run(seconds);
        // A row measured once runs its reference once too (one pass: 0 seconds).
        refs[i] = c.inProcess() != null ? c.inProcess().run(seconds)
            : c.reference().isEmpty() ? Double.NaN
            : runReference(c.reference(), c.refKey(), c.once() ? 0 : seconds);
        if (i % 2 == 0) lib[i] = c.library().run(seconds);
        pairs[i] = lib[i] / refs[i];
      }
      double l = median(lib);
      double r = median(refs);
      // The ratio is the median of the pairs' ratios, not the ratio of the
      // medians: on a machine whose speed drifts, each pair saw one speed.
      double ratio = median(pairs);
      if (c.ratio() && n > 1) {
        StringBuilder each = new StringBuilder();
        for (double p : pairs) each.append(String.format(Locale.ROOT, " %.3f", p));
        System.err.println("pairs " + c.name() + ":" + each);
      }
      out.printf("%-26s %14s %14s %-14s %7s%n", c.name(), figure(l), figure(r), c.unit(),
          c.ratio() ? String.format("%.3f", ratio) : "-");
      if (c.ratio() && !Double.isNaN(ratio)) ratios.add(String.format("bench %s ratio %.3f", c.name(), ratio));
      if (!Double.isNaN(c.maxRatio()) && !Double.isNaN(ratio)) {
        targets.add(String.format("bench %s ratio %s %.2f: %.3f", c.name(), ratio <= c.maxRatio() ? "within" : "above",
            c.maxRatio(), ratio));
      }
      if (!Double.isNaN(c.target())) {
        targets.add(String.format("bench %s %s %.1f %s: %s", c.name(), l >= c.target() ? "reaches" : "misses",
            c.target(), c.unit(), figure(l)));
      }
    }
    out.println();
    ratios.forEach(out::println);
    targets.forEach(out::println);
  }

  /** The words of a space- or comma-separated list; empty for null. */
  static Set<String> words(String list) {
    Set<String> words = new LinkedHashSet<>();
    if (list != null) {
      for (String w : list.split("[\\s,]+")) {
        if (!w.isEmpty()) words.add(w);
      }
    }
    return words;
  }

  static String figure(double v) {
    return Double.isNaN(v) ? "-" : String.format("%.1f", v);
  }

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  /** Runs the reference once; returns the figure on its line led by {@code key}. */
  static double runReference(List<String> args, String key, double seconds) throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(ref.toString());
    cmd.addAll(args);
    cmd.add(Double.toString(seconds));
    Process p = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    double value = Double.NaN;
    try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
      for (String line; (line = in.readLine()) != null; ) {
        if (line.startsWith(key + " ")) value = Double.parseDouble(line.substring(key.length() + 1).trim());
      }
    }
    if (p.waitFor() != 0) throw new IOException("reference failed: " + cmd);
    return value;
  }
}
