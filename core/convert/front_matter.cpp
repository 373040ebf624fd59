/*
 * Builds the metadata block at the head of a converted Markdown file and puts it in front of the
 * body. front_matter_write lays out the keys in a fixed order, with clock_time for the duration
 * and utc_stamp for the creation time; both join functions call it, drop the block the text
 * already opens with, and trim the end. No state is kept between calls, so equal input and a clock
 * that stands still give the same bytes.
 */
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
  // Whole years come off first, then whole months, which leaves days as a day of the month counted
  // from 0. 951782400 s is day 11016: 10957 days go to 1970 through 1999, January takes 31 of the
  // other 59, and 28 is below the 29 of a leap February, giving 02-29.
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
  // The negated test also catches NaN, for which every ordered comparison is false.
  if (!(seconds > 0)) {
    s = 0;
  } else if (seconds >= 18446744073709551615.0) {
    // The bound rounds to 2^64 as a double; converting a value that large to uint64_t would be
    // undefined, so it is clamped instead.
    s = std::numeric_limits<std::uint64_t>::max();
  } else {
    s = static_cast<std::uint64_t>(seconds);
  }
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string front_matter_write(const DocFrontMatter& fm, const platform::Clock* clock) {
  // Consulted for language, pages and doi: a pair in extra replaces the typed field, so the key is
  // not written twice.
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

std::string front_matter_join(std::string_view markdown, const DocFrontMatter& fm,
                              const platform::Clock* clock) {
  std::string out = front_matter_write(fm, clock);
  // With an empty body the trim below takes this blank line away again, leaving the block alone.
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
  // The head is finished before markdown changes. The replace relies on the body being the tail of
  // markdown: the difference in size is then the length of the old block, or 0 without one.
  std::string head = front_matter_write(fm, clock);
  head += '\n';
  // In place: a long body is not copied beside itself.
  markdown.replace(0, markdown.size() - front_matter_body(markdown).size(), head);
  while (!markdown.empty() && (markdown.back() == '\n' || markdown.back() == '\r' || markdown.back() == ' ' ||
                               markdown.back() == '\t'))
    markdown.pop_back();
  markdown += '\n';
}

TextQuality text_quality_ok(std::uint64_t chars, std::uint64_t pages, bool flag) {
  // Empty text is not also reported as sparse, and the caller's flag is dropped.
  if (chars == 0) return {true, false, false};
  // Testing pages first keeps a zero count out of the division; text without pages counts as
  // sparse.
  return {false, pages == 0 || chars / pages < 50, flag};
}

}  // namespace varo
