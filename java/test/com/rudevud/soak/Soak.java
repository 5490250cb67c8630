package com.rudevud.soak;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.MIRVProcessor;
import com.rudevud.testsupport.NativeHeap;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * Runs the transcoder over the sample and the SRTP natives for a given number of minutes and
 * reports resident memory and open file descriptors at the start (after one warm-up round) and at
 * the end. Usage: Soak MINUTES FIXTURES_DIR REPORT_FILE. The report lines are appended to the
 * report file as they come (one sample a minute, or every -Dsoak.every seconds); the natives print
 * on the process's own streams. Exit status 1 when RSS grew by more than 1% or descriptors grew.
 */
public final class Soak {
  private static final int[][] LADDER = {{640, 360, 600000}, {480, 270, 350000}, {320, 180, 200000}};

  private final List<byte[]> units;
  private final MIRVProcessor mirv = new MIRVProcessor();
  private final OpenSSLWrapper aes = new OpenSSLWrapper();
  private final OpenSSLHMAC hmac = new OpenSSLHMAC();
  private long transcodes;
  private long accessUnits;
  private long packets;

  private Soak(List<byte[]> units) {
    this.units = units;
    aes.OpenSSL_Init();
  }

  /** One pass of the sample through a fresh three-rendition transcoder. */
  private void transcode() {
    long h = mirv.open(LADDER.length);
    for (int i = 0; i < LADDER.length; i++) {
      mirv.apply(i + 1, "videoWidth", Integer.toString(LADDER[i][0]), h);
      mirv.apply(i + 1, "videoHeight", Integer.toString(LADDER[i][1]), h);
      mirv.apply(i + 1, "videoBR", Integer.toString(LADDER[i][2]), h);
      mirv.apply(i + 1, "videoFPS", "30", h);
    }
    mirv.start(h);
    MIRVProcessor.Receiver receiver = (index, ts, data) -> {
      if (data != null) {
        byte[] copy = new byte[data.remaining()];
        data.get(copy);
        accessUnits++;
      }
    };
    long ts = 0;
    for (byte[] unit : units) {
      mirv.write(receiver, ts, unit, h);
      ts += 33;
    }
    mirv.close(h);
    transcodes++;
  }

  /** SRTP work: fresh contexts, then protect and authenticate `count` 1200-byte packets. */
  private void srtp(int count) {
    long cipher = aes.AES128CTR_CTX_create();
    long mac = hmac.HMAC_CTX_create();
    byte[] key = new byte[16];
    key[0] = (byte) packets;
    aes.AES128CTR_CTX_init(cipher, key);
    hmac.HMAC_Init_ex(mac, key, 16, hmac.EVP_sha1(), 0);
    byte[] packet = new byte[1200];
    byte[] iv = new byte[16];
    byte[] tag = new byte[20];
    for (int i = 0; i < count; i++) {
      iv[14] = (byte) (i >> 8);
      iv[15] = (byte) i;
      aes.AES128CTR_CTX_process(cipher, iv, packet, 12, packet.length - 12);
      hmac.HMAC_Update(mac, packet, 0, packet.length);
      hmac.HMAC_Final(mac, tag, 0, tag.length);
      hmac.HMAC_Init_ex(mac, null, 0, 0, 0);
      packets++;
    }
    aes.AES128CTR_CTX_destroy(cipher);
    hmac.HMAC_CTX_destroy(mac);
  }

  private void round() {
    transcode();
    for (int i = 0; i < 20; i++) srtp(1000);
  }

  /** VmRSS of this process in kB. */
  static long rssKb() throws IOException {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    return -1;
  }

  static int openFds() {
    String[] fds = new File("/proc/self/fd").list();
    return fds == null ? -1 : fds.length;
  }

  private static String sample(String label, double seconds) throws IOException {
    return String.format("%-5s t=%6.0fs  rss %8d kB  malloc in use %8d kB  fds %4d", label, seconds,
        rssKb(), NativeHeap.inUse() / 1024, openFds());
  }

  public static void main(String[] args) throws Exception {
    double minutes = Double.parseDouble(args[0]);
    PrintStream report = new PrintStream(new java.io.FileOutputStream(args[2], true), true, "UTF-8");
    long every = Long.getLong("soak.every", 60) * 1_000_000_000L;
    Soak soak = new Soak(AnnexB.accessUnits(Files.readAllBytes(Path.of(args[1], "sample_720p.h264"))));
    long t0 = System.nanoTime();
    // Warm-up: the allocator's arenas reach their working size in the first
    // 10-20 s (RSS steps up, then stays flat) and the JIT compiles the loop;
    // the start sample is taken after 30 s, or a quarter of a shorter run.
    long warmUp = t0 + (long) Math.min(30e9, minutes * 60e9 / 4);
    do {
      soak.round();
    } while (System.nanoTime() < warmUp);
    System.gc();
    long startRss = rssKb();
    long startHeap = NativeHeap.inUse();
    int startFds = openFds();
    double warm = (System.nanoTime() - t0) / 1e9;
    report.println(sample("start", warm));
    long end = t0 + (long) (minutes * 60e9);
    long nextReport = System.nanoTime() + every;
    while (System.nanoTime() < end) {
      soak.round();
      if (System.nanoTime() >= nextReport) {
        report.println(sample("", (System.nanoTime() - t0) / 1e9));
        nextReport += every;
      }
    }
    System.gc();
    long endRss = rssKb();
    long endHeap = NativeHeap.inUse();
    int endFds = openFds();
    report.println(sample("end", (System.nanoTime() - t0) / 1e9));
    double growth = 100.0 * (endRss - startRss) / startRss;
    report.printf("transcoder passes %d (%d access units out), SRTP packets %d%n", soak.transcodes,
        soak.accessUnits, soak.packets);
    boolean ok = growth <= 1.0 && endFds <= startFds;
    report.printf("malloc in use growth %+d kB%n", (endHeap - startHeap) / 1024);
    report.printf("rss growth %+.2f %%  fds growth %+d  -> %s%n", growth, endFds - startFds,
        ok ? "within bounds (rss <= 1%, fds no growth)" : "OUT OF BOUNDS");
    System.exit(ok ? 0 : 1);
  }
}
