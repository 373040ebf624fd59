#include "core/convert/csv_reader.h"

#include <fmt/format.h>

namespace varo {

// One record; `keep` false only counts its fields (no field text is built).
template <bool keep>
bool CsvReader::scan(std::vector<std::string>& fields, std::size_t& count) {
  const std::size_t n = text_.size();
  // Skip blank lines.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= n) return false;
  record_line_ = line_;
  count = 0;
  std::string field;
  bool started = false;     // the field has a character of its own
  bool quoted = false;      // inside a quoted run
  bool was_quoted = false;  // this field began with a quote
  std::size_t quote_line = line_;
  auto end_field = [&] {
    if (++count > max_fields_) throw CsvTooWide(count);
    if constexpr (keep) fields.push_back(std::move(field));
    field.clear();
    started = false;
    was_quoted = false;
  };
  auto put = [&](char c) {
    if constexpr (keep) field += c;
    started = true;
  };
  while (pos_ < n) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
          put('"');
          pos_ += 2;
        } else {
          quoted = false;
          ++pos_;
        }
        continue;
      }
      // The run up to the next quote goes in at once: a long field takes one
      // allocation of its size instead of doubling a character at a time.
      std::size_t run_end = text_.find('"', pos_);
      if (run_end == std::string_view::npos) run_end = n;
      for (std::size_t i = pos_; i < run_end; ++i)
        if (text_[i] == '\n' || (text_[i] == '\r' && !(i + 1 < n && text_[i + 1] == '\n'))) ++line_;
      if constexpr (keep) field.append(text_.substr(pos_, run_end - pos_));
      started = true;
      pos_ = run_end;
      continue;
    }
    if (c == delimiter_) {
      end_field();
      ++pos_;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      end_field();
      return true;
    }
    if (c == '"' && !started && !was_quoted) {
      quoted = true;
      was_quoted = true;
      quote_line = line_;
      ++pos_;
      continue;
    }
    put(c);
    ++pos_;
  }
  if (quoted) throw CsvParseError(fmt::format("第 {} 行开始的引号字段没有闭合", quote_line));
  end_field();
  return true;
}

std::optional<std::vector<std::string>> CsvReader::next() {
  std::vector<std::string> fields;
  std::size_t count = 0;
  if (!scan<true>(fields, count)) return std::nullopt;
  return fields;
}

std::optional<std::size_t> CsvReader::next_count() {
  std::vector<std::string> none;
  std::size_t count = 0;
  if (!scan<false>(none, count)) return std::nullopt;
  return count;
}

}  // namespace varo
