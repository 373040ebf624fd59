#include "core/convert/front_matter.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "libs/platform/clock.h"

namespace varo {

std::string utc_stamp(std::int64_t seconds) {
  std::uint64_t t = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const std::uint64_t secs_of_day = t % 86400;
  std::uint64_t days = t / 86400;
  auto leap = [](std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  std::uint64_t year = 1970;
  while (days >= (leap(year) ? 366u : 365u)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (true) {
    const std::uint64_t md = month_days[month] + (month == 1 && leap(year) ? 1 : 0);
    if (days < md) break;
    days -= md;
    ++month;
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month + 1, days + 1, secs_of_day / 3600,
                     (secs_of_day / 60) % 60, secs_of_day % 60);
}

std::string clock_time(double seconds) {
  std::uint64_t s;
  if (!(seconds > 0)) {
    s = 0;
  } else if (seconds >= 18446744073709551615.0) {
    s = std::numeric_limits<std::uint64_t>::max();
  } else {
    s = static_cast<std::uint64_t>(seconds);
  }
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string front_matter_write(const DocFrontMatter& fm, const platform::Clock* clock) {
  auto has_extra = [&](std::string_view key) {
    for (const auto& [k, v] : fm.extra)
      if (k == key) return true;
    return false;
  };
  std::string out = "---\n";
  auto quoted = [&](std::string_view key, std::string_view value) {
    out += fmt::format("{}: \"{}\"\n", key, front_matter_quote(value));
  };
  auto bare = [&](std::string_view key, auto value) { out += fmt::format("{}: {}\n", key, value); };

  if (!fm.title.empty()) quoted("title", fm.title);
  for (const auto& [k, v] : fm.extra) out += fmt::format("{}: {}\n", k, v);
  quoted("source", fm.source);
  if (!fm.source_file.empty()) quoted("source_file", fm.source_file);
  if (fm.engine) out += fmt::format("engine: \"{}\"\n", *fm.engine);
  if (fm.model) quoted("model", *fm.model);
  if (fm.ocr_dpi) bare("ocr_dpi", *fm.ocr_dpi);
  if (!fm.ocr_dpi_downgraded_pages.empty())
    out += fmt::format("ocr_dpi_downgraded_pages: [{}]\n", fmt::join(fm.ocr_dpi_downgraded_pages, ", "));
  if (fm.ocr_long_doc) out += "ocr_long_doc: true\n";
  const auto now = clock ? clock->now() : platform::system_clock().now();
  quoted("created",
         utc_stamp(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()));
  if (fm.language && !has_extra("language")) quoted("language", *fm.language);
  if (fm.pages && !has_extra("pages")) bare("pages", *fm.pages);
  if (fm.page_range) quoted("page_range", *fm.page_range);
  if (fm.total_pages) bare("total_pages", *fm.total_pages);
  if (fm.duration) quoted("duration", clock_time(*fm.duration));
  if (fm.speakers) bare("speakers", *fm.speakers);
  if (fm.source_url) quoted("source_url", *fm.source_url);
  if (fm.extract_method) quoted("extract_method", *fm.extract_method);
  if (!fm.authors.empty()) {
    out += "authors:\n";
    for (const auto& a : fm.authors) out += fmt::format("  - \"{}\"\n", front_matter_quote(a));
  }
  if (fm.journal) quoted("journal", *fm.journal);
  if (fm.year) bare("year", *fm.year);
  if (fm.doi && !has_extra("doi")) quoted("doi", *fm.doi);
  out += "---\n";
  return out;
}

namespace {

// Offset of the block's body after an opening "---" line, if the text opens
// with one.
std::optional<std::size_t> opening_end(std::string_view t) {
  if (!t.starts_with("---")) return std::nullopt;
  std::size_t i = 3;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (t.substr(i).starts_with("\r\n")) return i + 2;
  if (t.substr(i).starts_with("\n")) return i + 1;
  return std::nullopt;
}

// Offset after a closing "---" line starting at `at`, if there is one.
std::optional<std::size_t> closing_end(std::string_view t, std::size_t at) {
  if (!t.substr(at).starts_with("---")) return std::nullopt;
  std::size_t i = at + 3;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i == t.size()) return i;
  if (t.substr(i).starts_with("\r\n")) return i + 2;
  if (t[i] == '\n') return i + 1;
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_code_point(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string unescape_double_quoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 >= s.size()) {
      out += '\\';
      break;
    }
    const char n = s[i + 1];
    switch (n) {
      case '"':
      case '\\':
        out += n;
        ++i;
        continue;
      case 'n':
        out += '\n';
        ++i;
        continue;
      case 'r':
        out += '\r';
        ++i;
        continue;
      case 't':
        out += '\t';
        ++i;
        continue;
      case 'x': {
        if (i + 3 < s.size() && hex_value(s[i + 2]) >= 0 && hex_value(s[i + 3]) >= 0) {
          append_code_point(out, static_cast<std::uint32_t>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3])));
          i += 3;
          continue;
        }
        // Not two hexadecimal digits: keep what is there as written.
        const std::size_t keep = std::min<std::size_t>(4, s.size() - i);
        out.append(s.substr(i, keep));
        i += keep - 1;
        continue;
      }
      default:
        out += '\\';
        out += n;
        ++i;
        continue;
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

std::string_view front_matter_body(std::string_view text) {
  const auto start = opening_end(text);
  if (!start) return text;
  if (auto end = closing_end(text, *start)) return text.substr(*end);
  for (std::size_t i = *start; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (auto end = closing_end(text, i + 1)) return text.substr(*end);
  }
  return text;
}

std::string front_matter_join(std::string_view markdown, const DocFrontMatter& fm,
                              const platform::Clock* clock) {
  std::string out = front_matter_write(fm, clock);
  out += '\n';
  out += front_matter_body(markdown);
  // Every written Markdown file ends with exactly one line feed, whatever the
  // reader left at its end (nothing for an empty body, blank lines, spaces).
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  out += '\n';
  return out;
}

void front_matter_join_into(std::string& markdown, const DocFrontMatter& fm, const platform::Clock* clock) {
  std::string head = front_matter_write(fm, clock);
  head += '\n';
  // In place: a long body is not copied beside itself.
  markdown.replace(0, markdown.size() - front_matter_body(markdown).size(), head);
  while (!markdown.empty() && (markdown.back() == '\n' || markdown.back() == '\r' || markdown.back() == ' ' ||
                               markdown.back() == '\t'))
    markdown.pop_back();
  markdown += '\n';
}

std::string front_matter_title(std::string_view text) {
  const auto start = opening_end(text);
  if (!start) return {};
  std::size_t pos = *start;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    const auto line =
        trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (line == "---") return {};
    if (line.starts_with("title:")) {
      const auto v = trim(line.substr(6));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return unescape_double_quoted(v.substr(1, v.size() - 2));
      if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string out;
        const auto inner = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
          out += inner[i];
          if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
      }
      return std::string(v);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

TextQuality text_quality_ok(std::uint64_t chars, std::uint64_t pages, bool flag) {
  if (chars == 0) return {true, false, false};
  return {false, pages == 0 || chars / pages < 50, flag};
}

}  // namespace varo
