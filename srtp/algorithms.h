// What the SRTP natives share: AES-128 (ECB, for the counter-mode key
// stream of aes_ctr.h) and SHA-1, fetched from OpenSSL
// once when the JVM loads the library, and the tables of live contexts.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace srtp {

// Non-null once the library is loaded (JNI_OnLoad refuses the load when
// OpenSSL cannot provide them).
const EVP_CIPHER* Aes128Ecb();
const EVP_MD* Sha1();

// A cipher context and whether a key was set in it successfully.
struct CipherSession {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool keyed = false;
};

// An HMAC context, whether a key was set in it (a null-key HMAC_Init_ex
// needs one) and whether a message is under way (update and final need
// one). OpenSSL's update and final must not run on a context whose
// initialisation failed; any OpenSSL failure ends the message.
struct HmacSession {
  HMAC_CTX* ctx = nullptr;
  bool keyed = false;
  bool ready = false;
};

}  // namespace srtp
