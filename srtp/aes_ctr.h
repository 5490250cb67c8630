// AES-128 in counter mode on a cipher context keyed once in ECB mode: the
// key stream of counter blocks c, c + 1, c + 2, ... (one 128-bit big-endian
// number, as OpenSSL's counter mode counts) is made by encrypting the blocks
// in one EVP_EncryptUpdate and XORed into the data.
//
// The bytes are those of EVP_aes_128_ctr started from the same counter
// block. What this saves per packet is EVP_CipherInit_ex with a new counter
// block, which in OpenSSL 3 looks the IV length up by name through the
// provider's parameters on every call: a third of the cost of a 1200-byte
// packet.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace srtp {

// Keys `ctx` for KeyStreamXor (AES-128-ECB, no padding, encrypt).
inline bool KeyAes128(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* ecb, const unsigned char key[16]) {
  return EVP_EncryptInit_ex(ctx, ecb, nullptr, key, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

// XORs the key stream started at `counter` into data[0, len). False when
// OpenSSL refused (data then partly transformed).
inline bool KeyStreamXor(EVP_CIPHER_CTX* ctx, const unsigned char counter[16], unsigned char* data,
                         size_t len) {
  constexpr size_t kBlocks = 64;  // 1 KiB of key stream per round
  alignas(64) unsigned char blocks[kBlocks * 16];
  alignas(64) unsigned char stream[kBlocks * 16];
  uint64_t hi = 0;
  uint64_t lo = 0;
  for (int i = 0; i < 8; ++i) {
    hi = (hi << 8) | counter[i];
    lo = (lo << 8) | counter[8 + i];
  }
  while (len > 0) {
    const size_t n = len < sizeof stream ? len : sizeof stream;
    const size_t count = (n + 15) / 16;
    for (size_t k = 0; k < count; ++k) {
      const uint64_t h = __builtin_bswap64(hi);
      const uint64_t l = __builtin_bswap64(lo);
      std::memcpy(blocks + 16 * k, &h, 8);
      std::memcpy(blocks + 16 * k + 8, &l, 8);
      hi += ++lo == 0 ? 1 : 0;
    }
    int out = 0;
    if (EVP_EncryptUpdate(ctx, stream, &out, blocks, static_cast<int>(count * 16)) != 1) return false;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, stream + i, 8);
      a ^= b;
      std::memcpy(data + i, &a, 8);
    }
    for (; i < n; ++i) data[i] ^= stream[i];
    data += n;
    len -= n;
  }
  return true;
}

}  // namespace srtp
