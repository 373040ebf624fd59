// A reader of delimited text after RFC 4180: records end at LF, CR LF or CR,
// fields are split at the delimiter, a field that starts with a double quote
// runs to the closing quote with doubled quotes standing for one. Blank lines
// are skipped. Quotes inside an unquoted field, and text after a closing
// quote, are kept as written.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

class CsvParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record's fields, or nothing at the end. Throws CsvParseError for
  // a quoted field that never closes.
  std::optional<std::vector<std::string>> next();

  // Line (from 1) on which the last record returned began.
  std::size_t record_line() const { return record_line_; }

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t record_line_ = 0;
};

}  // namespace varo
