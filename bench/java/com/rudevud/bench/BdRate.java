package com.rudevud.bench;

/**
 * The Bjøntegaard delta rate: how many more bits (in percent) one encoder
 * spends than another for the same quality, averaged over the quality range
 * both rate–distortion curves cover. Each curve's log-rate is fitted with a
 * cubic polynomial of the quality (least squares; exact through four points),
 * both fits are integrated over the overlapping quality range, and the mean
 * difference of log-rate is turned back into a rate ratio. Negative: the test
 * encoder needs fewer bits than the anchor.
 */
final class BdRate {
  private BdRate() {}

  /**
   * The BD-rate of {@code test} against {@code anchor}.
   *
   * @param anchorRate the anchor's bit rates (any unit, the same for both)
   * @param anchorQuality the anchor's quality at each rate (PSNR in dB, or SSIM in dB)
   * @param testRate the test encoder's bit rates
   * @param testQuality the test encoder's quality at each rate
   * @return percent, or NaN when a curve has fewer than four points, a fit
   *     fails (qualities that repeat) or the quality ranges do not overlap
   */
  static double percent(double[] anchorRate, double[] anchorQuality, double[] testRate, double[] testQuality) {
    if (anchorRate.length != anchorQuality.length || testRate.length != testQuality.length) {
      throw new IllegalArgumentException("rates and qualities differ in number");
    }
    if (anchorRate.length < 4 || testRate.length < 4) return Double.NaN;
    double lo = Math.max(min(anchorQuality), min(testQuality));
    double hi = Math.min(max(anchorQuality), max(testQuality));
    if (!(hi > lo)) return Double.NaN;
    double[] a = fitLogRate(anchorRate, anchorQuality);
    double[] t = fitLogRate(testRate, testQuality);
    if (a == null || t == null) return Double.NaN;
    double mean = (integral(t, lo, hi) - integral(a, lo, hi)) / (hi - lo);
    return (Math.exp(mean) - 1) * 100;
  }

  /** An SSIM (0..1) in dB, -10 log10(1 - SSIM), the scale its BD-rate is fitted on. */
  static double ssimDb(double ssim) {
    return -10 * Math.log10(1 - ssim);
  }

  /**
   * The cubic through the points (quality, ln rate) by least squares, as
   * coefficients of powers of (quality - centre) / scale: {centre, scale, c0,
   * c1, c2, c3}; null when the system is singular.
   */
  private static double[] fitLogRate(double[] rate, double[] quality) {
    int n = rate.length;
    double centre = (min(quality) + max(quality)) / 2;
    double scale = (max(quality) - min(quality)) / 2;
    if (!(scale > 0)) return null;
    // Normal equations of the Vandermonde system: m * c = v.
    double[][] m = new double[4][5];
    for (int i = 0; i < n; i++) {
      if (!(rate[i] > 0)) return null;
      double x = (quality[i] - centre) / scale;
      double y = Math.log(rate[i]);
      double[] p = {1, x, x * x, x * x * x};
      for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) m[r][c] += p[r] * p[c];
        m[r][4] += p[r] * y;
      }
    }
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < 4; col++) {
      int pivot = col;
      for (int r = col + 1; r < 4; r++) {
        if (Math.abs(m[r][col]) > Math.abs(m[pivot][col])) pivot = r;
      }
      if (Math.abs(m[pivot][col]) < 1e-12) return null;
      double[] swap = m[col];
      m[col] = m[pivot];
      m[pivot] = swap;
      for (int r = 0; r < 4; r++) {
        if (r == col) continue;
        double f = m[r][col] / m[col][col];
        for (int c = col; c < 5; c++) m[r][c] -= f * m[col][c];
      }
    }
    double[] fit = new double[6];
    fit[0] = centre;
    fit[1] = scale;
    for (int r = 0; r < 4; r++) fit[2 + r] = m[r][4] / m[r][r];
    return fit;
  }

  /** The integral of a fit over quality lo..hi. */
  private static double integral(double[] fit, double lo, double hi) {
    double centre = fit[0];
    double scale = fit[1];
    double x0 = (lo - centre) / scale;
    double x1 = (hi - centre) / scale;
    double sum = 0;
    for (int k = 0; k < 4; k++) {
      sum += fit[2 + k] * (Math.pow(x1, k + 1) - Math.pow(x0, k + 1)) / (k + 1);
    }
    return sum * scale;
  }

  private static double min(double[] v) {
    double m = Double.POSITIVE_INFINITY;
    for (double x : v) m = Math.min(m, x);
    return m;
  }

  private static double max(double[] v) {
    double m = Double.NEGATIVE_INFINITY;
    for (double x : v) m = Math.max(m, x);
    return m;
  }
}
