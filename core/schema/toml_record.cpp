/*
 * Reads TOML nodes into typed values and reports the first problem with its place in the text.
 * read_text parses, hands the top table to a callback and turns a thrown error into a message with
 * the source line and carets. Inside that callback read_record dispatches the keys of a record to
 * their readers, which use the scalar, enum and list functions here. Those functions signal
 * failure by throwing ReadError, so they belong inside a read_text call or another handler for it.
 */
#include "core/schema/toml_record.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace varo::schema::tomlrec {
namespace {

// The wording depends on the count: "`a`", "`a` or `b`", and from three names on "one of `a`, `b`,
// `c`".
std::string expected_list(const std::vector<std::string_view>& names) {
  std::string s;
  if (names.empty()) return "nothing";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(names[i]) + "`";
  }
  return s;
}

std::string positional_text(std::string_view name, size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

}  // namespace

// Names the kind of node and, for scalars, its value. Each optional is dereferenced unchecked
// because the case label has already settled the type.
std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string \"" + std::string(*n.value<std::string_view>()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(*n.value<int64_t>()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream o;
      o << *n.value<double>();
      return "floating point `" + o.str() + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (*n.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    // Dates, times and date-times share this wording.
    default:
      return "a date-time";
  }
}

// Throws with the node's source region, so code after a call to it or to invalid_type is not
// reached.
void fail(const toml::node& at, std::string message) { throw ReadError(std::move(message), at.source()); }

void invalid_type(const toml::node& n, std::string_view expected) {
  fail(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

// Accepts a record as an array, matched to keys by position, or as a table, matched by name. An
// array may leave out just the keys marked Defaulted, while a table must give just those marked
// Required. The order of keys is thus part of the format.
void read_record(const toml::node& n, std::string_view record_name, bool refuse_unknown,
                 const std::vector<KeySpec>& keys) {
  if (const auto* arr = n.as_array()) {
    size_t count = arr->size();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i < count) {
        keys[i].read(*arr->get(i));
      } else if (keys[i].presence != Presence::Defaulted) {
        fail(n, "invalid length " + std::to_string(count) + ", expected " +
                    positional_text(record_name, keys.size()));
      }
    }
    return;
  }
  const auto* tbl = n.as_table();
  if (!tbl) invalid_type(n, "struct " + std::string(record_name));
  // toml++ keeps keys sorted; walk them in the order they stand in the text.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [k, v] : *tbl) entries.emplace_back(&k, &v);
  // Sorting by position makes the first error reported the first one in the text, not the first in
  // the alphabet.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  std::vector<bool> given(keys.size(), false);
  for (const auto& entry : entries) {
    // Plain locals: lambdas cannot capture structured bindings in every compiler.
    const toml::key* k = entry.first;
    const toml::node* v = entry.second;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const KeySpec& s) { return s.name == k->str(); });
    if (it == keys.end()) {
      if (!refuse_unknown) continue;
      std::vector<std::string_view> names;
      for (const auto& s : keys) names.push_back(s.name);
      std::string msg = "unknown field `" + std::string(k->str()) + "`, ";
      msg += names.empty() ? "there are no fields" : "expected " + expected_list(names);
      // Points at the key rather than at the record, so the carets stand under the unknown name.
      throw ReadError(msg, k->source());
    }
    size_t idx = static_cast<size_t>(it - keys.begin());
    if (given[idx]) throw ReadError("duplicate field `" + std::string(k->str()) + "`", k->source());
    given[idx] = true;
    it->read(*v);
  }
  // Runs after the readers, so a bad value is reported ahead of a missing key, and some targets
  // may already be filled when this throws.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!given[i] && keys[i].presence == Presence::Required)
      fail(n, "missing field `" + std::string(keys[i].name) + "`");
  }
}

std::string read_string(const toml::node& n) {
  // value_exact converts nothing: an integer is refused here, not turned into text.
  if (auto s = n.value_exact<std::string>()) return *s;
  invalid_type(n, "a string");
}

bool read_bool(const toml::node& n) {
  if (auto b = n.value_exact<bool>()) return *b;
  invalid_type(n, "a boolean");
}

