/*
 * Hashes input piece by piece, cutting it into 1024-byte chunks of 64-byte blocks and joining the
 * chunk results into a binary tree. update compresses a block or closes a chunk only once more
 * bytes follow, because the last block needs flags of its own. push_cv folds finished subtrees
 * together on the stack, and finish joins what is left there, newest first, marking the last
 * compression as the root.
 */
#include "libs/strata/blake3.h"

#include <cstring>

namespace strata {
namespace {

constexpr std::array<uint32_t, 8> kIV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Word i of the next round comes from place kPerm[i] of the current one, so the second round
// starts with m[2].
constexpr int kPerm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
// Single bits joined with |: an input of one block carries CHUNK_START, CHUNK_END and ROOT, 1 + 2
// + 8 = 11.
constexpr uint32_t CHUNK_START = 1, CHUNK_END = 2, PARENT = 4, ROOT = 8;
constexpr size_t kChunkLen = 1024;

// n has to stay within 1 to 31; at 0 the left shift would be by 32, which is undefined.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(std::array<uint32_t, 16>& s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

std::array<uint32_t, 16> compress(const std::array<uint32_t, 8>& cv, std::array<uint32_t, 16> m,
                                  uint64_t counter, uint32_t len, uint32_t flags) {
  std::array<uint32_t, 16> s = {cv[0],
                                cv[1],
                                cv[2],
                                cv[3],
                                cv[4],
                                cv[5],
                                cv[6],
                                cv[7],
                                kIV[0],
                                kIV[1],
                                kIV[2],
                                kIV[3],
                                uint32_t(counter),
                                uint32_t(counter >> 32),
                                len,
                                flags};
  for (int r = 0; r < 7; ++r) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    // With the state seen as a 4 by 4 grid, the four calls above mix its columns and these four
    // its diagonals.
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (r < 6) {
      std::array<uint32_t, 16> p;
      for (int i = 0; i < 16; ++i) p[i] = m[kPerm[i]];
      m = p;
    }
  }
  for (int i = 0; i < 8; ++i) {
    // This has to come first: s[i] needs the upper word as it was before cv[i] is mixed into it.
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

std::array<uint32_t, 16> words(const uint8_t* b) {
  std::array<uint32_t, 16> w;
  // Bytes 01 02 03 04 give 0x04030201 whatever the byte order of the machine.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
  return w;
}

std::array<uint32_t, 8> first8(const std::array<uint32_t, 16>& s) {
  return {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]};
}

std::array<uint32_t, 16> parent_block(const std::array<uint32_t, 8>& l, const std::array<uint32_t, 8>& r) {
  std::array<uint32_t, 16> b;
  for (int i = 0; i < 8; ++i) b[i] = l[i], b[i + 8] = r[i];
  return b;
}

}  // namespace

Blake3::Blake3() : cv_(kIV) {}

Blake3::Output Blake3::chunk_output() const {
  // The unused tail stays zero, and the length passed along tells this padding from real zero
  // bytes.
  std::array<uint8_t, 64> block{};
  std::memcpy(block.data(), buf_.data(), buf_len_);
  uint32_t flags = CHUNK_END | (blocks_done_ == 0 ? CHUNK_START : 0);
  return {cv_, words(block.data()), chunk_counter_, uint32_t(buf_len_), flags};
}

// total_chunks counts the chunk being pushed and must be at least 1. At 4 (binary 100) the new
// value merges with chunk 3, then with the pair of chunks 1 and 2, leaving one entry. The stack
// thus holds one entry for each set bit of the count.
void Blake3::push_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks) {
  // Merge completed subtrees: one merge per trailing zero bit of the count.
  while ((total_chunks & 1) == 0) {
    cv = first8(compress(kIV, parent_block(stack_.back(), cv), 0, 64, PARENT));
    stack_.pop_back();
    total_chunks >>= 1;
  }
  stack_.push_back(cv);
}

void Blake3::update(const uint8_t* data, size_t len) {
  while (len > 0) {
    // A full chunk with more input to come is finished and pushed.
    if (blocks_done_ * 64 + buf_len_ == kChunkLen) {
      Output o = chunk_output();
      auto cv = first8(compress(o.cv, o.block, o.counter, o.len, o.flags));
      ++chunk_counter_;
      push_cv(cv, chunk_counter_);
      cv_ = kIV;
      blocks_done_ = 0;
      buf_len_ = 0;
    }
    if (buf_len_ == 64) {
      uint32_t flags = blocks_done_ == 0 ? CHUNK_START : 0;
      cv_ = first8(compress(cv_, words(buf_.data()), chunk_counter_, 64, flags));
      ++blocks_done_;
      buf_len_ = 0;
    }
    size_t take = std::min(len, size_t(64) - buf_len_);
    std::memcpy(buf_.data() + buf_len_, data, take);
    buf_len_ += take;
    data += take;
    len -= take;
  }
}

// No member changes, so more input may be added afterwards.
std::array<uint8_t, 32> Blake3::finish() const {
  Output o = chunk_output();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    auto cv = first8(compress(o.cv, o.block, o.counter, o.len, o.flags));
    // The new parent stays uncompressed until the next turn or the final call, since only the
    // topmost one may carry ROOT.
    o = {kIV, parent_block(*it, cv), 0, 64, PARENT};
  }
  auto s = compress(o.cv, o.block, o.counter, o.len, o.flags | ROOT);
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(s[i] >> (8 * k));
  return out;
}

std::array<uint8_t, 32> blake3(std::string_view data) {
  Blake3 h;
  h.update(data);
  return h.finish();
}

}  // namespace strata
