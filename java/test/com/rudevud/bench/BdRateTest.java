package com.rudevud.bench;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** The BD-rate of scripts/bench.sh quality, on curves whose answer is known. */
class BdRateTest {
  /** An anchor that curves the way encoders do: kbit/s and PSNR-Y. */
  private static final double[] RATE = {600, 1000, 1500, 2500};
  private static final double[] PSNR = {33.1, 35.0, 36.4, 38.2};

  @Test
  void theSameQualityForTenPercentFewerBitsIsMinusTen() {
    double[] fewer = new double[RATE.length];
    for (int i = 0; i < RATE.length; i++) fewer[i] = RATE[i] * 0.9;
    assertEquals(-10.0, BdRate.percent(RATE, PSNR, fewer, PSNR), 1e-9);
    // And the anchor against the cheaper encoder: 1 / 0.9 - 1.
    assertEquals(100.0 / 9, BdRate.percent(fewer, PSNR, RATE, PSNR), 1e-9);
    assertEquals(0.0, BdRate.percent(RATE, PSNR, RATE, PSNR), 1e-9);
  }

  @Test
  void averagesOverTheQualityRangeBothCurvesCover() {
    // Anchor: ln r = 0.25 q over 30..40 dB; test: ln r = 0.26 q over 32..42 dB.
    // Their log-rates differ by 0.01 q, whose mean over the shared 32..40 dB
    // is 0.36: exp(0.36) - 1. Over the anchor's whole range it would be 0.35.
    double[] aq = {30, 33, 36, 40};
    double[] tq = {42, 32, 38, 35};
    double[] ar = new double[4];
    double[] tr = new double[4];
    for (int i = 0; i < 4; i++) {
      ar[i] = Math.exp(0.25 * aq[i]);
      tr[i] = Math.exp(0.26 * tq[i]);
    }
    assertEquals((Math.exp(0.36) - 1) * 100, BdRate.percent(ar, aq, tr, tq), 1e-6);
  }

  @Test
  void noAnswerWithoutOverlapOrWithTooFewPoints() {
    double[] higher = new double[PSNR.length];
    for (int i = 0; i < PSNR.length; i++) higher[i] = PSNR[i] + 10;
    assertTrue(Double.isNaN(BdRate.percent(RATE, PSNR, RATE, higher)));
    double[] three = {600, 1000, 1500};
    assertTrue(Double.isNaN(BdRate.percent(RATE, PSNR, three, new double[] {33.1, 35.0, 36.4})));
  }

  @Test
  void ssimInDecibels() {
    assertEquals(20.0, BdRate.ssimDb(0.99), 1e-9);
  }
}
