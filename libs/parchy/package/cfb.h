// A small reader of OLE2 compound files: storages, their entries and their streams.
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
    std::uint32_t id = 0;  // index in the directory
  };
  // Throws std::runtime_error with a short reason when the bytes are no compound file.
  static CompoundFile open(std::string_view bytes);
  // Entries stored directly in the root storage, in directory order.
  const std::vector<Entry>& root_entries() const { return root_; }
  bool has_stream(std::string_view name) const;
  // Reads a root stream, stopping after `limit` bytes. Absent: nothing. Throws std::runtime_error when
  // its sector chain is damaged.
  std::optional<std::string> read_stream(std::string_view name, std::uint64_t limit) const;

  // Storages are named by paths: "/" is the root, "/A" its child storage A, "/A/B" a storage in A.
  // The entries of a storage in directory order; nothing when the path names no storage. A storage
  // never lists itself or a storage it lies in, so a directory whose links loop back stays finite.
  std::optional<std::vector<Entry>> list_storage(std::string_view path) const;
  // The entry a path names ("/A/stream"); nothing when absent.
  std::optional<Entry> find(std::string_view path) const;
  // Reads the stream a path names, stopping after `limit` bytes; nothing when it names no stream.
  // Throws std::runtime_error when its sector chain is damaged.
  std::optional<std::string> read_stream_at(std::string_view path, std::uint64_t limit) const;
  std::string read_entry(const Entry& e, std::uint64_t limit) const;

 private:
  struct Node {
    Entry entry;
    std::uint8_t type = 0;
    std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
  };
  // In-order walk of the sibling tree below `storage`; `barred` entries (the storage and the
  // storages above it) are never taken.
  std::vector<std::uint32_t> children_of(std::uint32_t storage,
                                         const std::vector<std::uint32_t>& barred) const;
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
  std::vector<Node> nodes_;
  std::vector<Entry> root_;
};

}  // namespace parchy
