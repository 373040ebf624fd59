#include "core/convert/csv_reader.h"

#include <fmt/format.h>

namespace varo {

std::optional<std::vector<std::string>> CsvReader::next() {
  const std::size_t n = text_.size();
  // Skip blank lines.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= n) return std::nullopt;
  record_line_ = line_;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;      // inside a quoted run
  bool was_quoted = false;  // this field began with a quote
  std::size_t quote_line = line_;
  while (pos_ < n) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
        } else {
          quoted = false;
          ++pos_;
        }
        continue;
      }
      if (c == '\n' || (c == '\r' && !(pos_ + 1 < n && text_[pos_ + 1] == '\n'))) ++line_;
      field += c;
      ++pos_;
      continue;
    }
    if (c == delimiter_) {
      fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
      ++pos_;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      fields.push_back(std::move(field));
      return fields;
    }
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = true;
      was_quoted = true;
      quote_line = line_;
      ++pos_;
      continue;
    }
    field += c;
    ++pos_;
  }
  if (quoted) throw CsvParseError(fmt::format("第 {} 行开始的引号字段没有闭合", quote_line));
  fields.push_back(std::move(field));
  return fields;
}

}  // namespace varo
