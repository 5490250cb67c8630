// OpenSSL's one-time initialisation and the fetch of the algorithms, done
// once when the library is loaded instead of inside the first session's init,
// where a failure of that one-time work would surface in an arbitrary
// session (or poison every later one). If AES-128-ECB or SHA-1 cannot be
// had, the load fails and Java gets UnsatisfiedLinkError from
// System.loadLibrary; without the counter-mode functions (or when they fail
// the known-answer check below) the AES natives take the ECB fallback.
#include "algorithms.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "aes_ctr.h"

namespace {

EVP_CIPHER* aes128ecb = nullptr;
EVP_CIPHER* aes128ctr = nullptr;  // held: keeps the provider of `ctr` loaded
srtp::CtrFunctions ctr;
bool ctr_found = false;
EVP_MD* sha1 = nullptr;

// NIST SP 800-38A, F.5.1 CTR-AES128.Encrypt, first two blocks, run twice
// with the key held: the second run checks that setting only the counter
// block restarts the key stream.
bool CtrKnownAnswer(const srtp::CtrFunctions* f) {
  static const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  static const unsigned char kCounter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                             0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
  static const unsigned char kPlain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                           0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
                                           0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c,
                                           0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
  static const unsigned char kCipher[32] = {0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26,
                                            0x1b, 0xef, 0x68, 0x64, 0x99, 0x0d, 0xb6, 0xce,
                                            0x98, 0x06, 0xf6, 0x6b, 0x79, 0x70, 0xfd, 0xff,
                                            0x86, 0x17, 0x18, 0x7b, 0xb9, 0xff, 0xfd, 0xff};
  srtp::Aes128Ctr aes(f, nullptr);
  if (!aes.ok() || !aes.SetKey(kKey)) return false;
  for (int run = 0; run < 2; ++run) {
    unsigned char data[32];
    std::memcpy(data, kPlain, sizeof data);
    if (!aes.Apply(kCounter, data, sizeof data) || std::memcmp(data, kCipher, sizeof data) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace srtp {

bool LoadAlgorithms() {
  if (OPENSSL_init_crypto(
          OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
          nullptr) != 1) {
    return false;
  }
  if (aes128ecb == nullptr) aes128ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  if (sha1 == nullptr) sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (aes128ctr == nullptr) aes128ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  ctr_found = srtp::FindCtrFunctions(aes128ctr, "AES-128-CTR", &ctr) && CtrKnownAnswer(&ctr);
  return aes128ecb != nullptr && sha1 != nullptr;
}

const EVP_CIPHER* Aes128Ecb() { return aes128ecb; }
const EVP_MD* Sha1() { return sha1; }
const CtrFunctions* Aes128CtrDirect() { return ctr_found ? &ctr : nullptr; }

}  // namespace srtp
