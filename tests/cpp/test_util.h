// Shared helpers of the C++ tests: fixtures, Annex B access units and
// captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "annexb.h"

namespace rdd::test {

inline std::string FixturePath(const std::string& name) { return std::string(RDD_FIXTURES) + "/" + name; }

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using rdd::annexb::AccessUnits;

// `n` bytes of a fixed pseudo-random sequence chosen by `seed`.
inline std::vector<unsigned char> PseudoRandomBytes(size_t n, unsigned seed) {
  std::vector<unsigned char> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 16);
  }
  return b;
}

inline const signed char* Signed(const std::vector<uint8_t>& v) {
  return reinterpret_cast<const signed char*>(v.data());
}

// Runs `body` and returns what it printed on standard output.
template <class F>
std::string Printed(F&& body) {
  testing::internal::CaptureStdout();
  body();
  std::cout.flush();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace rdd::test
