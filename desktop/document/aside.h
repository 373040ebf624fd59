// The Document page's right column, read from `varo item show --json` and
// the body's front matter: the information rows (出处, 格式, 字数, times,
// 原件, 页数, 时长). The bibliographic record is the 文献信息 panel's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varo_desktop::document {

// One `key: value` line of a body's front matter, its quotes taken off;
// "" when absent.
std::string front_value(const std::string& fm, const std::string& key);

struct AsideRow {
  std::string label, value;
  bool operator==(const AsideRow&) const = default;
};
struct DocAside {
  std::vector<AsideRow> info;
};

// Throws std::runtime_error when the answer is not an item record.
DocAside doc_aside_read(const std::string& item_show_json, const std::string& front_matter, uint64_t chars);
// "2024-03-05 14:20" from an RFC 3339 time (the text as given otherwise).
std::string aside_time(const std::string& rfc3339);
// "12,345" with thousands separators.
std::string aside_count(uint64_t n);

}  // namespace varo_desktop::document
