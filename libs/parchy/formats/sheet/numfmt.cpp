/*
 * Parses spreadsheet number format codes into sections of tokens and renders numbers and text
 * through them. resolve_number_format picks a code by id and hands it to parse_number_format,
 * which cuts it at semicolons and classes each piece as general, text, date or number.
 * render_number then chooses a section by condition or sign and passes the value to the matching
 * renderer. Parsing is strict: one construct it does not know rejects the whole code, and a null
 * format renders as general_number. Dates do not follow the layout of their code but come out in
 * one fixed year-first form.
 */
#include "libs/parchy/formats/sheet/numfmt.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "libs/parchy/shared/text.h"

namespace parchy::sheet {

namespace {

const std::map<std::uint32_t, const char*>& builtin() {
  static const std::map<std::uint32_t, const char*> m = {{1, "0"},
                                                         {2, "0.00"},
                                                         {3, "#,##0"},
                                                         {4, "#,##0.00"},
                                                         {9, "0%"},
                                                         {10, "0.00%"},
                                                         {11, "0.00E+00"},
                                                         {12, "# ?/?"},
                                                         {13, "# ?\?/??"},
                                                         {14, "mm-dd-yy"},
                                                         {15, "d-mmm-yy"},
                                                         {16, "d-mmm"},
                                                         {17, "mmm-yy"},
                                                         {18, "h:mm AM/PM"},
                                                         {19, "h:mm:ss AM/PM"},
                                                         {20, "h:mm"},
                                                         {21, "h:mm:ss"},
                                                         {22, "m/d/yy h:mm"},
                                                         {37, "#,##0 ;(#,##0)"},
                                                         {38, "#,##0 ;[Red](#,##0)"},
                                                         {39, "#,##0.00;(#,##0.00)"},
                                                         {40, "#,##0.00;[Red](#,##0.00)"},
                                                         {45, "mm:ss"},
                                                         {46, "[h]:mm:ss"},
                                                         {47, "mmss.0"},
                                                         {48, "##0.0E+0"},
                                                         {49, "@"}};
  return m;
}

// Cuts at semicolons that stand outside quotes, brackets and escapes, so `0;"a;b"` has two
// sections. Quotes and brackets are copied with their delimiters for parse_section to read. An
// unclosed quote or bracket, a mark with nothing after it, or more than four sections gives
// nothing.
std::optional<std::vector<std::string>> split_sections(const std::string& code) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      auto e = code.find(close, i + 1);
      if (e == std::string::npos) return std::nullopt;
      out.back() += code.substr(i, e - i + 1);
      i = e;
    } else if (c == '*' || c == '\\' || c == '_') {
      if (i + 1 >= code.size()) return std::nullopt;
      out.back() += code.substr(i, 2);
      ++i;
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (out.size() > 4) return std::nullopt;
  return out;
}

FormatToken tok(TokenKind k, char ch = 0, std::string text = {}) {
  FormatToken t;
  t.kind = k;
  t.ch = ch;
  t.text = std::move(text);
  return t;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

void add_literal(std::vector<FormatToken>& t, const std::string& s) {
  if (!t.empty() && t.back().kind == TokenKind::Literal)
    t.back().text += s;
  else
    t.push_back(tok(TokenKind::Literal, 0, s));
}

// Works in two stages. The loop turns characters into `toks`, with date letters going to `parts`
// instead. The code after it settles the kind of section, testing General first, then text, then
// date, and takes what is left as a number. nullopt means the section is malformed or uses
// something unsupported.
std::optional<FormatSection> parse_section(const std::string& s) {
  FormatSection sec;
  std::vector<FormatToken> toks;
  std::vector<char> parts;
  bool general = false;
  std::size_t general_at = 0;
  bool has_cond = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    char l = lower(c);
    if (c == ' ' || c == '$' || c == '(' || c == ')' || c == '+' || c == '-' || c == ':') {
      add_literal(toks, std::string(1, c));
    } else if (c == '"') {
      auto e = s.find('"', i + 1);
      if (e == std::string::npos) return std::nullopt;
      add_literal(toks, s.substr(i + 1, e - i - 1));
      i = e;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      // Copy one whole UTF-8 character.
      std::size_t n = 1;
      while (i + 1 + n < s.size() && ((unsigned char)s[i + 1 + n] & 0xC0) == 0x80) ++n;
      add_literal(toks, s.substr(i + 1, n));
      i += n;
    } else if (c == '_') {
      // The mark asks for a gap as wide as the next character. Plain text has no widths, so it
      // becomes one space and the character is skipped.
      if (i + 1 >= s.size()) return std::nullopt;
      toks.push_back(tok(TokenKind::Space));
      ++i;
      while (i + 1 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80) ++i;
    } else if (c == '*') {
      // A repeated fill character needs a column width to mean anything, so it is skipped without
      // a token.
      if (i + 1 >= s.size()) return std::nullopt;
      ++i;
      while (i + 1 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80) ++i;
    } else if (c == '0' || c == '#' || c == '?') {
      toks.push_back(tok(TokenKind::Digit, c));
    } else if (c == '.') {
      toks.push_back(tok(TokenKind::DecimalPoint));
    } else if (c == '%') {
      toks.push_back(tok(TokenKind::Percent));
    } else if (c == ',') {
      toks.push_back(tok(TokenKind::Comma));
    } else if (c == '/') {
      toks.push_back(tok(TokenKind::Slash));
    } else if (c == '@') {
      toks.push_back(tok(TokenKind::Text));
    } else if (l == 'e') {
      // An E without a sign is rejected. `plus` records E+, which writes a sign for positive
      // exponents as well; E- writes only a minus.
      if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
        FormatToken t = tok(TokenKind::Exponent);
        t.plus = s[i + 1] == '+';
        toks.push_back(t);
        ++i;
      } else {
        return std::nullopt;
      }
    } else if (l == 'a') {
      std::string rest = ascii_lower(s.substr(i, 5));
      if (rest == "am/pm") {
        parts.push_back('a');
        i += 4;
      } else if (rest.substr(0, 3) == "a/p") {
        parts.push_back('a');
        i += 2;
      } else {
        return std::nullopt;
      }
    } else if (l == 'd' || l == 'h' || l == 'm' || l == 's' || l == 'y') {
      // A run such as `yyyy` counts as a single part, since the rendered form is fixed and the
      // number of letters has no effect.
      parts.push_back(l);
      while (i + 1 < s.size() && lower(s[i + 1]) == l) ++i;
    } else if (l == 'g') {
      if (ascii_lower(s.substr(i, 7)) != "general") return std::nullopt;
      general = true;
      general_at = toks.size();
      i += 6;
    } else if (c >= '1' && c <= '9') {
      // Digits other than 0 are not placeholders. The run is kept whole, because its one accepted
      // use in a number section is a fixed denominator, as in `# ?/16`.
      std::size_t e = i;
      while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
      toks.push_back(tok(TokenKind::NumberLiteral, 0, s.substr(i, e - i)));
      i = e - 1;
    } else if (c == '[') {
      auto e = s.find(']', i);
      if (e == std::string::npos) return std::nullopt;
      std::string in = s.substr(i + 1, e - i - 1);
      i = e;
      if (in.empty()) return std::nullopt;
      if (in[0] == '$') {
        // Takes the text between `$` and the dash: `[$€-407]` adds `€`, and `[$-409]` adds
        // nothing.
        std::string cur =
            in.substr(1, in.find('-') == std::string::npos ? std::string::npos : in.find('-') - 1);
        if (!cur.empty()) add_literal(toks, cur);
      } else if (in[0] == '<' || in[0] == '=' || in[0] == '>') {
        if (has_cond) return std::nullopt;
        has_cond = true;
        // Two-character operators stand ahead of their one-character prefixes. Were `>` tried
        // first, `>=5` would leave `=5`, which is not a number. The codes are those that holds()
        // switches on.
        static const std::pair<const char*, int> ops[] = {{">=", 3}, {"<=", 1}, {"<>", 5},
                                                          {">", 2},  {"<", 0},  {"=", 4}};
        for (auto [op, code] : ops) {
          if (in.rfind(op, 0) == 0) {
            sec.cond_op = code;
            std::string num = trim(in.substr(std::string(op).size()));
            char* endp = nullptr;
            sec.cond_value = std::strtod(num.c_str(), &endp);
            // strtod stops at the first character it can't use, so its end pointer must reach the
            // end of the text; `5x` is rejected.
            if (num.empty() || endp != num.c_str() + num.size()) return std::nullopt;
            break;
          }
        }
      } else {
        std::string low = ascii_lower(in);
        char f = low[0];
        // `[h]`, `[mm]` and the like ask for elapsed time, where the hours run past 24 rather than
        // wrapping.
        if ((f == 'h' || f == 'm' || f == 's') &&
            std::all_of(low.begin(), low.end(), [&](char x) { return x == f; })) {
          parts.push_back(f);
          sec.elapsed = true;
        } else if (low == "black" || low == "blue" || low == "cyan" || low == "green" || low == "magenta" ||
                   low == "red" || low == "white" || low == "yellow") {
        } else if (low.rfind("color", 0) == 0) {
          // Checked to be a whole number from 1 to 56, then dropped, as colour has no effect on
          // the text.
          std::string n = trim(low.substr(5));
          int v = 0;
          auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
          if (ec != std::errc() || p != n.data() + n.size() || v < 1 || v > 56) return std::nullopt;
        } else {
          return std::nullopt;
        }
      }
    } else {
      return std::nullopt;
    }
  }
  if (general) {
    sec.kind = SectionKind::General;
    std::string text;
    for (std::size_t k = 0; k < toks.size(); ++k) {
      const auto& t = toks[k];
      if (t.kind != TokenKind::Literal && t.kind != TokenKind::Space) return std::nullopt;
      (k < general_at ? sec.prefix : sec.suffix) += t.kind == TokenKind::Literal ? t.text : " ";
    }
    return sec;
  }
  bool has_text = false;
  for (const auto& t : toks) has_text = has_text || t.kind == TokenKind::Text;
  if (parts.empty() && has_text) {
    for (auto& t : toks) {
      if (t.kind == TokenKind::Digit || t.kind == TokenKind::DecimalPoint ||
          t.kind == TokenKind::NumberLiteral || t.kind == TokenKind::Exponent || t.kind == TokenKind::Slash)
        return std::nullopt;
    }
    sec.kind = SectionKind::Text;
    for (auto& t : toks) {
      // Without a number to act on, `%` and `,` are shown as they are.
      if (t.kind == TokenKind::Percent)
        add_literal(sec.tokens, "%");
      else if (t.kind == TokenKind::Comma)
        add_literal(sec.tokens, ",");
      else if (t.kind == TokenKind::Literal)
        add_literal(sec.tokens, t.text);
      else
        sec.tokens.push_back(t);
    }
    if (has_cond) return std::nullopt;
    return sec;
  }
  if (!parts.empty()) {
    for (const auto& t : toks)
      if (t.kind == TokenKind::NumberLiteral || t.kind == TokenKind::Exponent || t.kind == TokenKind::Text)
        return std::nullopt;
    sec.kind = SectionKind::DateTime;
    bool date = false, time = false;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      char p = parts[k];
      if (p == 'a' || p == 'h' || p == 's')
        time = true;
      else if (p == 'd' || p == 'y')
        date = true;
      else if (p == 'm') {
        // The letter m means minutes right after an hour or right before seconds, otherwise
        // months. `m/d/yy h:mm` gives the parts m d y h m: the first is a month, the last minutes.
        bool minutes = (k > 0 && parts[k - 1] == 'h') || (k + 1 < parts.size() && parts[k + 1] == 's');
        (minutes ? time : date) = true;
      }
    }
    if (sec.elapsed || (!date && !time)) {
      sec.has_time = true;
      sec.has_date = false;
    } else {
      sec.has_date = date;
      sec.has_time = time;
    }
    return sec;
  }
  // Number section.
  Role role = Role::Integer;
  bool seen_point = false, seen_slash = false;
  std::vector<FormatToken> out;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    // A placeholder's role depends on what came before it: integer at first, decimal after a
    // point, exponent after E, denominator after a slash.
    auto t = toks[k];
    switch (t.kind) {
      case TokenKind::Digit:
        if (seen_slash && sec.fixed_denominator) return std::nullopt;
        t.role = role;
        out.push_back(t);
        break;
      case TokenKind::DecimalPoint:
        if (seen_point || sec.exponent || seen_slash) return std::nullopt;
        seen_point = true;
        role = Role::Decimal;
        out.push_back(t);
        break;
      case TokenKind::Exponent:
        if (sec.exponent || seen_slash) return std::nullopt;
        sec.exponent = true;
        role = Role::Exponent;
        out.push_back(t);
        break;
      case TokenKind::Percent:
        ++sec.percent_count;
        out.push_back(t);
        break;
      case TokenKind::NumberLiteral:
        return std::nullopt;
      case TokenKind::Slash: {
        // A slash is a fraction bar only directly after an integer placeholder. Elsewhere, as
        // after a decimal point or a second time, it is plain text.
        bool digit_before =
            !out.empty() && out.back().kind == TokenKind::Digit && out.back().role == Role::Integer;
        if (sec.fixed_denominator || seen_point || sec.exponent || seen_slash || !digit_before) {
          add_literal(out, "/");
          break;
        }
        // Only now is it known that the digits just read form a numerator. In `# ?/?` the space
        // ends the walk, so `#` stays the whole part.
        for (auto it = out.rbegin(); it != out.rend() && it->kind == TokenKind::Digit; ++it)
          it->role = Role::Numerator;
        out.push_back(t);
        seen_slash = true;
        role = Role::Denominator;
        // The number after the slash is kept twice, as a value for the arithmetic and as a literal
        // for the output. It starts with 1 to 9, so the denominator can't be zero; one too large
        // for 64 bits rejects the section.
        if (k + 1 < toks.size() && toks[k + 1].kind == TokenKind::NumberLiteral) {
          std::uint64_t d = 0;
          auto& txt = toks[k + 1].text;
          auto [p, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), d);
          if (ec != std::errc() || p != txt.data() + txt.size()) return std::nullopt;
          sec.fixed_denominator = d;
          add_literal(out, txt);
          ++k;
        }
        break;
      }
      default:
        if (t.kind == TokenKind::Literal)
          add_literal(out, t.text);
        else
          out.push_back(t);
    }
  }
  // A comma's meaning depends on its place among the digits, known only once the tokens are all
  // in. After the last digit it divides by 1000, between digits it turns on grouping, before the
  // first it is text. `#,##0,` has one of each of the first two, so 1234567 renders as 1,235.
  int first = -1, last = -1;
  for (std::size_t k = 0; k < out.size(); ++k)
    if (out[k].kind == TokenKind::Digit) {
      if (first < 0) first = int(k);
      last = int(k);
    }
  std::vector<FormatToken> fin;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k].kind != TokenKind::Comma) {
      if (out[k].kind == TokenKind::Literal)
        add_literal(fin, out[k].text);
      else
        fin.push_back(out[k]);
      continue;
    }
    if (first >= 0 && int(k) > last)
      ++sec.scaling_commas;
    else if (first >= 0 && int(k) > first)
      sec.thousands = true;
    else
      add_literal(fin, ",");
  }
  sec.tokens = std::move(fin);
  bool exp_digit = false;
  for (const auto& t : sec.tokens) {
    if (t.kind != TokenKind::Digit) continue;
    switch (t.role) {
      case Role::Integer:
        ++sec.integer_digits;
        break;
      case Role::Decimal:
        ++sec.decimal_digits;
        break;
      case Role::Exponent:
        exp_digit = true;
        break;
      case Role::Numerator:
        ++sec.numerator_digits;
        break;
      case Role::Denominator:
        ++sec.denominator_digits;
        break;
    }
  }
  if (sec.exponent && !exp_digit) return std::nullopt;
  if (sec.numerator_digits > 0 && sec.denominator_digits == 0 && !sec.fixed_denominator) return std::nullopt;
  sec.kind = SectionKind::Number;
  return sec;
}

}  // namespace

