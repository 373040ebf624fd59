// The Search page's answer as the page draws it: the three result sections
// (materials, cards, topic chapters) and one chip per filter condition the
// engine parsed out of the query, whose button takes the condition out of
// the box again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::shell::view {

struct SearchChip {
  size_t index = 0;  // the term's position among all parsed terms
  std::string text;  // "不含 " for a negated term, the field's label, the value
  std::string raw;
  uint64_t start = 0;
  bool operator==(const SearchChip&) const = default;
};
// The label of a known field name ("标签", "年" …); none for any other name.
std::optional<std::string> search_field_label(std::string_view name);
std::vector<SearchChip> search_chips(const std::vector<records::SearchTerm>& parsed);

// The query without the chip's term, when `raw` still stands alone at byte
// `start` of `query`; none when the query was edited so that it does not.
std::optional<std::string> search_chip_drop(std::string_view query, std::string_view raw, uint64_t start);

struct FoundRow {
  std::string id, title, second;
  std::optional<std::string> excerpt;  // the first preview, as received
  std::string file, book;              // the target; `book` for a chapter only
  size_t position = 0;
};
struct FoundSection {
  std::string title;
  uint8_t all_page = 0;  // the list page that 全部 › opens
  uint64_t total = 0;
  std::vector<FoundRow> rows;
};
// Materials, cards and chapters, in that order, each also without hits.
std::vector<FoundSection> search_results(const records::Layers& layers, const records::Totals& totals);

}  // namespace varo_desktop::shell::view
