package com.rudevud.io.rtp.transform.srtp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.HexFormat;
import java.util.Random;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class OpenSSLWrapperTest {
  // NIST SP 800-38A, F.5.1 CTR-AES128.Encrypt.
  private static final byte[] KEY = hex("2b7e151628aed2a6abf7158809cf4f3c");
  private static final byte[] COUNTER = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  private static final byte[] PLAIN = hex("6bc1bee22e409f96e93d7e117393172a"
      + "ae2d8a571e03ac9c9eb76fac45af8e51" + "30c81c46a35ce411e5fbc1191a0a52ef"
      + "f69f2445df4f9b17ad2b417be66c3710");
  private static final byte[] CIPHER = hex("874d6191b620e3261bef6864990db6ce"
      + "9806f66b7970fdff8617187bb9fffdff" + "5ae4df3edbd5d35e5b4f09020db03eab"
      + "1e031dda2fbe03d1792170a0f3009cee");

  private final OpenSSLWrapper aes = new OpenSSLWrapper();
  private long ctx;

  static byte[] hex(String s) {
    return HexFormat.of().parseHex(s);
  }

  @BeforeEach
  void create() {
    assertTrue(aes.OpenSSL_Init());
    ctx = aes.AES128CTR_CTX_create();
    assertNotEquals(0L, ctx);
    assertTrue(aes.AES128CTR_CTX_init(ctx, KEY.clone()));
  }

  @AfterEach
  void destroy() {
    aes.AES128CTR_CTX_destroy(ctx);
  }

  @Test
  void nistVectorEncryptsAtOffsetAndTwoPassesRestore() {
    byte[] buf = new byte[PLAIN.length + 7];
    Arrays.fill(buf, (byte) 0x5a);
    System.arraycopy(PLAIN, 0, buf, 3, PLAIN.length);
    byte[] before = buf.clone();

    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER.clone(), buf, 3, PLAIN.length));
    assertArrayEquals(CIPHER, Arrays.copyOfRange(buf, 3, 3 + PLAIN.length));
    assertArrayEquals(Arrays.copyOfRange(before, 0, 3), Arrays.copyOfRange(buf, 0, 3));
    assertArrayEquals(Arrays.copyOfRange(before, 3 + PLAIN.length, buf.length),
        Arrays.copyOfRange(buf, 3 + PLAIN.length, buf.length));

    // Each call starts its own key stream: the same counter block decrypts.
    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER.clone(), buf, 3, PLAIN.length));
    assertArrayEquals(before, buf);
  }

  @Test
  void partialBlockAndZeroLength() {
    byte[] buf = Arrays.copyOf(PLAIN, 21);
    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER, buf, 0, 21));
    assertArrayEquals(Arrays.copyOf(CIPHER, 21), buf);

    byte[] same = buf.clone();
    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER, buf, 0, 0));
    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER, buf, 21, 0));
    assertArrayEquals(same, buf);
  }

  @ParameterizedTest(name = "offset {0} len {1}")
  @CsvSource({"-1, 4", "0, -1", "0, 65", "60, 5", "65, 0", "2147483647, 1", "1, 2147483647"})
  void rangeOutsideTheArrayIsRefusedUntouched(int offset, int len) {
    byte[] buf = PLAIN.clone();
    assertFalse(aes.AES128CTR_CTX_process(ctx, COUNTER, buf, offset, len));
    assertFalse(aes.AES128CTR_CTX_process(ctx, COUNTER, null, 0, 0));
    assertArrayEquals(PLAIN, buf);
  }

  @Test
  void shortKeyOrCounterThrowsAndLeavesContextAndDataAlone() {
    assertThrows(ArrayIndexOutOfBoundsException.class,
        () -> aes.AES128CTR_CTX_init(ctx, new byte[15]));
    byte[] buf = PLAIN.clone();
    assertThrows(ArrayIndexOutOfBoundsException.class,
        () -> aes.AES128CTR_CTX_process(ctx, new byte[8], buf, 0, buf.length));
    assertArrayEquals(PLAIN, buf);
    assertFalse(aes.AES128CTR_CTX_init(ctx, null));
    assertFalse(aes.AES128CTR_CTX_process(ctx, null, buf, 0, buf.length));
    assertArrayEquals(PLAIN, buf);

    // The key set before is still in force.
    assertTrue(aes.AES128CTR_CTX_process(ctx, COUNTER, buf, 0, buf.length));
    assertArrayEquals(CIPHER, buf);
  }

  @Test
  void zeroHandleIsRefused() {
    byte[] buf = PLAIN.clone();
    assertFalse(aes.AES128CTR_CTX_init(0, KEY));
    assertFalse(aes.AES128CTR_CTX_process(0, COUNTER, buf, 0, buf.length));
    assertArrayEquals(PLAIN, buf);
    aes.AES128CTR_CTX_destroy(0);
  }

  /**
   * Against the JDK's own AES/CTR (an independent implementation of the same
   * 128-bit big-endian counter): lengths across the native's 1 KiB rounds,
   * offsets, and counter blocks whose low 64 bits or all 128 bits wrap.
   */
  @Test
  void keyStreamEqualsTheJdkCounterModeAcrossLengthsAndCounterWraps() throws Exception {
    Random random = new Random(18);
    byte[] key = new byte[16];
    random.nextBytes(key);
    assertTrue(aes.AES128CTR_CTX_init(ctx, key.clone()));
    Cipher jdk = Cipher.getInstance("AES/CTR/NoPadding");
    String[] counters = {"00000000000000000000000000000000", "0123456789abcdef0123456789abcdef",
        "0000000000000000fffffffffffffffa", "00000000fffffffffffffffffffffff0", "fffffffffffffffffffffffffffffffd"};
    int[] lengths = {0, 1, 15, 16, 17, 160, 1023, 1024, 1025, 1200, 1500, 2048, 3001};
    for (String c : counters) {
      byte[] counter = hex(c);
      jdk.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(counter));
      for (int len : lengths) {
        byte[] data = new byte[len + 12];
        random.nextBytes(data);
        byte[] want = data.clone();
        jdk.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(counter));
        byte[] stream = jdk.doFinal(Arrays.copyOfRange(data, 12, 12 + len));
        System.arraycopy(stream, 0, want, 12, len);
        assertTrue(aes.AES128CTR_CTX_process(ctx, counter.clone(), data, 12, len));
        assertArrayEquals(want, data, "counter " + c + ", " + len + " bytes");
      }
    }
  }

  @Test
  void contextWithoutKeyIsRefused() {
    long fresh = aes.AES128CTR_CTX_create();
    byte[] data = new byte[32];
    assertFalse(aes.AES128CTR_CTX_process(fresh, COUNTER.clone(), data, 0, data.length));
    assertArrayEquals(new byte[32], data);
    aes.AES128CTR_CTX_destroy(fresh);
  }
}
