/*
 * Turns a typed query into search terms. The text is first cut into tokens at white space outside
 * quotes, then each token is read by itself as an optional minus sign, an optional field prefix
 * and a value. Prefix names come from one table whose row numbers double as the public field
 * codes, so the tokenizer and the term parser agree on what counts as a field. A known prefix with
 * an unusable value falls back to a plain word search instead of failing. Year ranges and time
 * spans have parsers of their own that return none on bad input.
 */
#include "core/library/search/syntax.h"

#include "core/library/text.h"

namespace varo::library {

SearchTerm SearchTerm::group_of(std::vector<SearchTerm> members, bool any) {
  SearchTerm g;
  g.kind = TermKind::group;
  g.any = any;
  g.members = std::move(members);
  return g;
}

bool is_text_kind(TermKind k) {
  return k == TermKind::creator || k == TermKind::title || k == TermKind::container ||
         k == TermKind::publisher || k == TermKind::abstract || k == TermKind::tag || k == TermKind::any;
}

const char* term_kind_name(TermKind k) {
  switch (k) {
    case TermKind::any:
      return "any";
    case TermKind::creator:
      return "creator";
    case TermKind::title:
      return "title";
    case TermKind::container:
      return "container";
    case TermKind::publisher:
      return "publisher";
    case TermKind::abstract:
      return "abstract";
    case TermKind::tag:
      return "tag";
    case TermKind::year:
      return "year";
    case TermKind::type:
      return "type";
    case TermKind::collection:
      return "collection";
    case TermKind::tag_exact:
      return "tag_is";
    case TermKind::source:
      return "source";
    case TermKind::folder:
      return "folder";
    case TermKind::added:
      return "added";
    // A null pointer, so callers must test the result before building a string from it.
    default:
      return nullptr;
  }
}

namespace {

struct Prefix {
  const char* zh;
  const char* en;
  TermKind kind;
};
// The row index is the field code, and search_field_code loops up to kNoSearchField, so adding or
// moving a row means changing that constant and the published codes too. English names must be
// lower case, because only the typed side is folded.
const Prefix kPrefixes[] = {{"作者", "author", TermKind::creator},
                            {"标题", "title", TermKind::title},
                            {"刊名", "journal", TermKind::container},
                            {"出版社", "publisher", TermKind::publisher},
                            {"摘要", "abstract", TermKind::abstract},
                            {"标签", "tag", TermKind::tag},
                            {"年", "year", TermKind::year},
                            {"类型", "type", TermKind::type},
                            {"分类", "collection", TermKind::collection}};

std::optional<TermKind> prefix_kind(std::string_view p) {
  const int code = search_field_code(p);
  if (code == kNoSearchField) return std::nullopt;
  return kPrefixes[code].kind;
}

// The split at the first ":" or "：": (left, right) or none.
std::optional<std::pair<std::string_view, std::string_view>> colon_split(std::string_view s) {
  size_t a = s.find(':');
  size_t b = s.find("：");
  if (a == std::string_view::npos && b == std::string_view::npos) return std::nullopt;
  // Whichever colon comes first wins: "title:a：b" splits into "title" and "a：b".
  if (b == std::string_view::npos || (a != std::string_view::npos && a < b))
    return std::make_pair(s.substr(0, a), s.substr(a + 1));
  // The full-width colon takes three bytes in UTF-8, so the value starts at b + 3.
  return std::make_pair(s.substr(0, b), s.substr(b + 3));
}

// Tells the tokenizer whether a quote met right now opens a phrase: after "title:" or "-title:" it
// does, after "foo:" it stays an ordinary character.
bool ends_with_known_prefix_colon(const std::string& tok) {
  std::string_view t = tok;
  if (t.starts_with("-")) t.remove_prefix(1);
  std::string_view left;
  if (t.ends_with(":"))
    left = t.substr(0, t.size() - 1);
  else if (t.ends_with("："))
    left = t.substr(0, t.size() - 3);
  else
    return false;
  // The part before that colon must itself be a prefix (no earlier colon).
  return prefix_kind(left).has_value();
}

std::pair<std::string, bool> unquote(std::string_view s) { return search_unquote(s); }
}  // namespace

int search_field_code(std::string_view p) {
  for (int code = 0; code < kNoSearchField; ++code) {
    const auto& row = kPrefixes[code];
    if (p == row.zh) return code;
    std::string_view en = row.en;
    // Equal length keeps en[i] in range below and stops "authors" from matching "author".
    if (p.size() != en.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < p.size() && eq; ++i) {
      char c = p[i];
      // Only ASCII capitals are folded; the bytes of multi-byte characters fall outside A to Z and
      // pass unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      eq = c == en[i];
    }
    if (eq) return code;
  }
  return kNoSearchField;
}

std::pair<std::string, bool> search_unquote(std::string_view s) {
  auto strip = [](std::string_view body, std::string_view close) {
    // Only the closing mark of the opening kind is removed, and a missing one is accepted, so an
    // unfinished phrase still works while the user is typing.
    if (body.ends_with(close)) body.remove_suffix(close.size());
    return trim(body);
  };
  if (s.starts_with("\"")) return {strip(s.substr(1), "\""), true};
  if (s.starts_with("\u201C")) return {strip(s.substr(3), "\u201D"), true};
  return {std::string(s), false};
}

std::optional<SearchFieldTerm> search_field_term(std::string_view value, int field) {
  auto [text, quoted] = search_unquote(value);
  if (text.empty()) return std::nullopt;
  return SearchFieldTerm{std::move(text), field, quoted};
}

std::vector<std::pair<SearchTerm, SearchToken>> search_query_parse(std::string_view q) {
  std::vector<SearchToken> tokens;
  SearchToken cur;
  std::string close;  // expected closing quote while inside one
  for (size_t i = 0; i < q.size();) {
    size_t start = i;
    char32_t c = utf8_next(q, i);
    std::string_view ch = q.substr(start, i - start);
    // White space inside quotes is copied like any other character, which keeps "deep learning" in
    // one token. The quotes stay in the text because search_term_parse needs them to tell a phrase
    // from a word.
    if (!close.empty()) {
      cur.text.append(ch);
      if (ch == close) close.clear();
      continue;
    }
    if (is_space(c)) {
      if (!cur.text.empty()) tokens.push_back(std::move(cur));
      // The move leaves cur in an unspecified state, so it is reset before the next token.
      cur = SearchToken{};
      continue;
    }
    if (cur.text.empty()) cur.start = start;
    // A quote opens a phrase only at the start of a token, after a lone minus or after a known
    // field's colon. Elsewhere it is plain text: a"b c gives the two tokens a"b and c.
    if (c == '"' || c == 0x201C) {
      if (cur.text.empty() || cur.text == "-" || ends_with_known_prefix_colon(cur.text))
        close = c == '"' ? "\"" : "\u201D";
    }
    cur.text.append(ch);
  }
  // Also catches a phrase whose quote was not closed; it runs to the end of the query.
  if (!cur.text.empty()) tokens.push_back(std::move(cur));
  std::vector<std::pair<SearchTerm, SearchToken>> out;
  // A token without a term, such as an empty pair of quotes, is dropped together with its
  // position, so each remaining term stays paired with its own token.
  for (auto& t : tokens)
    if (auto term = search_term_parse(t.text)) out.emplace_back(std::move(*term), std::move(t));
  return out;
}

std::vector<SearchTerm> search_query_terms(std::string_view query) {
  std::vector<SearchTerm> out;
  for (auto& [t, tok] : search_query_parse(query)) out.push_back(std::move(t));
  return out;
}

std::optional<SearchTerm> search_term_parse(std::string_view token) {
  SearchTerm t;
  std::string_view rest = token;
  // A lone "-" is not a sign; it stays as text to search for.
  if (rest.size() > 1 && rest.front() == '-') {
    rest.remove_prefix(1);
    t.negated = true;
  }
  if (auto split = colon_split(rest)) {
    if (auto kind = prefix_kind(split->first)) {
      auto [value, quoted] = unquote(split->second);
      std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> years;
      if (*kind == TermKind::year) years = year_range_parse(value);
      // A year needs a valid range as well as a non-empty value.
      if (!value.empty() && (*kind != TermKind::year || years)) {
        t.kind = *kind;
        t.text = value;
        t.phrase = quoted;
        if (years) {
          t.year_lo = years->first;
          t.year_hi = years->second;
        }
        if (*kind == TermKind::collection) t.subcollections = true;
        return t;
      }
      // The field is known but its value is not usable, so the whole token without its sign
      // becomes a word search: "year:19" looks for that very text. An unknown prefix such as
      // "foo:" skips this block and ends up as plain text below.
      t.kind = TermKind::any;
      t.text = std::string(rest);
      return t;
    }
  }
  auto [value, quoted] = unquote(rest);
  if (value.empty()) return std::nullopt;
  t.kind = TermKind::any;
  t.text = value;
  t.phrase = quoted;
  return t;
}

std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> year_range_parse(
    std::string_view s) {
  auto year = [](std::string_view y) -> std::optional<int32_t> {
    // Exactly four digits, which also keeps std::stoi from throwing.
    if (y.size() != 4) return std::nullopt;
    for (char c : y)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(std::string(y));
  };
  // "2019..2021" has its dots at 4, giving "2019" and "2021"; an empty side leaves that bound
  // open, but both sides empty is refused.
  size_t dots = s.find("..");
  if (dots == std::string_view::npos) {
    auto y = year(s);
    if (!y) return std::nullopt;
    return std::make_pair(y, y);
  }
  std::string_view a = s.substr(0, dots), b = s.substr(dots + 2);
  if (a.empty() && b.empty()) return std::nullopt;
  std::optional<int32_t> lo, hi;
  if (!a.empty() && !(lo = year(a))) return std::nullopt;
  if (!b.empty() && !(hi = year(b))) return std::nullopt;
  if (lo && hi && *hi < *lo) return std::nullopt;
  return std::make_pair(lo, hi);
}

std::optional<int64_t> added_within_cutoff(std::string_view text, int64_t now) {
  // Spans reaching before year 1 leave the calendar that dates are read and
  // written in (YYYY-MM-DD), so they are no duration.
  constexpr int64_t kEarliestYear = 1;
  std::string s = trim(text);
  if (s.size() < 2) return std::nullopt;
  char unit = s.back();
  if (unit >= 'A' && unit <= 'Z') unit = static_cast<char>(unit + 32);
  std::string n = s.substr(0, s.size() - 1);
  // Eighteen digits fit in int64_t, so std::stoll cannot overflow.
  if (n.size() > 18) return std::nullopt;
  for (char c : n)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = std::stoll(n);
  if (v < 1) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  // Anything longer than the whole calendar is out before any field can overflow.
  constexpr int64_t kMaxYears = 10000;
  // A rough size in years, used only as a limit: 999999999w gives 19230769 and is refused. What
  // passes is small enough for the int casts below, including v * 7. An unknown unit is turned
  // away here or in the switch.
  int64_t years = unit == 'd' ? v / 365 : unit == 'w' ? v / 52 : unit == 'm' ? v / 12 : v;
  if (years > kMaxYears) return std::nullopt;
  switch (unit) {
    case 'd':
      tm.tm_mday -= static_cast<int>(v);
      break;
    case 'w':
      tm.tm_mday -= static_cast<int>(v * 7);
      break;
    case 'm':
      tm.tm_mon -= static_cast<int>(v);
      break;
    case 'y':
      tm.tm_year -= static_cast<int>(v);
      break;
    default:
      return std::nullopt;
  }
  // With -1, mktime works out daylight saving for the new date instead of reusing the flag of now.
  // It also normalises fields pushed out of range, such as day -16 when 30d is taken from the
  // 14th.
  tm.tm_isdst = -1;
  std::time_t r = std::mktime(&tm);
  if (r == static_cast<std::time_t>(-1)) return std::nullopt;
  // Must follow mktime, which writes the normalised year back into tm.
  if (static_cast<int64_t>(tm.tm_year) + 1900 < kEarliestYear) return std::nullopt;
  return static_cast<int64_t>(r);
}

// Field terms count as false. A group without members falls through its loop: true when all
// members are required, false when any one would do.
bool term_matches_all(const SearchTerm& t) {
  if (t.kind != TermKind::group) return false;
  if (!t.any) {
    for (const auto& m : t.members)
      if (!term_matches_all(m)) return false;
    return true;
  }
  for (const auto& m : t.members)
    if (term_matches_all(m)) return true;
  return false;
}

}  // namespace varo::library
