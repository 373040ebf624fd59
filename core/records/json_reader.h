// Strict JSON reading for the program's own record files: every value keeps
// its line and column, objects keep repeated keys (so records can refuse
// them), and record readers report in one uniform wording with the place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::records {

struct JNode;
struct JMember;

struct JNode {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<JNode> items;
  std::vector<JMember> members;
  size_t line = 0, column = 0;          // where the value starts
  size_t end_line = 0, end_column = 0;  // just after the value

  // The value as a plain JSON tree (a repeated key keeps its last value).
  nlohmann::json to_json() const;
};

struct JMember {
  std::string key;
  size_t line = 0, column = 0;  // just after the key
  JNode value;
};

// A reading failure, worded like the JSON reader's own messages and ending
// with " at line L column C".
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses one JSON document; only white space may follow it. Nesting deeper
// than 128 levels fails.
JNode json_parse_strict(std::string_view text);

[[noreturn]] void json_fail_at(size_t line, size_t column, const std::string& message);
[[noreturn]] void json_invalid_type(const JNode& n, std::string_view expected);
std::string json_describe(const JNode& n);

enum class JPresence { Required, Optional, Defaulted };

struct JKeySpec {
  std::string_view name;
  JPresence presence;
  std::function<void(const JNode&)> read;
};

// Reads a record from an object (unknown keys skipped, repeated and missing
// keys refused) or from an array of its values in field order.
void json_read_record(const JNode& n, std::string_view record_name, const std::vector<JKeySpec>& keys);

std::string json_read_string(const JNode& n);
bool json_read_bool(const JNode& n);
uint32_t json_read_u32(const JNode& n);
uint64_t json_read_u64(const JNode& n);
int64_t json_read_i64(const JNode& n);
void json_read_list(const JNode& n, const std::function<void(const JNode&)>& each);
size_t json_read_enum(const JNode& n, const std::vector<std::string_view>& names);
// A JSON object as a key-sorted map; "a map" is expected.
nlohmann::json json_read_map(const JNode& n);

}  // namespace varo::records