uint32_t read_u32(const toml::node& n) {
  auto v = n.value_exact<int64_t>();
  if (!v) invalid_type(n, "u32");
  // The value is checked as int64 before narrowing, which would otherwise wrap: 4294967295 passes,
  // 4294967296 and -1 fail.
  if (*v < 0 || *v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    fail(n, "invalid value: integer `" + std::to_string(*v) + "`, expected u32");
  return static_cast<uint32_t>(*v);
}

int64_t read_i64(const toml::node& n) {
  if (auto v = n.value_exact<int64_t>()) return *v;
  invalid_type(n, "i64");
}

// Returns the index of the variant in names, so the caller's list must stand in the order of its
// enum values. A variant is written as a string or as a table with that one key and an empty table
// or array as value.
size_t read_enum(const toml::node& n, const std::vector<std::string_view>& names) {
  auto pick = [&](std::string_view s, const toml::node& at) -> size_t {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    fail(at, "unknown variant `" + std::string(s) + "`, expected " + expected_list(names));
  };
  if (auto s = n.value_exact<std::string>()) return pick(*s, n);
  if (const auto* t = n.as_table()) {
    if (t->empty()) fail(n, "wanted exactly 1 element, found 0 elements");
    if (t->size() > 1) fail(n, "wanted exactly 1 element, more than 1 element");
    // The table's iterator hands out a pair of references by value.
    const auto entry = *t->begin();
    const auto& k = entry.first;
    const auto& v = entry.second;
    if (const auto* vt = v.as_table()) {
      if (!vt->empty()) fail(v, "expected empty table");
    } else if (const auto* va = v.as_array()) {
      if (!va->empty()) fail(v, "expected empty array");
    } else {
      fail(v, "expected table, found " + describe(v));
    }
    // The content is checked before the name, so a filled table is reported even when its key is
    // unknown as well.
    return pick(k.str(), n);
  }
  fail(n, "wanted string or table");
}

void read_list(const toml::node& n, const std::function<void(const toml::node&)>& each) {
  const auto* arr = n.as_array();
  if (!arr) invalid_type(n, "a sequence");
  for (const auto& el : *arr) each(el);
}

// Returns nothing on success and the formatted message on a parse or read error; other exceptions
// pass through. The parsed table lives just for the call, so read_top must not keep references to
// its nodes.
std::optional<std::string> read_text(std::string_view text,
                                     const std::function<void(const toml::table&)>& read_top) {
  auto located = [&](const std::string& msg, const std::optional<toml::source_region>& where) {
    // Without a known position there is no line to show, so the bare message is returned.
    if (!where || where->begin.line == 0) return msg;
    size_t line = where->begin.line, col = where->begin.column;
    std::string src_line;
    {
      size_t pos = 0;
      // Steps over line - 1 line ends to reach the start of the wanted line; pos becomes npos if
      // the text has fewer lines, and the excerpt then stays empty.
      for (size_t l = 1; l < line && pos != std::string_view::npos; ++l) {
        pos = text.find('\n', pos);
        if (pos != std::string_view::npos) ++pos;
      }
      if (pos != std::string_view::npos && pos <= text.size()) {
        size_t end = text.find('\n', pos);
        src_line = std::string(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        // Drops the carriage return of a CRLF line end, which would disturb the printed excerpt.
        if (!src_line.empty() && src_line.back() == '\r') src_line.pop_back();
      }
    }
    std::string num = std::to_string(line);
    std::string pad(num.size(), ' ');
    std::string width = "^";
    // One caret per column of a region within one line: columns 5 to 8 give three, as the end is
    // exclusive. A region over several lines gets a single caret at its start.
    if (where->end.line == where->begin.line && where->end.column > col + 1)
      width = std::string(where->end.column - col, '^');
    std::string out = "TOML parse error at line " + num + ", column " + std::to_string(col) + "\n";
    out += pad + " |\n" + num + " | " + src_line + "\n" + pad + " | " +
           std::string(col > 0 ? col - 1 : 0, ' ') + width + "\n" + msg + "\n";
    return out;
  };
  try {
    toml::table tbl = toml::parse(text);
    read_top(tbl);
    return std::nullopt;
  } catch (const toml::parse_error& e) {
    return located(std::string(e.description()), e.source());
  } catch (const ReadError& e) {
    return located(e.message, e.where);
  }
}

}  // namespace varo::schema::tomlrec
