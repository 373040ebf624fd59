// Property lists (Apple's binary "bplist00" form and the XML form) read into
// a small value tree. Bounded: offsets are checked against the bytes, nesting
// is limited, and reference cycles end the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::plist {

struct Value {
  enum class Kind { Null, Bool, Integer, Real, Date, String, Data, Array, Dict, Uid };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;               // String: UTF-8; Data: the bytes
  std::vector<Value> items;       // Array: the elements; Dict: the values, in order
  std::vector<std::string> keys;  // Dict: the key of each value

  const Value* find(std::string_view key) const;
  const std::string* string(std::string_view key) const;
  const std::string* data(std::string_view key) const;
};

// Parses either form; throws std::runtime_error with a short reason.
Value parse(std::string_view bytes);

}  // namespace varo::plist
