// BLAKE3 hashing (the default 32-byte output, unkeyed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace strata {

class Blake3 {
 public:
  Blake3();
  void update(const uint8_t* data, size_t len);
  void update(std::string_view s) { update(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  std::array<uint8_t, 32> finish() const;

 private:
  struct Output {
    std::array<uint32_t, 8> cv;
    std::array<uint32_t, 16> block;
    uint64_t counter;
    uint32_t len, flags;
  };
  Output chunk_output() const;
  void push_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks);

  std::array<uint32_t, 8> cv_;  // chaining value of the current chunk
  std::array<uint8_t, 64> buf_{};
  size_t buf_len_ = 0;
  size_t blocks_done_ = 0;  // blocks compressed in the current chunk
  uint64_t chunk_counter_ = 0;
  std::vector<std::array<uint32_t, 8>> stack_;
};

std::array<uint8_t, 32> blake3(std::string_view data);

}  // namespace strata
