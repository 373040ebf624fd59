// Parsing of a --pages selection ("3,1-2,8-20") into page numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo {

inline constexpr uint64_t kPageSelectionLimit = 50000;

struct PageSelection {
  std::vector<uint64_t> pages;  // ascending, no duplicates, never empty
  bool clamped = false;         // a range was cut back to the page count or dropped
};

// Throws varo::Error with the user's message. `page_count` is read only when
// `clamp` is set.
PageSelection pdf_page_range_parse(const std::string& text, bool clamp, uint64_t page_count);
std::vector<uint64_t> pdf_page_range_pages(const std::string& text, bool clamp, uint64_t page_count);

// Runs of consecutive pages written as "1-3,5".
std::string page_runs_text(const std::vector<uint64_t>& pages);

struct AppliedRange {
  std::string selection;              // normalised
  std::optional<std::string> notice;  // when pages past the end were dropped
};
// Applies a selection to a document's page count.
AppliedRange pdf_page_range_apply(const std::string& text, uint64_t page_count);

}  // namespace varo
