// The YAML block that opens every converted Markdown file: what it records,
// how it is written, and how an existing block is found and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/items/front_matter_block.h"
#include "core/text/yaml_quote.h"

namespace platform {
class Clock;
}

namespace varo {

struct DocFrontMatter {
  std::string title;
  // Written raw ("key: value") right after the title.
  std::vector<std::pair<std::string, std::string>> extra;
  std::string source;
  std::string source_file;
  std::optional<std::string> engine;
  std::optional<std::string> model;
  std::optional<std::uint32_t> ocr_dpi;
  std::vector<std::uint32_t> ocr_dpi_downgraded_pages;
  bool ocr_long_doc = false;
  std::optional<std::string> language;
  std::optional<std::uint64_t> pages;
  std::optional<std::string> page_range;
  std::optional<std::uint64_t> total_pages;
  std::optional<double> duration;  // seconds
  std::optional<std::uint64_t> speakers;
  std::optional<std::string> source_url;
  std::optional<std::string> extract_method;
  std::vector<std::string> authors;
  std::optional<std::string> journal;
  std::optional<std::int32_t> year;
  std::optional<std::string> doi;

  // Not written; carried for the converters that report them.
  std::string format;
  std::uint64_t text_length = 0;
};

// The block from the opening "---" line to the closing "---" line and its
// line feed. `created` is taken from the clock (the real one by default).
std::string front_matter_write(const DocFrontMatter& fm, const platform::Clock* clock = nullptr);

// The block, one line feed, then `markdown` without any block it opens with;
// the result ends with exactly one line feed.
std::string front_matter_join(std::string_view markdown, const DocFrontMatter& fm,
                              const platform::Clock* clock = nullptr);
// The same, the front matter put into `markdown` itself.
void front_matter_join_into(std::string& markdown, const DocFrontMatter& fm,
                            const platform::Clock* clock = nullptr);

// A leading block is found, and its body and title read, by the rule every
// reader of a block uses.
using items::front_matter_body;
using items::front_matter_title;

struct TextQuality {
  bool empty = false;
  bool sparse = false;
  bool flag = false;
  bool operator==(const TextQuality&) const = default;
};
// Whether extracted text is good enough: empty when no characters, sparse
// when fewer than 50 characters per page on average.
TextQuality text_quality_ok(std::uint64_t chars, std::uint64_t pages, bool flag);

// Seconds as "MM:SS" under an hour, else "HH:MM:SS".
std::string clock_time(double seconds);
// UTC "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since 1970 (negative as 0).
std::string utc_stamp(std::int64_t seconds);

}  // namespace varo
