#include "desktop/document/cjk_emphasis.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

#include "desktop/reader/math_view.h"
#include "desktop/records/wide_char.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::document {
namespace {

constexpr std::string_view kZwsp = "\xE2\x80\x8B";

bool is_white(char32_t c) {
  return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_variation_selector(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_punct_or_symbol(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// 1 punctuation or symbol outside East Asian text, 2 East Asian punctuation or
// symbol, 3 another East Asian character, 4 anything else.
int char_class(char32_t c) {
  const bool cjk = records::is_wide_east_asian(c);
  if (is_punct_or_symbol(c)) return cjk ? 2 : 1;
  return cjk ? 3 : 4;
}

// Line starts, so the parser's 1-based line and byte column become offsets.
class Offsets {
 public:
  explicit Offsets(std::string_view t) {
    starts_.push_back(0);
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == '\n') starts_.push_back(i + 1);
  }
  std::optional<size_t> at(int line, int column) const {
    if (line < 1 || column < 1 || static_cast<size_t>(line) > starts_.size()) return std::nullopt;
    return starts_[static_cast<size_t>(line) - 1] + static_cast<size_t>(column) - 1;
  }

 private:
  std::vector<size_t> starts_;
};

bool escaped(std::string_view t, size_t i) {
  size_t n = 0;
  while (i > n && t[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

struct NodeRange {
  size_t first = 0, last = 0;  // inclusive, as the parser gives them
};

std::optional<NodeRange> range_of(const Offsets& at, cmark_node* n) {
  auto a = at.at(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
  auto b = at.at(cmark_node_get_end_line(n), cmark_node_get_end_column(n));
  if (!a || !b || *b < *a) return std::nullopt;
  return NodeRange{*a, *b};
}

// A reference link written [text][] or [text] leaves its text alone: its
// stars are part of the label that finds the link.
bool collapsed_or_shortcut(std::string_view t, NodeRange r) {
  if (r.last >= t.size()) return false;
  std::string_view s = t.substr(r.first, r.last - r.first + 1);
  if (s.empty() || s.back() != ']') return false;  // inline form: (url)
  if (s.size() >= 3 && s.substr(s.size() - 3) == "][]") return true;
  // [text][label] is the full form; what is left, [text], is the shortcut.
  const auto open = s.rfind('[');
  if (open != std::string_view::npos && open > 0 && s[open - 1] == ']') {
    const auto label = s.substr(open + 1, s.size() - open - 2);
    if (!label.empty() && label.find(']') == std::string_view::npos) return false;
  }
  return true;
}

using NodePtr = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

NodePtr parse(std::string_view text) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> p(cmark_parser_new(CMARK_OPT_SOURCEPOS),
                                                                &cmark_parser_free);
  if (auto* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(p.get(), table);
  if (auto* strike = cmark_find_syntax_extension("strikethrough"))
    cmark_parser_attach_syntax_extension(p.get(), strike);
  cmark_parser_feed(p.get(), text.data(), text.size());
  return NodePtr(cmark_parser_finish(p.get()), &cmark_node_free);
}

// Byte offsets of the stars that CommonMark reads as emphasis delimiters or
// leaves as literal text, outside code, HTML, math and reference labels.
std::vector<size_t> star_positions(std::string_view t) {
  std::vector<size_t> stars;
  NodePtr doc = parse(t);
  if (!doc) return stars;
  const Offsets at(t);
  // The parser has no math: the reader's own formula finder says where it is.
  const auto math = reader::formula_spans(t);
  std::vector<bool> links;
  auto skipped = [&](size_t pos) {
    if (std::find(links.begin(), links.end(), true) != links.end()) return true;
    return std::any_of(math.begin(), math.end(),
                       [&](const auto& m) { return pos >= m.begin && pos < m.end; });
  };
  auto add = [&](size_t pos) {
    if (pos < t.size() && t[pos] == '*' && !skipped(pos)) stars.push_back(pos);
  };
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc.get()), &cmark_iter_free);
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    const auto type = cmark_node_get_type(n);
    const bool enter = ev == CMARK_EVENT_ENTER;
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
      if (enter) {
        auto r = range_of(at, n);
        links.push_back(r && collapsed_or_shortcut(t, *r));
      } else if (!links.empty()) {
        links.pop_back();
      }
      continue;
    }
    if (!enter) continue;
    auto r = range_of(at, n);
    if (!r) continue;
    if (type == CMARK_NODE_TEXT) {
      for (size_t i = r->first; i <= r->last && i < t.size(); ++i)
        if (t[i] == '*' && !escaped(t, i)) add(i);
    } else if (type == CMARK_NODE_STRONG) {
      if (r->last - r->first + 1 >= 4)
        for (size_t pos : {r->first, r->first + 1, r->last - 1, r->last}) add(pos);
    } else if (type == CMARK_NODE_EMPH) {
      if (r->last - r->first + 1 >= 2)
        for (size_t pos : {r->first, r->last}) add(pos);
    }
  }
  std::sort(stars.begin(), stars.end());
  stars.erase(std::unique(stars.begin(), stars.end()), stars.end());
  return stars;
}

// What stands before a run at `p`: 0 for nothing that counts (the start of
// the text or of its line after blanks and quote marks, a table bar, blank).
int before_class(std::string_view t, size_t p) {
  if (p == 0) return 0;
  const auto line = t.rfind('\n', p - 1);
  const size_t line_start = line == std::string_view::npos ? 0 : line + 1;
  bool only_lead = true;
  for (size_t i = line_start; i < p && only_lead;) {
    const auto c = textkit::utf8_char_or_byte(t, i);
    only_lead = is_white(c.cp) || c.cp == '>';
    i += c.len;
  }
  if (only_lead) return 0;
  if (t[p - 1] == '|') return 0;
  size_t i = p;
  while (i > 0) {
    i = textkit::utf8_char_start(t, i - 1);
    const auto c = textkit::utf8_char_or_byte(t, i);
    if (is_variation_selector(c.cp)) continue;
    return is_white(c.cp) ? 0 : char_class(c.cp);
  }
  return 0;
}

// Where the repaired text put its spaces, read back by walking both texts:
// the offset in the input of the character each unmatched U+200B stands
// before. Any other difference means the two cannot be matched: no list.
std::vector<uint64_t> insertion_offsets(std::string_view repaired, std::string_view input) {
  std::vector<uint64_t> out;
  size_t a = 0, b = 0;
  while (a < repaired.size()) {
    const size_t la = textkit::utf8_step(repaired, a);
    const std::string_view ca = repaired.substr(a, la);
    if (b < input.size()) {
      const size_t lb = textkit::utf8_step(input, b);
      if (ca == input.substr(b, lb)) {
        a += la;
        b += lb;
        continue;
      }
    }
    if (ca != kZwsp) return {};
    out.push_back(b);
    a += la;
  }
  return out;
}

}  // namespace

std::optional<EmphasisRepair> cjk_emphasis(std::string_view text) {
  if (text.find('*') == std::string_view::npos) return std::nullopt;
  const auto stars = star_positions(text);
  std::vector<size_t> points;
  for (size_t i = 0; i < stars.size();) {
    const size_t p = stars[i];
    size_t k = 1;
    while (i + k < stars.size() && stars[i + k] == p + k) ++k;
    i += k;
    const size_t after = p + k;
    if (after >= text.size()) continue;
    const char32_t a = textkit::utf8_char_or_byte(text, after).cp;
    if (is_white(a)) continue;
    const int b = before_class(text, p);
    const int ac = char_class(a);
    if (ac == 1 || ac == 2) {
      if ((ac == 1 && b == 3) || (ac == 2 && (b == 3 || b == 4))) points.push_back(after);
    } else if ((b == 1 && ac == 3) || (b == 2 && (ac == 3 || ac == 4))) {
      points.push_back(p);
    }
  }
  if (points.empty()) return std::nullopt;
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  EmphasisRepair r;
  r.text.reserve(text.size() + 3 * points.size());
  size_t from = 0;
  for (size_t pt : points) {
    r.text.append(text.substr(from, pt - from));
    r.text.append(kZwsp);
    from = pt;
  }
  r.text.append(text.substr(from));
  r.insertions = insertion_offsets(r.text, text);
  return r;
}

}  // namespace varo_desktop::document
