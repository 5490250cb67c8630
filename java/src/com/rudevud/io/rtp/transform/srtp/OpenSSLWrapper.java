package com.rudevud.io.rtp.transform.srtp;

import com.rudevud.media.NativeLibraries;

/**
 * AES-128 in counter mode over OpenSSL. A context comes from
 * {@link #AES128CTR_CTX_create}, gets its key from {@link #AES128CTR_CTX_init}
 * and then transforms any number of buffers, each with its own initial counter
 * block; {@link #AES128CTR_CTX_destroy} releases it (exactly once). A context
 * is used by one thread at a time.
 *
 * <p>Key and counter block are the first 16 bytes of their arrays; a shorter
 * array raises {@link ArrayIndexOutOfBoundsException} and leaves the context
 * as it was. A range {@code offset}/{@code len} outside {@code inOut} is
 * refused ({@code false}) without touching the array.
 */
public class OpenSSLWrapper {
  static {
    NativeLibraries.loadSrtp();
  }

  /**
   * Registers OpenSSL's ciphers, digests and error strings.
   *
   * @return whether it succeeded
   */
  public native boolean OpenSSL_Init();

  /** @return a fresh context, 0 when out of memory */
  public native long AES128CTR_CTX_create();

  /**
   * Releases the context; 0 is ignored.
   *
   * @param ctx the context
   */
  public native void AES128CTR_CTX_destroy(long ctx);

  /**
   * AES128CTR_CTX_init.
   *
   * @param ctx the context
   * @param key the key (null: keep the held key)
   * @return whether it succeeded
   */
  public native boolean AES128CTR_CTX_init(long ctx, byte[] key);

  /**
   * Encrypts or decrypts {@code inOut[offset, offset + len)} in place.
   *
   * @param ctx the context
   * @param iv the initial counter block (first 16 bytes)
   * @param inOut the bytes to transform in place
   * @param offset start of the range
   * @param len length of the range
   * @return whether it succeeded
   */
  public native boolean AES128CTR_CTX_process(long ctx, byte[] iv, byte[] inOut, int offset, int len);
}
