// AES-128 in counter mode for the SRTP natives, two ways to the same bytes
// (those of EVP_aes_128_ctr started from the same counter block):
//
// - Direct (Aes128Ctr with CtrFunctions): OpenSSL's own AES-128-CTR
//   implementation, called through the function table its provider hands
//   out (OSSL_PROVIDER_query_operation), not through EVP_CIPHER_CTX. Keyed
//   once; per packet only the counter block is set (the provider's
//   encrypt_init with no key) and the data transformed in place by its
//   update. What this skips is the EVP layer's per-call work: with a new
//   counter block, EVP_CipherInit_ex looks the IV length up by name through
//   the provider's parameters on every call.
// - Fallback (no CtrFunctions: a function missing from the table, or the
//   known-answer check at load failed): a cipher context keyed once in ECB
//   mode encrypts counter blocks c, c + 1, c + 2, ... (one 128-bit big-endian
//   number, as OpenSSL's counter mode counts) in one EVP_EncryptUpdate, and
//   the result is XORed into the data.
#pragma once

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace srtp {

// Keys `ctx` for KeyStreamXor (AES-128-ECB, no padding, encrypt).
inline bool KeyAes128(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* ecb, const unsigned char key[16]) {
  return EVP_EncryptInit_ex(ctx, ecb, nullptr, key, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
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
    if (EVP_EncryptUpdate(ctx, stream, &out, stream, static_cast<int>(count * 16)) != 1)
      return false;
    Xor(data, stream, n);
    data += n;
    len -= n;
  }
  return true;
}

// The four functions of one cipher implementation and its provider's context.
struct CtrFunctions {
  OSSL_FUNC_cipher_newctx_fn* newctx = nullptr;
  OSSL_FUNC_cipher_freectx_fn* freectx = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* encrypt_init = nullptr;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  void* provctx = nullptr;
};

// True when `name` is one of the colon-separated `names` (case-insensitive,
// as OpenSSL matches algorithm names).
inline bool HasName(const char* names, const char* name) {
  const size_t n = std::strlen(name);
  for (const char* p = names; p != nullptr && *p != '\0';) {
    const char* end = std::strchr(p, ':');
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && strncasecmp(p, name, n) == 0) return true;
    p = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// Finds the implementation named `name` in the provider that `cipher` was
// fetched from. False when there is none or one of the four functions is
// missing. The functions stay valid while `cipher` is held.
inline bool FindCtrFunctions(const EVP_CIPHER* cipher, const char* name, CtrFunctions* out) {
  const OSSL_PROVIDER* prov = cipher != nullptr ? EVP_CIPHER_get0_provider(cipher) : nullptr;
  if (prov == nullptr) return false;
  int no_store = 0;
  const OSSL_ALGORITHM* algorithms = OSSL_PROVIDER_query_operation(prov, OSSL_OP_CIPHER, &no_store);
  CtrFunctions f;
  for (const OSSL_ALGORITHM* a = algorithms; a != nullptr && a->algorithm_names != nullptr; ++a) {
    if (!HasName(a->algorithm_names, name)) continue;
    for (const OSSL_DISPATCH* d = a->implementation; d != nullptr && d->function_id != 0; ++d) {
      switch (d->function_id) {
        case OSSL_FUNC_CIPHER_NEWCTX:
          f.newctx = OSSL_FUNC_cipher_newctx(d);
          break;
        case OSSL_FUNC_CIPHER_FREECTX:
          f.freectx = OSSL_FUNC_cipher_freectx(d);
          break;
        case OSSL_FUNC_CIPHER_ENCRYPT_INIT:
          f.encrypt_init = OSSL_FUNC_cipher_encrypt_init(d);
          break;
        case OSSL_FUNC_CIPHER_UPDATE:
          f.update = OSSL_FUNC_cipher_update(d);
          break;
        default:
          break;
      }
    }
    break;
  }
  if (algorithms != nullptr) OSSL_PROVIDER_unquery_operation(prov, OSSL_OP_CIPHER, algorithms);
  f.provctx = OSSL_PROVIDER_get0_provider_ctx(prov);
  if (f.newctx == nullptr || f.freectx == nullptr || f.encrypt_init == nullptr ||
      f.update == nullptr) {
    return false;
  }
  *out = f;
  return true;
}

// One AES-128-CTR key: on the direct path when `direct` is given, else on the
// ECB fallback with `ecb`. ok() is false when the context could not be
// allocated. Not for concurrent use.
class Aes128Ctr {
 public:
  Aes128Ctr(const CtrFunctions* direct, const EVP_CIPHER* ecb) : direct_(direct), ecb_(ecb) {
    if (direct_ != nullptr) {
      algctx_ = direct_->newctx(direct_->provctx);
    } else {
      ctx_ = EVP_CIPHER_CTX_new();
    }
  }
  ~Aes128Ctr() {
    if (algctx_ != nullptr) direct_->freectx(algctx_);
    EVP_CIPHER_CTX_free(ctx_);
  }
  Aes128Ctr(const Aes128Ctr&) = delete;
  Aes128Ctr& operator=(const Aes128Ctr&) = delete;

  bool ok() const { return algctx_ != nullptr || ctx_ != nullptr; }
  bool keyed() const { return keyed_; }

  // Sets the key. A refused key leaves the context without one.
  bool SetKey(const unsigned char key[16]) {
    if (algctx_ != nullptr) {
      keyed_ = direct_->encrypt_init(algctx_, key, 16, nullptr, 0, nullptr) == 1;
    } else {
      keyed_ = ctx_ != nullptr && KeyAes128(ctx_, ecb_, key);
    }
    return keyed_;
  }

  // XORs the key stream started at `counter` into data[0, len) in place;
  // nothing carries over between calls. False without a key or when OpenSSL
  // refused (data then possibly partly transformed).
  bool Apply(const unsigned char counter[16], unsigned char* data, size_t len) {
    if (!keyed_) return false;
    if (algctx_ == nullptr) return KeyStreamXor(ctx_, counter, data, len);
    size_t out = 0;
    return direct_->encrypt_init(algctx_, nullptr, 0, counter, 16, nullptr) == 1 &&
           direct_->update(algctx_, data, &out, len, data, len) == 1 && out == len;
  }

 private:
  const CtrFunctions* direct_;
  const EVP_CIPHER* ecb_;
  void* algctx_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool keyed_ = false;
};

}  // namespace srtp
