package com.rudevud.faults;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AACDecoder;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.AVCEncoder;
import com.rudevud.media.transform.codec.AVCProcessor;
import com.rudevud.media.transform.codec.MIRVProcessor;
import com.rudevud.media.transform.codec.MPADecoder;
import com.rudevud.media.transform.codec.NOpusDecoder;
import com.rudevud.media.transform.codec.NOpusEncoder;
import com.rudevud.media.transform.codec.OpenH264Encoder;
import com.rudevud.testsupport.Adts;
import com.rudevud.testsupport.AudioPackets;
import com.rudevud.testsupport.Fixtures;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * One run of the allocation-failure sweep: {@code FaultDriver KIND N [REFERENCE_FILE]}. Opens one
 * instance of KIND, uses it a little and closes it, with the N-th allocation of the project's
 * libraries and their dependencies failing (N = 0: none; the run then prints the reference
 * steps and the number of allocations counted). Each step is recorded as text ("decode 1 #hash");
 * the steps are compared with the reference:
 *
 * <ul>
 *   <li>{@code reported}: a step gave its failure or nothing-produced value instead;
 *   <li>{@code absorbed}: every step as in the reference;
 *   <li>{@code wrong}: a step claimed success with other output than the reference;
 *   <li>{@code notreached}: fewer than N allocations were made.
 * </ul>
 *
 * Then the same steps run again without any failure; if they differ from the reference, the
 * first failure poisoned the process ({@code retry=poisoned}). A crash or a hang ends the JVM
 * before it prints; the script classifies those.
 */
public final class FaultDriver {
  private final List<String> steps = new ArrayList<>();
  private final List<Boolean> nothing = new ArrayList<>();

  private static int hash(byte[] b, int n) {
    return n <= 0 ? 0 : Arrays.hashCode(Arrays.copyOf(b, Math.min(n, b.length)));
  }

  /** Records a step: its text, and whether its result means nothing produced or failure. */
  private void step(String text, boolean failed) {
    steps.add(text);
    nothing.add(failed);
  }

