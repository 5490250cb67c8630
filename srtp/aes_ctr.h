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

typedef unsigned char Block __attribute__((vector_size(16), aligned(1)));

// Writes `count` counter blocks from (hi, lo) on and advances (hi, lo).
inline void CounterBlocks(uint64_t& hi, uint64_t& lo, unsigned char* __restrict out, size_t count) {
  const uint64_t h = __builtin_bswap64(hi);
  if ((lo & 0xff) + count <= 0x100) {
    // Only the last byte moves (an SRTP packet's blocks, unless its run
    // crosses a multiple of 256): one vector add and one store per block.
    uint64_t l = __builtin_bswap64(lo);
    Block block;
    std::memcpy(&block, &h, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&block) + 8, &l, 8);
    const Block one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (size_t k = 0; k < count; ++k) {
      std::memcpy(out + 16 * k, &block, 16);
      block += one;
    }
    lo += count;
    return;
  }
  if (lo + count < lo) {
    // The low half wraps inside this run: one block at a time.
    for (size_t k = 0; k < count; ++k) {
      const uint64_t hk = __builtin_bswap64(hi);
      const uint64_t l = __builtin_bswap64(lo);
      std::memcpy(out + 16 * k, &hk, 8);
      std::memcpy(out + 16 * k + 8, &l, 8);
      hi += ++lo == 0 ? 1 : 0;
    }
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    const uint64_t l = __builtin_bswap64(lo + k);
    std::memcpy(out + 16 * k, &h, 8);
    std::memcpy(out + 16 * k + 8, &l, 8);
  }
  lo += count;
}

// 64, then 16 bytes at a time whatever the optimisation level.
inline void Xor(unsigned char* __restrict data, const unsigned char* __restrict stream, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Block a[4];
    Block b[4];
    std::memcpy(a, data + i, 64);
    std::memcpy(b, stream + i, 64);
    for (int j = 0; j < 4; ++j) a[j] ^= b[j];
    std::memcpy(data + i, a, 64);
  }
  for (; i + 16 <= n; i += 16) {
    Block a;
    Block b;
    std::memcpy(&a, data + i, 16);
    std::memcpy(&b, stream + i, 16);
    a ^= b;
    std::memcpy(data + i, &a, 16);
  }
  for (; i < n; ++i) data[i] ^= stream[i];
}

// XORs the key stream started at `counter` into data[0, len). False when
// OpenSSL refused (data then partly transformed). The counter blocks are
// encrypted in place.
inline bool KeyStreamXor(EVP_CIPHER_CTX* ctx, const unsigned char counter[16], unsigned char* data,
                         size_t len) {
  constexpr size_t kBlocks = 96;  // 1.5 KiB of key stream per round: an SRTP packet in one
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
    CounterBlocks(hi, lo, stream, count);
    int out = 0;
    if (EVP_EncryptUpdate(ctx, stream, &out, stream, static_cast<int>(count * 16)) != 1) return false;
    Xor(data, stream, n);
    data += n;
    len -= n;
  }
  return true;
}

}  // namespace srtp
