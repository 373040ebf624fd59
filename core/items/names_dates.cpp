/*
 * Turns free text about people and dates into CSL-JSON objects, and copies existing name objects
 * down to their known members. A single name goes through `person_name_parse`; a list goes through
 * `name_list_parse`, which splits only when the text is plainly a list of Han names and otherwise
 * keeps it whole through `literal_name`. Dates go through `csl_date_parse`, which tries numeric,
 * Chinese, compact and month-name forms in turn, and they end in `build_date`, where month and day
 * are range-checked. An empty optional means the text wasn't recognised; the functions share no
 * mutable state.
 */
#include "core/items/names_dates.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/items/text_util.h"

namespace varo::items {

using nlohmann::json;

bool is_han(char32_t c) {
  return c == 0x3005 || c == 0x3007 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

// Wider than `is_han` in one way, as it takes kana and Hangul too: it decides whether a name is
// kept whole instead of being split at its last space.
bool is_cjk_start(char32_t c) {
  return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

namespace {

constexpr std::array<std::string_view, 27> kRoleWords = {
    "著",   "编著", "主编", "副主编", "编",   "编写", "撰",   "整理", "译",
    "翻译", "编译", "译注", "校注",   "选编", "编选", "改编", "摄影", "绘",
    "绘画", "绘图", "插图", "校",     "校对", "审校", "注",   "等",   "等人"};
// Matched as word endings, unlike the role words, which must equal the whole word.
constexpr std::array<std::string_view, 14> kOrgEndings = {"委员会", "编委会", "编辑部", "编写组", "课题组",
                                                          "工作组", "出版社", "研究所", "研究院", "中心",
                                                          "学会",   "协会",   "大学",   "办公室"};
// The index plus one is the month number, so the order is fixed. Entries are lower case because
// the words compared with them are lowered first.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};

bool is_role(std::string_view w) {
  for (auto r : kRoleWords)
    if (w == r) return true;
  return false;
}

bool names_dates_ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// Leaves out an empty part instead of storing "", so "Smith，" gives just a family member.
json name_obj(std::string_view family, std::string_view given) {
  json o = json::object();
  if (!family.empty()) o["family"] = std::string(family);
  if (!given.empty()) o["given"] = std::string(given);
  return o;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must already be 1 to 12, since it indexes the table; `build_date` checks that first.
// February 2100 has 28 days: 2100 divides by 100 but not by 400.
int month_days(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}
bool valid_year(int y) { return y >= 1000 && y <= 2999; }

// A bad month or day rejects the whole date instead of dropping the part, and a day without a
// month is refused. The year isn't checked here; callers pass it through `valid_year` first.
std::optional<json> build_date(int y, std::optional<int> m, std::optional<int> d) {
  if (m && (*m < 1 || *m > 12)) return std::nullopt;
  if (d) {
    if (!m) return std::nullopt;
    if (*d < 1 || *d > month_days(y, *m)) return std::nullopt;
  }
  // The parts are wrapped twice because CSL holds a list of dates: 2020, 3, 5 becomes
  // [[2020,3,5]].
  json parts = json::array({y});
  if (m) parts.push_back(*m);
  if (m && d) parts.push_back(*d);
  return json{{"date-parts", json::array({parts})}};
}

// Returns at least one piece, and keeps empty ones: "3月5日" split at 月 and 日 gives "3", "5" and "".
// Copying byte by byte is fine for UTF-8, since a separator matches only as its full byte
// sequence.
std::vector<std::string> split_any(std::string_view s, std::initializer_list<std::string_view> seps) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    bool hit = false;
    for (auto sep : seps)
      if (s.substr(i, sep.size()) == sep) {
        out.push_back(cur);
        cur.clear();
        i += sep.size();
        hit = true;
        break;
      }
    if (!hit) cur += s[i++];
  }
  out.push_back(cur);
  return out;
}

size_t leading_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

// The month-name form: `found` tells whether the text names a month at all.
std::optional<json> month_name_form(std::string_view text, bool* found = nullptr) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      cur += c;
    } else if (!cur.empty()) {
      words.push_back(ascii_lower(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(ascii_lower(cur));
  std::optional<int> month;
  for (const auto& w : words) {
    // A word matches as the beginning of a month name, so "sept" gives 9. Below three letters that
    // would be ambiguous: "ma" begins both march and may.
    if (w.size() < 3) continue;
    bool letters = true;
    for (char c : w) letters &= (c >= 'a' && c <= 'z');
    if (!letters) continue;
    for (size_t m = 0; m < kMonths.size(); ++m)
      if (kMonths[m].rfind(w, 0) == 0) {
        month = static_cast<int>(m) + 1;
        break;
      }
    if (month) break;
  }
  // Set before the year is looked for, so a caller can tell "names a month but is no usable date"
  // from "names no month".
  if (found) *found = month.has_value();
  if (!month) return std::nullopt;
  std::optional<int> year, day;
  // Year and day are told apart by length alone, so "5 March 2020" and "March 5, 2020" give the
  // same date. The first match of each wins.
  for (const auto& w : words)
    if (!year && w.size() == 4 && is_ascii_digits(w) && valid_year(std::stoi(w))) year = std::stoi(w);
  for (const auto& w : words)
    if (!day && (w.size() == 1 || w.size() == 2) && is_ascii_digits(w)) day = std::stoi(w);
  if (!year) return std::nullopt;
  return build_date(*year, month, day);
}

}  // namespace

// Drops the spaces only when every character is Han, so "张 三" becomes "张三". One other character,
// as in "Li Si" or a list with "、", returns the text with its whitespace merely collapsed.
std::string name_text_clean(std::string_view text) {
  std::string c = collapse_whitespace(text);
  bool all_han = false;
  for (auto w : split_ws(c)) {
    for (char32_t cp : utf8_decode(w)) {
      if (!is_han(cp)) return c;
      all_han = true;
    }
  }
  if (!all_han) return c;
  std::string out;
  for (auto w : split_ws(c)) out += w;
  return out;
}

std::optional<json> person_name_parse(std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t.empty()) return std::nullopt;
  std::string_view family, given;
  size_t comma = t.find(',');
  size_t wide = t.find("，");
  // npos is the largest size_t, so the minimum is the earlier comma of either kind, or npos when
  // there is none.
  size_t at = std::min(comma, wide);
  if (at != std::string_view::npos) {
    // The full-width comma takes three bytes in UTF-8; skipping one would leave broken bytes at
    // the start of the given name.
    size_t len = at == comma ? 1 : 3;
    family = trim_ws(t.substr(0, at));
    given = trim_ws(t.substr(at + len));
  } else {
    size_t i = 0;
    char32_t first = utf8_next(t, i);
    size_t last_ws = std::string_view::npos, last_ws_len = 0;
    for (size_t k = 0; k < t.size();) {
      size_t start = k;
      // Keeps the last space and its byte length, as a Unicode space may be longer than one byte.
      // "John Ronald Tolkien" splits before "Tolkien".
      if (is_unicode_space(utf8_next(t, k))) last_ws = start, last_ws_len = k - start;
    }
    if (is_cjk_start(first) || last_ws == std::string_view::npos) return json{{"literal", std::string(t)}};
    given = trim_ws(t.substr(0, last_ws));
    family = trim_ws(t.substr(last_ws + last_ws_len));
  }
  // Reached by text such as ",", which has a comma but nothing on either side.
  if (family.empty() && given.empty()) return std::nullopt;
  return name_obj(family, given);
}

std::optional<json> literal_name(std::string_view text) {
  std::string c = collapse_whitespace(text);
  if (c.empty()) return std::nullopt;
  return json{{"literal", name_text_clean(c)}};
}

// Splits only if the text holds nothing but Han characters, spaces and list separators; at any
// doubt the original text comes back as one literal. Text made up solely of role words gives an
// empty list.
std::vector<json> name_list_parse(std::string_view text, bool several) {
  auto whole = [&]() -> std::vector<json> {
    auto n = literal_name(text);
    return n ? std::vector<json>{*n} : std::vector<json>{};
  };
  if (!several) return whole();
  std::string c = collapse_whitespace(text);
  if (c.empty()) return {};
  // The same separators as in the `split_any` call below. One listed only here would pass this
  // check and then stay glued to a name.
  static const std::array<std::string_view, 5> seps = {"、", "，", ",", "；", ";"};
  for (size_t i = 0; i < c.size();) {
    size_t start = i;
    char32_t cp = utf8_next(c, i);
    if (cp == ' ' || is_han(cp)) continue;
    std::string_view ch(c.data() + start, i - start);
    bool sep = false;
    for (auto s : seps) sep |= ch == s;
    if (!sep) return whole();
  }
  std::vector<std::vector<std::string>> groups;
  for (auto& g : split_any(c, {"、", "，", ",", "；", ";"})) {
    std::vector<std::string> words;
    for (auto w : split_ws(g)) {
      if (is_role(w)) continue;
      // "等" may be joined to a role, as in "等编": the three bytes of "等" are cut off and the rest
      // must be a role word.
      if (w.rfind("等", 0) == 0 && is_role(w.substr(3))) continue;
      words.emplace_back(w);
    }
    if (!words.empty()) groups.push_back(std::move(words));
  }
  // A single word with an organisation ending keeps the whole text together: "北京大学 出版社" is one
  // publisher, not two people.
  for (const auto& g : groups)
    for (const auto& w : g)
      for (auto e : kOrgEndings)
        if (names_dates_ends_with(w, e)) return whole();
  std::vector<json> out;
  for (const auto& g : groups) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < g.size()) {
      if (utf8_length(g[i]) >= 2) {
        names.push_back(g[i]);
        ++i;
        continue;
      }
      // Collects a run of one-character words, which are names written with inner spaces. An even
      // run is paired: "张 三 李 四" gives "张三" and "李四". An odd run such as "张 三 李" can't be paired
      // and falls back to the whole text.
      size_t j = i;
      while (j < g.size() && utf8_length(g[j]) == 1) ++j;
      size_t run = j - i;
      if (run % 2 == 1) {
        // A lone character right after a two-character word that stood alone:
        // a two-character surname and a one-character given name.
        bool prev_two_alone =
            run == 1 && i > 0 && utf8_length(g[i - 1]) == 2 && !names.empty() && names.back() == g[i - 1];
        if (!prev_two_alone) return whole();
        // "欧阳 修" arrives here: "欧阳" is already in `names` and takes the lone "修".
        names.back() += g[i];
        i = j;
        continue;
      }
      for (size_t k = i; k < j; k += 2) names.push_back(g[k] + g[k + 1]);
      i = j;
    }
    for (auto& n : names) out.push_back(json{{"literal", n}});
  }
  return out;
}

