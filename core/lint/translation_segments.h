// Cutting a Markdown document for translation: an ordered list of segments,
// each kept as it is or sent to the model, whose concatenation is exactly
// the input. Code, front matter, tables and reference lists are never sent;
// a paragraph is cut only between lines, unless one line alone is over the
// limit. Also small text helpers of the translation: a text's head and the
// glossary entries that apply to a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::lint {

struct TextSegment {
  bool translate = false;
  std::string_view text;  // a slice of the input
};

// `limit` in characters; an empty text gives no segment.
std::vector<TextSegment> segment_for_translation(std::string_view text, uint64_t limit);

struct LineHeading {
  int level = 0;  // 1-6, or 7 for a line of emphasis standing alone
  std::string text;
  bool operator==(const LineHeading&) const = default;
};
std::optional<LineHeading> heading_of_line(const std::vector<std::string_view>& lines, size_t i);
// Whether a heading's text names a reference list ("参考文献", "References" …),
// after numbering, emphasis and closing marks are taken off.
bool is_reference_heading(std::string_view heading_text);

// The first `n` characters, cut on a character boundary.
std::string text_head_chars(std::string_view text, uint64_t n);

struct GlossaryEntry {
  std::string term;
  std::string target;
  bool case_sensitive = false;
};
bool glossary_term_matches(const GlossaryEntry& entry, std::string_view text);
// "term: target" for each entry with a target, the target's runs of tab, CR
// and LF each made one space, trimmed.
std::vector<std::string> glossary_hint_lines(const std::vector<GlossaryEntry>& entries);

}  // namespace varo::lint
