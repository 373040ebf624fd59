/*
 * Checks site rules of two formats and collects what is wrong with them as messages for the rule's
 * author. Small checkers for ids, hosts, dates, URLs, selectors, patterns and separators each
 * judge one value; the step and condition checkers combine them, and the two validators at the end
 * walk a whole rule. Problems are gathered in a list, each with the path of the setting it belongs
 * to, and checking goes on after a problem, so later checks must cope with values that already
 * failed. An empty list means that the rule passed. Typed fixed values are parsed here too, by the
 * same functions that validation uses to judge them.
 */
#include "core/siterule/rule_check.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/items/item_types.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/items/url_parts.h"
#include "core/meta/html_doc.h"
#include "core/schema/csl_vars.h"

namespace varo::siterule {

using items::utf8_length;

namespace {

bool blank(std::string_view s) { return items::trim_ws(s).empty(); }

// Trimming that shortens the text proves there was whitespace at an end, so no character needs to
// be looked at here.
bool has_edge_ws(std::string_view s) { return items::trim_ws(s).size() != s.size(); }

std::string list_text(const std::vector<std::string_view>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : "") + std::string(v[i]);
  return out;
}

// A step's list of words from a fixed vocabulary: 1 to `most` entries, each
// known and none twice; the first problem is reported.
void word_list_check(const std::vector<std::string>& l, std::string_view key, size_t most,
                     const std::vector<std::string_view>& known, std::string_view what,
                     std::vector<std::string>& out) {
  if (l.empty() || l.size() > most) {
    out.push_back(fmt::format("{} 要列 1 到 {} 项（现在 {} 项）", key, most, l.size()));
    return;
  }
  // Stops at the first bad entry. The vocabulary is tested before repetition, so an unknown word
  // written twice is reported as unknown.
  for (size_t i = 0; i < l.size(); ++i) {
    if (std::find(known.begin(), known.end(), l[i]) == known.end()) {
      out.push_back(
          fmt::format("{} 里的「{}」不是认得的{}：只许写 {}", key, l[i], what, list_text(known, "、")));
      return;
    }
    // Only the entries before i are searched, so the first occurrence passes and the second is the
    // one reported.
    if (std::find(l.begin(), l.begin() + static_cast<long>(i), l[i]) != l.begin() + static_cast<long>(i)) {
      out.push_back(fmt::format("{} 里的「{}」写了两遍", key, l[i]));
      return;
    }
  }
}

// Marks that occur inside personal names. They are refused as separators with a message of their
// own, because splitting on them would cut one name in two.
constexpr char32_t kNamePunct[] = {0x2D,   0x2010, 0x2011, 0xFF0D, 0xB7, 0x30FB,
                                   0x2027, 0x2022, 0x2E,   0xFF0E, 0x27, 0x2019};
// The complete set of separators a split may use. The refusal message prints this array, so a
// character added here is accepted and listed at the same time.
constexpr char32_t kSeparators[] = {0xFF0C, 0x2C,   0x3001, 0xFF1B, 0x3B, 0x2F,   0xFF0F,
                                    0x7C,   0xFF5C, 0x26,   0xFF06, 0x2B, 0xFF0B, 0x3000};
// The caller allows at most 3 entries, which is exactly this vocabulary without repeats; a longer
// list here needs a higher limit there.
const std::vector<std::string_view>& strip_last_words() {
  static const std::vector<std::string_view> words = {"等", "等人", "et al."};
  return words;
}
// Paired in the same way with a limit of 5 at its caller.
const std::vector<std::string_view>& joining_words() {
  static const std::vector<std::string_view> words = {"and", "with", "与", "和", "及"};
  return words;
}

// The CSL 1.0.2 name variables, the only ones a format-1 rule may split.
const std::set<std::string_view>& csl_name_variables() {
  static const std::set<std::string_view> k = {"author",
                                               "chair",
                                               "collection-editor",
                                               "compiler",
                                               "composer",
                                               "container-author",
                                               "contributor",
                                               "curator",
                                               "director",
                                               "editor",
                                               "editorial-director",
                                               "editor-translator",
                                               "executive-producer",
                                               "guest",
                                               "host",
                                               "illustrator",
                                               "interviewer",
                                               "narrator",
                                               "organizer",
                                               "original-author",
                                               "performer",
                                               "producer",
                                               "recipient",
                                               "reviewed-author",
                                               "script-writer",
                                               "series-creator",
                                               "translator"};
  return k;
}

}  // namespace

// The single route by which the validators add a problem, so that the path and the message are
// joined in one format.
void rule_problem_push(std::vector<std::string>& problems, std::string_view path, std::string message) {
  schema::message_push_at(problems, path, std::move(message));
}

