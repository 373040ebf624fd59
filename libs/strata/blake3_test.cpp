/*
 * Compares digests with fixed values, then checks that feeding the same bytes in small pieces
 * gives the same result as one call.
 */
#include "libs/strata/blake3.h"

#include <gtest/gtest.h>

namespace strata {
namespace {

std::string hex(const std::array<uint8_t, 32>& h) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : h) s += d[b >> 4], s += d[b & 15];
  return s;
}

// Inputs of the pattern i % 251 at lengths across block, chunk and tree edges.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 251 shares no factor with 64 or 1024, so neighbouring blocks and chunks differ and a mix-up in
  // their order changes the digest.
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
  return s;
}

TEST(Blake3, KnownDigests) {
  EXPECT_EQ(hex(blake3("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex(blake3("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// 1025 is one byte into a second chunk. 31745 is 31 * 1024 + 1, so 31 chunks (binary 11111) leave
// five subtrees on the stack for finish to join.
TEST(Blake3, ManyChunks) {
  struct Case {
    size_t n;
    const char* digest;
  } cases[] = {
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {31745, "5c80ce0c3bbe9a6f432a1c6c2ccbde45923d23249386988a30f512d23919eb98"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(blake3(pattern(c.n))), c.digest) << c.n;
}

TEST(Blake3, StreamingMatchesOneShot) {
  for (size_t n : {63u, 64u, 65u, 1023u, 1024u, 1025u, 2048u, 3073u, 8192u, 31745u}) {
    std::string data = pattern(n);
    Blake3 h;
    // Seven divides neither 64 nor 1024, so pieces straddle block and chunk edges.
    for (size_t i = 0; i < n; i += 7) h.update(std::string_view(data).substr(i, 7));
    EXPECT_EQ(hex(h.finish()), hex(blake3(data))) << n;
  }
}

}  // namespace
}  // namespace strata
