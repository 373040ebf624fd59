/*
 * Turns the raw text of an option into a Checked: ok fills the value, refuse fills the message.
 * Year, age, day and digest texts are trimmed first, while a source must match exactly and a type
 * name is handed on with its blanks. No state is kept, so the checks can run in any order.
 * check_day leaves the calendar to is_date and the output form to slashed.
 */
#include "cli/grammar/value_checks.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace varo::cli::grammar {

namespace {

std::string trim(const std::string& s) {
  // On a blank text both searches give npos, so that case returns an empty string before substr
  // could be handed npos as its start.
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

Checked ok(std::string v) { return {std::move(v), {}}; }
Checked refuse(std::string m) { return {std::nullopt, std::move(m)}; }

bool four_digits(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string slashed(const std::string& date) {
  std::string s = date;
  for (auto& c : s)
    if (c == '-') c = '/';
  return s;
}

}  // namespace

bool is_date(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != 4 && i != 7 && (t[i] < '0' || t[i] > '9')) return false;
  // The loop above has proved these pieces to be digits, so std::stoi cannot throw here.
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not; a leap February allows 28 + 1 = 29 days.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

Checked check_year(const std::string& raw) {
  const std::string v = trim(raw);
  const std::string msg = "出版年要写成 2019、2019..2021、..2010 或 2020..：" + raw;
  const auto dots = v.find("..");
  if (dots == std::string::npos) return four_digits(v) ? ok(v) : refuse(msg);
  // The split is at the first "..", so "2019..2021..2022" leaves "2021..2022" as the end, which
  // then fails four_digits.
  const std::string a = v.substr(0, dots), b = v.substr(dots + 2);
  if (a.empty() && b.empty()) return refuse(msg);
  if ((!a.empty() && !four_digits(a)) || (!b.empty() && !four_digits(b))) return refuse(msg);
  // Both sides are four digits by now, so comparing them as strings orders them as numbers. Equal
  // years pass.
  if (!a.empty() && !b.empty() && a > b) return refuse(msg);
  return ok(v);
}

Checked check_added(const std::string& raw) {
  const std::string v = trim(raw);
  const std::string msg = "要写成 7d、2w、3m 或 1y（天、周、月、年）：" + raw;
  if (v.size() < 2) return refuse(msg);
  // Only this copy is lowered: "2W" is accepted and handed on as "2W".
  const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(v.back())));
  if (unit != 'd' && unit != 'w' && unit != 'm' && unit != 'y') return refuse(msg);
  const std::string num = v.substr(0, v.size() - 1);
  uint32_t n = 0;
  // from_chars takes no sign or blank for an unsigned type, so "-1d" fails, and the end pointer
  // catches leftovers as in "1x2d".
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // Spans past a hundred thousand years leave the calendar's range.
  if (ec != std::errc() || p != num.data() + num.size() || n == 0 || n > 36'500'000) return refuse(msg);
  return ok(v);
}

Checked check_day(const std::string& raw) {
  const std::string v = trim(raw);
  if (v == "none") return ok(v);
  const auto dots = v.find("..");
  if (dots != std::string::npos) {
    const std::string a = v.substr(0, dots), b = v.substr(dots + 2);
    if (!is_date(a)) return refuse("日期要写成 2026-10-30：" + a);
    if (!is_date(b)) return refuse("日期要写成 2026-10-30：" + b);
    if (a > b) return refuse("起始日期晚于结束日期：" + raw);
    return ok(slashed(a) + ".." + slashed(b));
  }
  // Seven characters can only be a month. A first day is added to test it: "2026-13" becomes
  // "2026-13-01" and is refused.
  if (v.size() == 7) {
    if (!is_date(v + "-01")) return refuse("日期要写成 2026-10-30：" + v + "-01");
    return ok(slashed(v));
  }
  if (!is_date(v)) return refuse("日期要写成 2026-10-30：" + v);
  return ok(slashed(v));
}

Checked check_source(const std::string& raw) {
  for (const char* s : {"pdf", "scan", "document", "web", "clip", "audio", "markdown"})
    if (raw == s) return ok(raw);
  return refuse("来源只能是 pdf / scan / document / web / clip / audio / markdown");
}

Checked check_type_name(const std::string& raw) {
  if (trim(raw).empty()) return refuse("--type 要写一个条目类型名，如 book、journalArticle");
  return ok(raw);
}

Checked check_sha256(const std::string& raw) {
  std::string v = trim(raw);
  if (v.size() != 64) return refuse("要给 64 位十六进制的 SHA-256");
  for (auto& c : v) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return refuse("要给 64 位十六进制的 SHA-256");
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ok(v);
}

Checked check_count(const std::string& raw) {
  if (raw.empty()) return refuse("不能是空的");
  // from_chars rejects a plus sign, so one is removed first. The value returned is the number
  // printed anew: "+007" becomes "7".
  std::string digits = raw[0] == '+' ? raw.substr(1) : raw;
  if (digits.empty()) return refuse("数字无效");
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return refuse("数字太大");
  if (ec != std::errc() || p != digits.data() + digits.size()) return refuse("数字无效");
  return ok(std::to_string(n));
}

}  // namespace varo::cli::grammar
