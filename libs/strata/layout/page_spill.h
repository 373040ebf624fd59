// Projected pages set aside on disk between the document-wide pass and the
// page-by-page layout, so a long document's pages are never all in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "libs/strata/order/projection.h"

namespace platform {
class TempDir;
}

namespace strata {

// Pages are written in order and read back in the same order, as often as
// asked. Without
// a usable temporary folder they stay in memory, in the same compact form.
class PageSpill {
 public:
  PageSpill();
  ~PageSpill();
  PageSpill(const PageSpill&) = delete;
  PageSpill& operator=(const PageSpill&) = delete;

  // Every field layout reads: text, lines with their items, graphics,
  // figures, structure, pictures, number and size.
  void put(const ProjectedPage& page);
  // The next page put, in the order they were put.
  ProjectedPage next();
  // Reads from the first page again.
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

// The compact form of one page, and back.
std::string encode_page(const ProjectedPage& page);
ProjectedPage decode_page(std::string_view bytes);

}  // namespace strata
