// Pages set aside on disk between the readings a document's layout takes
// (the document-wide steps, the page layout, the tree), so a long
// document's pages are never all in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/order/projection.h"

namespace platform {
class TempDir;
}

namespace strata {

// Records are written in order and read back in the same order, as often
// as asked. Without a usable temporary folder they stay in memory.
class RecordSpill {
 public:
  RecordSpill();
  ~RecordSpill();
  RecordSpill(const RecordSpill&) = delete;
  RecordSpill& operator=(const RecordSpill&) = delete;

  void put(std::string_view record);
  // The next record put, in the order they were put.
  std::string next();
  // Reads from the first record again.
  void restart();
  size_t size() const { return count_; }

 private:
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
