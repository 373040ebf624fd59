#include "core/lint/lint.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "core/lint/markdown_events.h"
#include "core/lint/rules.h"
#include "core/work/cancel.h"

namespace varo::lint {
namespace {

struct RuleEntry {
  RuleInfo info;
  bool fixable;
  RuleFn fn;
};

const std::array<RuleEntry, kRuleCount>& rule_table() {
  static const std::array<RuleEntry, kRuleCount> table = {{
      {{"ZH001", "中英文之间加空格"}, true, rule_space_cjk_latin},
      {{"ZH002", "中文与数字之间加空格"}, true, rule_space_cjk_digit},
      {{"ZH003", "中文与链接之间加空格"}, true, rule_space_cjk_link},
      {{"ZH004", "全角标点后不加空格"}, true, rule_no_space_after_fullwidth},
      {{"ZH005", "半角标点后加空格"}, true, rule_space_after_halfwidth},
      {{"ZH010", "中文语境用全角标点"}, true, rule_fullwidth_in_chinese},
      {{"ZH011", "全角数字转半角"}, true, rule_fullwidth_digits},
      {{"ZH012", "括号类型一致"}, true, rule_bracket_kind},
      {{"ZH013", "省略号标准化"}, true, rule_ellipsis},
      {{"ZH014", "不重复标点"}, true, rule_repeated_marks},
      {{"ZH015", "直引号转中文弯引号"}, true, rule_curly_quotes},
      {{"MD001", "标题层级连续"}, false, rule_heading_levels},
      {{"MD002", "结构元素前后空行"}, true, rule_blank_around_headings},
      {{"MD003", "连续空行合并"}, true, rule_blank_runs},
      {{"MD004", "行尾空格清理"}, true, rule_trailing_space},
      {{"MD005", "统一列表标记"}, true, rule_list_marker},
      {{"CL001", "清理噪音字符"}, true, rule_invisible_chars},
      {{"CL002", "段落断行合并"}, true, rule_join_wrapped_lines},
      {{"CL003", "修复破损链接"}, true, rule_broken_links},
      {{"CL004", "标题尾部标点清理"}, true, rule_heading_end_punct},
      {{"CL005", "全角空格转半角"}, true, rule_ideographic_space},
  }};
  return table;
}

constexpr const char* kUnsafeFixWarning = "lint 修复改动了代码 / 链接目标，本篇退回原文不做修复";

}  // namespace

std::optional<LintStyle> lint_style_parse(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::array<std::pair<std::string_view, LintStyle>, 6> names = {{
      {"default", LintStyle::Default},
      {"wechat", LintStyle::Wechat},
      {"blog", LintStyle::Blog},
      {"book", LintStyle::Book},
      {"talk", LintStyle::Talk},
      {"paper", LintStyle::Paper},
  }};
  for (auto [n, s] : names)
    if (n == lower) return s;
  return std::nullopt;
}

std::string lint_style_unknown_message(std::string_view name) {
  return "未知预设: " + std::string(name) + "（可选: default, wechat, blog, book, talk, paper）";
}

const RuleInfo& rule_info(uint8_t rule) { return rule_table().at(rule).info; }

bool LintContext::is_protected(size_t offset) const {
  auto it = std::upper_bound(zones.begin(), zones.end(), offset,
                             [](size_t off, const Zone& z) { return off < z.start; });
  if (it == zones.begin()) return false;
  --it;
  return it->start <= offset && offset < it->end;
}

size_t LintContext::line_of(size_t offset) const {
  return size_t(std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
}

size_t LintContext::column_of(size_t offset) const { return offset - line_starts[line_of(offset) - 1] + 1; }

LintFinding LintContext::finding(uint8_t rule, size_t start, size_t end, std::string replacement) const {
  LintFinding f;
  f.replacement = std::move(replacement);
  f.message = rule_table()[rule].info.message;
  f.line = line_of(start);
  f.column = column_of(start);
  f.start = start;
  f.end = end;
  f.fixable = rule_table()[rule].fixable;
  f.rule = rule;
  return f;
}

bool lint_data_format(std::string_view format) {
  std::string lower(format);
  for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view f : {"csv", "tsv", "xls", "xlsx", "xlsb", "ods", "json", "jsonl"})
    if (lower == f) return true;
  return false;
}

namespace {

// Every line that begins (after blanks) with a pipe: the rows of the tables.
std::vector<Zone> table_row_zones(std::string_view text) {
  std::vector<Zone> rows;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t first = start;
    while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (first < end && text[first] == '|') {
      if (!rows.empty() && rows.back().end + 1 == start)
        rows.back().end = end;
      else
        rows.push_back({start, end});
    }
    start = end + 1;
  }
  return rows;
}

// Sorted, non-overlapping union of two sorted zone lists.
std::vector<Zone> merge_zones(std::vector<Zone> a, const std::vector<Zone>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const Zone& x, const Zone& y) { return x.start < y.start; });
  std::vector<Zone> out;
  for (const Zone& z : a) {
    if (!out.empty() && z.start < out.back().end)
      out.back().end = std::max(out.back().end, z.end);
    else
      out.push_back(z);
  }
  return out;
}

}  // namespace

