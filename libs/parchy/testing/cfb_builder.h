// Builds minimal OLE2 compound files for tests: streams in the root storage
// with real contents. No mini stream is written: by default streams shorter
// than the usual cut-off (4096) are padded up to it with zero bytes and stored
// with that size; with `exact_sizes` the header's cut-off is 0 instead, so
// streams keep their true length (for readers that honour the header's
// cut-off). Empty streams take no sectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace parchy::testing {

// The file laid out for `dir_sectors` directory and `data_sectors` data sectors: the header, the
// allocation table (all free but its own sectors and the directory chain) and zeroed sectors.
// Returns the bytes and the number of FAT sectors, which come first, then the directory.
inline std::pair<std::string, std::size_t> cfb_layout(std::size_t dir_sectors, std::size_t data_sectors,
                                                      std::uint32_t cutoff) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  auto put32 = [](std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); };
  auto put16 = [](std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); };
  std::size_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + dir_sectors + data_sectors) ++fat_sectors;
  const std::size_t total = fat_sectors + dir_sectors + data_sectors;
  std::string out(512 * (1 + total), '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  put16(out, 0x18, 0x3E);
  put16(out, 0x1A, 3);
  put16(out, 0x1C, 0xFFFE);
  put16(out, 0x1E, 9);
  put16(out, 0x20, 6);
  put32(out, 0x2C, std::uint32_t(fat_sectors));
  put32(out, 0x30, std::uint32_t(fat_sectors));
  put32(out, 0x38, cutoff);
  put32(out, 0x3C, kEnd);
  put32(out, 0x44, kEnd);
  for (int i = 0; i < 109; ++i) put32(out, 0x4C + 4 * i, i < int(fat_sectors) ? std::uint32_t(i) : kFree);
  auto fat = [&](std::size_t n, std::uint32_t v) { put32(out, 512 * (n / 128 + 1) + 4 * (n % 128), v); };
  for (std::size_t n = 0; n < fat_sectors * 128; ++n) fat(n, kFree);
  for (std::size_t n = 0; n < fat_sectors; ++n) fat(n, kFatSect);
  for (std::size_t d = 0; d < dir_sectors; ++d)
    fat(fat_sectors + d, d + 1 < dir_sectors ? std::uint32_t(fat_sectors + d + 1) : kEnd);
  return {std::move(out), fat_sectors};
}

inline std::string make_cfb_streams(const std::vector<std::pair<std::string, std::string>>& streams,
                                    bool exact_sizes = false) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  auto put32 = [](std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); };
  auto put16 = [](std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); };
  // Sector layout: FAT sectors, directory sectors, then each stream's sectors.
  const std::size_t dir_sectors = (streams.size() + 1 + 3) / 4;
  std::vector<std::size_t> lengths;
  std::size_t data_sectors = 0;
  for (const auto& s : streams) {
    const std::size_t stored = s.second.empty() ? 0 : s.second.size() < 4096 ? 4096 : s.second.size();
    lengths.push_back((stored + 511) / 512);
    data_sectors += lengths.back();
  }
  auto [out, fat_sectors] = cfb_layout(dir_sectors, data_sectors, exact_sizes ? 0 : 4096);
  auto sector_off = [](std::size_t n) { return 512 * (n + 1); };
  auto fat = [&](std::size_t n, std::uint32_t v) { put32(out, sector_off(n / 128) + 4 * (n % 128), v); };
  auto entry = [&](std::size_t idx, const std::string& name, int type, std::uint32_t right,
                   std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    const std::size_t off = sector_off(fat_sectors) + 128 * idx;
    for (std::size_t i = 0; i < name.size(); ++i) put16(out, off + 2 * i, std::uint8_t(name[i]));
    put16(out, off + 0x40, std::uint16_t(2 * (name.size() + 1)));
    out[off + 0x42] = char(type);
    out[off + 0x43] = 1;  // black
    put32(out, off + 0x44, kFree);
    put32(out, off + 0x48, right);
    put32(out, off + 0x4C, child);
    put32(out, off + 0x74, start);
    put32(out, off + 0x78, size);
  };
  for (std::size_t idx = streams.size() + 1; idx < dir_sectors * 4; ++idx) {
    const std::size_t off = sector_off(fat_sectors) + 128 * idx;
    put32(out, off + 0x44, kFree);
    put32(out, off + 0x48, kFree);
    put32(out, off + 0x4C, kFree);
  }
  entry(0, "Root Entry", 5, kFree, streams.empty() ? kFree : 1, kEnd, 0);
  std::size_t next = fat_sectors + dir_sectors;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& [name, data] = streams[i];
    const std::size_t first = lengths[i] ? next : kEnd;
    for (std::size_t k = 0; k < lengths[i]; ++k)
      fat(first + k, k + 1 < lengths[i] ? std::uint32_t(first + k + 1) : kEnd);
    if (!data.empty()) std::memcpy(&out[sector_off(first)], data.data(), data.size());
    next += lengths[i];
    // The entries hang as a chain of right siblings: a valid (if unbalanced) tree.
    entry(i + 1, name, 2, i + 1 < streams.size() ? std::uint32_t(i + 2) : kFree, kFree, std::uint32_t(first),
          std::uint32_t(data.empty() || data.size() >= 4096 || exact_sizes ? data.size() : 4096));
  }
  return out;
}

