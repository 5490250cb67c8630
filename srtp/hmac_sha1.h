// HMAC-SHA1 from SHA-1 states computed once per key: the inner and outer
// states after the padded key block are kept, and a message starts from a
// plain copy of the inner one. OpenSSL's HMAC_CTX does the same work but
// copies whole digest contexts through the provider (an allocation and a
// free) when a message starts and again in HMAC_Final: about 150 ns of a
// 1200-byte packet.
//
// The steps are those of HMAC_Init_ex / HMAC_Update / HMAC_Final on SHA-1,
// on the same SHA-1 functions, so every sequence of calls gives the bytes
// OpenSSL's HMAC_CTX gives, including an update or a final after a final
// without a new start (the message state then goes on from the outer hash,
// as OpenSSL's does).
//
// SHA1_* is deprecated in OpenSSL 3 but still complete; a file that includes
// this header must allow deprecated declarations (OPENSSL_SUPPRESS_DEPRECATED).
#pragma once

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

namespace srtp {

class HmacSha1 {
 public:
  static constexpr int kDigestSize = SHA_DIGEST_LENGTH;

  // Keys with key[0, len) (a key longer than the 64-byte block is hashed
  // first, as HMAC requires) and starts a message.
  void SetKey(const unsigned char* key, size_t len) {
    unsigned char block[SHA_CBLOCK] = {};
    if (len > sizeof block) {
      SHA1(key, len, block);
    } else if (len > 0) {
      std::memcpy(block, key, len);
    }
    unsigned char pad[SHA_CBLOCK];
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    SHA1_Init(&inner_);
    SHA1_Update(&inner_, pad, sizeof pad);
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&outer_);
    SHA1_Update(&outer_, pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    Start();
  }

  // Starts a new message with the key held.
  void Start() { message_ = inner_; }

  void Update(const unsigned char* data, size_t len) { SHA1_Update(&message_, data, len); }

  // Writes the kDigestSize-byte digest of the message to `out`.
  void Final(unsigned char* out) {
    unsigned char inner[SHA_DIGEST_LENGTH];
    SHA1_Final(inner, &message_);
    message_ = outer_;
    SHA1_Update(&message_, inner, sizeof inner);
    SHA1_Final(out, &message_);
  }

  // Forgets the key (the states are wiped).
  void Clear() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    OPENSSL_cleanse(&message_, sizeof message_);
  }

 private:
  SHA_CTX inner_{};
  SHA_CTX outer_{};
  SHA_CTX message_{};
};

}  // namespace srtp