std::vector<Zone> lint_zones(std::string_view text, const LintOptions& options) {
  std::vector<Zone> base = find_zones(text);
  std::vector<Zone> zones = base;
  auto inside = [&](size_t off) {
    auto it =
        std::upper_bound(base.begin(), base.end(), off, [](size_t o, const Zone& z) { return o < z.start; });
    return it != base.begin() && off < std::prev(it)->end;
  };
  for (size_t pos = text.find("!["); pos != std::string_view::npos; pos = text.find("![", pos + 1))
    if (!inside(pos)) zones.push_back({pos, pos + 1});
  std::stable_sort(zones.begin(), zones.end(),
                   [](const Zone& a, const Zone& b) { return a.start < b.start; });
  if (options.data_tables) zones = merge_zones(std::move(zones), table_row_zones(text));
  return zones;
}

size_t LintContext::prev_slow(size_t p) const {
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t q = p - 1;
  if (!continuation(q)) return q;
  // Every byte that is no continuation byte begins a character; a sequence
  // is at most four bytes, and one that does not end at `p` leaves the
  // byte before `p` standing alone.
  size_t lowest = p >= 4 ? p - 4 : 0;
  while (q > lowest && continuation(q)) --q;
  if (continuation(q)) return p - 1;
  size_t len = 1;
  decode_at(text, q, &len);
  return q + len == p ? q : p - 1;
}

LintContext lint_context_new(std::string_view text, std::vector<Zone> zones) {
  LintContext ctx;
  ctx.text = text;
  ctx.line_starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    ctx.line_starts.push_back(i + 1);
  ctx.zones = std::move(zones);
  // Hiragana and katakana (not the middle dot and long mark Chinese borrows)
  // all begin with the byte E3, which always begins a character.
  auto kana = [](char32_t c) { return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FA); };
  for (size_t p = text.find('\xE3'); p != std::string_view::npos; p = text.find('\xE3', p + 1)) {
    size_t len = 1;
    if (!kana(decode_at(text, p, &len))) continue;
    size_t begin = p == 0 ? 0 : text.rfind('\n', p - 1);
    begin = begin == std::string_view::npos || p == 0 ? 0 : begin + 1;
    size_t end = text.find('\n', p);
    if (end == std::string_view::npos) end = text.size();
    if (ctx.japanese.empty()) ctx.japanese.assign(text.size(), false);
    std::fill(ctx.japanese.begin() + long(begin), ctx.japanese.begin() + long(end), true);
    if (end == text.size()) break;
    p = end;
  }
  return ctx;
}

std::vector<uint8_t> style_rules(LintStyle style) {
  auto range = [](uint8_t from, uint8_t to) {
    std::vector<uint8_t> ids;
    for (uint8_t i = from; i <= to; ++i) ids.push_back(i);
    return ids;
  };
  switch (style) {
    case LintStyle::Wechat:
      return {0, 1, 2, 3, 4, 5, 6, 8, 13, 14, 16, 17, 18, 19, 20};
    case LintStyle::Blog:
      return range(0, 15);
    case LintStyle::Talk:
      return {0, 1, 3, 4, 5, 6, 8, 9, 13, 14, 16, 20};
    case LintStyle::Paper: {
      auto ids = range(0, 14);
      ids.insert(ids.end(), {16, 17, 20});
      return ids;
    }
    case LintStyle::Default:
    case LintStyle::Book:
      break;
  }
  return range(0, 20);
}

