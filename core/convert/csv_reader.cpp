#include "core/convert/csv_reader.h"

#include <fmt/format.h>

namespace varo {

namespace {

// A field's text is a row of slices of the input (a doubled quote is its
// first quote). While the slices follow one another the field is a view of
// the input; only a field they do not join up for is copied.
class FieldText {
 public:
  explicit FieldText(std::string_view text) : text_(text) {}

  void add(std::size_t begin, std::size_t end) {
    if (!used_) {
      begin_ = begin;
      end_ = end;
      used_ = true;
    } else if (!owned_ && begin == end_) {
      end_ = end;
    } else {
      if (!owned_) own();
      joined_.append(text_.substr(begin, end - begin));
    }
  }
  bool owned() const { return owned_; }
  std::string_view view() const { return owned_ ? joined_ : text_.substr(begin_, end_ - begin_); }
  std::string take() { return owned_ ? std::move(joined_) : std::string(view()); }
  void clear() {
    used_ = owned_ = false;
    joined_.clear();
  }

 private:
  void own() {
    joined_.assign(text_.substr(begin_, end_ - begin_));
    owned_ = true;
  }

  std::string_view text_;
  std::size_t begin_ = 0, end_ = 0;
  bool used_ = false, owned_ = false;
  std::string joined_;
};

}  // namespace

// One record, its fields as strings, as views, or only counted.
template <CsvReader::Keep keep, typename Out>
bool CsvReader::scan(Out& fields, std::deque<std::string>* joined, std::size_t& count) {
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
  FieldText field(text_);
  bool started = false;     // the field has a character of its own
  bool quoted = false;      // inside a quoted run
  bool was_quoted = false;  // this field began with a quote
  std::size_t quote_line = line_;
  auto end_field = [&] {
    if (++count > max_fields_) throw CsvTooWide(count);
    if constexpr (keep == Keep::Strings) {
      fields.push_back(field.take());
    } else if constexpr (keep == Keep::Views) {
      if (field.owned()) {
        joined->push_back(field.take());
        fields.push_back(joined->back());
      } else {
        fields.push_back(field.view());
      }
    }
    field.clear();
    started = false;
    was_quoted = false;
  };
  // The input from `begin` to `end` belongs to the field.
  auto put = [&](std::size_t begin, std::size_t end) {
    if constexpr (keep != Keep::Count) field.add(begin, end);
    started = true;
  };
  while (pos_ < n) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
          put(pos_, pos_ + 1);
          pos_ += 2;
        } else {
          quoted = false;
          ++pos_;
        }
        continue;
      }
      // The run up to the next quote goes in at once.
      std::size_t run_end = text_.find('"', pos_);
      if (run_end == std::string_view::npos) run_end = n;
      for (std::size_t i = pos_; i < run_end; ++i)
        if (text_[i] == '\n' || (text_[i] == '\r' && !(i + 1 < n && text_[i + 1] == '\n'))) ++line_;
      put(pos_, run_end);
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
    put(pos_, pos_ + 1);
    ++pos_;
  }
  if (quoted) throw CsvParseError(fmt::format("第 {} 行开始的引号字段没有闭合", quote_line));
  end_field();
  return true;
}

std::optional<std::vector<std::string>> CsvReader::next() {
  std::vector<std::string> fields;
  std::size_t count = 0;
  if (!scan<Keep::Strings>(fields, nullptr, count)) return std::nullopt;
  return fields;
}

std::optional<std::vector<std::string_view>> CsvReader::next_views(std::deque<std::string>& joined) {
  std::vector<std::string_view> fields;
  std::size_t count = 0;
  if (!scan<Keep::Views>(fields, &joined, count)) return std::nullopt;
  return fields;
}

std::optional<std::size_t> CsvReader::next_count() {
  std::vector<std::string> none;
  std::size_t count = 0;
  if (!scan<Keep::Count>(none, nullptr, count)) return std::nullopt;
  return count;
}

}  // namespace varo