// One unsupported section rejects the whole code, so no code is applied in part. The empty
// sections of `;;;` are valid: they parse as number sections without tokens and render as nothing.
std::optional<CellNumberFormat> parse_number_format(const std::string& code) {
  if (code.empty()) return std::nullopt;
  auto parts = split_sections(code);
  if (!parts) return std::nullopt;
  CellNumberFormat f;
  for (const auto& p : *parts) {
    auto s = parse_section(p);
    if (!s) return std::nullopt;
    f.sections.push_back(std::move(*s));
  }
  int conds = 0;
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const auto& s = f.sections[i];
    // Code 6 is taken as no condition, here and in render_number.
    if (s.cond_op != 6) ++conds;
    if (s.kind == SectionKind::Text && i + 1 != f.sections.size()) return std::nullopt;
  }
  if (conds > 2) return std::nullopt;
  // The fourth section applies to text, so it must be a text section or empty; render_number drops
  // it and render_text reads it.
  if (f.sections.size() == 4) {
    const auto& s = f.sections[3];
    if (!(s.kind == SectionKind::Text || (s.kind == SectionKind::Number && s.tokens.empty())))
      return std::nullopt;
  }
  return f;
}

// A code from the workbook wins over the built-in one with the same id. A null result stands for
// general rendering and is returned for ids without a code and for codes that fail to parse.
CellFormatRef resolve_number_format(std::uint32_t id, const std::map<std::uint32_t, std::string>& custom) {
  std::string code;
  if (auto it = custom.find(id); it != custom.end()) {
    code = it->second;
  } else if (auto b = builtin().find(id); b != builtin().end()) {
    code = b->second;
  } else {
    if (id != 0)
      spdlog::debug("[parchy::formats::sheet::xlsx] numFmtId {} has no resolvable code, rendering as General",
                    id);
    return nullptr;
  }
  auto f = parse_number_format(code);
  if (!f) {
    spdlog::debug("[parchy::formats::sheet::xlsx] unsupported number format {}, rendering as General", code);
    return nullptr;
  }
  return std::make_shared<const CellNumberFormat>(std::move(*f));
}

