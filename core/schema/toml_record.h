// Record layer over the TOML reader: maps a parsed table (or its positional
// array form) onto a record with exact keys, defaults and uniform messages.
// Internal to .cpp files that read the program's own TOML records; it pulls
// in toml++.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varo::schema::tomlrec {

// A reading failure: the message and, when known, where in the text.
struct ReadError : std::runtime_error {
  ReadError(std::string msg, std::optional<toml::source_region> where)
      : std::runtime_error(msg), message(std::move(msg)), where(where) {}
  std::string message;
  std::optional<toml::source_region> where;
};

enum class Presence { Required, Optional, Defaulted };

struct KeySpec {
  std::string_view name;
  Presence presence;
  std::function<void(const toml::node&)> read;
};

// What a node is, in the words of the messages ("string \"x\"", "sequence").
std::string describe(const toml::node& n);

[[noreturn]] void fail(const toml::node& at, std::string message);

// "invalid type: {}, expected {}"
[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected);

// Reads a record: a table (keys in text order, unknown keys refused or
// skipped) or an array in positional form.
void read_record(const toml::node& n, std::string_view record_name, bool refuse_unknown,
                 const std::vector<KeySpec>& keys);

std::string read_string(const toml::node& n);
bool read_bool(const toml::node& n);
uint32_t read_u32(const toml::node& n);
int64_t read_i64(const toml::node& n);
// A string equal to one of `names` (or the one-key table form); the index.
size_t read_enum(const toml::node& n, const std::vector<std::string_view>& names);
void read_list(const toml::node& n, const std::function<void(const toml::node&)>& each);

// Parses a whole text and reads its top-level table with `read_top`; returns
// the message of the first failure (with line, column and the source line).
std::optional<std::string> read_text(std::string_view text,
                                     const std::function<void(const toml::table&)>& read_top);

}  // namespace varo::schema::tomlrec
