// Pages set aside on disk between the readings a document's layout takes
// (the document-wide steps, the page layout, the tree), so a long
// document's pages are never all in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/order/projection.h"

namespace platform {
class TempDir;
}

namespace strata {

// Records are written in order and read back in the same order, as often
// as asked. A short document's records stay in memory as they are: only
// once they pass `memory_limit` bytes do they all go, compressed, to a file
// in the temporary folder (without a usable one they stay in memory,
// compressed).
class RecordSpill {
 public:
  // Records of a short document stay as they are; past this they are packed
  // and set aside (a long document's layout then holds little of its own).
  static constexpr size_t kMemoryLimit = size_t(256) << 10;

  explicit RecordSpill(size_t memory_limit = kMemoryLimit);
  ~RecordSpill();
  RecordSpill(const RecordSpill&) = delete;
  RecordSpill& operator=(const RecordSpill&) = delete;

  void put(std::string_view record);
  // The next record put, in the order they were put.
  std::string next();
  // Reads from the first record again.
  void restart();
  size_t size() const { return count_; }
  // Whether the records have gone to the temporary folder.
  bool on_disk() const { return file_ != nullptr; }

 private:
  // Moves the records held so far to the file, or packed into `memory_`.
  void set_aside();

  std::vector<std::string> held_;  // records as put, before any are set aside
  size_t held_bytes_ = 0;
  size_t memory_limit_;
  bool set_aside_ = false;
  std::unique_ptr<platform::TempDir> dir_;
  std::FILE* file_ = nullptr;
  std::string memory_;  // used when no file could be made
  size_t read_at_ = 0;
  size_t count_ = 0;
  bool reading_ = false;
};

// The compact form of a projected page (every field layout reads: text,
// lines with their items, graphics, figures, structure, pictures, number
// and size), and back.
std::string encode_page(const ProjectedPage& page);
ProjectedPage decode_page(std::string_view bytes);
// The same for a laid-out page.
std::string encode_laid_page(const LaidPage& page);
LaidPage decode_laid_page(std::string_view bytes);

}  // namespace strata
