// The Markdown lint engine: a fixed table of typography and structure rules
// chosen by a style preset, findings with fixes, and a safe fix that never
// alters code, link or image destinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/unicode.h"
#include "core/lint/zones.h"
#include "libs/textkit/utf8.h"

namespace varo::lint {

enum class LintStyle : uint8_t { Default = 0, Wechat = 1, Blog = 2, Book = 3, Talk = 4, Paper = 5 };

// A preset by name (case ignored), or none.
std::optional<LintStyle> lint_style_parse(std::string_view name);
// "未知预设: {}（可选: default, wechat, blog, book, talk, paper）"
std::string lint_style_unknown_message(std::string_view name);

inline constexpr size_t kRuleCount = 21;

// What the caller knows about the text beyond its Markdown.
struct LintOptions {
  // The tables hold data (a CSV, TSV or spreadsheet conversion): their rows
  // are records, not prose, and no rule rewrites them.
  bool data_tables = false;
};

// True for the converter formats whose tables are data ("csv", "tsv",
// "xls", "xlsx", "xlsb", "ods", and the record tables of "json" and
// "jsonl"; case ignored).
bool lint_data_format(std::string_view format);

struct LintFinding {
  std::string replacement;  // empty: delete
  const char* message = "";
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based, in bytes
  size_t start = 0;
  size_t end = 0;  // exclusive; start == end inserts before `start`
  bool fixable = true;
  uint8_t rule = 0;
};

// The rules walk the text by character without a decoded copy: a position
// is the byte offset where a character begins, as forward decoding finds it
// (a byte that starts no valid sequence is a character of its own), so the
// lint takes little beyond the text itself however long it is.
struct LintContext {
  std::vector<size_t> line_starts;
  std::string_view text;
  std::vector<Zone> zones;
  // By byte: on a line with kana, the text is Japanese and its kanji are
  // not Chinese. Empty when no line has kana.
  std::vector<bool> japanese;

  size_t size() const { return text.size(); }
  // The character at `p` (p < size()); `len` gets its length in bytes.
  char32_t decode(size_t p, size_t* len) const {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(text, p);
    *len = c.len;
    return c.cp;
  }
  char32_t at(size_t p) const {
    size_t len = 1;
    return decode(p, &len);
  }
  // Where the character after the one at `p` begins (size() after the last).
  size_t next(size_t p) const {
    size_t len = 1;
    decode(p, &len);
    return p + len;
  }
  // Where the character before `p` begins (0 < p <= size()).
  size_t prev(size_t p) const {
    if (static_cast<unsigned char>(text[p - 1]) < 0x80) return p - 1;
    return prev_slow(p);
  }
  // prev() as a signed position, -1 before the first character (and for -1).
  long back(long p) const { return p <= 0 ? -1 : long(prev(size_t(p))); }
  // The position after `p` in direction `dir`, -1 past either end.
  long step(long p, int dir) const {
    if (dir < 0) return back(p);
    size_t n = next(size_t(p));
    return n < size() ? long(n) : -1;
  }

  bool is_protected(size_t offset) const;
  size_t prev_slow(size_t p) const;
  bool is_japanese(size_t p) const { return !japanese.empty() && japanese[p]; }
  // The character at `p` is a Chinese ideograph (not Japanese kanji).
  bool chinese_at(size_t p) const { return is_cjk_ideograph(at(p)) && !is_japanese(p); }
  // 1-based line and column of a byte offset.
  size_t line_of(size_t offset) const;
  size_t column_of(size_t offset) const;
  // A finding of `rule` at `offset` with that offset's line and column.
  LintFinding finding(uint8_t rule, size_t start, size_t end, std::string replacement) const;
};

struct RuleInfo {
  const char* code;
  const char* message;
};
// The code and message of every rule, by id.
const RuleInfo& rule_info(uint8_t rule);

std::vector<Zone> lint_zones(std::string_view text, const LintOptions& options = {});
LintContext lint_context_new(std::string_view text, std::vector<Zone> zones);
std::vector<uint8_t> style_rules(LintStyle style);
// Every enabled rule's findings, in rule order.
std::vector<LintFinding> lint_collect(const LintContext& ctx, LintStyle style);
// The check listing: findings sorted by line, then column.
std::vector<LintFinding> lint_check(std::string_view text, LintStyle style);

std::string lint_fix_once(std::string_view text, LintStyle style, const LintOptions& options = {});
// Passes until the text stops changing (at most eight), then a check that
// every code span, code block, link and image destination survived; when
// one did not, the input comes back unchanged.
std::string lint_fix_safe(std::string_view text, LintStyle style = LintStyle::Default,
                          const LintOptions& options = {});

}  // namespace varo::lint
