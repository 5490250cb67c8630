package com.rudevud.demo;

import java.io.PrintStream;

/**
 * Progress of one step: a bar redrawn in place on a terminal; elsewhere (a
 * log, a pipe) one line every few seconds and one at the end.
 */
final class Progress {
  static final long LINE_INTERVAL_NANOS = 5_000_000_000L;

  private final PrintStream out;
  private final String what;
  private final boolean terminal;
  private final long total;
  private long lastLine = System.nanoTime();
  private boolean drawn;

  Progress(PrintStream out, String what, long total, boolean terminal) {
    this.out = out;
    this.what = what;
    this.total = Math.max(total, 1);
    this.terminal = terminal;
  }

  void update(long done) {
    if (terminal) {
      int width = 40;
      long shown = Math.min(done, total);
      int filled = (int) (shown * width / total);
      StringBuilder bar = new StringBuilder("\r").append(what).append(" [");
      for (int i = 0; i < width; i++) bar.append(i < filled ? '#' : ' ');
      bar.append(String.format("] %3d%% %d/%d", shown * 100 / total, done, total));
      out.print(bar);
      out.flush();
      drawn = true;
      return;
    }
    long now = System.nanoTime();
    if (now - lastLine >= LINE_INTERVAL_NANOS) {
      lastLine = now;
      out.printf("%s %d%% (%d of %d)%n", what, Math.min(done, total) * 100 / total, done, total);
    }
  }

  /** Ends the bar's line, or prints the closing line. */
  void done(long done) {
    if (terminal) {
      if (drawn) out.println();
    } else {
      out.printf("%s done (%d)%n", what, done);
    }
  }
}
