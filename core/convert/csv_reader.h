// A reader of delimited text after RFC 4180: records end at LF, CR LF or CR,
// fields are split at the delimiter, a field that starts with a double quote
// runs to the closing quote with doubled quotes standing for one. Blank lines
// are skipped. Quotes inside an unquoted field, and text after a closing
// quote, are kept as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

// A record with more fields than the reader's limit; `fields` is the count
// reached when reading stopped.
class CsvTooWide : public CsvParseError {
 public:
  explicit CsvTooWide(std::size_t fields) : CsvParseError("too many fields"), fields(fields) {}
  std::size_t fields;
};

class CsvReader {
 public:
  // Records may hold at most `max_fields` fields: a wider one throws
  // CsvTooWide before its fields take memory beyond that.
  CsvReader(std::string_view text, char delimiter, std::size_t max_fields = SIZE_MAX)
      : text_(text), delimiter_(delimiter), max_fields_(max_fields) {}

  // The next record's fields, or nothing at the end. Throws CsvParseError for
  // a quoted field that never closes.
  std::optional<std::vector<std::string>> next();
  // The same as views of the text, or of strings added to `joined` for the
  // fields whose text had to be put together (doubled quotes, text after a
  // closing quote); the views last as long as the text and `joined`.
  std::optional<std::vector<std::string_view>> next_views(std::deque<std::string>& joined);
  // The next record's field count, without keeping its text.
  std::optional<std::size_t> next_count();
  void set_max_fields(std::size_t n) { max_fields_ = n; }

  // Line (from 1) on which the last record returned began.
  std::size_t record_line() const { return record_line_; }

 private:
  enum class Keep { Count, Strings, Views };
  template <Keep keep, typename Out>
  bool scan(Out& fields, std::deque<std::string>* joined, std::size_t& count);

  std::string_view text_;
  char delimiter_;
  std::size_t max_fields_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t record_line_ = 0;
};

}  // namespace varo
