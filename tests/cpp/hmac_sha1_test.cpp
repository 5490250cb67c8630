// srtp::HmacSha1 (the SRTP HMAC natives' states) against OpenSSL's HMAC_CTX
// driven through the same calls: every key and message length around the
// 64-byte block, messages in pieces, and the orders of calls Java can make
// (a new message with the key held, an update or final after a final).
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hmac_sha1.h"
#include "test_util.h"

namespace {

using rdd::test::PseudoRandomBytes;

// The same steps on both sides; every digest is compared.
class Pair {
 public:
  Pair() : ref_(HMAC_CTX_new()) {}
  ~Pair() { HMAC_CTX_free(ref_); }

  void Key(const std::vector<unsigned char>& key) {
    // An empty key is a non-null pointer with length 0 (as the natives pass
    // an empty Java array); a null key means "the key held".
    static const unsigned char kNone = 0;
    const unsigned char* bytes = key.empty() ? &kNone : key.data();
    ASSERT_EQ(1, HMAC_Init_ex(ref_, bytes, static_cast<int>(key.size()), EVP_sha1(), nullptr));
    ours_.SetKey(bytes, key.size());
  }
  void Start() {
    ASSERT_EQ(1, HMAC_Init_ex(ref_, nullptr, 0, nullptr, nullptr));
    ours_.Start();
  }
  void Update(const unsigned char* data, size_t len) {
    ASSERT_EQ(1, HMAC_Update(ref_, data, len));
    ours_.Update(data, len);
  }
  void Final() {
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(1, HMAC_Final(ref_, want, &len));
    ASSERT_EQ(static_cast<unsigned>(srtp::HmacSha1::kDigestSize), len);
    unsigned char got[srtp::HmacSha1::kDigestSize];
    ours_.Final(got);
    EXPECT_EQ(std::vector<unsigned char>(want, want + len), std::vector<unsigned char>(got, got + len));
  }

 private:
  HMAC_CTX* ref_;
  srtp::HmacSha1 ours_;
};

TEST(HmacSha1, EveryKeyAndMessageLengthAroundTheBlockGivesOpenSslsDigest) {
  for (size_t keyLen : {0, 1, 16, 20, 55, 63, 64, 65, 100, 200}) {
    const auto key = PseudoRandomBytes(keyLen, static_cast<unsigned>(keyLen));
    Pair pair;
    pair.Key(key);
    bool first = true;
    for (size_t msgLen : {0, 1, 55, 56, 63, 64, 65, 119, 128, 1200, 4000}) {
      SCOPED_TRACE(::testing::Message() << "key " << keyLen << " message " << msgLen);
      const auto msg = PseudoRandomBytes(msgLen, static_cast<unsigned>(msgLen + 7));
      if (!first) pair.Start();
      first = false;
      // In three uneven pieces.
      const size_t a = msgLen / 3, b = msgLen / 2;
      pair.Update(msg.data(), a);
      pair.Update(msg.data() + a, b - a);
      pair.Update(msg.data() + b, msgLen - b);
      pair.Final();
    }
  }
}

TEST(HmacSha1, CallsAfterAFinalAndReKeyingGoOnAsOpenSslDoes) {
  const auto key1 = PseudoRandomBytes(20, 1), key2 = PseudoRandomBytes(80, 2), msg = PseudoRandomBytes(1200, 3);
  Pair pair;
  pair.Key(key1);
  pair.Update(msg.data(), msg.size());
  pair.Final();
  // A second final and an update after a final, without a new start.
  pair.Final();
  pair.Update(msg.data(), 100);
  pair.Final();
  // A new key replaces the old one; the held key starts the next message.
  pair.Key(key2);
  pair.Update(msg.data(), 700);
  pair.Final();
  pair.Start();
  pair.Start();
  pair.Update(msg.data(), msg.size());
  pair.Final();
  // Starting over in the middle of a message drops what came before.
  pair.Start();
  pair.Update(msg.data(), 33);
  pair.Start();
  pair.Update(msg.data() + 33, 64);
  pair.Final();
}

}  // namespace