  private void run(String kind) throws Exception {
    switch (kind) {
      case "aac-dec" -> {
        List<byte[]> units = Adts.units(Fixtures.read("aac_lc_44100_stereo.adts"));
        AACDecoder d = new AACDecoder();
        long h = d.open(new byte[] {0x12, 0x10});
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] pcm = new byte[4096];
          int r = d.decode(units.get(i), new byte[5], pcm, h);
          step("decode " + r + " #" + hash(pcm, pcm.length), r <= 0);
        }
        d.close(h);
      }
      case "aac-enc" -> {
        AACEncoder e = new AACEncoder();
        long h = e.open(2, 44100);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 4; i++) {
          byte[] out = new byte[4096];
          int r = e.encode(pcm(4096, i), new byte[6], out, h);
          step("encode " + r + " #" + hash(out, r), r <= 0);
        }
        e.close(h);
      }
      case "mp3-dec" -> {
        List<byte[]> frames = AudioPackets.mp3Frames(Fixtures.read("mp3_stereo_44100.mp3"));
        MPADecoder d = new MPADecoder();
        long h = d.open();
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] pcm = new byte[8192];
          byte[] info = new byte[5];
          int r = d.decode(frames.get(i), info, pcm, h);
          step("decode " + r + " " + info[0] + " #" + hash(pcm, pcm.length), r < 0 || info[0] == 0);
        }
        d.close(h);
      }
      case "opus-dec" -> {
        List<byte[]> packets = AudioPackets.opusPackets(Fixtures.read("opus_stereo_20ms.opus"));
        NOpusDecoder d = new NOpusDecoder();
        long h = d.open(2, 0);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] pcm = new byte[3840];
          int r = d.decode(packets.get(i), pcm, h);
          step("decode " + r + " #" + hash(pcm, r * 4), r <= 0);
        }
        d.close(h);
      }
      case "opus-enc" -> {
        NOpusEncoder e = new NOpusEncoder();
        long h = e.open(2, 64000, 20);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] out = new byte[4000];
          int r = e.encode(pcm(3840, i), out, h);
          step("encode " + r + " #" + hash(out, r), r <= 0);
        }
        e.close(h);
      }
      case "avc-dec" -> {
        List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
        AVCDecoder d = new AVCDecoder();
        long h = d.open();
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] pic = new byte[320 * 240 * 3 / 2];
          int r = d.decode(units.get(i), new byte[6], pic, h);
          step("decode " + r + " #" + hash(pic, pic.length), r <= 0);
        }
        d.close(h);
      }
      case "avc-enc" -> {
        byte[] yuv = Fixtures.read("yuv420p_160x120.yuv");
        AVCEncoder e = new AVCEncoder();
        long h = e.open(160, 120, 25, 25, 300000);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] out = new byte[100000];
          e.encode(yuv, null, h);
          int r = e.accessUnit(out, h);
          step("encode " + r + " #" + hash(out, r), r <= 0);
        }
        e.close(h);
      }
      case "openh264-enc" -> {
        byte[] yuv = Fixtures.read("yuv420p_160x120.yuv");
        OpenH264Encoder e = new OpenH264Encoder();
        long h = e.open(160, 120, 25, 300000, 0);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] data = yuv.clone();
          byte[] info = new byte[7];
          int r = e.encode(data, info, h);
          int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
          step("encode " + r + " " + n + " #" + hash(data, r == 1 ? n : 0), r != 1);
        }
        e.close(h);
      }
      case "mirv" -> {
        List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
        MIRVProcessor m = new MIRVProcessor();
        long h = m.open(1);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        m.apply(1, "videoWidth", "160", h);
        m.apply(1, "videoHeight", "120", h);
        m.apply(1, "videoBR", "200000", h);
        m.start(h);
        for (int i = 0; i < 3; i++) {
          int[] got = new int[2];
          MIRVProcessor.Receiver receiver = (index, ts, data) -> {
            got[0]++;
            got[1] = data == null ? 0 : hashBuffer(data);
          };
          int r = m.write(receiver, 40L * i, units.get(i), h);
          step("write " + r + " calls " + got[0] + " #" + got[1], r <= 0 || got[1] == 0);
        }
        m.close(h);
      }
      case "avc-proc" -> {
        List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
        AVCProcessor p = new AVCProcessor();
        long h = p.open(25, 500000, 3, 1, 0, 1);
        step("open " + (h > 0), h <= 0);
        if (h <= 0) return;
        for (int i = 0; i < 3; i++) {
          byte[] length = new byte[4];
          int r = p.write(40L * i, units.get(i), length, h);
          int n = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8)
              | (length[3] & 0xFF);
          byte[] out = new byte[Math.max(n, 1)];
          int read = n > 0 ? p.read(new byte[4], out, h) : 1;
          step("write " + r + " length " + n + " read " + read + " #" + hash(out, n), r != 1 || n <= 0 || read != 0);
        }
        step("close " + p.close(h), false);
      }
      case "aes" -> {
        OpenSSLWrapper aes = new OpenSSLWrapper();
        long h = aes.AES128CTR_CTX_create();
        step("create " + (h > 0), h <= 0);
        if (h <= 0) return;
        boolean init = aes.AES128CTR_CTX_init(h, new byte[16]);
        step("init " + init, !init);
        byte[] data = new byte[64];
        boolean ok = aes.AES128CTR_CTX_process(h, new byte[16], data, 0, 64);
        step("process " + ok + " #" + hash(data, 64), !ok);
        aes.AES128CTR_CTX_destroy(h);
      }
      case "hmac" -> {
        OpenSSLHMAC hmac = new OpenSSLHMAC();
        long h = hmac.HMAC_CTX_create();
        step("create " + (h > 0), h <= 0);
        if (h <= 0) return;
        boolean init = hmac.HMAC_Init_ex(h, new byte[20], 20, hmac.EVP_sha1(), 0);
        step("init " + init, !init);
        boolean update = hmac.HMAC_Update(h, new byte[64], 0, 64);
        step("update " + update, !update);
        byte[] md = new byte[20];
        int r = hmac.HMAC_Final(h, md, 0, 20);
        step("final " + r + " #" + hash(md, 20), r != 20);
        hmac.HMAC_CTX_destroy(h);
      }
      default -> throw new IllegalArgumentException("unknown kind " + kind);
    }
  }

  private static int hashBuffer(ByteBuffer data) {
    byte[] b = new byte[data.remaining()];
    data.duplicate().get(b);
    return Arrays.hashCode(b);
  }

  private static byte[] pcm(int bytes, int frame) {
    byte[] out = new byte[bytes];
    for (int i = 0; i < bytes / 2; i++) {
      short s = (short) (8000 * Math.sin((frame * bytes / 2 + i) * 0.013));
      out[2 * i] = (byte) s;
      out[2 * i + 1] = (byte) (s >> 8);
    }
    return out;
  }

  /** Runs the steps; an exception (the SRTP library refusing to load, say) ends them as reported. */
  private static FaultDriver attempt(String kind) {
    FaultDriver d = new FaultDriver();
    try {
      d.run(kind);
    } catch (Throwable t) {
      d.step("threw " + t.getClass().getSimpleName(), true);
    }
    return d;
  }

  private static String classify(FaultDriver got, List<String> reference) {
    for (int i = 0; i < got.steps.size(); i++) {
      if (i >= reference.size()) return "wrong";
      if (got.steps.get(i).equals(reference.get(i))) continue;
      return got.nothing.get(i) ? "reported" : "wrong";
    }
    return got.steps.size() < reference.size() ? "reported" : "absorbed";
  }

  public static void main(String[] args) throws Exception {
    String kind = args[0];
    long n = Long.parseLong(args[1]);
    boolean srtp = kind.equals("aes") || kind.equals("hmac");
    FaultInjector.load();
    // The media library is loaded before counting starts; the SRTP library's load (its one-time
    // OpenSSL work) is part of what is swept.
    if (!srtp) Class.forName(AVCDecoder.class.getName());
    if (kind.equals("avc-proc")) {
      new AVCProcessor().loadLibrary(System.getProperty("rdd.build") + "/modules/libpicture_filter.so");
    }
    Fixtures.read("yuv420p_160x120.yuv");

    FaultInjector.arm(n);
    FaultDriver first = attempt(kind);
    FaultInjector.disarm();
    long counted = FaultInjector.counted();
    long injected = FaultInjector.injected();
    System.out.flush();
    if (n == 0) {
      Files.write(Path.of(args[2]), first.steps, StandardCharsets.UTF_8);
      System.out.println("FAULTS reference allocations=" + counted);
      return;
    }
    List<String> reference = Files.readAllLines(Path.of(args[2]), StandardCharsets.UTF_8);
    if (injected == 0) {
      System.out.println("FAULTS notreached allocations=" + counted);
      return;
    }
    String outcome = classify(first, reference);
    String retry;
    if (first.steps.get(first.steps.size() - 1).startsWith("threw")) {
      retry = "skipped";  // the class could not be initialised: a new JVM is the retry
    } else {
      retry = attempt(kind).steps.equals(reference) ? "ok" : "poisoned";
    }
    System.out.println("FAULTS " + outcome + " retry=" + retry + " steps=" + String.join(" | ", first.steps));
  }
}
