/*
 * Turns a search answer into what the page shows: chips for the filter conditions, and three
 * sections of result rows. A chip carries the raw text of its term and its byte offset in the
 * query, and search_chip_drop needs both to cut the term out again. It checks them against the
 * query as it is now, because the user may have typed since the chips were made.
 */
#include "desktop/shell/view/search_chips.h"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "libs/textkit/utf8.h"

namespace varo_desktop::shell::view {

std::optional<std::string> search_field_label(std::string_view name) {
  static const std::pair<std::string_view, const char*> kLabels[] = {
      {"tag", "标签"},         {"tag_is", "标签"},    {"type", "类型"},     {"year", "年"},
      {"title", "标题"},       {"creator", "作者"},   {"abstract", "摘要"}, {"container", "刊名"},
      {"publisher", "出版社"}, {"collection", "分类"}};
  for (const auto& [n, label] : kLabels)
    if (n == name) return std::string(label);
  return std::nullopt;
}

namespace {

// The field's name when the field is an object whose `name` is a string.
std::optional<std::string> field_name(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  // Parsing does not throw; malformed text gives a value that is no object and so no name.
  auto v = nlohmann::json::parse(*field, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto n = v.find("name");
  if (n == v.end() || !n->is_string()) return std::nullopt;
  return n->get<std::string>();
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
// Bytes of the form 10xxxxxx lie inside a UTF-8 character. An index at the end of the text gives
// false, so the end counts as a boundary.
bool continuation(std::string_view s, size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    size_t i = textkit::utf8_char_start(s, s.size() - 1);
    size_t j = i;
    if (!white(textkit::utf8_next(s, j))) break;
    s = s.substr(0, i);
  }
  return s;
}
std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    size_t j = 0;
    if (!white(textkit::utf8_next(s, j))) break;
    s.remove_prefix(j);
  }
  return s;
}

}  // namespace

std::vector<SearchChip> search_chips(const std::vector<records::SearchTerm>& parsed) {
  std::vector<SearchChip> out;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const auto& t = parsed[i];
    // Without a position or raw text the term could not be taken out of the query again, so it
    // gets no chip.
    if (!t.start || t.raw.empty()) continue;
    std::optional<std::string> label;
    if (auto name = field_name(t.field)) {
      label = search_field_label(*name);
      if (!label) continue;  // a field this page has no word for
    } else if (!t.negate) {
      continue;  // a plain word is no condition
    }
    // A negated year term with the value 2020 reads "不含 年 2020"; a negated plain word has no label
    // in between.
    std::string text = t.negate ? "不含 " : "";
    if (label) text += *label + " ";
    text += t.text;
    // `i` counts the skipped terms too, so it can be larger than the chip's place in `out`.
    out.push_back({i, std::move(text), t.raw, *t.start});
  }
  return out;
}

std::optional<std::string> search_chip_drop(std::string_view query, std::string_view raw, uint64_t start) {
  // `start` is compared first because the unsigned subtraction after it would wrap if `start` lay
  // beyond the end.
  if (raw.empty() || start > query.size() || raw.size() > query.size() - start) return std::nullopt;
  const size_t end = start + raw.size();
  if (query.substr(start, raw.size()) != raw || continuation(query, start) || continuation(query, end))
    return std::nullopt;
  // The term must have white space or the edge of the query on both sides; otherwise "cat" could
  // be cut out of "concat".
  if (start > 0) {
    size_t j = textkit::utf8_char_start(query, start - 1);
    if (!white(textkit::utf8_next(query, j))) return std::nullopt;
  }
  if (end < query.size()) {
    size_t j = end;
    if (!white(textkit::utf8_next(query, j))) return std::nullopt;
  }
  // For "a tag:x b" with raw "tag:x" at 2, `before` is "a" and `after` is "b", giving "a b".
  // Dropping the first or last term adds no space.
  std::string_view before = trim_end(query.substr(0, start)), after = trim_start(query.substr(end));
  std::string out(before);
  if (!before.empty() && !after.empty()) out += ' ';
  out += after;
  return out;
}

std::vector<FoundSection> search_results(const records::Layers& layers, const records::Totals& totals) {
  auto first = [](const std::vector<std::string>& p) {
    // No preview gives no excerpt, which differs from an empty one.
    return p.empty() ? std::nullopt : std::optional<std::string>(p.front());
  };
  std::vector<FoundSection> out(3);
  out[0] = {"素材", 3, totals.items, {}};
  for (size_t i = 0; i < layers.items.size(); ++i) {
    const auto& h = layers.items[i];
    // The last value is the index within its own layer, which leads from a row back to its hit;
    // ids also count from 0 in each section.
    out[0].rows.push_back(
        {"found-item-" + std::to_string(i), h.title, h.path, first(h.preview), h.file.string(), "", i});
  }
  out[1] = {"卡片", 5, totals.cards, {}};
  for (size_t i = 0; i < layers.cards.size(); ++i) {
    const auto& h = layers.cards[i];
    out[1].rows.push_back(
        {"found-card-" + std::to_string(i), h.title, "", first(h.preview), h.file.string(), "", i});
  }
  out[2] = {"专题", 6, totals.chapters, {}};
  for (size_t i = 0; i < layers.chapters.size(); ++i) {
    const auto& h = layers.chapters[i];
    out[2].rows.push_back({"found-chapter-" + std::to_string(i), h.title, h.chapter_path, first(h.preview),
                           h.file.string(), h.book.string(), i});
  }
  return out;
}

}  // namespace varo_desktop::shell::view
