/*
 * Turns raw values into the short texts the pages show, and cleans text that comes from outside.
 * Most functions are pure: they take values, return a new string and keep no state;
 * strip_title_heading edits its argument in place, and backup_status_line also depends on the
 * local time zone. Credit texts share one formatter for hundredths, with the rounding direction
 * chosen by each caller. Names and badges first pass through a UTF-8 repair step, then through the
 * same path splitter.
 */
#include "desktop/texts.h"
#include "libs/textkit/utf8.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <ctime>

namespace varo_desktop {
namespace {

// Takes a count of hundredths and pads the fraction to two digits: 1205 gives "12.05", not "12.5".
std::string hundredths(uint64_t h) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(h / 100),
                static_cast<unsigned long long>(h % 100));
  return buf;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement is never searched again.
    pos += to.size();
  }
}

void append_run(std::vector<ExcerptRun>& runs, std::string_view piece, bool highlighted) {
  if (piece.empty()) return;
  std::string t(piece);
  // &amp; must be decoded last. The text "&amp;lt;" then becomes "&lt;", as was written; decoding
  // &amp; first would turn it into "<".
  replace_all(t, "&lt;", "<");
  replace_all(t, "&gt;", ">");
  replace_all(t, "&quot;", "\"");
  replace_all(t, "&amp;", "&");
  runs.push_back({std::move(t), highlighted});
}

// Decodes one UTF-8 character at `i` (invalid bytes count as U+FFFD).
char32_t next_char(std::string_view s, size_t& i) { return textkit::utf8_next(s, i); }

// Reduces a title to its letters, numbers and CJK characters, so spacing and punctuation do not
// matter when titles are compared: "第 1 章：量子" and "第1章 量子" give the same key.
std::u32string title_key(std::string_view s) {
  std::u32string key;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = next_char(s, i);
    auto u = static_cast<UChar32>(c);
    bool keep = u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getNumericValue(u) != U_NO_NUMERIC_VALUE ||
                (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
    if (keep) key.push_back(c);
  }
  return key;
}

