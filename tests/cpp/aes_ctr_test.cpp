// srtp::Aes128Ctr (the SRTP AES natives' cipher) on both of its paths, OpenSSL's
// counter-mode functions called directly and the ECB fallback, against
// EVP_aes_128_ctr re-initialised with each counter block: one key held across
// calls, lengths around the block and the fallback's 1.5 KiB rounds, counter
// blocks whose low 32, 64 or all 128 bits wrap inside the data.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aes_ctr.h"
#include "test_util.h"

namespace {

using rdd::test::PseudoRandomBytes;

std::vector<unsigned char> Hex(const std::string& s) {
  std::vector<unsigned char> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

class Aes128CtrPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ecb_ = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    ctr_ = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    ASSERT_NE(nullptr, ecb_);
    ASSERT_NE(nullptr, ctr_);
  }
  void TearDown() override {
    EVP_CIPHER_free(ecb_);
    EVP_CIPHER_free(ctr_);
  }
  EVP_CIPHER* ecb_ = nullptr;
  EVP_CIPHER* ctr_ = nullptr;
};

TEST_F(Aes128CtrPaths, BothPathsGiveEvpCounterModesBytesAcrossLengthsAndCounterWraps) {
  srtp::CtrFunctions functions;
  ASSERT_TRUE(srtp::FindCtrFunctions(ctr_, "AES-128-CTR", &functions));
  const auto key = PseudoRandomBytes(16, 18);
  EVP_CIPHER_CTX* ref = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_CipherInit_ex(ref, EVP_aes_128_ctr(), nullptr, key.data(), nullptr, 1));
  const srtp::CtrFunctions* paths[] = {&functions, nullptr};  // direct, fallback
  for (const srtp::CtrFunctions* direct : paths) {
    srtp::Aes128Ctr aes(direct, ecb_);
    ASSERT_TRUE(aes.ok());
    ASSERT_TRUE(aes.SetKey(key.data()));
    for (const char* counter_hex :
         {"00000000000000000000000000000000", "0123456789abcdef01234567fffffffb",
          "0000000000000000fffffffffffffffa", "00000000fffffffffffffffffffffff0",
          "fffffffffffffffffffffffffffffffd"}) {
      const auto counter = Hex(counter_hex);
      for (size_t len : {0, 1, 15, 16, 17, 160, 1200, 1535, 1536, 1537, 3001}) {
        SCOPED_TRACE(::testing::Message()
                     << (direct != nullptr ? "direct" : "fallback") << ", counter " << counter_hex
                     << ", " << len << " bytes");
        auto want = PseudoRandomBytes(len + 8, static_cast<unsigned>(len));
        auto got = want;
        int out = 0;
        ASSERT_EQ(1, EVP_CipherInit_ex(ref, nullptr, nullptr, nullptr, counter.data(), -1));
        ASSERT_EQ(1, EVP_CipherUpdate(ref, want.data() + 4, &out, want.data() + 4,
                                      static_cast<int>(len)));
        ASSERT_TRUE(aes.Apply(counter.data(), got.data() + 4, len));
        EXPECT_EQ(want, got);
      }
    }
  }
  EVP_CIPHER_CTX_free(ref);
}

TEST_F(Aes128CtrPaths, AMissingImplementationLeavesTheFallbackAndNoKeyRefuses) {
  srtp::CtrFunctions functions;
  EXPECT_FALSE(srtp::FindCtrFunctions(ctr_, "AES-128-NONE", &functions));
  EXPECT_FALSE(srtp::FindCtrFunctions(nullptr, "AES-128-CTR", &functions));
  EXPECT_TRUE(srtp::FindCtrFunctions(ctr_, "aes-128-ctr", &functions));

  const srtp::CtrFunctions* paths[] = {&functions, nullptr};  // direct, fallback
  for (const srtp::CtrFunctions* direct : paths) {
    srtp::Aes128Ctr aes(direct, ecb_);
    ASSERT_TRUE(aes.ok());
    std::vector<unsigned char> data(32, 7);
    const unsigned char counter[16] = {};
    EXPECT_FALSE(aes.Apply(counter, data.data(), data.size()));
    EXPECT_EQ(std::vector<unsigned char>(32, 7), data);
  }
}

}  // namespace