// A compound file whose root storage lists empty streams.
inline std::string make_cfb(const std::vector<std::string>& stream_names) {
  std::vector<std::pair<std::string, std::string>> streams;
  for (const auto& n : stream_names) streams.emplace_back(n, std::string());
  return make_cfb_streams(streams);
}

// One entry of a compound file tree: a storage, or a stream with its bytes, named by its path
// ("/A", "/A/s"). Parents come before their children.
struct CfbNode {
  std::string path;
  std::string data;
  bool storage = false;
};

// A compound file holding storages and streams at any depth, every stream at its true length in
// regular sectors (the header's cut-off is 0). Entries are numbered in the order given, the root
// being entry 0; siblings hang as a chain of right links, a storage's child link names its first
// child.
inline std::string make_cfb_tree(const std::vector<CfbNode>& nodes) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  auto put32 = [](std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); };
  auto put16 = [](std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); };
  auto parent_of = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
  auto name_of = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  const std::size_t count = nodes.size() + 1;
  const std::size_t dir_sectors = (count + 3) / 4;
  std::vector<std::size_t> lengths;
  std::size_t data_sectors = 0;
  for (const auto& n : nodes) {
    lengths.push_back(n.storage ? 0 : (n.data.size() + 511) / 512);
    data_sectors += lengths.back();
  }
  auto [out, fat_sectors] = cfb_layout(dir_sectors, data_sectors, 0);
  auto sector_off = [](std::size_t n) { return 512 * (n + 1); };
  auto fat = [&](std::size_t n, std::uint32_t v) { put32(out, sector_off(n / 128) + 4 * (n % 128), v); };
  for (std::size_t idx = 0; idx < dir_sectors * 4; ++idx) {
    const std::size_t off = sector_off(fat_sectors) + 128 * idx;
    put32(out, off + 0x44, kFree);
    put32(out, off + 0x48, kFree);
    put32(out, off + 0x4C, kFree);
  }
  // Links: entry index of each path (root "" is 0), first child and right sibling.
  std::vector<std::string> paths = {""};
  for (const auto& n : nodes) paths.push_back(n.path);
  std::vector<std::uint32_t> child(count, kFree), right(count, kFree), last(count, kFree);
  for (std::size_t i = 1; i < count; ++i) {
    std::size_t parent = 0;
    for (std::size_t k = 0; k < i; ++k)
      if (paths[k] == parent_of(paths[i])) parent = k;
    if (child[parent] == kFree)
      child[parent] = std::uint32_t(i);
    else
      right[last[parent]] = std::uint32_t(i);
    last[parent] = std::uint32_t(i);
  }
  auto entry = [&](std::size_t idx, const std::string& name, int type, std::uint32_t start,
                   std::uint32_t size) {
    const std::size_t off = sector_off(fat_sectors) + 128 * idx;
    for (std::size_t i = 0; i < name.size() && i < 31; ++i) put16(out, off + 2 * i, std::uint8_t(name[i]));
    put16(out, off + 0x40, std::uint16_t(2 * (std::min<std::size_t>(name.size(), 31) + 1)));
    out[off + 0x42] = char(type);
    out[off + 0x43] = 1;  // black
    put32(out, off + 0x48, right[idx]);
    put32(out, off + 0x4C, child[idx]);
    put32(out, off + 0x74, start);
    put32(out, off + 0x78, size);
  };
  entry(0, "Root Entry", 5, kEnd, 0);
  std::size_t next = fat_sectors + dir_sectors;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (n.storage) {
      entry(i + 1, name_of(n.path), 1, 0, 0);
      continue;
    }
    const std::size_t first = lengths[i] ? next : kEnd;
    for (std::size_t k = 0; k < lengths[i]; ++k)
      fat(first + k, k + 1 < lengths[i] ? std::uint32_t(first + k + 1) : kEnd);
    if (!n.data.empty()) std::memcpy(&out[sector_off(first)], n.data.data(), n.data.size());
    next += lengths[i];
    entry(i + 1, name_of(n.path), 2, std::uint32_t(first), std::uint32_t(n.data.size()));
  }
  return out;
}

// Byte offset of directory entry `idx` in a file made by make_cfb_tree, for tests that damage links.
inline std::size_t cfb_tree_entry_offset(const std::string& file, std::size_t idx) {
  std::uint32_t first_dir;
  std::memcpy(&first_dir, &file[0x30], 4);
  return 512 * (std::size_t(first_dir) + 1) + 128 * idx;
}

}  // namespace parchy::testing
