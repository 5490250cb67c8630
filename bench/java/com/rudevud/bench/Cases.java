package com.rudevud.bench;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AVCDecoder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The benchmarks, library side. */
final class Cases {
  private Cases() {}

  static List<Bench.Case> all(Path data) throws Exception {
    List<Bench.Case> cases = new ArrayList<>();
    Path input1080 = data.resolve("input_1080p.h264");
    List<byte[]> units1080 = AnnexB.accessUnits(Files.readAllBytes(input1080));
    cases.add(new Bench.Case("decode", "pictures/s", s -> decode(units1080, s),
        List.of("decode", input1080.toString())));
    cases.add(new Bench.Case("srtp-hmac", "packets/s", s -> srtp(true, s),
        List.of("srtp-hmac", Integer.toString(SRTP_PACKET))));
    cases.add(new Bench.Case("srtp-aes", "packets/s", s -> srtp(false, s),
        List.of("srtp-aes", Integer.toString(SRTP_PACKET))));
    return cases;
  }

  static final int SRTP_PACKET = 1200;

  /** Per 1200-byte packet: HMAC-SHA1 (re-key, update, final) or AES-128-CTR in place. */
  static double srtp(boolean hmac, double minSeconds) {
    OpenSSLHMAC mac = new OpenSSLHMAC();
    OpenSSLWrapper aes = new OpenSSLWrapper();
    byte[] packet = new byte[SRTP_PACKET];
    byte[] key = new byte[20];
    byte[] iv = new byte[16];
    byte[] md = new byte[20];
    long sha1 = mac.EVP_sha1();
    long macCtx = mac.HMAC_CTX_create();
    long aesCtx = aes.AES128CTR_CTX_create();
    mac.HMAC_Init_ex(macCtx, key, key.length, sha1, 0);
    aes.AES128CTR_CTX_init(aesCtx, Arrays.copyOf(key, 16));
    long packets = 0;
    long start = System.nanoTime();
    double elapsed;
    do {
      for (int i = 0; i < 1000; i++) {
        if (hmac) {
          mac.HMAC_Init_ex(macCtx, null, 0, sha1, 0);
          mac.HMAC_Update(macCtx, packet, 0, packet.length);
          mac.HMAC_Final(macCtx, md, 0, md.length);
        } else {
          aes.AES128CTR_CTX_process(aesCtx, iv, packet, 0, packet.length);
        }
      }
      packets += 1000;
      elapsed = (System.nanoTime() - start) / 1e9;
    } while (elapsed < minSeconds);
    mac.HMAC_CTX_destroy(macCtx);
    aes.AES128CTR_CTX_destroy(aesCtx);
    return packets / elapsed;
  }

  /** AVCDecoder into a Java I420 array, whole stream, repeated for minSeconds. */
  static double decode(List<byte[]> units, double minSeconds) {
    AVCDecoder decoder = new AVCDecoder();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[] picture = new byte[1920 * 1080 * 3 / 2];
    long pictures = 0;
    long start = System.nanoTime();
    double elapsed;
    do {
      long handle = decoder.open();
      for (byte[] unit : units) {
        int r = decoder.decode(unit, info, picture, handle);
        if (r == 1) {
          pictures++;
        } else if (r < -1) {
          picture = new byte[-r];
        }
      }
      decoder.close(handle);
      elapsed = (System.nanoTime() - start) / 1e9;
    } while (elapsed < minSeconds);
    return pictures / elapsed;
  }
}
