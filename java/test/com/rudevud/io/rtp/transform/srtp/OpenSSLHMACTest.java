package com.rudevud.io.rtp.transform.srtp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Random;
import java.util.stream.Stream;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class OpenSSLHMACTest {
  private final OpenSSLHMAC hmac = new OpenSSLHMAC();
  private long ctx;
  private long sha1;

  @BeforeEach
  void create() {
    ctx = hmac.HMAC_CTX_create();
    assertNotEquals(0L, ctx);
    sha1 = hmac.EVP_sha1();
    assertNotEquals(0L, sha1);
  }

  @AfterEach
  void destroy() {
    hmac.HMAC_CTX_destroy(ctx);
  }

  private static byte[] hex(String s) {
    return HexFormat.of().parseHex(s);
  }

  private static byte[] text(String s) {
    return s.getBytes(StandardCharsets.US_ASCII);
  }

  private static byte[] filled(int n, int value) {
    byte[] b = new byte[n];
    Arrays.fill(b, (byte) value);
    return b;
  }

  /** RFC 2202, HMAC-SHA1 test cases 1 to 7. */
  static Stream<Arguments> rfc2202() {
    byte[] key4 = new byte[25];
    for (int i = 0; i < key4.length; i++) key4[i] = (byte) (i + 1);
    return Stream.of(
        Arguments.of(filled(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"),
        Arguments.of(text("Jefe"), text("what do ya want for nothing?"),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"),
        Arguments.of(filled(20, 0xaa), filled(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"),
        Arguments.of(key4, filled(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"),
        Arguments.of(filled(20, 0x0c), text("Test With Truncation"),
            "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"),
        Arguments.of(filled(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112"),
        Arguments.of(filled(80, 0xaa),
            text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"));
  }

  @ParameterizedTest
  @MethodSource("rfc2202")
  void rfc2202DigestAtOffsetWhateverLen(byte[] key, byte[] data, String digest) {
    // Key and message sit inside larger arrays; the digest goes to offset 5.
    byte[] keyBuf = Arrays.copyOf(key, key.length + 3);
    byte[] dataBuf = new byte[data.length + 4];
    System.arraycopy(data, 0, dataBuf, 2, data.length);
    for (int len : new int[] {0, 5, 20}) {
      byte[] md = filled(30, 0x77);
      assertTrue(hmac.HMAC_Init_ex(ctx, keyBuf, key.length, sha1, 0));
      // Two updates: the split must not matter.
      int half = data.length / 2;
      assertTrue(hmac.HMAC_Update(ctx, dataBuf, 2, half));
      assertTrue(hmac.HMAC_Update(ctx, dataBuf, 2 + half, data.length - half));
      assertEquals(20, hmac.HMAC_Final(ctx, md, 5, len));
      assertArrayEquals(hex(digest), Arrays.copyOfRange(md, 5, 25));
      assertArrayEquals(filled(5, 0x77), Arrays.copyOf(md, 5));
      assertArrayEquals(filled(5, 0x77), Arrays.copyOfRange(md, 25, 30));
    }
  }

  /**
   * Against the JDK's HmacSHA1 for key and message lengths around the 64-byte
   * block (keys longer than it are hashed first): one context per key, each
   * further message started with the key held, in two updates.
   */
  @ParameterizedTest(name = "key {0} bytes")
  @ValueSource(ints = {1, 16, 20, 55, 63, 64, 65, 100, 200})
  void digestsMatchTheJdkAcrossKeyAndMessageLengths(int keyLen) throws Exception {
    Random random = new Random(keyLen);
    byte[] key = new byte[keyLen];
    random.nextBytes(key);
    Mac jdk = Mac.getInstance("HmacSHA1");
    jdk.init(new SecretKeySpec(key, "HmacSHA1"));
    assertTrue(hmac.HMAC_Init_ex(ctx, key, keyLen, sha1, 0));
    boolean first = true;
    for (int msgLen : new int[] {0, 1, 55, 56, 63, 64, 65, 119, 128, 1200, 5000}) {
      byte[] message = new byte[msgLen];
      random.nextBytes(message);
      if (!first) assertTrue(hmac.HMAC_Init_ex(ctx, null, 0, sha1, 0));
      first = false;
      int half = msgLen / 3;
      assertTrue(hmac.HMAC_Update(ctx, message, 0, half));
      assertTrue(hmac.HMAC_Update(ctx, message, half, msgLen - half));
      byte[] md = new byte[20];
      assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));
      assertArrayEquals(jdk.doFinal(message), md, "key " + keyLen + " message " + msgLen);
    }
  }

  @Test
  void emptyKeyAndEmptyMessage() {
    // The JDK refuses an empty key; the value is HMAC-SHA1("", "").
    byte[] md = new byte[20];
    assertTrue(hmac.HMAC_Init_ex(ctx, new byte[0], 0, sha1, 0));
    assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));
    assertArrayEquals(hex("fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"), md);
  }

  @Test
  void keyWithoutADigestNamedNeedsOneHeld() {
    byte[] md = new byte[20];
    assertFalse(hmac.HMAC_Init_ex(ctx, text("Jefe"), 4, 0, 0));
    assertFalse(hmac.HMAC_Init_ex(ctx, null, 0, 0, 0));
    assertEquals(-1, hmac.HMAC_Final(ctx, md, 0, 20));
    assertTrue(hmac.HMAC_Init_ex(ctx, text("Jefe"), 4, sha1, 0));
    // Now held: a new key without the digest named.
    assertTrue(hmac.HMAC_Init_ex(ctx, filled(20, 0x0b), 20, 0, 0));
    assertTrue(hmac.HMAC_Update(ctx, text("Hi There"), 0, 8));
    assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));
    assertArrayEquals(hex("b617318655057264e28bc0b6fb378c8ef146be00"), md);
  }

  @Test
  void nullKeyStartsTheNextMessageWithTheSameKey() {
    byte[] md = new byte[20];
    assertTrue(hmac.HMAC_Init_ex(ctx, text("Jefe"), 4, sha1, 0));
    assertTrue(hmac.HMAC_Update(ctx, text("Hi There"), 0, 8));
    assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));

    byte[] message = text("what do ya want for nothing?");
    assertTrue(hmac.HMAC_Init_ex(ctx, null, 0, sha1, 0));
    assertTrue(hmac.HMAC_Update(ctx, message, 0, message.length));
    assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));
    assertArrayEquals(hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"), md);

    // Without naming the digest again as well.
    assertTrue(hmac.HMAC_Init_ex(ctx, null, 0, 0, 0));
    assertTrue(hmac.HMAC_Update(ctx, message, 0, message.length));
    assertEquals(20, hmac.HMAC_Final(ctx, md, 0, 20));
    assertArrayEquals(hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"), md);
  }

  @Test
  void sha1DigestSizeIs20() {
    assertEquals(20, hmac.EVP_MD_size(sha1));
  }

  @ParameterizedTest(name = "offset {0} len {1}")
  @CsvSource({"-1, 1", "0, -1", "0, 31", "25, 6", "31, 0", "2147483647, 1", "1, 2147483647"})
  void rangeOutsideTheArrayIsRefusedUntouched(int offset, int len) {
    byte[] data = filled(30, 0x11);
    assertTrue(hmac.HMAC_Init_ex(ctx, text("Jefe"), 4, sha1, 0));
    assertFalse(hmac.HMAC_Update(ctx, data, offset, len));
    assertEquals(-1, hmac.HMAC_Final(ctx, data, offset, len));
    assertArrayEquals(filled(30, 0x11), data);
  }

  @Test
  void digestThatDoesNotFitAtOffsetIsRefused() {
    byte[] md = filled(30, 0x22);
    assertTrue(hmac.HMAC_Init_ex(ctx, text("Jefe"), 4, sha1, 0));
    assertEquals(-1, hmac.HMAC_Final(ctx, md, 11, 0));
    assertEquals(-1, hmac.HMAC_Final(ctx, null, 0, 0));
    assertArrayEquals(filled(30, 0x22), md);
    // The refused calls left the message intact: the digest still comes out.
    assertEquals(20, hmac.HMAC_Final(ctx, md, 10, 0));
  }

  @Test
  void keyLongerThanItsArrayOrNullDataIsRefused() {
    byte[] key = text("Jefe");
    assertFalse(hmac.HMAC_Init_ex(ctx, key, 5, sha1, 0));
    assertFalse(hmac.HMAC_Init_ex(ctx, key, -1, sha1, 0));
    assertFalse(hmac.HMAC_Update(ctx, null, 0, 0));
    assertArrayEquals(text("Jefe"), key);
  }

  @Test
  void zeroHandleIsRefused() {
    byte[] md = new byte[20];
    assertFalse(hmac.HMAC_Init_ex(0, text("Jefe"), 4, sha1, 0));
    assertFalse(hmac.HMAC_Update(0, md, 0, 20));
    assertEquals(-1, hmac.HMAC_Final(0, md, 0, 20));
    assertArrayEquals(new byte[20], md);
    hmac.HMAC_CTX_destroy(0);
  }
}