// Copies just the three name members, and skips those that aren't strings or are blank. Gives
// nothing if none is left, so an empty name object isn't produced.
std::optional<json> csl_names_copy(const json& v) {
  if (!v.is_object()) return std::nullopt;
  json out = json::object();
  for (const char* key : {"family", "given", "literal"}) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) continue;
    const auto& s = it->get_ref<const std::string&>();
    if (trim_ws(s).empty()) continue;
    out[key] = truncate_chars(name_text_clean(s), 4096);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Entries without a usable member are dropped, so the result may be shorter than the input; order
// is kept.
std::vector<json> csl_names_copy_all(const std::vector<json>& list) {
  std::vector<json> out;
  for (const auto& v : list)
    if (auto n = csl_names_copy(v)) out.push_back(std::move(*n));
  return out;
}

// The order of the forms matters: once a form is recognised its result is final, even when it is
// nothing. "2020-13" is therefore rejected, not reduced to 2020.
std::optional<json> csl_date_parse(std::string_view text) {
  std::string_view t = trim_ws(text);
  size_t nd = leading_digits(t);
  if (nd == 4) {
    int y = std::stoi(std::string(t.substr(0, 4)));
    if (valid_year(y)) {
      std::string_view rest = t.substr(4);
      if (rest.empty()) return build_date(y, std::nullopt, std::nullopt);
      if (rest[0] == '-' || rest[0] == '.' || rest[0] == '/') {
        auto pieces = split_any(rest.substr(1), {"-", "/", "."});
        std::vector<int> nums;
        // Reads at most month and day, and stops at the first piece that doesn't fit. "2020-ab"
        // thus keeps only the year, and a day can't be set without its month.
        for (size_t k = 0; k < pieces.size() && k < 2; ++k) {
          std::string_view p = trim_ws_start(pieces[k]);
          size_t d = leading_digits(p);
          if (d < 1 || d > 2) break;
          // Takes just the leading digits, so the "01T10:00:00Z" piece of a timestamp gives day 1.
          nums.push_back(std::stoi(std::string(p.substr(0, d))));
        }
        std::optional<int> m, d;
        if (!nums.empty()) m = nums[0];
        if (nums.size() > 1) d = nums[1];
        return build_date(y, m, d);
      }
      if (rest.rfind("年", 0) == 0) {
        auto pieces = split_any(rest.substr(3), {"月", "日"});
        std::vector<int> nums;
        for (size_t k = 0; k < pieces.size() && k < 2; ++k) {
          std::string_view p = trim_ws(pieces[k]);
          // The size is in bytes, so one Chinese character already exceeds 2: "2020年春" stops here
          // and gives the year alone.
          if (p.empty() || p.size() > 2 || !is_ascii_digits(p)) break;
          nums.push_back(std::stoi(std::string(p)));
        }
        std::optional<int> m, d;
        if (!nums.empty()) m = nums[0];
        if (nums.size() > 1) d = nums[1];
        return build_date(y, m, d);
      }
      bool named = false;
      auto mf = month_name_form(t, &named);
      if (named) return mf;
      return build_date(y, std::nullopt, std::nullopt);
    }
  }
  if (nd == 8) {
    // With exactly eight leading digits, t[8] can't be a digit; a letter there means the digits
    // belong to a longer code, not a date.
    bool end_ok = t.size() == 8 || !((t[8] >= 'a' && t[8] <= 'z') || (t[8] >= 'A' && t[8] <= 'Z'));
    if (end_ok) {
      int y = std::stoi(std::string(t.substr(0, 4)));
      int m = std::stoi(std::string(t.substr(4, 2)));
      int d = std::stoi(std::string(t.substr(6, 2)));
      if (valid_year(y)) return build_date(y, m, d);
    }
  }
  bool named = false;
  auto mf = month_name_form(t, &named);
  if (named) return mf;
  // The first run of exactly four digits that is a valid year.
  for (size_t i = 0; i < t.size();) {
    if (t[i] >= '0' && t[i] <= '9') {
      size_t j = i;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      // Only a run of exactly four digits counts, so no year is cut out of a longer number.
      if (j - i == 4) {
        int y = std::stoi(std::string(t.substr(i, 4)));
        if (valid_year(y)) return build_date(y, std::nullopt, std::nullopt);
      }
      i = j;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace varo::items
