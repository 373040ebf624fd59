/*
 * Turns text typed or imported for a field into the one form that is stored, according to the
 * field's kind. `value_normalize` collapses the whitespace, reports blank text as nothing, and
 * then passes the rest to the parser for its kind: the language, number and ISSN functions here,
 * or the date, name and identifier parsers elsewhere. Each of the functions here answers with an
 * empty optional on failure, which `value_normalize` turns into an invalid result with a message.
 * Apart from errno, no state is carried between calls.
 */
#include "core/items/normalize.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/items/ident.h"
#include "core/items/names_dates.h"
#include "core/items/text_util.h"

namespace varo::items {

NormalizedValue NormalizedValue::of(nlohmann::json v) { return {State::Value, std::move(v), {}}; }

using nlohmann::json;
using schema::IdKind;
using schema::ValueKind;

namespace {

struct LangName {
  std::string_view name, tag;
};
// Names must be lower case, since the lowered input is compared with them as a whole. They can't
// contain the separators at which the text is cut beforehand, or they would not be found.
constexpr LangName kLangNames[] = {
    {"english", "en"},
    {"英文", "en"},
    {"英语", "en"},
    {"eng", "en"},
    {"english (us)", "en-US"},
    {"english (united states)", "en-US"},
    {"english (uk)", "en-GB"},
    {"english (united kingdom)", "en-GB"},
    {"chinese", "zh"},
    {"中文", "zh"},
    {"汉语", "zh"},
    {"chi", "zh"},
    {"zho", "zh"},
    {"简体中文", "zh-Hans"},
    {"繁体中文", "zh-Hant"},
    {"繁體中文", "zh-Hant"},
    {"japanese", "ja"},
    {"日文", "ja"},
    {"日语", "ja"},
    {"日本語", "ja"},
    {"jpn", "ja"},
    {"korean", "ko"},
    {"韩文", "ko"},
    {"韩语", "ko"},
    {"한국어", "ko"},
    {"kor", "ko"},
    {"french", "fr"},
    {"法文", "fr"},
    {"法语", "fr"},
    {"français", "fr"},
    {"francais", "fr"},
    {"fre", "fr"},
    {"fra", "fr"},
    {"german", "de"},
    {"德文", "de"},
    {"德语", "de"},
    {"deutsch", "de"},
    {"ger", "de"},
    {"deu", "de"},
    {"spanish", "es"},
    {"西班牙语", "es"},
    {"español", "es"},
    {"espanol", "es"},
    {"spa", "es"},
    {"portuguese", "pt"},
    {"português", "pt"},
    {"por", "pt"},
    {"italian", "it"},
    {"italiano", "it"},
    {"ita", "it"},
    {"russian", "ru"},
    {"俄文", "ru"},
    {"俄语", "ru"},
    {"русский", "ru"},
    {"rus", "ru"},
    {"turkish", "tr"},
    {"hungarian", "hu"},
    {"greek", "el"},
    {"serbian", "sr"},
    {"dutch", "nl"},
    {"swedish", "sv"},
    {"arabic", "ar"},
    {"latin", "la"},
    {"undetermined", "und"},
    {"no linguistic content", "zxx"},
};

// These tags break the regular subtag order and would be refused by the walk below: "i-ami" has a
// one-letter first part, and "sgn-BE-FR" has two regions.
constexpr std::array<std::string_view, 17> kIrregular = {
    "en-GB-oed", "i-ami", "i-bnn", "i-default", "i-enochian", "i-hak",     "i-klingon", "i-lux",    "i-mingo",
    "i-navajo",  "i-pwn", "i-tao", "i-tay",     "i-tsu",      "sgn-BE-FR", "sgn-BE-NL", "sgn-CH-DE"};

// True for empty text, so callers check the length themselves; the same holds for `alpha`.
bool alnum(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}
bool alpha(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

// Tries a known language name first, then an irregular tag, then reads the text as a regular tag
// whose parts must come in fixed order. The result has canonical casing: "zh_hans_cn" becomes
// "zh-Hans-CN".
std::optional<std::string> language_tag_normalize(std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t.rfind("- ", 0) == 0) t.remove_prefix(2);
  // Cuts at the earliest separator whatever its kind, so only the first of several languages
  // counts: "en; fr" gives "en".
  size_t cut = t.size();
  for (std::string_view sep : {";", "；", ",", "，", "、", ".", "。"}) {
    auto p = t.find(sep);
    if (p != std::string_view::npos && p < cut) cut = p;
  }
  t = trim_ws(t.substr(0, cut));
  if (t.empty()) return std::nullopt;
  std::string low = unicode_lower(t);
  // Must come before the tag is parsed: "eng" would pass there as a valid three-letter code and
  // stay "eng" instead of becoming "en".
  for (const auto& n : kLangNames)
    if (low == n.name) return std::string(n.tag);
  std::string s(t);
  for (auto& c : s)
    if (c == '_') c = '-';
  for (auto g : kIrregular)
    if (ascii_iequals(s, g)) return std::string(g);
  std::vector<std::string> sub;
  {
    size_t i = 0;
    while (true) {
      size_t j = s.find('-', i);
      sub.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
  // Country codes used as languages. "cn" has the shape of a language code and would otherwise be
  // kept as it is.
  std::string first = ascii_lower(sub[0]);
  if (first == "cn")
    sub[0] = "zh";
  else if (first == "jp")
    sub[0] = "ja";
  if (ascii_lower(sub[0]) == "zh" && sub.size() > 1 && ascii_lower(sub[1]) == "cmn")
    sub.erase(sub.begin() + 1);
  // An empty part comes from a doubled or outer hyphen, as in "en--US".
  for (const auto& p : sub)
    if (p.empty() || p.size() > 8 || !alnum(p)) return std::nullopt;
  auto join = [](const std::vector<std::string>& v) {
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) r += (i ? "-" : "") + v[i];
    return r;
  };
  // A tag starting with "x" is private use: it needs at least one more part, and nothing else
  // about its structure is checked.
  if (ascii_lower(sub[0]) == "x") {
    if (sub.size() < 2) return std::nullopt;
    std::vector<std::string> low_all;
    for (auto& p : sub) low_all.push_back(ascii_lower(p));
    return join(low_all);
  }
  std::vector<std::string> out;
  size_t i = 0;
  if (!(sub[i].size() == 2 || sub[i].size() == 3) || !alpha(sub[i])) return std::nullopt;
  out.push_back(ascii_lower(sub[i++]));
  // Up to three extended-language parts of three letters, as in "zh-yue". From here on, each step
  // takes a part only if its length and characters fit, and leaves it for the next step otherwise.
  for (int k = 0; k < 3 && i < sub.size() && sub[i].size() == 3 && alpha(sub[i]); ++k)
    out.push_back(ascii_lower(sub[i++]));
  if (i < sub.size() && sub[i].size() == 4 && alpha(sub[i])) {
    std::string sc = ascii_lower(sub[i++]);
    // The arithmetic relies on the part being ASCII letters in lower case, which the check and
    // `ascii_lower` ensure: "hans" becomes "Hans".
    sc[0] = static_cast<char>(sc[0] - 'a' + 'A');
    out.push_back(sc);
  }
  // Two letters or three digits make a region; upper-casing leaves digits such as "419" unchanged.
  if (i < sub.size() &&
      ((sub[i].size() == 2 && alpha(sub[i])) || (sub[i].size() == 3 && is_ascii_digits(sub[i]))))
    out.push_back(ascii_upper(sub[i++]));
  // Variants have five or more characters, or four with a leading digit, which keeps "1996" apart
  // from a script.
  while (i < sub.size() &&
         ((sub[i].size() >= 5) || (sub[i].size() == 4 && sub[i][0] >= '0' && sub[i][0] <= '9')))
    out.push_back(ascii_lower(sub[i++]));
  std::set<std::string> singletons;
  while (i < sub.size() && sub[i].size() == 1 && ascii_lower(sub[i]) != "x") {
    std::string single = ascii_lower(sub[i++]);
    // An extension letter may occur once only, and needs at least one longer part after it. "x" is
    // left out of this loop because it takes everything that follows.
    if (!singletons.insert(single).second) return std::nullopt;
    out.push_back(single);
    size_t n = 0;
    while (i < sub.size() && sub[i].size() >= 2) {
      out.push_back(ascii_lower(sub[i++]));
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  if (i < sub.size() && ascii_lower(sub[i]) == "x") {
    if (i + 1 >= sub.size()) return std::nullopt;
    while (i < sub.size()) out.push_back(ascii_lower(sub[i++]));
  }
  // A part left over fitted no step or stood in the wrong place, as the script in "en-US-Latn".
  if (i != sub.size()) return std::nullopt;
  return join(out);
}

// Finds the one plain, unsigned number in a text and returns its digits as text, or nothing when
// the meaning is in doubt. Full-width digits and points are converted first, so "１２．５" gives
// "12.5".
std::optional<std::string> number_in_text(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (c >= 0xFF10 && c <= 0xFF19)
      s += static_cast<char>('0' + (c - 0xFF10));
    else if (c == 0xFF0E)
      s += '.';
    else
      s.append(text.substr(start, i - start));
  }
  size_t p = s.find_first_of("0123456789");
  if (p == std::string::npos) return std::nullopt;
  size_t e = p;
  while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.')) ++e;
  std::string num = s.substr(p, e - p);
  while (!num.empty() && num.back() == '.') num.pop_back();
  std::string_view before = trim_ws_end(std::string_view(s).substr(0, p));
  // A sign or a point before the number rejects it; reading "-5" as 5 would change the value.
  for (std::string_view bad : {"-", "−", "－", "+", "＋", ".", "负"})
    if (before.size() >= bad.size() && before.substr(before.size() - bad.size()) == bad) return std::nullopt;
  std::string_view after = std::string_view(s).substr(e);
  // A second group of digits rejects ranges and grouped numbers: "12-15" and "1,234" give nothing
  // instead of 12 or 1.
  if (after.find_first_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::string_view lead = trim_ws_start(after);
  // A multiplier after the number would make the bare digits wrong: "3万" is not 3.
  for (std::string_view unit : {"万", "千", "百", "亿", "k", "K", "w", "W"})
    if (lead.rfind(unit, 0) == 0) return std::nullopt;
  size_t dots = 0;
  for (char c : num) dots += c == '.';
  if (dots > 1) return std::nullopt;
  return num;
}

std::optional<std::string> issn_normalize(std::string_view text) {
  std::string chars;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (c == '-') continue;
    std::string piece(text.substr(start, i - start));
    if (c >= 'a' && c <= 'z') piece = std::string(1, static_cast<char>(c - 'a' + 'A'));
    chars += piece;
    // Ends early on long input; an ISSN needs only eight characters.
    if (chars.size() > 64) return std::nullopt;
  }
  // Equal character and byte counts mean that all eight are ASCII, so the indexing below meets
  // whole characters.
  if (utf8_length(chars) != 8 || chars.size() != 8) return std::nullopt;
  for (size_t i = 0; i < 7; ++i)
    if (chars[i] < '0' || chars[i] > '9') return std::nullopt;
  if (!((chars[7] >= '0' && chars[7] <= '9') || chars[7] == 'X')) return std::nullopt;
  int sum = 0;
  // Weights run from 8 down to 2. For 0378-5955 the sum is 160, the remainder by 11 is 6, and the
  // check character is 11 - 6 = 5. Remainder 1 would give 10, which is written "X".
  for (size_t i = 0; i < 7; ++i) sum += (chars[i] - '0') * static_cast<int>(8 - i);
  int r = sum % 11;
  char check = r == 0 ? '0' : r == 1 ? 'X' : static_cast<char>('0' + (11 - r));
  if (check != chars[7]) return std::nullopt;
  return chars.substr(0, 4) + "-" + chars.substr(4);
}

NormalizedValue value_normalize(const ValueKind& kind, std::string_view text) {
  std::string t = collapse_whitespace(text);
  if (t.empty()) return NormalizedValue::nothing();
  switch (kind.tag) {
    case ValueKind::Text:
      return NormalizedValue::of(t);
    case ValueKind::Int: {
      auto n = number_in_text(t);
      // Any point is refused, so "12.0" isn't an integer either.
      if (n && n->find('.') == std::string::npos) {
        // strtoll sets errno on overflow but doesn't clear it, so an old error would reject a good
        // number.
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(n->c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0') return NormalizedValue::of(v);
      }
      return NormalizedValue::invalid("不是一个整数");
    }
    case ValueKind::Decimal: {
      auto n = number_in_text(t);
      if (n) {
        char* end = nullptr;
        double v = std::strtod(n->c_str(), &end);
        // The double only proves that the value is finite; the text itself is stored, so "1.50"
        // keeps its zero and isn't rounded.
        if (end && *end == '\0' && std::isfinite(v)) return NormalizedValue::of(*n);
      }
      return NormalizedValue::invalid("不是一个数");
    }
    case ValueKind::Date:
      if (auto d = csl_date_parse(t)) return NormalizedValue::of(*d);
      return NormalizedValue::invalid("认不出日期");
    case ValueKind::Name:
      if (auto n = person_name_parse(t)) return NormalizedValue::of(*n);
      return NormalizedValue::invalid("不是人名");
    case ValueKind::Language:
      if (auto tag = language_tag_normalize(t)) return NormalizedValue::of(*tag);
      return NormalizedValue::invalid("认不出是哪种语言");
    case ValueKind::Ident: {
      std::optional<std::string> v;
      switch (kind.ident) {
        case IdKind::Isbn:
          if (auto id = ident_parse(IdentKind::Isbn, t)) v = id->value;
          break;
        case IdKind::Doi:
          if (auto id = ident_parse(IdentKind::Doi, t)) v = id->value;
          break;
        case IdKind::Pmid:
          if (t.size() <= 10 && is_ascii_digits(t)) v = t;
          break;
        case IdKind::Pmcid: {
          // Accepts "PMC", "pmc" or no prefix and stores the upper-case form: "pmc123" and "123"
          // both become "PMC123". Mixed case isn't stripped and then fails the digit check.
          std::string_view r = t;
          if (r.rfind("PMC", 0) == 0)
            r.remove_prefix(3);
          else if (r.rfind("pmc", 0) == 0)
            r.remove_prefix(3);
          if (is_ascii_digits(r)) v = "PMC" + std::string(r);
          break;
        }
        case IdKind::Issn:
          v = issn_normalize(t);
          break;
      }
      if (v) return NormalizedValue::of(*v);
      return NormalizedValue::invalid("认不出这个标识");
    }
    // A structure can't be read from one text, so the message asks for its sub-keys instead.
    case ValueKind::Struct:
      return NormalizedValue::invalid("结构体 " + kind.struct_id + " 要按子键给");
  }
  return NormalizedValue::nothing();
}

}  // namespace varo::items