// ---- rendering ----

std::string general_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Rounding to 15 significant digits first removes binary noise: 0.1 + 0.2 becomes 0.3 rather
  // than 0.30000000000000004.
  std::snprintf(buf, sizeof buf, "%.14e", v);
  double r = std::strtod(buf, nullptr);
  // Also turns negative zero into a plain 0.
  if (r == 0) return "0";
  // Shortest round-trip form without an exponent.
  char out[400];
  auto res = std::to_chars(out, out + sizeof out, r, std::chars_format::fixed);
  if (res.ec != std::errc()) return buf;
  return std::string(out, res.ptr);
}

namespace {

std::string two(std::int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", (long long)v);
  return b;
}

// The sign is dropped and the result wraps at midnight: 0.75 gives 18:00:00, while 0.999999 rounds
// up to 86400 seconds and gives 00:00:00.
std::string time_of_day(double x) {
  std::int64_t s = std::int64_t(std::llround(std::fabs(x) * 86400.0)) % 86400;
  return two(s / 3600) + ":" + two(s % 3600 / 60) + ":" + two(s % 60);
}

// Civil date from days since 1970-01-01.
void civil(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day falls at the end
  // of a year, and the calendar repeats in eras of 146097 days, or 400 years. An input of 0
  // becomes 719468, lands in era 4 and comes out as 1970-01-01.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = unsigned(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = std::int64_t(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March: 0 to 9 are March to December, while 10 and 11 are January and
  // February of the next civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::string render_datetime(const FormatSection& s, double x, bool date1904) {
  // Elapsed time keeps its sign and does not wrap at a day, so 1.5 gives 36:00:00.
  if (s.elapsed) {
    std::int64_t secs = std::llround(std::fabs(x) * 86400.0);
    return std::string(x < 0 ? "-" : "") + std::to_string(secs / 3600) + ":" + two(secs % 3600 / 60) + ":" +
           two(secs % 60);
  }
  if (!s.has_date) return time_of_day(x - std::trunc(x));
  // Serials within one day of zero carry no date. They show as a time if the section has one,
  // otherwise as a plain number.
  if (std::fabs(x) < 1) return s.has_time ? time_of_day(x) : general_number(x);
  if (x < 0 || x >= 2958466) return general_number(x);
  std::int64_t days = std::int64_t(std::trunc(x));
  std::int64_t secs = std::llround((x - std::trunc(x)) * 86400.0);
  // Rounding can reach a full day, as with 45292.999999. The day must then advance, or the time
  // would read 24:00:00.
  if (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  std::int64_t epoch_offset;
  if (!date1904) {
    // The 1900 system counts a 29 February 1900, which never existed, as serial 60. That serial
    // has no date to show, and later ones move back by one: 45292 becomes 45291, less 25568 is
    // 19723 days, or 2024-01-01.
    if (days == 60) return general_number(x);
    if (days > 60) --days;
    epoch_offset = 25568;  // serial 0 is 1899-12-31
  } else {
    // Serial 0 is 1904-01-01 in this system, and no false leap day needs correcting.
    epoch_offset = 24107;
  }
  std::int64_t y;
  unsigned m, d;
  civil(days - epoch_offset, y, m, d);
  // A 1904 serial under the bound tested above can still pass year 9999, and so can the carry from
  // rounding.
  if (y > 9999) return general_number(x);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)y, m, d);
  std::string out = buf;
  // Midnight leaves the date alone, even when the section asks for a time.
  if (secs != 0 && s.has_time)
    out += " " + two(secs / 3600) + ":" + two(secs % 3600 / 60) + ":" + two(secs % 60);
  return out;
}