// The length is counted in bytes, which equals characters here because only ASCII passes. Testing
// for empty first makes the look at t[0] valid.
bool rules_check_id(std::string_view t) {
  if (t.empty() || t.size() > 64 || t[0] == '-') return false;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Cuts the name at the dots and tests each label. An empty label fails, so "a..b", a leading dot
// and a trailing dot are refused, and at least two labels are needed: "example.org" passes and
// "localhost" does not. Upper case is refused as well, so hosts must be written in lower case.
bool rules_check_host(std::string_view t) {
  if (t.size() > 253) return false;
  size_t labels = 0, start = 0;
  while (true) {
    size_t dot = t.find('.', start);
    std::string_view label =
        t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

// Accepts exactly YYYY-MM-DD. The digits are verified before stoi runs, so it cannot throw.
std::optional<Ymd> rules_parse_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != 4 && i != 7 && !(t[i] >= '0' && t[i] <= '9')) return std::nullopt;
  const int y = std::stoi(std::string(t.substr(0, 4))), m = std::stoi(std::string(t.substr(5, 2))),
            d = std::stoi(std::string(t.substr(8, 2)));
  if (m < 1 || m > 12) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int len = kDays[m - 1];
  // Leap years follow the Gregorian rule: 2024 and 2000 give February 29 days, while 1900 keeps
  // 28. So "2024-02-29" is a date and "2023-02-29" is not.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
  if (d < 1 || d > len) return std::nullopt;
  return Ymd{y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

// A strict comparison by year, then month, then day; equal dates give false, so a rule checked
// today is not later than today.
bool rules_date_after(const Ymd& a, const Ymd& b) {
  return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

// Returns the first problem, or nothing when the URL is usable. The hosts and the pattern come
// from the rule itself, so this is what ties its example pages to its own match table. A null
// path_re skips the path test.
std::optional<std::string> rules_check_url(std::string_view url, const std::vector<std::string>& hosts,
                                           const re2::RE2* path_re) {
  auto parsed = items::url_parse(url);
  if (!parsed || (parsed->has_authority && parsed->host.empty() && parsed->scheme != "file"))
    return fmt::format("「{}」不是合法的网址", url);
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fmt::format("「{}」要是 http(s) 网址", url);
  if (auto p = url.find("://"); p != std::string_view::npos) {
    std::string_view authority = url.substr(p + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      if (!info.empty() && info != ":") return fmt::format("「{}」不能带账号密码", url);
      if (info.find(':') != std::string_view::npos) return fmt::format("「{}」不能带账号密码", url);
    }
  }
  bool matched = false;
  for (const auto& h : hosts) {
    // Hosts that failed their own check are still in the list, so one that normalises to nothing
    // is passed over here.
    if (items::host_norm(h).empty()) continue;
    if (!parsed->host.empty() && items::host_on_domain(parsed->host, h)) {
      matched = true;
      break;
    }
  }
  if (!matched) return fmt::format("「{}」的主机不在 match.hosts 里", url);
  // PartialMatch looks for the pattern anywhere in the path, so a rule that means the whole path
  // has to write ^ and $ itself.
  if (path_re && !re2::RE2::PartialMatch(parsed->path, *path_re))
    return fmt::format("「{}」的路径对不上 match.path", url);
  return std::nullopt;
}

// The length test must come before the substr, whose start would wrap around for a text shorter
// than 5. A slash is not among the allowed characters and ".." is refused, so the name cannot lead
// out of its directory.
bool rules_check_fixture_name(std::string_view t) {
  if (t.size() > 100 || t.size() < 5 || t.substr(t.size() - 5) != ".html" || t[0] == '.' ||
      t.find("..") != std::string_view::npos)
    return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// The limit of 200 is in bytes, so a selector with Chinese text reaches it sooner than its
// character count suggests. The selector engine's own parse error is passed on in the message.
std::optional<std::string> rules_check_css_selector(std::string_view t) {
  if (blank(t) || t.size() > 200)
    return fmt::format("选择器不能为空，最长 {} 字节（现在 {} 字节）", 200, t.size());
  if (auto e = meta::css_selector_error(t)) return fmt::format("选择器「{}」解析不了：{}", t, *e);
  return std::nullopt;
}

// The first character is held to a stricter set than the rest: digits, hyphens and dots may follow
// but not lead.
bool rules_check_attr_name(std::string_view t) {
  if (t.empty() || t.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!(alpha(t[0]) || t[0] == '_' || t[0] == ':')) return false;
  return std::all_of(t.begin() + 1, t.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

// Returns the segments on success and a message otherwise. "publisher.name" gives two segments,
// while "a..b" fails on its empty middle one. A bad segment ends the loop through ok, and the
// limit of 8 segments is tested once at the end.
std::variant<std::vector<std::string>, std::string> rules_check_jsonld_path(std::string_view t) {
  std::vector<std::string> segs;
  bool ok = t.size() <= 200;
  size_t start = 0;
  while (ok) {
    size_t dot = t.find('.', start);
    std::string_view seg =
        t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (blank(seg) || has_edge_ws(seg)) ok = false;
    segs.emplace_back(seg);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (ok && segs.size() <= 8) return segs;
  return fmt::format("JSON-LD 路径「{}」要是用点隔开的 1 到 {} 段，每段非空、不带首尾空白，总长不过 {} 字节",
                     t, 8, 200);
}

// Returns the compiled pattern so that callers can reuse it, or the message.
std::variant<std::shared_ptr<re2::RE2>, std::string> rules_check_regex(std::string_view t) {
  if (t.empty() || t.size() > 200)
    return fmt::format("正则不能为空，最长 {} 字节（现在 {} 字节）", 200, t.size());
  re2::RE2::Options opt;
  // RE2 gets a 1 MiB budget, so a short pattern that expands into a huge program fails to compile
  // and is reported like a syntax error. Logging is off because the error goes into the message
  // instead.
  opt.set_max_mem(1 << 20);
  opt.set_log_errors(false);
  auto re = std::make_shared<re2::RE2>(re2::StringPiece(t.data(), t.size()), opt);
  if (!re->ok()) return fmt::format("正则「{}」编不过：{}", t, re->error());
  return re;
}

std::string char_escaped(char32_t c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\'':
      return "\\'";
    case '"':
      return "\\\"";
    case 0:
      return "\\0";
    default:
      break;
  }
  const auto cat = u_charType(static_cast<UChar32>(c));
  const bool extends = cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK ||
                       cat == U_COMBINING_SPACING_MARK || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
  if (!u_isprint(static_cast<UChar32>(c)) || extends || c == 0x3000 || (u_isUWhiteSpace(c) && c != ' '))
    return fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
  std::string out;
  items::utf8_append(out, c);
  return out;
}

// Returns the separators as code points, or the message for the first unfit character. The checks
// run from the most specific explanation to the most general, so a letter is told it is a letter
// and not merely that it is missing from the list.
std::variant<std::vector<char32_t>, std::string> rules_check_split(std::string_view t) {
  const auto chars = items::utf8_decode(t);
  if (chars.empty() || chars.size() > 8)
    return fmt::format("split「{}」要写 1 到 {} 个分隔字符（现在 {} 个）", t, 8, chars.size());
  for (char32_t c : chars) {
    const std::string shown = char_escaped(c);
    if (u_isalpha(static_cast<UChar32>(c)) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      return fmt::format("split 里的「{}」是字母、数字或汉字：分隔符只写标点，免得把人名本身切开", shown);
    // The full-width space is exempted because it is an accepted separator; other whitespace
    // belongs to split_whitespace.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (items::is_unicode_space(c) && c != 0x3000))
      return fmt::format(
          "split 里的「{}」是空白或控制字符：按空白切写 split_whitespace = true（全角空格可以写进 "
          "split，写成 \\u3000）",
          shown);
    if (std::find(std::begin(kNamePunct), std::end(kNamePunct), c) != std::end(kNamePunct))
      return fmt::format("split 里的「{}」是人名中间常有的标点（间隔号、连字符、点、撇号），不能当分隔符",
                         shown);
    if (std::find(std::begin(kSeparators), std::end(kSeparators), c) == std::end(kSeparators)) {
      std::string all;
      for (char32_t s : kSeparators) all += char_escaped(s);
      return fmt::format("split 里的「{}」不是认得的分隔符：只许写 {}", shown, all);
    }
  }
  return chars;
}

// At most 16 entries of at most 8 characters each. The length is counted in characters, not bytes,
// so eight Chinese characters still fit. Only the first bad entry is reported.
std::optional<std::string> rules_check_drop(const std::vector<std::string>& list) {
  if (list.empty() || list.size() > 16)
    return fmt::format("drop 要列 1 到 {} 项（现在 {} 项）", 16, list.size());
  for (const auto& e : list)
    if (blank(e) || has_edge_ws(e) || utf8_length(e) > 8)
      return fmt::format("drop 的「{}」要非空、不带首尾空白，最多 {} 个字", e, 8);
  return std::nullopt;
}

// Checks one way of taking a value. section says that the step belongs to a page section and not
// to a field, multi that the field may hold several values, and people_field that it holds names.
// Unlike the single-value checkers, it gathers the problems it finds, because the options restrict
// one another and several can be wrong together.
std::vector<std::string> rules_check_step(const Step& s, bool section, bool multi, bool people_field) {
  std::vector<std::string> out;
  const bool splitting = s.split || s.split_whitespace || s.split_words;
  if (s.literal && !people_field)
    out.push_back("literal 只能写在人名字段上（作者、编者、译者……）");
  else if (!s.literal && s.people)
    out.push_back("people 只能和 literal = true 写在一起");
  // css beside after_heading is not a source of its own but says which element to take after the
  // heading, so that pair counts as one. css with meta counts as two and is refused.
  const int sources = int(s.meta.has_value()) + int(s.css && !s.after_heading) + int(s.jsonld.has_value()) +
                      int(s.info.has_value()) + int(s.after_heading.has_value());
  if (sources != 1) out.push_back("meta、css、jsonld、info、after_heading（配 css）要写且只写一种");
  if (s.after_heading && !s.css) out.push_back("after_heading 要配 css 写（小标题之后取哪个元素）");
  if (s.meta && (blank(*s.meta) || s.meta->size() > 200 || items::has_unicode_space(*s.meta)))
    out.push_back(fmt::format("meta「{}」要是一个不带空白的名字", *s.meta));
  if (s.css)
    if (auto e = rules_check_css_selector(*s.css)) out.push_back(*e);
  if (s.attr) {
    // A chain, so a misplaced attr gives one message. The name itself is examined only when the
    // option is allowed here.
    if (!s.css)
      out.push_back("attr 只能和 css 一起写");
    else if (s.after_heading)
      out.push_back("attr 不能配 after_heading 写");
    else if (section)
      out.push_back("节的取法不能写 attr（节取的是元素的内容）");
    else if (!rules_check_attr_name(*s.attr))
      out.push_back(fmt::format("attr「{}」不是属性名", *s.attr));
  }
  if (s.jsonld)
    if (auto r = rules_check_jsonld_path(*s.jsonld); std::holds_alternative<std::string>(r))
      out.push_back(std::get<std::string>(r));
  if (!s.info && s.within) out.push_back("within 只能配 info 写（在哪个元素里找标签）");
  if (s.info) {
    const auto& labels = *s.info;
    bool ok = !labels.empty() && labels.size() <= 8;
    // One flag covers the list and its entries, so several bad labels still give a single message.
    for (const auto& l : labels)
      if (blank(l) || has_edge_ws(l) || utf8_length(l) > 20) ok = false;
    if (!ok)
      out.push_back(fmt::format("info 要写 1 到 {} 个标签，每个非空、不带首尾空白、最多 {} 个字", 8, 20));
    if (s.within)
      if (auto e = rules_check_css_selector(*s.within)) out.push_back("within：" + *e);
  }
  if (s.after_heading && (blank(*s.after_heading) || utf8_length(*s.after_heading) > 20))
    out.push_back(fmt::format("after_heading 不能为空，最多 {} 个字", 20));
  if (s.re)
    if (auto r = rules_check_regex(*s.re); std::holds_alternative<std::string>(r))
      out.push_back(std::get<std::string>(r));
  // pre_re works on the text before it is split. Without a split option it would duplicate re, so
  // the pairing is demanded; the pattern is compiled either way so that both mistakes show at
  // once.
  if (s.pre_re) {
    if (!splitting)
      out.push_back("pre_re 要配 split、split_whitespace 或 split_words 写（不切的话直接写 re）");
    if (auto r = rules_check_regex(*s.pre_re); std::holds_alternative<std::string>(r))
      out.push_back("pre_re：" + std::get<std::string>(r));
  }
  if (splitting && !multi)
    out.push_back("split、split_whitespace、split_words 只能写在多值字段（人名、关键词……）上");
  // "Last" has a meaning only once the text has been cut into pieces, hence the need for a split
  // option. The words are checked even when the placement is wrong.
  if (s.strip_last) {
    if (!people_field) out.push_back("strip_last 只能写在人名字段上（作者、编者、译者……）");
    if (!splitting)
      out.push_back("strip_last 要配 split、split_whitespace 或 split_words 写（切开之后才有「最后一段」）");
    word_list_check(*s.strip_last, "strip_last", 3, strip_last_words(), "尾缀", out);
  }
  if (s.split_words) {
    if (!people_field) out.push_back("split_words 只能写在人名字段上（作者、编者、译者……）");
    word_list_check(*s.split_words, "split_words", 5, joining_words(), "连接词", out);
  }
  if (s.split)
    if (auto r = rules_check_split(*s.split); std::holds_alternative<std::string>(r))
      out.push_back(std::get<std::string>(r));
  if (s.drop) {
    if (!splitting) out.push_back("drop 只能配 split、split_whitespace 或 split_words 写");
    if (auto e = rules_check_drop(*s.drop)) out.push_back(*e);
  }
  // A section step works on an element's content, so trimming options belong there; a field step
  // that carries them is refused. The next check also requires css, since an element is needed to
  // remove from.
  if (!section && (s.remove || s.lines)) out.push_back("lines、remove 只能写在节（[[sections]]）的取法里");
  if ((s.lines || s.remove) && !s.css)
    out.push_back("lines、remove 只能配 css 或 after_heading 写（要对着页面上的元素）");
  if (section && s.all) out.push_back("节的取法不能写 all（一节只取一处）");
  if (s.remove) {
    if (s.remove->empty() || s.remove->size() > 8)
      out.push_back(fmt::format("remove 要列 1 到 {} 个选择器", 8));
    for (const auto& sel : *s.remove)
      if (auto e = rules_check_css_selector(sel)) out.push_back(*e);
  }
  return out;
}

// Checks the list of steps of a field and puts the index of the step before each message, as in
// "[0] ...". An empty list gives just the count problem, since the loop has nothing to visit.
std::vector<std::string> rules_check_steps(const std::vector<Step>& steps, bool multi, bool people_field) {
  std::vector<std::string> out;
  if (steps.empty() || steps.size() > 8) out.push_back(fmt::format("要有 1 到 {} 种取法", 8));
  for (size_t j = 0; j < steps.size(); ++j)
    for (auto& p : rules_check_step(steps[j], false, multi, people_field))
      out.push_back(fmt::format("[{}] {}", j, p));
  return out;
}

// Descends through all and any groups. The caller starts at depth 1, so nodes at depths 1 to 4 are
// examined, and a node at depth 5 is reported without being entered, which bounds the recursion.
std::vector<std::string> rules_check_when(const When& n, int depth) {
  std::vector<std::string> out;
  if (depth > 4) {
    out.push_back(fmt::format("最多套 {} 层", 4));
    return out;
  }
  switch (n.kind) {
    case When::AllOf:
    case When::AnyOf:
      if (n.children.empty() || n.children.size() > 8)
        out.push_back(fmt::format("all / any 要列 1 到 {} 项", 8));
      for (const auto& c : n.children)
        for (auto& p : rules_check_when(c, depth + 1)) out.push_back(std::move(p));
      break;
    case When::CssExists:
      if (auto e = rules_check_css_selector(n.text)) out.push_back(*e);
      break;
    case When::MetaEquals:
      if (blank(n.name) || items::has_unicode_space(n.name) || blank(n.value))
        out.push_back("meta_equals 的 name 要是不带空白的名字，value 不能为空");
      break;
    case When::JsonldType:
      if (blank(n.text) || n.text.size() > 200) out.push_back("jsonld_type 不能为空");
      break;
  }
  return out;
}

// Counts the conditions that are not groups. It stops at depth 5, the first level that
// rules_check_when refuses, so leaves beyond the permitted nesting add nothing to the total. An
// empty group counts as 0.
int when_leaf_count(const When& n, int depth) {
  if (depth >= 5) return 0;
  if (n.kind != When::AllOf && n.kind != When::AnyOf) return 1;
  int sum = 0;
  for (const auto& c : n.children) sum += when_leaf_count(c, depth + 1);
  return sum;
}

// ---- Typed fixed values ----

std::string_view value_kind_name(schema::MemberValue k) {
  static constexpr std::string_view kNames[] = {"Text", "Int", "Decimal", "Datetime"};
  return kNames[static_cast<size_t>(k)];
}

// Indexed by enum value like the table above. The order also carries meaning: validation treats
// the smaller value as the stronger level.
std::string_view expect_level_name(schema::Level l) {
  static constexpr std::string_view kNames[] = {"Hard", "Soft", "Info"};
  return kNames[static_cast<size_t>(l)];
}

// The tag decides first; the identifier kind or the struct id matters only for the two tags that
// use it. For other tags an equal tag is enough.
bool field_value_eq(const schema::ValueKind& a, const schema::ValueKind& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == schema::ValueKind::Ident) return a.ident == b.ident;
  if (a.tag == schema::ValueKind::Struct) return a.struct_id == b.struct_id;
  return true;
}

// A decimal point is refused instead of cut off, so "3.5" is not an integer. The count of used
// characters must cover the whole number text, or a leftover tail would pass unnoticed.
std::optional<int64_t> int_text_parse(std::string_view text) {
  auto n = items::number_in_text(text);
  if (!n || n->find('.') != std::string::npos) return std::nullopt;
  try {
    size_t used = 0;
    long long v = std::stoll(*n, &used);
    if (used != n->size()) return std::nullopt;
    return v;
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    return std::nullopt;
  }
}

// strtod only tests the number; the text itself is returned, so the digits stay as written and no
// rounding enters. A value too large for a double becomes infinite and is refused.
std::optional<std::string> decimal_text_parse(std::string_view text) {
  auto n = items::number_in_text(text);
  if (!n) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(n->c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return n;
}

// Returns the collapsed text, or nothing when only whitespace was there, so callers can treat
// blank and absent alike.
std::optional<std::string> text_collapsed_nonblank(std::string_view text) {
  std::string c = items::collapse_whitespace(text);
  if (c.empty()) return std::nullopt;
  return c;
}

TypedValue typed_value_from_literal(const MemberSpec& lit, schema::MemberValue kind) {
  TypedValue out;
  std::string text;
  if (const auto* i = std::get_if<int64_t>(&lit)) {
    text = std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&lit)) {
    text = fmt::format("{}", *d);
  } else if (const auto* s = std::get_if<std::string>(&lit)) {
    text = *s;
  } else {
    out.state = TypedValue::Error;
    out.error = "要给一串字或一个数";
    return out;
  }
  // Only Int ends up as a number. Decimals and dates stay text in the result.
  std::optional<std::variant<int64_t, std::string>> v;
  switch (kind) {
    case schema::MemberValue::Int:
      if (auto i = int_text_parse(text)) v = *i;
      break;
    case schema::MemberValue::Decimal:
      if (auto d = decimal_text_parse(text)) v = *d;
      break;
    case schema::MemberValue::Datetime:
      // The date is parsed only to prove that it is valid; the collapsed text is what is kept.
      if (auto c = text_collapsed_nonblank(text); c && items::rfc3339_parse(*c)) v = *c;
      break;
    case schema::MemberValue::Text:
      if (auto c = text_collapsed_nonblank(text)) v = *c;
      break;
  }
  if (v) {
    out.state = TypedValue::Value;
    out.value = *v;
  } else if (!text_collapsed_nonblank(text)) {
    // Blank is decided only after parsing failed, which lets the caller tell an empty value from
    // one that could not be read.
    out.state = TypedValue::Blank;
  } else {
    out.state = TypedValue::Error;
    out.error = "认不出：" + text;
  }
  return out;
}

// ---- Format-2 validation ----

namespace {

const schema::TypeDef* find_type(std::string_view id) { return schema::item_schema_find_type(id); }

// Creators are kept apart from the other fields in a type, so both lists have to be searched
// before a field is called foreign.
bool type_lists_field(const schema::TypeDef& t, std::string_view id) {
  for (const auto& f : t.fields)
    if (f.id == id) return true;
  for (const auto& c : t.creators)
    if (c.id == id) return true;
  return false;
}

// Adds the first problem of the URL, if there is one, under the given path. A null pattern leaves
// the path of the URL unchecked.
void check_url_with(std::vector<std::string>& out, std::string_view path, std::string_view url,
                    const std::vector<std::string>& hosts, const re2::RE2* re) {
  if (auto e = rules_check_url(url, hosts, re)) rule_problem_push(out, path, *e);
}

}  // namespace

// The order of the parts matters. Hosts and path come first because the example URLs are tested
// against them, detect yields the list of types on which later parts depend, and sections record
// the fields they fill before the item tables are read. User rules are spared the source table,
// the check against today's date and the need for tests.
std::vector<std::string> site_rule_validate(const SiteRule& r, std::string_view expected_id, bool is_user,
                                            const Ymd& today) {
  const auto& schema = schema::item_schema();
  std::vector<std::string> out;
  if (r.schema != kSchemaTag) rule_problem_push(out, "schema", fmt::format("要写成「{}」", kSchemaTag));
  if (!rules_check_id(r.id) || r.id != expected_id)
    rule_problem_push(
        out, "id",
        fmt::format("「{}」只能用小写字母、数字和横线，并且要和文件名「{}.toml」去掉扩展名后一样", r.id,
                    expected_id));
  if (blank(r.label) || utf8_length(r.label) > 100)
    rule_problem_push(out, "label", "不能为空，最多 100 个字");
  if (r.priority < 0 || r.priority > 1000)
    rule_problem_push(out, "priority", fmt::format("要在 0 到 {} 之间（数小的先用）", 1000));
  if (r.match.hosts.empty() || r.match.hosts.size() > 32)
    rule_problem_push(out, "match.hosts", fmt::format("要列 1 到 {} 个主机", 32));
  for (size_t i = 0; i < r.match.hosts.size(); ++i) {
    const auto& h = r.match.hosts[i];
    const bool dup = std::find(r.match.hosts.begin(), r.match.hosts.begin() + static_cast<long>(i), h) !=
                     r.match.hosts.begin() + static_cast<long>(i);
    if (!rules_check_host(h) || dup)
      rule_problem_push(out, fmt::format("match.hosts[{}]", i), fmt::format("「{}」不是主机名或重复了", h));
  }
  // Stays null when the pattern is missing or does not compile. The URLs below then skip the path
  // test, so one bad pattern is reported once and not again for each URL.
  std::shared_ptr<re2::RE2> path_re;
  if (r.match.path) {
    auto c = rules_check_regex(*r.match.path);
    if (auto* e = std::get_if<std::string>(&c))
      rule_problem_push(out, "match.path", *e);
    else
      path_re = std::get<std::shared_ptr<re2::RE2>>(c);
  }
  if (!r.source && !is_user) rule_problem_push(out, "source", "内置规则必须写 [source]");
  if (r.source) {
    check_url_with(out, "source.url", r.source->url, r.match.hosts, path_re.get());
    auto d = rules_parse_date(r.source->checked);
    if (!d)
      rule_problem_push(out, "source.checked", fmt::format("「{}」不是合法日期", r.source->checked));
    else if (!is_user && rules_date_after(*d, today))
      rule_problem_push(out, "source.checked", fmt::format("「{}」晚于今天", r.source->checked));
    if (blank(r.source->author)) rule_problem_push(out, "source.author", "不能为空");
  }
  if (r.detect.empty() || r.detect.size() > 8)
    rule_problem_push(out, "detect", fmt::format("要有 1 到 {} 条 [[detect]]", 8));
  // Known types, each listed once even when several detect entries name it. Unknown types are left
  // out, so the checks that loop over this list do not complain about them a second time.
  std::vector<const schema::TypeDef*> detected;
  int leaves = 0;
  for (size_t i = 0; i < r.detect.size(); ++i) {
    const auto& d = r.detect[i];
    const auto* t = find_type(d.type);
    if (!t)
      rule_problem_push(
          out, fmt::format("detect[{}].type", i),
          fmt::format("「{}」在总 schema 里还没有字段表（`varo schema` 列出可用的类型）", d.type));
    else if (std::find(detected.begin(), detected.end(), t) == detected.end())
      detected.push_back(t);
    if (d.fallback && d.type != "webpage")
      rule_problem_push(out, fmt::format("detect[{}].fallback", i),
                        "fallback 只能配 type = \"webpage\"（判不出来时先当网页）");
    if (d.when) {
      for (auto& p : rules_check_when(*d.when, 1))
        rule_problem_push(out, fmt::format("detect[{}].when", i), p);
      // Summed over the detect entries, so the limit of 32 applies to the rule as a whole and
      // cannot be avoided by spreading conditions.
      leaves += when_leaf_count(*d.when, 1);
    }
  }
  if (leaves > 32)
    rule_problem_push(out, "detect", fmt::format("判型条件的叶子一共最多 {} 个，写了 {} 个", 32, leaves));
  if (r.sections.size() > 8) rule_problem_push(out, "sections", fmt::format("最多 {} 节", 8));
  // Fields already filled by a section. A second section that claims one is refused here, and so
  // is an item entry for the same field further down, which keeps one source for each field.
  std::set<std::string> projected;
  for (size_t i = 0; i < r.sections.size(); ++i) {
    const auto& s = r.sections[i];
    const std::string P = fmt::format("sections[{}]", i);
    bool dup = false;
    for (size_t j = 0; j < i; ++j) dup = dup || r.sections[j].key == s.key;
    if (dup) rule_problem_push(out, P, fmt::format("节「{}」写了两次", s.key));
    const auto* def = schema.find_section(s.key);
    if (!def) {
      rule_problem_push(out, P + ".key", fmt::format("「{}」不是总 schema 里的节", s.key));
    } else {
      // A section has to exist in each detected type, since any of them may be the one a page
      // turns out to be.
      for (const auto* t : detected) {
        bool has =
            std::any_of(t->sections.begin(), t->sections.end(), [&](const auto& x) { return x.id == s.key; });
        if (!has) rule_problem_push(out, P + ".key", fmt::format("类型 {} 没有节「{}」", t->id, s.key));
      }
      if (s.field) {
        if (!def->field || *def->field != *s.field)
          rule_problem_push(out, P + ".field",
                            fmt::format("节「{}」只能投影成总 schema 里登记的那个字段", s.key));
        else if (projected.count(*s.field))
          rule_problem_push(out, P + ".field",
                            fmt::format("字段 {} 已由别的节投影（两个节不许投影到同一个字段）", *s.field));
        else
          projected.insert(*s.field);
      }
    }
    if (s.from.empty() || s.from.size() > 8)
      rule_problem_push(out, P + ".from", fmt::format("要有 1 到 {} 种取法", 8));
    for (size_t j = 0; j < s.from.size(); ++j)
      for (auto& p : rules_check_step(s.from[j], true, false, false))
        rule_problem_push(out, fmt::format("{}.from[{}]", P, j), p);
  }
  // Even a type without fields of its own needs a table, possibly empty. The loop after this one
  // checks the opposite direction, that no table belongs to an undetected type.
  for (const auto* t : detected)
    if (!r.item.count(t->id))
      rule_problem_push(out, "item." + t->id, "判出了这种类型，就要有这张表（可以是空的）");
  for (const auto& [type, table] : r.item) {
    const std::string TP = "item." + type;
    const auto* t = find_type(type);
    if (!t || std::find(detected.begin(), detected.end(), t) == detected.end()) {
      rule_problem_push(out, TP, "没有哪条 [[detect]] 判出这种类型");
      continue;
    }
    if (table.size() > 64) rule_problem_push(out, TP, fmt::format("最多 {} 个字段", 64));
    for (const auto& [fid, fdef] : table) {
      const std::string P = TP + "." + fid;
      const auto* f = schema.find_field(fid);
      if (!type_lists_field(*t, fid) || !f) {
        rule_problem_push(out, P,
                          fmt::format("不是类型 {} 在总 schema 里的字段（大小写照总 schema）", t->id));
        continue;
      }
      if (f->status == schema::FieldStatus::Removed) rule_problem_push(out, P, "这个字段已经删除");
      if (projected.count(fid)) rule_problem_push(out, P, "已经由节投影，不许再写（一个字段只有一个来源）");
      // Names count as several values even if the schema does not mark the field as many, so
      // splitting is allowed for them.
      const bool people = f->value.tag == schema::ValueKind::Name;
      const bool multi = f->many || people;
      if (f->value.tag == schema::ValueKind::Struct) {
        if (!fdef.is_struct) {
          rule_problem_push(out, P,
                            fmt::format("是结构体 {}，要写成子表（每个子键一串取法）", f->value.struct_id));
          continue;
        }
        const auto* sd = schema.find_struct(f->value.struct_id);
        // Without the struct's definition its members cannot be judged, so the field is left at
        // that.
        if (!sd) continue;
        bool any_steps = false;
        // A member is either a list of steps taken from the page or a fixed value. Members the
        // engine fills may not be written at all.
        for (const auto& [mid, ms] : fdef.members) {
          const std::string M = P + "." + mid;
          auto mit = std::find_if(sd->members.begin(), sd->members.end(),
                                  [&, &mid = mid](const auto& m) { return m.id == mid; });
          if (mit == sd->members.end()) {
            rule_problem_push(out, M, fmt::format("结构体 {} 没有这个子键", sd->id));
            continue;
          }
          if (mit->engine) {
            rule_problem_push(out, M, "由引擎填，站点规则不许写");
            continue;
          }
          if (const auto* steps = std::get_if<std::vector<Step>>(&ms)) {
            any_steps = true;
            for (auto& p : rules_check_steps(*steps, multi, false)) rule_problem_push(out, M, p);
            if (std::any_of(steps->begin(), steps->end(), [](const Step& s) { return s.all; }))
              rule_problem_push(out, M, "结构体子键只取一个值，不能写 all");
          } else {
            auto tv = typed_value_from_literal(ms, mit->value);
            if (tv.state == TypedValue::Blank)
              rule_problem_push(out, M, "写死的值是空的");
            else if (tv.state == TypedValue::Error)
              rule_problem_push(out, M,
                                fmt::format("写死的值不是 {}：{}", value_kind_name(mit->value), tv.error));
          }
        }
        // A struct made only of fixed values would appear on pages that say nothing about it, so
        // at least one member must come from the page.
        if (!any_steps) rule_problem_push(out, P, "至少要有一个子键从页面上取");
        for (const auto& m : sd->members) {
          if (m.engine || m.optional) continue;
          bool present = fdef.members.count(m.id) > 0;
          // For money, writing raw satisfies the demand for amount. With raw and no amount,
          // nothing is reported missing here; with neither, amount is.
          if (sd->id == "money" && m.id == "amount" && fdef.members.count("raw")) present = true;
          if (!present) rule_problem_push(out, P, fmt::format("结构体 {} 缺子键 {}", sd->id, m.id));
        }
      } else if (fdef.is_struct) {
        rule_problem_push(out, P, "不是结构体，要写成一串取法");
      } else {
        for (auto& p : rules_check_steps(fdef.steps, multi, people)) rule_problem_push(out, P, p);
      }
    }
  }
  for (const auto& [name, level] : r.expect) {
    const std::string P = "expect." + name;
    bool any = false;
    for (const auto* t : detected) {
      std::optional<schema::Level> strongest;
      auto take = [&](schema::Level l) {
        // A name may be listed more than once in a type, so the strongest level counts, which is
        // the one with the smallest enum value.
        if (!strongest || static_cast<int>(l) < static_cast<int>(*strongest)) strongest = l;
      };
      for (const auto& f : t->fields)
        if (f.id == name) take(f.level);
      for (const auto& c : t->creators)
        if (c.id == name) take(c.level);
      for (const auto& s : t->sections)
        if (s.id == name) take(s.level);
      if (!strongest) continue;
      any = true;
      // A rule may tighten a level but not loosen it. With Soft (1) in the schema, Hard (0) passes
      // and Info (2) is refused, separately for each detected type that has the name.
      if (static_cast<int>(level) > static_cast<int>(*strongest))
        rule_problem_push(
            out, P, fmt::format("类型 {} 里本来是 {}，只许往上提", t->id, expect_level_name(*strongest)));
    }
    if (!any) rule_problem_push(out, P, "不是判出的类型里的字段或节");
  }
  // One chain per field, so the first reason that applies is the one reported. The policy text is
  // looked at last, after the field itself has proved eligible.
  for (const auto& [fid, policy] : r.merge) {
    const std::string P = "merge." + fid;
    const auto* f = schema.find_field(fid);
    if (!f)
      rule_problem_push(out, P, "总 schema 里没有这个字段");
    else if (f->value.tag == schema::ValueKind::Ident)
      rule_problem_push(out, P, "标识各层必须一致，不能只取规则取到的");
    else if (f->storage == schema::Storage::Extension || !f->csl)
      rule_problem_push(out, P, "这个字段本来就只取规则取到的，不用写");
    else if (fid == "accessed")
      rule_problem_push(out, P, "这个字段由 varo 自己写（收藏那天），不经合并");
    else if (std::none_of(detected.begin(), detected.end(),
                          [&, &fid = fid](const auto* t) { return type_lists_field(*t, fid); }))
      rule_problem_push(out, P, "不是判出的类型里的字段");
    else if (policy != "site_only")
      rule_problem_push(out, P, fmt::format("只能写「{}」", "site_only"));
  }
  if (r.enrich && r.enrich->by != "doi" && r.enrich->by != "isbn" && r.enrich->by != "arxiv")
    rule_problem_push(out, "enrich.by", "只能是 doi、isbn、arxiv 之一");
  if (!is_user && r.tests.empty()) rule_problem_push(out, "tests", "内置规则至少要有一条 [[tests]]");
  if (r.tests.size() > 16) rule_problem_push(out, "tests", fmt::format("最多 {} 条", 16));
  for (size_t i = 0; i < r.tests.size(); ++i) {
    const auto& c = r.tests[i];
    const std::string T = fmt::format("tests[{}]", i);
    if (!rules_check_fixture_name(c.fixture))
      rule_problem_push(out, T + ".fixture",
                        fmt::format("「{}」要是 fixtures/ 下的一个 .html 文件名", c.fixture));
    if (c.golden) {
      const std::string& g = *c.golden;
      bool ok = g.size() > 3 && g.substr(g.size() - 3) == ".md";
      if (ok) {
        // Reuses the fixture name check by swapping the extension: "bbc-1.md" has the stem "bbc-1"
        // and is tested as "bbc-1.html". Stems that end in .md or .html are refused, so
        // "bbc-1.html.md" fails.
        const std::string stem = g.substr(0, g.size() - 3);
        auto ends = [&](std::string_view suf) {
          return stem.size() >= suf.size() && stem.compare(stem.size() - suf.size(), suf.size(), suf) == 0;
        };
        ok = !ends(".md") && !ends(".html") && rules_check_fixture_name(stem + ".html");
      }
      if (!ok)
        rule_problem_push(out, T + ".golden", fmt::format("「{}」要是 fixtures/ 下的一个 .md 文件名", g));
    }
    if (!c.url && !r.source)
      rule_problem_push(out, T + ".url", "没写 [source] 时用例要自己写 url");
    else if (c.url)
      check_url_with(out, T + ".url", *c.url, r.match.hosts, path_re.get());
    const bool positive = c.expect || c.golden;
    // Equal flags mean that the case has both sides or neither. Exactly one is required: an
    // expectation or golden file, or a rejection.
    if (positive == c.reject.has_value())
      rule_problem_push(out, T, "正例写 expect / golden，负例只写 reject，二者选一");
    // Rejecting cases, and those with just a golden file, have no expectations to look into.
    if (!c.expect) continue;
    for (const auto& [k, v] : c.expect->item) {
      // "type" is the expected item type and not a field, so it is exempt from the field lookup.
      if (k == "type") continue;
      if (std::none_of(detected.begin(), detected.end(),
                       [&k = k](const auto* t) { return type_lists_field(*t, k); }))
        rule_problem_push(out, T + ".expect.item." + k, "不是判出的类型里的字段");
    }
    // Compared with the rule's own sections, not with the schema: a test can only expect a section
    // that this rule takes.
    for (const auto& [k, v] : c.expect->sections)
      if (std::none_of(r.sections.begin(), r.sections.end(), [&k = k](const auto& s) { return s.key == k; }))
        rule_problem_push(out, T + ".expect.sections." + k, "本规则没有这一节");
  }
  return out;
}

// ---- Format-1 validation ----

std::vector<std::string> rule_file_validate(const RuleFile& r, std::string_view expected_id, bool is_user,
                                            const Ymd& today) {
  // The older format describes one item type with a flat table of CSL variables. The general parts
  // follow the same course as above: the path pattern is compiled before the URLs are tested, and
  // user rules are exempt from source, today's date and tests.
  std::vector<std::string> out;
  if (!rules_check_id(r.id))
    rule_problem_push(
        out, "id", fmt::format("「{}」只能用小写字母、数字和横线，以字母或数字开头，最长 {} 个", r.id, 64));
  if (r.id != expected_id)
    rule_problem_push(out, "id",
                      fmt::format("「{}」要和文件名「{}.toml」去掉扩展名后一样", r.id, expected_id));
  if (blank(r.name) || utf8_length(items::trim_ws(r.name)) > 100)
    rule_problem_push(out, "name", fmt::format("不能为空，最多 {} 个字", 100));
  if (!items::item_type_by_zotero(r.type))
    rule_problem_push(
        out, "type",
        fmt::format("「{}」不在条目类型表里（用 Zotero 类型名，如 journalArticle、book）", r.type));
  if (r.priority < 0 || r.priority > 1000)
    rule_problem_push(out, "priority", fmt::format("要在 0 到 {} 之间", 1000));
  if (r.match.hosts.empty() || r.match.hosts.size() > 32)
    rule_problem_push(out, "match.hosts", fmt::format("要列 1 到 {} 个主机", 32));
  for (size_t i = 0; i < r.match.hosts.size(); ++i) {
    const auto& h = r.match.hosts[i];
    const std::string P = fmt::format("match.hosts[{}]", i);
    if (!rules_check_host(h))
      rule_problem_push(
          out, P,
          fmt::format(
              "「{}」不是主机名：只写小写的域名（至少两段，如 example.org），不带协议、端口、路径、通配符",
              h));
    // Separate from the host name check, so a host that is both malformed and repeated gets two
    // messages.
    if (std::find(r.match.hosts.begin(), r.match.hosts.begin() + static_cast<long>(i), h) !=
        r.match.hosts.begin() + static_cast<long>(i))
      rule_problem_push(out, P, fmt::format("「{}」重复了", h));
  }
  std::shared_ptr<re2::RE2> path_re;
  if (r.match.path) {
    auto c = rules_check_regex(*r.match.path);
    if (auto* e = std::get_if<std::string>(&c))
      rule_problem_push(out, "match.path", *e);
    else
      path_re = std::get<std::shared_ptr<re2::RE2>>(c);
  }
  if (!r.source && !is_user)
    rule_problem_push(out, "source", "内置规则必须写 [source]（示例页、核对日期、作者）");
  if (r.source) {
    check_url_with(out, "source.url", r.source->url, r.match.hosts, path_re.get());
    auto d = rules_parse_date(r.source->checked);
    if (!d)
      rule_problem_push(out, "source.checked",
                        fmt::format("「{}」不是合法日期（写成 YYYY-MM-DD）", r.source->checked));
    else if (!is_user && rules_date_after(*d, today))
      rule_problem_push(out, "source.checked", fmt::format("「{}」晚于今天", r.source->checked));
    if (blank(r.source->author)) rule_problem_push(out, "source.author", "不能为空");
  }
  if (r.fields.size() > 64) rule_problem_push(out, "fields", fmt::format("最多 {} 个字段", 64));
  for (const auto& [name, steps] : r.fields) {
    const std::string P = "fields." + name;
    if (!schema::csl_variable_writable(name))
      rule_problem_push(out, P,
                        "不是可以写的 CSL 变量名（type、accessed、custom 不能写；大小写照 CSL，如 "
                        "DOI、ISBN、container-title）");
    if (steps.empty() || steps.size() > 8) rule_problem_push(out, P, fmt::format("要有 1 到 {} 种取法", 8));
    // This format checks its steps here and not through rules_check_step, because only meta, css
    // and jsonld are sources and the later options are unknown to it. A rule added to one of the
    // two places does not reach the other.
    for (size_t j = 0; j < steps.size(); ++j) {
      const Step& s = steps[j];
      const std::string SP = fmt::format("{}[{}]", P, j);
      if (int(s.meta.has_value()) + int(s.css.has_value()) + int(s.jsonld.has_value()) != 1)
        rule_problem_push(out, SP, "meta、css、jsonld 要写且只写一个");
      if (s.meta && (blank(*s.meta) || s.meta->size() > 200 || items::has_unicode_space(*s.meta)))
        rule_problem_push(out, SP,
                          fmt::format("meta「{}」要是一个不带空白的名字，最长 {} 字节", *s.meta, 200));
      if (s.css) {
        if (auto e = rules_check_css_selector(*s.css)) rule_problem_push(out, SP, *e);
        if (s.attr && !rules_check_attr_name(*s.attr))
          rule_problem_push(out, SP, fmt::format("attr「{}」不是属性名", *s.attr));
      } else if (s.attr) {
        rule_problem_push(out, SP, "attr 只能和 css 一起写");
      }
      if (s.jsonld)
        if (auto c = rules_check_jsonld_path(*s.jsonld); std::holds_alternative<std::string>(c))
          rule_problem_push(out, SP, std::get<std::string>(c));
      if (s.re)
        if (auto c = rules_check_regex(*s.re); std::holds_alternative<std::string>(c))
          rule_problem_push(out, SP, std::get<std::string>(c));
      if (!s.split && !s.split_whitespace && s.drop)
        rule_problem_push(out, SP, "drop 只能配 split 或 split_whitespace 写");
      if (s.split || s.split_whitespace) {
        // Splitting yields several values, which in this format makes sense only for name
        // variables and for keyword.
        if (name != "keyword" && !csl_name_variables().count(name))
          rule_problem_push(
              out, SP,
              "split、split_whitespace 只能写在人名变量（author、editor、translator……）与 keyword 上");
        if (s.split)
          if (auto c = rules_check_split(*s.split); std::holds_alternative<std::string>(c))
            rule_problem_push(out, SP, std::get<std::string>(c));
      }
      if (s.drop)
        if (auto e = rules_check_drop(*s.drop)) rule_problem_push(out, SP, *e);
    }
  }
  // The content table is optional, but once it is present it must list at least one selector.
  if (r.content) {
    const auto& sel = r.content->selectors;
    if (sel.empty() || sel.size() > 8)
      rule_problem_push(out, "content.selectors", fmt::format("要列 1 到 {} 个选择器", 8));
    for (size_t i = 0; i < sel.size(); ++i)
      if (auto e = rules_check_css_selector(sel[i]))
        rule_problem_push(out, fmt::format("content.selectors[{}]", i), *e);
  }
  if (r.enrich && r.enrich->by != "doi" && r.enrich->by != "isbn" && r.enrich->by != "arxiv")
    rule_problem_push(out, "enrich.by", fmt::format("「{}」只能是 doi、isbn、arxiv 之一", r.enrich->by));
  if (!is_user && r.tests.empty()) rule_problem_push(out, "tests", "内置规则至少要有一条 [[tests]]");
  if (r.tests.size() > 16) rule_problem_push(out, "tests", fmt::format("最多 {} 条", 16));
  for (size_t i = 0; i < r.tests.size(); ++i) {
    const auto& c = r.tests[i];
    const std::string T = fmt::format("tests[{}]", i);
    if (!rules_check_fixture_name(c.fixture))
      rule_problem_push(
          out, T + ".fixture",
          fmt::format(
              "「{}」要是 rules/fixtures/ 下的一个 .html 文件名（小写字母、数字、横线、点），不带目录",
              c.fixture));
    if (!c.url && !r.source)
      rule_problem_push(out, T + ".url", "没写 [source] 时用例要自己写 url");
    else if (c.url)
      check_url_with(out, T + ".url", *c.url, r.match.hosts, path_re.get());
    if (c.expect.empty()) rule_problem_push(out, T + ".expect", "至少写一项期望");
    // An expectation may name type or a field that the rule itself takes; other keys could never
    // be met. Each needs at least one value, and a blank value is refused.
    for (const auto& [k, v] : c.expect) {
      const std::string P = T + ".expect." + k;
      if (k != "type" && !r.fields.count(k))
        rule_problem_push(out, P, "只能写 type 或本规则 [fields] 里有的字段");
      if (v.values.empty() ||
          std::any_of(v.values.begin(), v.values.end(), [](const auto& x) { return blank(x); }))
        rule_problem_push(out, P, "期望值不能为空");
    }
  }
  return out;
}

}  // namespace varo::siterule