std::vector<LintFinding> lint_collect(const LintContext& ctx, LintStyle style) {
  std::vector<uint8_t> enabled = style_rules(style);
  std::vector<LintFinding> out;
  for (uint8_t id = 0; id < kRuleCount; ++id) {
    if (std::find(enabled.begin(), enabled.end(), id) == enabled.end()) continue;
    // A long text takes a while per rule; a cancelled conversion stops here.
    cancel_point();
    auto found = rule_table()[id].fn(ctx);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

std::vector<LintFinding> lint_check(std::string_view text, LintStyle style) {
  if (text.size() > kMaxLintBytes) return {};
  LintContext ctx = lint_context_new(text, lint_zones(text));
  std::vector<LintFinding> found = lint_collect(ctx, style);
  std::stable_sort(found.begin(), found.end(), [](const LintFinding& a, const LintFinding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return found;
}

std::string lint_fix_once(std::string_view text, LintStyle style, const LintOptions& options) {
  if (text.empty()) return {};
  if (text.size() > kMaxLintBytes) return std::string(text);
  LintContext ctx = lint_context_new(text, lint_zones(text, options));
  // Zones are sorted and disjoint, so their ends rise too: only the last
  // zone starting before the finding's end can reach back over its start.
  auto overlaps = [&](const LintFinding& f) {
    if (f.start == f.end) return false;
    auto it = std::lower_bound(ctx.zones.begin(), ctx.zones.end(), f.end,
                               [](const Zone& z, size_t end) { return z.start < end; });
    return it != ctx.zones.begin() && std::prev(it)->end > f.start;
  };
  // A fix needs only its range and its text, and the few texts the rules
  // write are kept once: a text with many fixes holds a small record for
  // each rather than a whole finding.
  // Offsets fit 32 bits: longer texts are not linted.
  struct Edit {
    uint32_t start;
    uint32_t end;
    uint32_t replacement;
  };
  std::vector<std::string> replacements;
  auto intern = [&](std::string& r) {
    auto it = std::find(replacements.begin(), replacements.end(), r);
    if (it != replacements.end()) return uint32_t(it - replacements.begin());
    replacements.push_back(std::move(r));
    return uint32_t(replacements.size() - 1);
  };
  std::vector<Edit> edits;
  std::vector<uint8_t> enabled = style_rules(style);
  for (uint8_t id = 0; id < kRuleCount; ++id) {
    if (std::find(enabled.begin(), enabled.end(), id) == enabled.end()) continue;
    // A long text takes a while per rule; a cancelled conversion stops here.
    cancel_point();
    if (!rule_table()[id].fixable) continue;
    for (LintFinding& f : rule_table()[id].fn(ctx))
      if (!overlaps(f)) edits.push_back({uint32_t(f.start), uint32_t(f.end), intern(f.replacement)});
  }
  if (edits.empty()) return std::string(text);
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.start != b.start ? a.start > b.start : a.end > b.end;
  });
  // Chosen from the end backwards (a fix that reaches into an applied one is
  // dropped) and kept at the front, then written front to back in one pass:
  // replacing in place would move the rest of the text once per fix.
  size_t applied = 0;
  size_t limit = std::string::npos;
  for (const Edit& e : edits) {
    if (e.start > e.end || e.end > text.size() || e.end > limit) continue;
    edits[applied++] = e;
    limit = e.start;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t cursor = 0;
  for (size_t k = applied; k-- > 0;) {
    const Edit& e = edits[k];
    out.append(text, cursor, e.start - cursor);
    out += replacements[e.replacement];
    cursor = e.end;
  }
  out.append(text, cursor);
  return out;
}

std::string lint_fix_safe(std::string_view text, LintStyle style, const LintOptions& options) {
  std::string out = lint_fix_once(text, style, options);
  // A pass is a function of its text: one that changed nothing would change nothing again.
  if (out == text) return out;
  for (int pass = 0; pass < 7; ++pass) {
    std::string next = lint_fix_once(out, style, options);
    if (next == out) break;
    out = std::move(next);
  }
  if (out == text) return out;
  std::vector<std::string> before = protected_fragments(text);
  std::vector<std::string> after = protected_fragments(out);
  size_t j = 0;
  for (const std::string& frag : before) {
    while (j < after.size() && after[j] != frag) ++j;
    if (j == after.size()) {
      spdlog::warn(kUnsafeFixWarning);
      return std::string(text);
    }
    ++j;
  }
  return out;
}

}  // namespace varo::lint
