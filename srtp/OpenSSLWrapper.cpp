// AES-128 in counter mode for the Java SRTP transform: natives of
// com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper. A cipher handle is the
// address of an EVP_CIPHER_CTX that Java owns from create to destroy; init
// keys it once, and each process call makes its counter-mode key stream from
// it (aes_ctr.h) without re-initialising it.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>

#include "aes_ctr.h"
#include "srtp_jni.h"

namespace {

jboolean Bool(int v) { return v == 1 ? JNI_TRUE : JNI_FALSE; }

// Fetched once: the implicit fetch of EVP_aes_128_ecb() on every init is
// not needed.
const EVP_CIPHER* Aes128Ecb() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return cipher;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_OpenSSL_1Init(JNIEnv*, jobject) {
  try {
    // All ciphers and digests plus the error strings, without reading the
    // configuration file.
    return Bool(OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                        OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                        OPENSSL_INIT_NO_LOAD_CONFIG,
                                    nullptr));
  } catch (...) {
    puts("Exception in init");
    return JNI_FALSE;
  }
}

JNIEXPORT jlong JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1create(JNIEnv*, jobject) {
  return rdd::ToHandle(EVP_CIPHER_CTX_new());
}

JNIEXPORT void JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1destroy(JNIEnv*, jobject,
                                                                              jlong ctx) {
  EVP_CIPHER_CTX_free(rdd::FromHandle<EVP_CIPHER_CTX>(ctx));
}

// Sets the key; encryption direction (counter mode is its own inverse). A
// short key array leaves the Java exception pending and the context as it was.
JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1init(JNIEnv* env, jobject,
                                                                           jlong ctx,
                                                                           jbyteArray key) {
  auto* cipher = rdd::FromHandle<EVP_CIPHER_CTX>(ctx);
  unsigned char k[16];
  if (cipher == nullptr || !srtp::CopyBlock16(env, key, k)) return JNI_FALSE;
  return Bool(Aes128Ecb() != nullptr && srtp::KeyAes128(cipher, Aes128Ecb(), k) ? 1 : 0);
}

// Transforms inOut[offset, offset + len) in place with a key stream started
// from the given counter block; nothing carries over between calls.
JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1process(
    JNIEnv* env, jobject, jlong ctx, jbyteArray iv, jbyteArray inOut, jint offset, jint len) {
  auto* cipher = rdd::FromHandle<EVP_CIPHER_CTX>(ctx);
  unsigned char counter[16];
  if (cipher == nullptr || !srtp::CopyBlock16(env, iv, counter)) return JNI_FALSE;
  if (!srtp::InRange(env, inOut, offset, len)) return JNI_FALSE;

  // A context never keyed (or keyed for something else) is refused.
  if (EVP_CIPHER_CTX_get0_cipher(cipher) != Aes128Ecb()) return JNI_FALSE;

  rdd::jni::PinnedArray data(env, inOut, 0);
  if (!data.ok()) return JNI_FALSE;
  return srtp::KeyStreamXor(cipher, counter, data.bytes() + offset, static_cast<size_t>(len)) ? JNI_TRUE
                                                                                              : JNI_FALSE;
}

}  // extern "C"
