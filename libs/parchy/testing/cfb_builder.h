// Builds minimal OLE2 compound files whose root storage lists empty streams.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace parchy::testing {

inline std::string make_cfb(const std::vector<std::string>& stream_names) {
  auto put32 = [](std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); };
  auto put16 = [](std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); };
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  std::size_t dir_sectors = (stream_names.size() + 1 + 3) / 4;
  std::string out(512 * (2 + dir_sectors), '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  put16(out, 0x18, 0x3E);
  put16(out, 0x1A, 3);
  put16(out, 0x1C, 0xFFFE);
  put16(out, 0x1E, 9);
  put16(out, 0x20, 6);
  put32(out, 0x2C, 1);  // one FAT sector
  put32(out, 0x30, 1);  // directory starts at sector 1
  put32(out, 0x38, 4096);
  put32(out, 0x3C, kEnd);
  put32(out, 0x44, kEnd);
  put32(out, 0x4C, 0);
  for (int i = 1; i < 109; ++i) put32(out, 0x4C + 4 * i, kFree);
  std::size_t fat = 512;
  for (std::size_t i = 0; i < 128; ++i) put32(out, fat + 4 * i, kFree);
  put32(out, fat, 0xFFFFFFFD);
  for (std::size_t d = 0; d < dir_sectors; ++d)
    put32(out, fat + 4 * (1 + d), d + 1 < dir_sectors ? 2 + d : kEnd);
  auto entry = [&](std::size_t idx, const std::string& name, int type, std::uint32_t right,
                   std::uint32_t child) {
    std::size_t off = 1024 + 128 * idx;
    std::u16string n(name.begin(), name.end());
    for (std::size_t i = 0; i < n.size(); ++i) put16(out, off + 2 * i, n[i]);
    put16(out, off + 0x40, std::uint16_t(2 * (n.size() + 1)));
    out[off + 0x42] = char(type);
    put32(out, off + 0x44, kFree);
    put32(out, off + 0x48, right);
    put32(out, off + 0x4C, child);
    put32(out, off + 0x74, kEnd);
  };
  entry(0, "Root Entry", 5, kFree, stream_names.empty() ? kFree : 1);
  for (std::size_t i = 0; i < stream_names.size(); ++i)
    entry(i + 1, stream_names[i], 2, i + 1 < stream_names.size() ? std::uint32_t(i + 2) : kFree, kFree);
  return out;
}

}  // namespace parchy::testing
