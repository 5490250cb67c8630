// HMAC for the Java SRTP transform: natives of
// com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC. An HMAC handle is the
// address of an HMAC_CTX that Java owns from create to destroy; a digest
// handle is the address of OpenSSL's static EVP_MD.
//
// HMAC_* is deprecated in OpenSSL 3 but still complete; it gives exactly the
// behaviour Java relies on (HMAC_Init_ex with a null key starts the next
// message with the key already held). The build allows deprecated
// declarations for this file only (OPENSSL_SUPPRESS_DEPRECATED).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "srtp_jni.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_EVP_1sha1(JNIEnv*,
                                                                                      jobject) {
  return rdd::ToHandle(EVP_sha1());
}

JNIEXPORT jint JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_EVP_1MD_1size(JNIEnv*, jobject, jlong md) {
  const auto* digest = rdd::FromHandle<const EVP_MD>(md);
  return digest == nullptr ? -1 : EVP_MD_size(digest);
}

JNIEXPORT jlong JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1CTX_1create(JNIEnv*, jobject) {
  return rdd::ToHandle(HMAC_CTX_new());
}

JNIEXPORT void JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1CTX_1destroy(JNIEnv*, jobject,
                                                                      jlong ctx) {
  HMAC_CTX_free(rdd::FromHandle<HMAC_CTX>(ctx));
}

// A null key (keyLen ignored) re-initialises for a new message with the key
// and digest already held. With a key, keyLen bytes of it must exist.
JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Init_1ex(
    JNIEnv* env, jobject, jlong ctx, jbyteArray key, jint keyLen, jlong md, jlong impl) {
  auto* hmac = rdd::FromHandle<HMAC_CTX>(ctx);
  if (hmac == nullptr) return JNI_FALSE;
  if (key != nullptr && !srtp::InRange(env, key, 0, keyLen)) return JNI_FALSE;

  rdd::jni::PinnedArray k(env, key, JNI_ABORT);
  if (key != nullptr && !k.ok()) return JNI_FALSE;
  return HMAC_Init_ex(hmac, k.bytes(), keyLen, rdd::FromHandle<const EVP_MD>(md),
                      rdd::FromHandle<ENGINE>(impl)) == 1
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Update(
    JNIEnv* env, jobject, jlong ctx, jbyteArray data, jint offset, jint len) {
  auto* hmac = rdd::FromHandle<HMAC_CTX>(ctx);
  if (hmac == nullptr || !srtp::InRange(env, data, offset, len)) return JNI_FALSE;

  rdd::jni::PinnedArray bytes(env, data, JNI_ABORT);
  if (!bytes.ok()) return JNI_FALSE;
  return HMAC_Update(hmac, bytes.bytes() + offset, static_cast<size_t>(len)) == 1 ? JNI_TRUE
                                                                                  : JNI_FALSE;
}

// Writes the whole digest at md[offset]; `len` does not limit it, but the
// digest must fit in the array from `offset`. Returns the digest length or -1.
JNIEXPORT jint JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Final(
    JNIEnv* env, jobject, jlong ctx, jbyteArray md, jint offset, jint len) {
  auto* hmac = rdd::FromHandle<HMAC_CTX>(ctx);
  if (hmac == nullptr || !srtp::InRange(env, md, offset, len)) return -1;
  const size_t digest = HMAC_size(hmac);
  if (digest == 0 || !srtp::InRange(env, md, offset, static_cast<jint>(digest))) return -1;

  rdd::jni::PinnedArray out(env, md, 0);
  if (!out.ok()) return -1;
  unsigned int length = static_cast<unsigned int>(len);
  if (HMAC_Final(hmac, out.bytes() + offset, &length) != 1) return -1;
  return static_cast<jint>(length);
}

}  // extern "C"
