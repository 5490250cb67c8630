package com.rudevud.media;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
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
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Many instances of every kind at once: each task opens its own instance, works it on one thread
 * and closes it; several threads run the tasks of all kinds together. Every task's output must be
 * the same as when the tasks run one after another on one thread.
 */
class ConcurrencyTest {
  private static final int INSTANCES_PER_KIND = 3;
  private static final int THREADS = 6;

  private static List<byte[]> aacUnits;
  private static List<byte[]> mp3Frames;
  private static List<byte[]> opusPackets;
  private static List<byte[]> avcUnits;
  private static byte[] yuv;
  private static int filterGuid;

  @BeforeAll
  static void load() throws Exception {
    aacUnits = first(20, Adts.units(Fixtures.read("aac_lc_44100_stereo.adts")));
    mp3Frames = first(20, AudioPackets.mp3Frames(Fixtures.read("mp3_stereo_44100.mp3")));
    opusPackets = first(20, AudioPackets.opusPackets(Fixtures.read("opus_stereo_20ms.opus")));
    avcUnits = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
    yuv = Fixtures.read("yuv420p_160x120.yuv");
    filterGuid = new AVCProcessor().loadLibrary(System.getProperty("rdd.build") + "/modules/libpicture_filter.so");
  }

  private static List<byte[]> first(int n, List<byte[]> all) {
    return all.subList(0, Math.min(n, all.size()));
  }

  /** Collects a task's outputs as one digest. */
  static final class Digest {
    private final MessageDigest md;

    Digest() throws Exception {
      md = MessageDigest.getInstance("SHA-256");
    }

    void add(int v) {
      md.update(new byte[] {(byte) (v >> 24), (byte) (v >> 16), (byte) (v >> 8), (byte) v});
    }

    void add(byte[] bytes, int length) {
      add(length);
      if (length > 0) md.update(bytes, 0, Math.min(length, bytes.length));
    }

    String hex() {
      return HexFormat.of().formatHex(md.digest());
    }
  }

  /** A deterministic signal; `seed` makes each instance's input its own. */
  private static byte[] pcm(int bytes, int seed, int frame) {
    byte[] out = new byte[bytes];
    for (int i = 0; i < bytes / 2; i++) {
      int t = frame * bytes / 2 + i;
      short s = (short) (8000 * Math.sin(t * (0.01 + seed * 0.003)));
      out[2 * i] = (byte) s;
      out[2 * i + 1] = (byte) (s >> 8);
    }
    return out;
  }

  /** A 160x120 I420 picture of the fixture, shifted by `n` lines and brightened by `seed`. */
  private static byte[] picture(int n, int seed) {
    byte[] p = yuv.clone();
    int luma = 160 * 120;
    for (int i = 0; i < luma; i++) p[i] = (byte) (yuv[(i + n * 160) % luma] + seed);
    return p;
  }