// Folds only ASCII letters. An empty key matches nothing, so a title made of punctuation alone
// cannot match a heading that is also only punctuation.
bool keys_match(const std::u32string& a, const std::u32string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char32_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> credit_amount_label(uint64_t amount) {
  if (amount == 0) return std::nullopt;
  // Rounds up to hundredths, so 12345 gives 124 and shows as 1.24, and an amount of 1 shows as
  // 0.01 instead of zero. Testing the remainder avoids the overflow that adding 99 first could
  // cause.
  uint64_t h = amount / 100 + (amount % 100 ? 1 : 0);
  return hundredths(h) + " 点";
}

std::optional<std::string> credit_shortfall_text(uint64_t needed, uint64_t available) {
  if (available >= needed) return std::nullopt;
  // The need is rounded up and the credit down, so a shortfall never shows two equal numbers:
  // needed 10050 and available 10049 read as 1.01 and 1.00.
  uint64_t n = needed / 100 + (needed % 100 ? 1 : 0);
  uint64_t a = available / 100;
  return "这一趟要先留出约 " + hundredths(n) + " 点，你现在可用 " + hundredths(a) + " 点，补充后再生成。";
}

std::string credit_cost_line(const std::string& word, uint64_t cost, uint64_t reserve,
                             std::optional<uint64_t> available) {
  std::string line = "将按你的描述用 AI 生成一份" + word + "，预计约 " +
                     hundredths(cost / 100 + (cost % 100 ? 1 : 0)) + " 点，失败不扣。";
  // The price shown comes from `cost`, but the shortfall is measured against `reserve`, so the
  // warning can appear even when the credit covers the cost. Unknown credit adds nothing.
  if (available)
    if (auto short_line = credit_shortfall_text(reserve, *available)) line += *short_line;
  return line;
}

std::vector<ExcerptRun> excerpt_runs(std::string_view excerpt) {
  static constexpr std::string_view kOpen = "<span class=\"keyword\">", kClose = "</span>";
  std::vector<ExcerptRun> runs;
  std::string_view rest = excerpt;
  for (;;) {
    size_t o = rest.find(kOpen);
    if (o == std::string_view::npos) break;
    // Looks for the closing tag only after the opening one. If it is missing, the loop ends and
    // the rest, opening tag included, becomes one plain run.
    size_t c = rest.find(kClose, o + kOpen.size());
    if (c == std::string_view::npos) break;
    // Empty pieces are dropped by append_run, so two adjacent highlights give two runs with
    // nothing between them.
    append_run(runs, rest.substr(0, o), false);
    append_run(runs, rest.substr(o + kOpen.size(), c - o - kOpen.size()), true);
    rest = rest.substr(c + kClose.size());
  }
  append_run(runs, rest, false);
  return runs;
}

// Reads line by line from the top and stops at the first line that settles the matter. Blank lines
// are skipped without counting; `content` counts the ordinary lines passed so far.
void strip_title_heading(std::string& text, std::string_view title) {
  if (trim(title).empty()) return;
  auto want = title_key(title);
  size_t pos = 0;
  int content = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + pos, end - pos);
    std::string_view t = trim(line);
    if (t.empty()) {
      pos = end;
      continue;
    }
    // Measures indentation with a tab as four columns. In Markdown, four or more make an indented
    // code block, so the search ends there.
    int indent = 0;
    for (char ch : line) {
      if (ch == ' ')
        indent += 1;
      else if (ch == '\t')
        indent += 4;
      else
        break;
    }
    if (indent > 3) return;
    // A # inside a fenced block is not a heading, so nothing past an opening fence is looked at.
    if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) return;
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // One to six # must be followed by a space, a tab or the end of the line; "#tag" is ordinary
    // text and counts as content.
    bool heading =
        hashes >= 1 && hashes <= 6 && (hashes == t.size() || t[hashes] == ' ' || t[hashes] == '\t');
    if (heading) {
      if (hashes >= 3) return;
      // The first level-1 or level-2 heading decides: if it differs from the title, later headings
      // are left alone even when they match.
      if (!keys_match(title_key(trim(t.substr(hashes))), want)) return;
      size_t run_end = end;
      while (run_end < text.size() && (text[run_end] == '\r' || text[run_end] == '\n')) ++run_end;
      if (content == 0) {
        // Erasing from 0 also removes blank lines above the heading, so the body starts with its
        // first real line.
        text.erase(0, run_end);
      } else {
        std::string_view before(text.data(), pos);
        // With a blank line already above, the heading and the blanks after it can go. Otherwise
        // an empty line takes its place, so "Intro\n# T\nBody" becomes "Intro\n\nBody" and the
        // paragraphs stay apart.
        if (before.ends_with("\n\n") || before.ends_with("\n\r\n")) {
          text.erase(pos, run_end - pos);
        } else {
          bool crlf = line.ends_with("\r\n");
          text.replace(pos, end - pos, crlf ? "\r\n" : "\n");
        }
      }
      return;
    }
    // The fifth ordinary line ends the search, so a heading is removed only with at most four such
    // lines above it.
    if (++content >= 5) return;
    pos = end;
  }
}

}  // namespace varo_desktop

