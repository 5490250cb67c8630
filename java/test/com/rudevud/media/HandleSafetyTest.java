package com.rudevud.media;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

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
import com.rudevud.testsupport.NativeOutput;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.LongFunction;
import java.util.function.LongUnaryOperator;
import java.util.function.Predicate;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.TestInstance;

/**
 * Handles are never reused and calls on one instance never overlap, for every kind with a handle
 * (the ten codec and processor kinds and both SRTP contexts):
 *
 * <ul>
 *   <li>a closed instance's handle, used while a new instance of the same kind is open, finds
 *       nothing, and a second close of it leaves the new instance alone: the new instance's
 *       output is the same as an instance's that no stale handle came near;
 *   <li>two threads on one instance: the call that overlaps another gets the kind's failure value
 *       and one printed line, and the JVM keeps running;
 *   <li>close while another thread is inside a call waits for the call, then frees.
 * </ul>
 *
 * The overlap rounds run {@code rdd.rounds} times (default 1,000); the sanitizer build runs them
 * under AddressSanitizer.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
class HandleSafetyTest {
  private static final int ROUNDS = Integer.getInteger("rdd.rounds", 1000);
  private static final String REFUSED = "refused: another call on this instance is running";

  private final AACDecoder aacDec = new AACDecoder();
  private final AACEncoder aacEnc = new AACEncoder();
  private final MPADecoder mp3Dec = new MPADecoder();
  private final NOpusDecoder opusDec = new NOpusDecoder();
  private final NOpusEncoder opusEnc = new NOpusEncoder();
  private final AVCDecoder avcDec = new AVCDecoder();
  private final AVCEncoder avcEnc = new AVCEncoder();
  private final OpenH264Encoder h264Enc = new OpenH264Encoder();
  private final MIRVProcessor mirv = new MIRVProcessor();
  private final AVCProcessor proc = new AVCProcessor();
  private final OpenSSLWrapper aes = new OpenSSLWrapper();
  private final OpenSSLHMAC hmac = new OpenSSLHMAC();

  private List<byte[]> aacUnits;
  private List<byte[]> mp3Frames;
  private List<byte[]> opusPackets;
  private List<byte[]> avcUnits;
  private byte[] yuv;
  private final byte[] key1 = filled(16, 0x11);
  private final byte[] key2 = filled(16, 0x22);
  private final byte[] iv = filled(16, 0x33);
  private ExecutorService pool;

  @BeforeAll
  void load() throws Exception {
    aacUnits = Adts.units(Fixtures.read("aac_lc_44100_stereo.adts")).subList(0, 8);
    mp3Frames = AudioPackets.mp3Frames(Fixtures.read("mp3_stereo_44100.mp3")).subList(0, 8);
    opusPackets = AudioPackets.opusPackets(Fixtures.read("opus_stereo_20ms.opus")).subList(0, 8);
    avcUnits = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264")).subList(0, 6);
    yuv = Fixtures.read("yuv420p_160x120.yuv");
    pool = Executors.newFixedThreadPool(2);
    quiet(() -> proc.loadLibrary(System.getProperty("rdd.build") + "/modules/libpicture_filter.so"));
  }

  @AfterAll
  void stop() {
    pool.shutdownNow();
  }

  private static byte[] filled(int n, int v) {
    byte[] b = new byte[n];
    Arrays.fill(b, (byte) v);
    return b;
  }

  private static <T> T quiet(Callable<T> body) throws Exception {
    return NativeOutput.capture(body).value;
  }

  private static int hash(byte[] b, int n) {
    return n <= 0 ? 0 : Arrays.hashCode(Arrays.copyOf(b, Math.min(n, b.length)));
  }

  private static int hash(ByteBuffer data) {
    if (data == null) return 0;
    byte[] b = new byte[data.remaining()];
    data.duplicate().get(b);
    return Arrays.hashCode(b);
  }

  private byte[] pcm(int bytes, int frame) {
    byte[] out = new byte[bytes];
    for (int i = 0; i < bytes / 2; i++) {
      short s = (short) (8000 * Math.sin((frame * bytes / 2 + i) * 0.013));
      out[2 * i] = (byte) s;
      out[2 * i + 1] = (byte) (s >> 8);
    }
    return out;
  }

  // ---------------------------------------------------------------------------
  // Stale handles and second closes with a new instance open.

  /**
   * One kind: how to open and close an instance, a short session whose outputs show whether the
   * instance was disturbed, and calls with a stale handle together with their no-instance result.
   */
  record Kind(String name, Callable<Long> open, LongFunction<Object> close, LongFunction<Object> session,
      LongFunction<Object> stale, Object noInstance) {
    @Override
    public String toString() {
      return name;
    }
  }

  private List<Kind> kinds() {
    byte[] out = new byte[8192];
    byte[] info = new byte[8];
    return List.of(
        new Kind("AACDecoder", () -> aacDec.open(new byte[] {0x12, 0x10}), h -> { aacDec.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (byte[] u : aacUnits) {
                byte[] pcm = new byte[4096];
                r.add(aacDec.decode(u, new byte[5], pcm, h));
                r.add(hash(pcm, pcm.length));
              }
              return r;
            },
            h -> aacDec.decode(aacUnits.get(0), info, new byte[4096], h), 0),
        new Kind("AACEncoder", () -> aacEnc.open(2, 44100), h -> { aacEnc.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (int i = 0; i < 6; i++) {
                int n = aacEnc.encode(pcm(4096, i), new byte[6], out, h);
                r.add(n);
                r.add(hash(out, n));
              }
              return r;
            },
            h -> aacEnc.encode(pcm(4096, 7), info, out, h), -1),
        new Kind("MPADecoder", mp3Dec::open, h -> { mp3Dec.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (byte[] f : mp3Frames) {
                byte[] pcm = new byte[8192];
                r.add(mp3Dec.decode(f, new byte[5], pcm, h));
                r.add(hash(pcm, pcm.length));
              }
              return r;
            },
            h -> mp3Dec.decode(mp3Frames.get(0), info, out, h), 0),
        new Kind("NOpusDecoder", () -> opusDec.open(2, 0), h -> { opusDec.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (byte[] p : opusPackets) {
                int n = opusDec.decode(p, out, h);
                r.add(n);
                r.add(hash(out, n * 4));
              }
              return r;
            },
            h -> opusDec.decode(opusPackets.get(0), out, h), -1),
        new Kind("NOpusEncoder", () -> opusEnc.open(2, 64000, 20), h -> { opusEnc.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (int i = 0; i < 6; i++) {
                int n = opusEnc.encode(pcm(3840, i), out, h);
                r.add(n);
                r.add(hash(out, n));
              }
              return r;
            },
            h -> opusEnc.encode(pcm(3840, 9), out, h), -1),
        new Kind("AVCDecoder", avcDec::open, h -> { avcDec.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (byte[] u : avcUnits) {
                byte[] pic = new byte[320 * 240 * 3 / 2];
                r.add(avcDec.decode(u, new byte[6], pic, h));
                r.add(hash(pic, pic.length));
              }
              return r;
            },
            h -> avcDec.decode(avcUnits.get(0), info, new byte[320 * 240 * 3 / 2], h), 0),
        new Kind("AVCEncoder", () -> avcEnc.open(160, 120, 25, 25, 300000), h -> { avcEnc.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (int i = 0; i < 4; i++) {
                avcEnc.encode(yuv, null, h);
                int n = avcEnc.accessUnit(out, h);
                r.add(n);
                r.add(hash(out, n));
              }
              return r;
            },
            // An encode that reached the new instance would take its IDR picture.
            h -> avcEnc.encode(yuv, null, h) + avcEnc.accessUnit(out, h), 0),
        new Kind("OpenH264Encoder", () -> h264Enc.open(160, 120, 25, 300000, 0),
            h -> { h264Enc.close(h); return null; },
            h -> {
              List<Integer> r = new ArrayList<>();
              for (int i = 0; i < 4; i++) {
                byte[] data = yuv.clone();
                byte[] rec = new byte[7];
                r.add(h264Enc.encode(data, rec, h));
                r.add(hash(data, ((rec[1] & 0xFF) << 24) | ((rec[2] & 0xFF) << 16) | ((rec[3] & 0xFF) << 8)
                    | (rec[4] & 0xFF)));
              }
              return r;
            },
            h -> h264Enc.encode(yuv.clone(), info, h), 0),
        new Kind("MIRVProcessor", () -> mirv.open(1), h -> mirv.close(h),
            h -> {
              List<Integer> r = new ArrayList<>();
              mirv.apply(1, "videoWidth", "160", h);
              mirv.apply(1, "videoHeight", "120", h);
              mirv.apply(1, "videoBR", "200000", h);
              r.add(mirv.start(h));
              MIRVProcessor.Receiver receiver = (index, ts, data) -> r.add(hash(data));
              for (int i = 0; i < 4; i++) r.add(mirv.write(receiver, 40L * i, avcUnits.get(i), h));
              return r;
            },
            h -> List.of(mirv.start(h), mirv.apply(1, "videoWidth", "64", h),
                mirv.write(null, 0, avcUnits.get(0), h)),
            List.of(1, 0, 0)),
        new Kind("AVCProcessor", () -> proc.open(25, 500000, 3, 1, 0, 1), h -> proc.close(h),
            h -> {
              List<Integer> r = new ArrayList<>();
              for (int i = 0; i < 4; i++) {
                byte[] length = new byte[4];
                r.add(proc.write(40L * i, avcUnits.get(i), length, h));
                byte[] data = new byte[100000];
                r.add(proc.read(new byte[4], data, h));
                r.add(Arrays.hashCode(length));
                r.add(Arrays.hashCode(data));
              }
              return r;
            },
            h -> List.of(proc.write(0, avcUnits.get(0), new byte[4], h), proc.read(new byte[4], out, h),
                proc.apply(1, "grayscale", "1", h)),
            List.of(0, 0, -1)),
        new Kind("OpenSSLWrapper", aes::AES128CTR_CTX_create, h -> { aes.AES128CTR_CTX_destroy(h); return null; },
            h -> {
              byte[] data = filled(64, 0x44);
              return List.of(aes.AES128CTR_CTX_init(h, key2), aes.AES128CTR_CTX_process(h, iv, data, 0, 64),
                  Arrays.hashCode(data));
            },
            // A stale handle that reached the new context would re-key it with key1.
            h -> {
              byte[] data = filled(64, 0x44);
              return List.of(aes.AES128CTR_CTX_init(h, key1), aes.AES128CTR_CTX_process(h, iv, data, 0, 64),
                  Arrays.equals(data, filled(64, 0x44)));
            },
            List.of(false, false, true)),
        new Kind("OpenSSLHMAC", hmac::HMAC_CTX_create, h -> { hmac.HMAC_CTX_destroy(h); return null; },
            h -> {
              byte[] md = new byte[20];
              return List.of(hmac.HMAC_Init_ex(h, key2, 16, hmac.EVP_sha1(), 0),
                  hmac.HMAC_Update(h, iv, 0, 16), hmac.HMAC_Final(h, md, 0, 20), Arrays.hashCode(md));
            },
            h -> {
              byte[] md = new byte[20];
              return List.of(hmac.HMAC_Init_ex(h, key1, 16, hmac.EVP_sha1(), 0),
                  hmac.HMAC_Update(h, iv, 0, 16), hmac.HMAC_Final(h, md, 0, 20),
                  hmac.HMAC_Init_ex(h, null, 0, 0, 0));
            },
            List.of(false, false, -1, false)));
  }

  @TestFactory
  Stream<DynamicTest> staleHandleAndSecondCloseLeaveTheNewInstanceAlone() {
    return kinds().stream().map(k -> DynamicTest.dynamicTest(k.name(), () -> {
      Object reference = quiet(() -> {
        long h = k.open().call();
        Object r = k.session().apply(h);
        k.close().apply(h);
        return r;
      });
      quiet(() -> {
        long stale = k.open().call();
        k.close().apply(stale);
        long fresh = k.open().call();  // open while the stale handle is used
        assertTrue(fresh > 0, "handle positive");
        assertNotEquals(stale, fresh);
        for (int i = 0; i < 3; i++) assertEquals(k.noInstance(), k.stale().apply(stale), "stale call");
        k.close().apply(stale);  // a second close
        assertEquals(k.noInstance(), k.stale().apply(stale), "stale call after the second close");
        assertEquals(reference, k.session().apply(fresh), "the new instance's output");
        k.close().apply(fresh);
        assertEquals(k.noInstance(), k.stale().apply(fresh));
        return null;
      });
    }));
  }

  /** A thousand reopens: every handle is new, positive and never -1. */
  @TestFactory
  Stream<DynamicTest> reopenedInstancesNeverGetAnEarlierHandle() {
    return kinds().stream().map(k -> DynamicTest.dynamicTest(k.name(), () -> {
      int n = k.name().startsWith("AVC") || k.name().startsWith("Open") && !k.name().startsWith("OpenSSL")
          || k.name().startsWith("MIRV") ? Math.min(ROUNDS, 200) : ROUNDS;
      Set<Long> seen = new HashSet<>();
      quiet(() -> {
        for (int i = 0; i < n; i++) {
          long h = k.open().call();
          assertTrue(h > 0, "positive handle");
          assertTrue(seen.add(h), "handle " + h + " issued twice");
          k.close().apply(h);
        }
        return null;
      });
    }));
  }

  // ---------------------------------------------------------------------------
  // Two threads on one instance; close during a call.

  /**
   * One kind for the overlap rounds: a work call, the results it may give on its own, the failure
   * value a refused call gets, and whether the failure value is only ever a refusal (so the two
   * can be counted against each other).
   */
  record Overlap(String name, Callable<Long> open, LongUnaryOperator close, LongFunction<Object> work,
      Predicate<Object> valid, Object failure, boolean failureOnlyWhenRefused, int callsPerThread) {
    @Override
    public String toString() {
      return name;
    }
  }

  private List<Overlap> overlaps() {
    byte[] au0 = avcUnits.get(0);
    return List.of(
        new Overlap("AVCDecoder", avcDec::open, h -> { avcDec.close(h); return 0; },
            h -> avcDec.decode(au0, new byte[6], new byte[320 * 240 * 3 / 2], h),
            v -> (Integer) v == 1 || (Integer) v == 0, 0, false, 1),
        new Overlap("OpenH264Encoder", () -> h264Enc.open(160, 120, 25, 300000, 0),
            h -> { h264Enc.close(h); return 0; },
            h -> h264Enc.encode(yuv.clone(), new byte[7], h),
            v -> (Integer) v == 1 || (Integer) v == 0, 0, false, 1),
        new Overlap("AACEncoder", () -> aacEnc.open(2, 44100), h -> { aacEnc.close(h); return 0; },
            h -> aacEnc.encode(pcm(4096, 1), new byte[6], new byte[4096], h),
            v -> (Integer) v >= 0, -1, true, 4),
        new Overlap("AVCProcessor", () -> proc.open(25, 500000, 3, 1, 0, 1), proc::close,
            h -> proc.write(0, au0, new byte[4], h),
            v -> (Integer) v == 1 || (Integer) v == 0, 0, false, 1),
        new Overlap("MIRVProcessor", () -> {
              long h = mirv.open(1);
              mirv.apply(1, "videoWidth", "160", h);
              mirv.apply(1, "videoHeight", "120", h);
              mirv.start(h);
              return h;
            }, mirv::close,
            h -> mirv.write((MIRVProcessor.Receiver) (i, ts, data) -> {}, 0, au0, h),
            v -> (Integer) v == 1 || (Integer) v == 0, 0, false, 1),
        new Overlap("OpenSSLWrapper", () -> {
              long h = aes.AES128CTR_CTX_create();
              aes.AES128CTR_CTX_init(h, key1);
              return h;
            }, h -> { aes.AES128CTR_CTX_destroy(h); return 0; },
            h -> aes.AES128CTR_CTX_process(h, iv, new byte[1200], 0, 1200),
            v -> (Boolean) v, false, true, 20),
        new Overlap("OpenSSLHMAC", () -> {
              long h = hmac.HMAC_CTX_create();
              hmac.HMAC_Init_ex(h, key1, 16, hmac.EVP_sha1(), 0);
              return h;
            }, h -> { hmac.HMAC_CTX_destroy(h); return 0; },
            h -> hmac.HMAC_Update(h, new byte[1200], 0, 1200),
            v -> (Boolean) v, false, true, 20));
  }

  private static int count(String text, String needle) {
    int n = 0;
    for (int i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + 1)) n++;
    return n;
  }

  /** Runs `a` and `b` on the two pool threads, released together. */
  private <A, B> List<Object> together(Callable<A> a, Callable<B> b) throws Exception {
    CyclicBarrier start = new CyclicBarrier(2);
    Future<A> fa = pool.submit(() -> {
      start.await();
      return a.call();
    });
    Future<B> fb = pool.submit(() -> {
      start.await();
      return b.call();
    });
    return List.of(fa.get(), fb.get());
  }

  @TestFactory
  Stream<DynamicTest> twoThreadsOnOneInstance() {
    return overlaps().stream().map(k -> DynamicTest.dynamicTest(k.name(), () -> {
      long h = quiet(k.open());
      assertTrue(h > 0);
      List<Object> results = new ArrayList<>();
      NativeOutput.Captured<Object> run = NativeOutput.capture(() -> {
        for (int round = 0; round < ROUNDS; round++) {
          Callable<List<Object>> calls = () -> {
            List<Object> r = new ArrayList<>();
            for (int i = 0; i < k.callsPerThread(); i++) r.add(k.work().apply(h));
            return r;
          };
          for (Object r : together(calls, calls)) results.addAll((List<?>) r);
        }
        return null;
      });
      quiet(() -> k.close().applyAsLong(h));
      int refused = count(run.out, REFUSED);
      long failures = results.stream().filter(v -> v.equals(k.failure())).count();
      for (Object v : results) {
        assertTrue(v.equals(k.failure()) || k.valid().test(v), k.name() + " gave " + v);
      }
      assertTrue(refused <= failures, refused + " refusals but " + failures + " failure results");
      if (k.failureOnlyWhenRefused()) assertEquals(failures, refused, "every failure is a refusal");
      System.out.printf("%s: %d calls, %d refused as overlapping%n", k.name(), results.size(), refused);
    }));
  }

  @TestFactory
  Stream<DynamicTest> closeWhileAnotherThreadIsInsideACall() {
    return overlaps().stream().map(k -> DynamicTest.dynamicTest(k.name(), () -> {
      int[] afterClose = new int[1];
      quiet(() -> {
        for (int round = 0; round < ROUNDS; round++) {
          long h = k.open().call();
          assertTrue(h > 0);
          List<Object> r = together(() -> k.work().apply(h), () -> k.close().applyAsLong(h));
          Object during = r.get(0);
          assertTrue(during.equals(k.failure()) || k.valid().test(during), k.name() + " gave " + during);
          // Once closed, the handle finds nothing.
          Object after = k.work().apply(h);
          assertEquals(k.failure(), after);
          afterClose[0]++;
        }
        return null;
      });
      assertEquals(ROUNDS, afterClose[0]);
    }));
  }

  /** SRTP: use after destroy and a second destroy leave a live session and its key alone. */
  @TestFactory
  Stream<DynamicTest> srtpDestroyedContextNeverUsesAnotherSessionsKey() {
    return Stream.of(DynamicTest.dynamicTest("AES", () -> {
      long a = aes.AES128CTR_CTX_create();
      assertTrue(aes.AES128CTR_CTX_init(a, key1));
      aes.AES128CTR_CTX_destroy(a);
      long b = aes.AES128CTR_CTX_create();
      assertTrue(aes.AES128CTR_CTX_init(b, key2));
      byte[] data = filled(32, 0);
      assertFalse(aes.AES128CTR_CTX_process(a, iv, data, 0, 32));
      assertTrue(Arrays.equals(filled(32, 0), data), "nothing encrypted through the destroyed handle");
      aes.AES128CTR_CTX_destroy(a);
      assertTrue(aes.AES128CTR_CTX_process(b, iv, data, 0, 32));
      byte[] again = filled(32, 0);
      long c = aes.AES128CTR_CTX_create();
      aes.AES128CTR_CTX_init(c, key2);
      aes.AES128CTR_CTX_process(c, iv, again, 0, 32);
      assertTrue(Arrays.equals(again, data), "b still encrypts with its own key");
      aes.AES128CTR_CTX_destroy(b);
      aes.AES128CTR_CTX_destroy(c);
    }), DynamicTest.dynamicTest("HMAC", () -> {
      long a = hmac.HMAC_CTX_create();
      assertTrue(hmac.HMAC_Init_ex(a, key1, 16, hmac.EVP_sha1(), 0));
      hmac.HMAC_CTX_destroy(a);
      hmac.HMAC_CTX_destroy(a);
      long b = hmac.HMAC_CTX_create();
      assertTrue(hmac.HMAC_Init_ex(b, key2, 16, hmac.EVP_sha1(), 0));
      assertFalse(hmac.HMAC_Init_ex(a, key1, 16, hmac.EVP_sha1(), 0));
      assertFalse(hmac.HMAC_Update(a, iv, 0, 16));
      byte[] md = new byte[20];
      assertEquals(-1, hmac.HMAC_Final(a, md, 0, 20));
      assertTrue(hmac.HMAC_Update(b, iv, 0, 16));
      assertEquals(20, hmac.HMAC_Final(b, md, 0, 20));
      long c = hmac.HMAC_CTX_create();
      hmac.HMAC_Init_ex(c, key2, 16, hmac.EVP_sha1(), 0);
      hmac.HMAC_Update(c, iv, 0, 16);
      byte[] expected = new byte[20];
      hmac.HMAC_Final(c, expected, 0, 20);
      assertTrue(Arrays.equals(expected, md), "b's digest is made with b's key");
      hmac.HMAC_CTX_destroy(b);
      hmac.HMAC_CTX_destroy(c);
    }), DynamicTest.dynamicTest("HMAC after a failed init", () -> {
      long h = hmac.HMAC_CTX_create();
      // No digest on a fresh context: OpenSSL refuses; update and final must not reach it.
      assertFalse(hmac.HMAC_Init_ex(h, key1, 16, 0, 0));
      assertFalse(hmac.HMAC_Update(h, iv, 0, 16));
      assertEquals(-1, hmac.HMAC_Final(h, new byte[20], 0, 20));
      assertFalse(hmac.HMAC_Init_ex(h, null, 0, 0, 0));
      assertTrue(hmac.HMAC_Init_ex(h, key1, 16, hmac.EVP_sha1(), 0));
      assertTrue(hmac.HMAC_Update(h, iv, 0, 16));
      assertEquals(20, hmac.HMAC_Final(h, new byte[20], 0, 20));
      hmac.HMAC_CTX_destroy(h);
    }));
  }
}
