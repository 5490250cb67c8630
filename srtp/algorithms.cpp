// Library load: OpenSSL's one-time initialisation and the fetch of the two
// algorithms happen here, once, instead of inside the first session's init,
// where a failure of that one-time work would surface in an arbitrary
// session (or poison every later one). If they cannot be had, the load
// fails and Java gets UnsatisfiedLinkError from System.loadLibrary.
#include "algorithms.h"

#include <jni.h>
#include <openssl/crypto.h>

#include <cstdio>

namespace {

EVP_CIPHER* aes128ecb = nullptr;
EVP_MD* sha1 = nullptr;

bool FetchAlgorithms() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                              OPENSSL_INIT_NO_LOAD_CONFIG,
                          nullptr) != 1) {
    return false;
  }
  if (aes128ecb == nullptr) aes128ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  if (sha1 == nullptr) sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return aes128ecb != nullptr && sha1 != nullptr;
}

}  // namespace

namespace srtp {

const EVP_CIPHER* Aes128Ecb() { return aes128ecb; }
const EVP_MD* Sha1() { return sha1; }

}  // namespace srtp

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  if (!FetchAlgorithms()) {
    puts("srtp-crypto: OpenSSL could not provide AES-128 and SHA-1; library not loaded");
    fflush(stdout);
    return JNI_ERR;
  }
  return JNI_VERSION_1_8;
}