  private static List<Callable<String>> tasks() {
    List<Callable<String>> tasks = new ArrayList<>();
    for (int k = 0; k < INSTANCES_PER_KIND; k++) {
      final int seed = k;
      tasks.add(() -> {
        AACDecoder dec = new AACDecoder();
        long h = dec.open(new byte[] {0x12, 0x10});
        Digest d = new Digest();
        byte[] info = new byte[5];
        byte[] out = new byte[4096];
        for (byte[] u : aacUnits.subList(seed, aacUnits.size())) {
          int r = dec.decode(u, info, out, h);
          d.add(r);
          if (r > 0) d.add(out, out.length);
        }
        dec.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        AACEncoder enc = new AACEncoder();
        long h = enc.open(2, 44100);
        Digest d = new Digest();
        byte[] info = new byte[6];
        byte[] out = new byte[4096];
        for (int i = 0; i < 20; i++) d.add(out, enc.encode(pcm(4096, seed, i), info, out, h));
        enc.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        MPADecoder dec = new MPADecoder();
        long h = dec.open();
        Digest d = new Digest();
        byte[] info = new byte[5];
        byte[] out = new byte[8192];
        for (byte[] f : mp3Frames.subList(seed, mp3Frames.size())) {
          d.add(dec.decode(f, info, out, h));
          d.add(info, info.length);
          d.add(out, out.length);
        }
        dec.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        NOpusDecoder dec = new NOpusDecoder();
        long h = dec.open(2 - seed % 2, 0);
        Digest d = new Digest();
        byte[] out = new byte[3840];
        for (byte[] p : opusPackets.subList(seed, opusPackets.size())) {
          int r = dec.decode(p, out, h);
          d.add(out, r * 2 * (2 - seed % 2));
        }
        dec.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        NOpusEncoder enc = new NOpusEncoder();
        long h = enc.open(2, 32000 + 16000 * seed, 20);
        Digest d = new Digest();
        byte[] out = new byte[NOpusEncoder.MAX_PACKET_SIZE];
        for (int i = 0; i < 20; i++) d.add(out, enc.encode(pcm(3840, seed, i), out, h));
        enc.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        AVCDecoder dec = new AVCDecoder();
        long h = dec.open();
        Digest d = new Digest();
        byte[] info = new byte[AVCDecoder.INFO_SIZE];
        byte[] pic = new byte[320 * 240 * 3 / 2];
        for (byte[] u : avcUnits.subList(seed, avcUnits.size())) {
          int r = dec.decode(u, info, pic, h);
          d.add(r);
          if (r == 1) d.add(pic, pic.length);
        }
        dec.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        AVCEncoder enc = new AVCEncoder();
        long h = enc.open(160, 120, 25, 25, 200000 + 100000 * seed);
        Digest d = new Digest();
        byte[] out = new byte[100000];
        for (int i = 0; i < 6; i++) {
          enc.encode(picture(i, seed), null, h);
          d.add(out, enc.accessUnit(out, h));
        }
        enc.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        OpenH264Encoder enc = new OpenH264Encoder();
        long h = enc.open(160, 120, 25, 300000 + 100000 * seed, 0);
        Digest d = new Digest();
        byte[] info = new byte[OpenH264Encoder.INFO_SIZE];
        for (int i = 0; i < 6; i++) {
          byte[] data = picture(i, seed);
          int r = enc.encode(data, info, h);
          d.add(r);
          if (r == 1) d.add(data, ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF));
        }
        enc.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        MIRVProcessor mirv = new MIRVProcessor();
        long h = mirv.open(2);
        Digest d = new Digest();
        mirv.apply(1, "videoWidth", Integer.toString(96 + 16 * seed), h);
        mirv.apply(1, "videoHeight", "64", h);
        mirv.apply(1, "videoBR", "150000", h);
        mirv.apply(2, "videoBR", "300000", h);
        mirv.start(h);
        MIRVProcessor.Receiver r = (index, ts, data) -> {
          d.add(index);
          d.add(ts);
          if (data != null) {
            byte[] copy = new byte[data.remaining()];
            data.get(copy);
            d.add(copy, copy.length);
          }
        };
        for (int i = 0; i < 8; i++) d.add(mirv.write(r, 40L * i, avcUnits.get(i), h));
        mirv.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        AVCProcessor proc = new AVCProcessor();
        long h = proc.open(25, 300000, seed == 2 ? 1 : 3, 1, 0, 1);
        proc.brew(filterGuid, h);
        proc.apply(filterGuid, "brightness", Integer.toString(10 * seed), h);
        Digest d = new Digest();
        byte[] length = new byte[4];
        byte[] ts = new byte[4];
        byte[] out = new byte[200000];
        for (int i = 0; i < 8; i++) {
          d.add(proc.write(40L * i, avcUnits.get(i), length, h));
          int len = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8) | (length[3] & 0xFF);
          d.add(proc.read(ts, out, h));
          d.add(ts, 4);
          d.add(out, len);
        }
        proc.close(h);
        return d.hex();
      });
      tasks.add(() -> {
        OpenSSLWrapper aes = new OpenSSLWrapper();
        OpenSSLHMAC hmac = new OpenSSLHMAC();
        aes.OpenSSL_Init();
        long c = aes.AES128CTR_CTX_create();
        long m = hmac.HMAC_CTX_create();
        byte[] key = new byte[16];
        key[0] = (byte) seed;
        aes.AES128CTR_CTX_init(c, key);
        hmac.HMAC_Init_ex(m, key, 16, hmac.EVP_sha1(), 0);
        Digest d = new Digest();
        byte[] packet = new byte[1200];
        byte[] iv = new byte[16];
        byte[] tag = new byte[20];
        for (int i = 0; i < 200; i++) {
          iv[15] = (byte) i;
          aes.AES128CTR_CTX_process(c, iv, packet, 12, 1188);
          hmac.HMAC_Update(m, packet, 0, packet.length);
          hmac.HMAC_Final(m, tag, 0, 20);
          hmac.HMAC_Init_ex(m, null, 0, 0, 0);
          d.add(tag, tag.length);
        }
        d.add(packet, packet.length);
        aes.AES128CTR_CTX_destroy(c);
        hmac.HMAC_CTX_destroy(m);
        return d.hex();
      });
      tasks.add(() -> {
        int w = 80 + 16 * seed;
        long ctx = Dudivuz.sws_getCachedContext(0, 160, 120, 0, w, 60, 0, 2);
        Digest d = new Digest();
        byte[] dst = new byte[w * 60 * 3 / 2];
        for (int i = 0; i < 10; i++) {
          d.add(Dudivuz.sws_scale(ctx, picture(i, seed), 0, 160, 120, 0, 120, dst, 0, w, 60));
          d.add(dst, dst.length);
        }
        Dudivuz.sws_freeContext(ctx);
        return d.hex();
      });
    }
    return tasks;
  }

  @Test
  void manyInstancesOnSeveralThreadsGiveTheSingleThreadResults() throws Exception {
    List<Callable<String>> tasks = tasks();
    List<String> alone = new ArrayList<>();
    for (Callable<String> t : tasks) alone.add(t.call());
    // Different inputs give different outputs: the comparison means something.
    assertNotEquals(alone.get(0), alone.get(tasks.size() / INSTANCES_PER_KIND));

    ExecutorService pool = Executors.newFixedThreadPool(THREADS);
    try {
      for (int round = 0; round < 2; round++) {
        List<Future<String>> futures = new ArrayList<>();
        for (Callable<String> t : tasks) futures.add(pool.submit(t));
        for (int i = 0; i < tasks.size(); i++) {
          assertEquals(alone.get(i), futures.get(i).get(), "task " + i + " round " + round);
        }
      }
    } finally {
      pool.shutdown();
    }
  }
}
