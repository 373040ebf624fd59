// A small reader of OLE2 compound files: the root storage's entries and their streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parchy {

inline constexpr unsigned char kCfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
bool has_cfb_signature(std::string_view bytes);

class CompoundFile {
 public:
  struct Entry {
    std::string name;
    bool is_stream = false;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };
  // Throws std::runtime_error with a short reason when the bytes are no compound file.
  static CompoundFile open(std::string_view bytes);
  // Entries stored directly in the root storage, in directory order.
  const std::vector<Entry>& root_entries() const { return root_; }
  bool has_stream(std::string_view name) const;
  // Reads a root stream, stopping after `limit` bytes. Absent: nothing. Throws std::runtime_error when
  // its sector chain is damaged.
  std::optional<std::string> read_stream(std::string_view name, std::uint64_t limit) const;

 private:
  std::string read_chain(std::uint32_t start, std::uint64_t size, std::uint64_t limit, bool mini) const;
  std::uint32_t next(std::uint32_t sector) const;
  std::string_view sector(std::uint32_t n) const;

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  std::string ministream_;
  std::vector<Entry> root_;
};

}  // namespace parchy
