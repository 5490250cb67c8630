package com.rudevud.bench;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
import com.rudevud.media.AnnexB;
import com.rudevud.media.NativeLibraries;
import com.rudevud.media.transform.codec.AACDecoder;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.AVCEncoder;
import com.rudevud.media.transform.codec.MIRVProcessor;
import com.rudevud.media.transform.codec.MPADecoder;
import com.rudevud.media.transform.codec.NOpusDecoder;
import com.rudevud.media.transform.codec.NOpusEncoder;
import com.rudevud.media.transform.codec.OpenH264Encoder;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Memory rows: the peak resident set of a JVM that runs the transcode once
 * (against the reference transcode's peak, and a JVM that only loads the
 * library), and the growth of this process's resident set over 10,000 open /
 * close cycles of every kind of instance (after 10,000 cycles of warm-up).
 */
final class Memory {
  private Memory() {}

  static final int CYCLES = 10_000;

  /** KiB of a /proc/self/status field (VmRSS, VmHWM). */
  static long status(String field) throws IOException {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith(field + ":")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    return -1;
  }

  /** In a child JVM: does `what`, then prints its peak RSS on stderr. */
  static int child(String what, Path data) throws Exception {
    NativeLibraries.loadMain();
    if (what.equals("transcode")) {
      Cases.transcodeOnce(AnnexB.accessUnits(Files.readAllBytes(data.resolve("input_1080p.h264"))));
    }
    System.err.println("peak_rss_kib " + status("VmHWM"));
    return 0;
  }

  static double runChild(String what, Path data) throws Exception {
    String java = ProcessHandle.current().info().command().orElse("java");
    List<String> cmd = List.of(java, "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp",
        System.getProperty("java.class.path"), Bench.class.getName(), "--child", what, "--data", data.toString());
    Process p = new ProcessBuilder(cmd).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
    double value = Double.NaN;
    try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getErrorStream(), StandardCharsets.UTF_8))) {
      for (String line; (line = in.readLine()) != null; ) {
        if (line.startsWith("peak_rss_kib ")) value = Double.parseDouble(line.substring(13).trim());
      }
    }
    if (p.waitFor() != 0) throw new IOException("child failed: " + cmd);
    return value;
  }

  interface Cycle {
    void run() throws Exception;
  }

  /** RSS growth in KiB over CYCLES runs of `cycle`, after a warm-up. */
  static double growth(Cycle cycle) throws Exception {
    // Warm-up: the allocator (and the JVM's heap) settle over the first few
    // thousand cycles: memory taken then is reused afterwards, not leaked.
    // The growth over the next CYCLES cycles is what is counted.
    for (int i = 0; i < CYCLES; i++) cycle.run();
    System.gc();
    long before = status("VmRSS");
    for (int i = 0; i < CYCLES; i++) cycle.run();
    System.gc();
    return status("VmRSS") - before;
  }

  static List<Bench.Case> cases(Path data) throws Exception {
    List<Bench.Case> cases = new ArrayList<>();
    String in1080 = data.resolve("input_1080p.h264").toString();
    cases.add(new Bench.Case("memory-peak-rss", "KiB", s -> runChild("transcode", data),
        List.of("transcode", in1080), "peak_rss_kib", true, false));
    cases.add(Bench.Case.info("memory-jvm-rss", "KiB", s -> runChild("baseline", data)));

    byte[] asc = Cases.units(data.resolve("aac.units")).get(0);
    Map<String, Cycle> kinds = new LinkedHashMap<>();
    AVCDecoder avcDec = new AVCDecoder();
    kinds.put("avc-dec", () -> avcDec.close(avcDec.open()));
    AVCEncoder avcEnc = new AVCEncoder();
    kinds.put("avc-enc", () -> avcEnc.close(avcEnc.open(160, 96, 30, 60, 200000)));
    OpenH264Encoder h264 = new OpenH264Encoder();
    kinds.put("openh264-enc", () -> h264.close(h264.open(160, 96, 30, 300000, 0)));
    MIRVProcessor mirv = new MIRVProcessor();
    kinds.put("mirv", () -> {
      long h = mirv.open(3);
      for (int k = 1; k <= 3; k++) {
        mirv.apply(k, "videoWidth", Integer.toString(64 * k), h);
        mirv.apply(k, "videoHeight", Integer.toString(48 * k), h);
        mirv.apply(k, "videoBR", "100000", h);
      }
      mirv.start(h);
      mirv.close(h);
    });
    AACDecoder aacDec = new AACDecoder();
    kinds.put("aac-dec", () -> aacDec.close(aacDec.open(asc)));
    AACEncoder aacEnc = new AACEncoder();
    kinds.put("aac-enc", () -> aacEnc.close(aacEnc.open(2, 44100)));
    MPADecoder mp3 = new MPADecoder();
    kinds.put("mp3-dec", () -> mp3.close(mp3.open()));
    NOpusDecoder opusDec = new NOpusDecoder();
    kinds.put("opus-dec", () -> opusDec.close(opusDec.open(2, 0)));
    NOpusEncoder opusEnc = new NOpusEncoder();
    kinds.put("opus-enc", () -> opusEnc.close(opusEnc.open(2, 64000, 20)));
    OpenSSLHMAC mac = new OpenSSLHMAC();
    byte[] key = new byte[20];
    kinds.put("hmac", () -> {
      long c = mac.HMAC_CTX_create();
      mac.HMAC_Init_ex(c, key, key.length, mac.EVP_sha1(), 0);
      mac.HMAC_CTX_destroy(c);
    });
    OpenSSLWrapper aes = new OpenSSLWrapper();
    byte[] aesKey = new byte[16];
    kinds.put("aes", () -> {
      long c = aes.AES128CTR_CTX_create();
      aes.AES128CTR_CTX_init(c, aesKey);
      aes.AES128CTR_CTX_destroy(c);
    });
    for (Map.Entry<String, Cycle> kind : kinds.entrySet()) {
      cases.add(Bench.Case.info("cycles-" + kind.getKey(), "KiB/10000", s -> growth(kind.getValue())));
    }
    return cases;
  }
}
