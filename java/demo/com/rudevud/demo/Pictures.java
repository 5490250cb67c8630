package com.rudevud.demo;

import java.awt.image.BufferedImage;

/** I420 picture helpers of the demo: luma scaling, PSNR, conversion to RGB. */
final class Pictures {
  private Pictures() {}

  /** Per output position: first source index and normalised weights of a tent filter. */
  private record Taps(int[] first, float[][] weights) {}

  /**
   * A tent (bilinear) filter whose width follows the scale factor, so that
   * shrinking averages every source pixel; the same size is an exact copy.
   */
  private static Taps taps(int src, int dst) {
    double scale = (double) src / dst;
    double radius = Math.max(scale, 1.0);
    int[] first = new int[dst];
    float[][] weights = new float[dst][];
    for (int x = 0; x < dst; x++) {
      double center = (x + 0.5) * scale - 0.5;
      int lo = (int) Math.floor(center - radius) + 1;
      int hi = (int) Math.ceil(center + radius) - 1;
      float[] w = new float[hi - lo + 1];
      double sum = 0;
      for (int j = lo; j <= hi; j++) {
        double t = Math.max(0.0, 1.0 - Math.abs(j - center) / radius);
        w[j - lo] = (float) t;
        sum += t;
      }
      for (int k = 0; k < w.length; k++) w[k] /= (float) sum;
      first[x] = lo;
      weights[x] = w;
    }
    return new Taps(first, weights);
  }

  /** The luma plane of an I420 picture scaled from sw x sh to dw x dh. */
  static byte[] scaleLuma(byte[] i420, int sw, int sh, int dw, int dh) {
    Taps h = taps(sw, dw);
    Taps v = taps(sh, dh);
    float[] rows = new float[sh * dw];
    for (int y = 0; y < sh; y++) {
      int base = y * sw;
      for (int x = 0; x < dw; x++) {
        float acc = 0;
        float[] w = h.weights()[x];
        for (int k = 0; k < w.length; k++) {
          int sx = Math.min(Math.max(h.first()[x] + k, 0), sw - 1);
          acc += w[k] * (i420[base + sx] & 0xFF);
        }
        rows[y * dw + x] = acc;
      }
    }
    byte[] out = new byte[dw * dh];
    for (int y = 0; y < dh; y++) {
      float[] w = v.weights()[y];
      for (int x = 0; x < dw; x++) {
        float acc = 0;
        for (int k = 0; k < w.length; k++) {
          int sy = Math.min(Math.max(v.first()[y] + k, 0), sh - 1);
          acc += w[k] * rows[sy * dw + x];
        }
        out[y * dw + x] = (byte) Math.min(255, Math.max(0, Math.round(acc)));
      }
    }
    return out;
  }

  /** Sum of squared differences over the first {@code n} bytes of two planes. */
  static long squaredError(byte[] a, byte[] b, int n) {
    long sum = 0;
    for (int i = 0; i < n; i++) {
      int d = (a[i] & 0xFF) - (b[i] & 0xFF);
      sum += (long) d * d;
    }
    return sum;
  }

  /** PSNR in dB of 8-bit samples with the given total squared error; 99 for identical. */
  static double psnr(long squaredError, long samples) {
    if (squaredError == 0 || samples == 0) return 99.0;
    double mse = (double) squaredError / samples;
    return 10 * Math.log10(255.0 * 255.0 / mse);
  }

  /** I420 to RGB (BT.601, limited range). */
  static BufferedImage toImage(byte[] i420, int w, int h) {
    BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    int cw = w / 2;
    int uBase = w * h;
    int vBase = uBase + cw * (h / 2);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        int c = Math.min(y / 2, h / 2 - 1) * cw + Math.min(x / 2, cw - 1);
        int yy = (i420[y * w + x] & 0xFF) - 16;
        int u = cw > 0 && h > 1 ? (i420[uBase + c] & 0xFF) - 128 : 0;
        int v = cw > 0 && h > 1 ? (i420[vBase + c] & 0xFF) - 128 : 0;
        int r = clamp((298 * yy + 409 * v + 128) >> 8);
        int g = clamp((298 * yy - 100 * u - 208 * v + 128) >> 8);
        int b = clamp((298 * yy + 516 * u + 128) >> 8);
        img.setRGB(x, y, (r << 16) | (g << 8) | b);
      }
    }
    return img;
  }

  private static int clamp(int v) {
    return v < 0 ? 0 : Math.min(v, 255);
  }
}