// Integer and fraction digit strings of t >= 0 rounded half up to d decimals on 15 significant digits.
bool fixed_digits(double t, int d, std::string& ip, std::string& fp) {
  if (t < 0 || !std::isfinite(t) || d > 512) return false;
  // Zero and values below 1 give an empty integer part, so `#` prints no leading 0 while a `0`
  // placeholder gets one from spread().
  if (t == 0) {
    ip.clear();
    fp.assign(std::size_t(d), '0');
    return true;
  }
  char buf[64];
  // The decimal text is rounded, not the binary value. 1.005 is stored slightly below its written
  // form, yet its 15 digits are 1.00500000000000, and two decimals give 1.01.
  std::snprintf(buf, sizeof buf, "%.14e", t);
  std::string mant;
  for (char* p = buf; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mant += *p;
  int E = std::atoi(std::strchr(buf, 'e') + 1);
  // Number of mantissa digits to keep. 1234.5 with no decimals has E = 3 and keeps 4; the next
  // digit is 5, so 1234 becomes 1235. 0.05 with one decimal keeps 0, and its leading 5 rounds up
  // to 0.1.
  long keep = long(E) + d + 1;
  std::string digits;
  if (keep <= 0) {
    // Only the rounding digit may survive.
    if (keep == 0 && mant[0] >= '5')
      digits = "1";
    else
      digits = "0";
  } else if (std::size_t(keep) >= mant.size()) {
    digits = mant + std::string(std::size_t(keep) - mant.size(), '0');
  } else {
    digits = mant.substr(0, std::size_t(keep));
    if (mant[std::size_t(keep)] >= '5') {
      // Carries through nines: 9.995 at two decimals goes from 999 to 1000, that is 10.00.
      int i = int(digits.size()) - 1;
      while (i >= 0 && digits[std::size_t(i)] == '9') digits[std::size_t(i--)] = '0';
      if (i < 0)
        digits.insert(digits.begin(), '1');
      else
        ++digits[std::size_t(i)];
    }
  }
  std::size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "" : digits.substr(nz);
  // Restores the zeros behind the point: 0.05 at two decimals is `5` here and must become `05`.
  if (digits.size() < std::size_t(d)) digits.insert(0, std::size_t(d) - digits.size(), '0');
  ip = digits.substr(0, digits.size() - std::size_t(d));
  fp = digits.substr(digits.size() - std::size_t(d));
  return true;
}

std::vector<char> placeholders(const FormatSection& s, Role r) {
  std::vector<char> out;
  for (const auto& t : s.tokens)
    if (t.kind == TokenKind::Digit && t.role == r) out.push_back(t.ch);
  return out;
}

// One text per placeholder.
std::vector<std::string> spread(const std::string& digits, const std::vector<char>& ph) {
  // Digits are aligned to the right and a surplus goes to the first placeholder: 1234 in `00`
  // gives `123` and `4`. Where digits run short, a leading `0` gives a zero, `?` a space and `#`
  // nothing.
  std::vector<std::string> out(ph.size());
  if (ph.empty()) return out;
  if (digits.size() >= ph.size()) {
    std::size_t surplus = digits.size() - ph.size();
    out[0] = digits.substr(0, surplus + 1);
    for (std::size_t i = 1; i < ph.size(); ++i) out[i] = digits.substr(surplus + i, 1);
  } else {
    std::size_t lead = ph.size() - digits.size();
    for (std::size_t i = 0; i < lead; ++i) out[i] = ph[i] == '0' ? "0" : ph[i] == '?' ? " " : "";
    for (std::size_t i = 0; i < digits.size(); ++i) out[lead + i] = digits.substr(i, 1);
  }
  return out;
}

std::string render_decimal(const FormatSection& s, const std::string& ip, const std::string& fp,
                           std::optional<std::pair<bool, std::string>> exponent) {
  auto iph = placeholders(s, Role::Integer);
  auto ishare = spread(ip, iph);
  auto fph = placeholders(s, Role::Decimal);
  // Trailing zeros are shown only as far as a `0` placeholder asks for them: in `0.0##`, 2.5 and 2
  // come out as 2.5 and 2.0.
  std::size_t shown = fp.size();
  while (shown > 0 && fp[shown - 1] == '0') --shown;
  for (std::size_t i = 0; i < fph.size(); ++i)
    if (fph[i] == '0') shown = std::max(shown, i + 1);
  bool any_q = std::find(fph.begin(), fph.end(), '?') != fph.end();
  // The point stays when a decimal is shown, when the code has a bare point as in `0.`, or when a
  // `?` holds the column. 5 in `0.##` is written as 5.
  bool point = shown > 0 || fph.empty() || any_q;
  std::vector<std::string> eshare;
  if (exponent) eshare = spread(exponent->second, placeholders(s, Role::Exponent));
  std::size_t total_int = 0;
  for (const auto& x : ishare) total_int += x.size();
  std::size_t written_int = 0, ii = 0, fi = 0, ei = 0;
  std::string out;
  for (const auto& t : s.tokens) {
    switch (t.kind) {
      case TokenKind::Digit:
        if (t.role == Role::Integer) {
          // One placeholder can hold several digits, so grouping is worked out per character from
          // those still to come. 1234567 in `#,##0` puts 1234 in the first placeholder, with
          // commas after 1 and 4.
          for (char ch : ishare[ii]) {
            out += ch;
            if (ch >= '0' && ch <= '9') {
              ++written_int;
              std::size_t rest = total_int - written_int;
              if (s.thousands && rest > 0 && rest % 3 == 0) out += ',';
            } else {
              ++written_int;
            }
          }
          ++ii;
        } else if (t.role == Role::Decimal) {
          if (fi < shown)
            out += fi < fp.size() ? fp[fi] : '0';
          else if (t.ch == '?')
            out += ' ';
          ++fi;
        } else if (t.role == Role::Exponent) {
          if (ei < eshare.size()) out += eshare[ei];
          ++ei;
        }
        break;
      case TokenKind::DecimalPoint:
        if (point) out += '.';
        break;
      case TokenKind::Percent:
        out += '%';
        break;
      case TokenKind::Literal:
        out += t.text;
        break;
      case TokenKind::Space:
        out += ' ';
        break;
      case TokenKind::Exponent:
        out += 'E';
        if (exponent && exponent->first)
          out += '-';
        else if (t.plus)
          out += '+';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string render_fraction(const FormatSection& s, double t, double value) {
  if (t >= 1e15) return general_number(value);
  double w = 0;
  // Without an integer placeholder the whole value goes into the fraction, so 1.5 in `?/?` gives
  // 3/2.
  if (s.integer_digits > 0) {
    w = std::trunc(t);
    t -= w;
  }
  std::uint64_t num = 0, den = 1;
  // A fixed denominator is not reduced: for 2.3 in `# ?/8`, 0.3 times 8 is 2.4, which rounds to
  // 2/8.
  if (s.fixed_denominator) {
    den = *s.fixed_denominator;
    double n = std::round(t * double(den));
    if (n >= 1e18) return general_number(value);
    num = std::uint64_t(n);
  } else {
    std::uint64_t bound = 1;
    for (int i = 0; i < s.denominator_digits && bound < UINT64_MAX / 10; ++i) bound *= 10;
    bound = std::max<std::uint64_t>(bound - 1, 1);
    // Best rational approximation by continued fractions.
    std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    // p1/q1 is the current convergent and p0/q0 the one before. For 0.14159 with a bound of 9 the
    // loop gets 0/1, then 1/7; the next denominator, 106, is too large, and the in-between
    // candidate 1/8 is farther off, so 1/7 stands.
    double x = t;
    if (t == 0) {
      num = 0;
      den = 1;
    } else {
      for (int iter = 0; iter < 64; ++iter) {
        double a = std::floor(x);
        std::uint64_t ai = std::uint64_t(a);
        std::uint64_t q2 = ai * q1 + q0;
        if (q2 > bound) {
          std::uint64_t k = q1 ? (bound - q0) / q1 : 0;
          std::uint64_t ps = k * p1 + p0, qs = k * q1 + q0;
          if (qs > 0 && qs <= bound &&
              std::fabs(t - double(ps) / double(qs)) < std::fabs(t - double(p1) / double(q1))) {
            p1 = ps;
            q1 = qs;
          }
          break;
        }
        std::uint64_t p2 = ai * p1 + p0;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        double frac = x - a;
        // An exact fraction ends here; the test also keeps the next step from dividing by zero.
        if (frac < 1e-12) break;
        x = 1 / frac;
      }
      num = p1;
      den = q1 ? q1 : 1;
    }
  }
  // A fraction that rounds up to one whole moves into the integer part: 2.95 in `# ?/?` gets 1/1,
  // so the whole part becomes 3.
  if (s.integer_digits > 0 && den != 0 && num == den) {
    w += 1;
    num = 0;
  }
  // A zero whole part is left empty beside a fraction, but 0 itself must still print a digit.
  std::string ws = w == 0 ? (num != 0 ? "" : "0") : std::to_string(std::uint64_t(w));
  // The fraction is suppressed only when a whole part can stand in for it; 0 in `?/?` prints 0/1.
  bool hidden = num == 0 && s.integer_digits > 0;
  auto ishare = spread(ws, placeholders(s, Role::Integer));
  auto nshare = spread(std::to_string(num), placeholders(s, Role::Numerator));
  auto dshare = spread(std::to_string(den), placeholders(s, Role::Denominator));
  std::size_t ii = 0, ni = 0, di = 0;
  std::string out;
  for (const auto& tk : s.tokens) {
    switch (tk.kind) {
      case TokenKind::Digit:
        if (tk.role == Role::Integer)
          out += ishare[ii++];
        else if (tk.role == Role::Numerator) {
          if (!hidden) out += nshare[ni];
          ++ni;
        } else if (tk.role == Role::Denominator) {
          if (!hidden) out += dshare[di];
          ++di;
        }
        break;
      case TokenKind::Slash:
        if (!hidden) out += '/';
        break;
      case TokenKind::Percent:
        out += '%';
        break;
      case TokenKind::Space:
        out += ' ';
        break;
      case TokenKind::Literal:
        if (hidden && s.fixed_denominator && tk.text == std::to_string(*s.fixed_denominator)) break;
        out += tk.text;
        break;
      default:
        break;
    }
  }
  return out;
}

std::string render_number_section(const FormatSection& s, double value, bool signed_use) {
  double t = std::fabs(value);
  for (int i = 0; i < s.percent_count; ++i) t *= 100;
  for (int i = 0; i < s.scaling_commas; ++i) t /= 1000;
  if (!std::isfinite(t)) return general_number(value);
  std::string body;
  if (s.exponent) {
    // The exponent moves in steps of the integer placeholder count. 12345 in `##0.0E+0` has k = 3,
    // so the exponent 4 drops to 3 and the result is 12.3E+3.
    int k = std::max(1, s.integer_digits);
    std::string ip, fp;
    int exp = 0;
    if (t != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.14e", t);
      int E = std::atoi(std::strchr(buf, 'e') + 1);
      exp = int(std::floor(double(E) / k)) * k;
    }
    // A second pass is needed when rounding adds a digit. 9.999 in `0.00E+00` first gives 10.00,
    // one digit more than k, so the exponent rises by 1 and the second pass gives 1.00E+01.
    for (int round = 0; round < 2; ++round) {
      double mant = t == 0 ? 0 : t / std::pow(10.0, exp);
      if (!fixed_digits(mant, s.decimal_digits, ip, fp)) return general_number(value);
      if (int(ip.size()) > k && round == 0) {
        exp += k;
        continue;
      }
      break;
    }
    std::string e = std::to_string(std::abs(exp));
    int eph = int(placeholders(s, Role::Exponent).size());
    if (int(e.size()) < eph) e.insert(0, std::size_t(eph - int(e.size())), '0');
    body = render_decimal(s, ip, fp, std::make_pair(exp < 0, e));
  } else if (s.numerator_digits > 0) {
    body = render_fraction(s, t, value);
  } else {
    std::string ip, fp;
    if (!fixed_digits(t, s.decimal_digits, ip, fp)) return general_number(value);
    body = render_decimal(s, ip, fp, std::nullopt);
  }
  if (signed_use && value < 0) body = "-" + body;
  return body;
}

bool holds(int op, double v, double c) {
  switch (op) {
    case 0:
      return v < c;
    case 1:
      return v <= c;
    case 2:
      return v > c;
    case 3:
      return v >= c;
    case 4:
      return v == c;
    case 5:
      return !(v == c);
  }
  return true;
}

}  // namespace

std::string render_number(const CellNumberFormat* fmt, double value, bool date1904) {
  if (!fmt || !std::isfinite(value)) return general_number(value);
  std::vector<const FormatSection*> cands;
  for (const auto& s : fmt->sections) cands.push_back(&s);
  // The section for text takes no part in choosing one for a number. A code that is only `@`
  // leaves no candidates, and the number renders as general.
  if (!cands.empty() && cands.back()->kind == SectionKind::Text)
    cands.pop_back();
  else if (cands.size() == 4)
    cands.pop_back();
  if (cands.empty()) return general_number(value);
  const FormatSection* sec = nullptr;
  bool signed_use = true;
  bool any_cond =
      std::any_of(cands.begin(), cands.end(), [](const FormatSection* s) { return s->cond_op != 6; });
  // The first section that holds wins, and one without a condition matches any value, so the order
  // of sections matters. The value keeps its sign here.
  if (any_cond) {
    for (const auto* s : cands)
      if (s->cond_op == 6 || holds(s->cond_op, value, s->cond_value)) {
        sec = s;
        break;
      }
    if (!sec) return general_number(value);
  } else if (cands.size() == 1) {
    sec = cands[0];
  } else if (cands.size() == 2) {
    // A section for negatives brings its own marks, so the sign is dropped: -5 in `0;(0)` gives
    // (5). Zero belongs to the first of two sections.
    sec = value >= 0 ? cands[0] : cands[1];
    signed_use = value >= 0;
  } else {
    // Three sections stand in the order positive, negative, zero.
    if (value > 0)
      sec = cands[0];
    else if (value == 0)
      sec = cands[2];
    else {
      sec = cands[1];
      signed_use = false;
    }
  }
  switch (sec->kind) {
    case SectionKind::General:
      return sec->prefix + general_number(signed_use ? value : std::fabs(value)) + sec->suffix;
    case SectionKind::DateTime:
      return render_datetime(*sec, value, date1904);
    case SectionKind::Number:
      return render_number_section(*sec, signed_use ? value : std::fabs(value), signed_use);
    case SectionKind::Text:
      break;
  }
  return general_number(value);
}

std::string render_text(const CellNumberFormat* fmt, const std::string& text) {
  if (!fmt || fmt->sections.empty()) return text;
  const auto& last = fmt->sections.back();
  // Text goes wherever `@` stands, so `"Total "@` turns `a` into `Total a`.
  if (last.kind == SectionKind::Text) {
    std::string out;
    for (const auto& t : last.tokens) {
      if (t.kind == TokenKind::Text)
        out += text;
      else if (t.kind == TokenKind::Literal)
        out += t.text;
      else if (t.kind == TokenKind::Space)
        out += ' ';
    }
    return out;
  }
  // parse_number_format lets a fourth section be text or empty; this one is empty, which hides the
  // text, as in `;;;`.
  if (fmt->sections.size() == 4) return "";
  return text;
}

}  // namespace parchy::sheet
