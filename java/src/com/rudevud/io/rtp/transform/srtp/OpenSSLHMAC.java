package com.rudevud.io.rtp.transform.srtp;

import com.rudevud.media.NativeLibraries;

/**
 * HMAC over OpenSSL. A context from {@link #HMAC_CTX_create} is keyed by
 * {@link #HMAC_Init_ex} with a digest from {@link #EVP_sha1}; per message:
 * {@link #HMAC_Update} calls, {@link #HMAC_Final}, then {@link #HMAC_Init_ex}
 * with a null key to start the next message with the same key.
 * {@link #HMAC_CTX_destroy} releases the context (exactly once). A context is
 * used by one thread at a time.
 *
 * <p>Ranges {@code offset}/{@code len} outside their array are refused
 * ({@code false} or -1) without touching the array.
 */
public class OpenSSLHMAC {
  static {
    NativeLibraries.loadSrtp();
  }

  /** @return the SHA-1 digest handle (static in OpenSSL, never freed) */
  public native long EVP_sha1();

  /**
   * @return the digest length in bytes (20 for SHA-1)
   *
   * @param md the digest handle
   */
  public native int EVP_MD_size(long md);

  /** @return a fresh context, 0 when out of memory */
  public native long HMAC_CTX_create();

  /**
   * Releases the context; 0 is ignored.
   *
   * @param ctx the context
   */
  public native void HMAC_CTX_destroy(long ctx);

  /**
   * {@code key} may be null to reuse the key the context holds; {@code impl} is normally 0.
   *
   * @param ctx the context
   * @param key the key (null: keep the held key)
   * @param keyLen the key length in bytes
   * @param md the digest handle
   * @param impl the engine, normally 0
   * @return whether it succeeded
   */
  public native boolean HMAC_Init_ex(long ctx, byte[] key, int keyLen, long md, long impl);

  /**
   * Adds {@code data[offset, offset + len)} to the message.
   *
   * @param ctx the context
   * @param data the input bytes
   * @param offset start of the range
   * @param len length of the range
   * @return the result described above
   */
  public native boolean HMAC_Update(long ctx, byte[] data, int offset, int len);

  /**
   * Writes the whole digest at {@code md[offset]}, whatever {@code len} is.
   *
   * @return the digest length, or -1
   * @param ctx the context
   * @param md the array that receives the digest
   * @param offset start of the range
   * @param len length of the range
   */
  public native int HMAC_Final(long ctx, byte[] md, int offset, int len);
}