namespace varo_desktop {

std::string backup_status_line(
    const std::optional<std::string>& last_error, uint32_t failures_in_a_row, bool ever_succeeded,
    int64_t last_success, int64_t now,
    const std::function<std::string(const std::optional<std::string>&)>& error_text) {
  // Repeated failures come first and hide the time of an earlier success; one or two failures in a
  // row are not mentioned.
  if (failures_in_a_row >= 3) return "最近几次自动备份没成：" + error_text(last_error);
  if (!ever_succeeded) return "还没有备份过";
  std::time_t t = static_cast<std::time_t>(last_success), n = static_cast<std::time_t>(now);
  std::tm when{}, today{};
  std::string date;
  if (localtime_r(&t, &when) && localtime_r(&n, &today)) {
    // The day before today, by the calendar (month and year boundaries).
    std::tm y = today;
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before. Noon keeps the result clear of clock changes around midnight, and -1 lets the
    // library work out daylight saving time.
    y.tm_mday -= 1;
    y.tm_hour = 12;
    y.tm_isdst = -1;
    std::time_t yt = std::mktime(&y);
    std::tm yesterday{};
    localtime_r(&yt, &yesterday);
    auto same = [](const std::tm& a, const std::tm& b) {
      return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
    };
    // The nearer the day, the finer the text: time only for today and yesterday, month and day
    // with time within this year, otherwise the full date without a time. tm_mon counts from 0 and
    // tm_year from 1900.
    char buf[64];
    if (same(when, today))
      std::snprintf(buf, sizeof buf, "今天 %02d:%02d", when.tm_hour, when.tm_min);
    else if (same(when, yesterday))
      std::snprintf(buf, sizeof buf, "昨天 %02d:%02d", when.tm_hour, when.tm_min);
    else if (when.tm_year == today.tm_year)
      std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", when.tm_mon + 1, when.tm_mday, when.tm_hour,
                    when.tm_min);
    else
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
    date = buf;
  }
  return "上次备份：" + date;
}

// Words must match exactly. With allow_choices false, "ask" and "prefer-local" are refused with
// the same message as an unknown word.
std::variant<EngineSetting, std::string> engine_setting_word(std::string_view word, bool allow_choices) {
  if (word == "cloud") return EngineSetting::Cloud;
  if (word == "kestrel") return EngineSetting::Kestrel;
  if (allow_choices && word == "ask") return EngineSetting::Ask;
  if (allow_choices && word == "prefer-local") return EngineSetting::PreferLocal;
  return "认不出的引擎设定：" + std::string(word);
}

}  // namespace varo_desktop

namespace varo_desktop {
namespace {

// Lowers only the ASCII letters of `s`, so `prefix` must be given in lower case.
bool starts_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool web_address(std::string_view t) { return t.starts_with("http://") || t.starts_with("https://"); }

// Valid UTF-8, each invalid byte replaced by U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = next_char(s, i);
    if (c == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

// The last component of a path; empty for a root or "..".
std::string last_component(const std::string& p) {
  // Trailing slashes are dropped first, so "/a/b//" gives "b". The root keeps its single slash and
  // ends as an empty name.
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == ".." || name == "/" || name == ".") return "";
  return name;
}

}  // namespace

std::optional<std::string> site_of_url(std::string_view text) {
  size_t skip = starts_ci(text, "https://") ? 8 : starts_ci(text, "http://") ? 7 : 0;
  if (skip == 0) return std::nullopt;
  std::string_view rest = text.substr(skip);
  // Cuts to the host part before looking for @, so an @ in the path or query is not taken for the
  // end of a user part. A port stays in the result.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (starts_ci(rest, "www.")) rest.remove_prefix(4);
  return std::string(rest);
}

std::string fmt_thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: for 1234567, before the second
    // digit (six left) and the fifth (three left).
    size_t remaining = digits.size() - i;
    if (i > 0 && remaining % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string path_or_url_name(std::string_view text) {
  std::string t = lossy(text);
  if (web_address(t)) return t;
  return last_component(t);
}

std::string file_kind_badge(std::string_view text) {
  std::string t = lossy(text);
  if (web_address(t)) return "URL";
  std::string name = last_component(t);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".profile" has no badge. Only the last
  // dot counts: "a.tar.gz" gives "GZ".
  if (name.empty() || dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1), out;
  size_t i = 0, chars = 0;
  // The limit counts characters, not bytes, so a multi-byte character is never split; "markdown"
  // becomes "MARK". Only ASCII letters are raised.
  while (i < ext.size() && chars < 4) {
    size_t start = i;
    (void)next_char(ext, i);
    std::string piece = ext.substr(start, i - start);
    if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z')
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    out += piece;
    ++chars;
  }
  return out;
}

}  // namespace varo_desktop
