// The strict reading rules shared by the desktop's record readers: how a
// value that does not fit is named, and records read by key or by position.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::records::rd {

using json = nlohmann::json;

// How the reader names a value it did not expect.
inline std::string found(const json& v) {
  // Signed and unsigned integers share one wording, so a message does not reveal how the parser
  // stored the number.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // `dump` adds the quotes and escapes, giving `string "yes"`.
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Being marked as not returning, this can end a function such as `i32` that has no value left to
// return.
[[noreturn]] inline void wrong_type(const json& v, std::string_view expected) {
  throw ReadError("invalid type: " + found(v) + ", expected " + std::string(expected));
}
[[noreturn]] inline void bad_value(const json& v, std::string_view expected) {
  throw ReadError("invalid value: " + found(v) + ", expected " + std::string(expected));
}
[[noreturn]] inline void bad_length(size_t n, std::string_view expected) {
  throw ReadError("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
[[noreturn]] inline void missing(std::string_view key) {
  throw ReadError("missing field `" + std::string(key) + "`");
}

template <size_t N>
[[noreturn]] void unknown_variant(std::string_view w, const std::array<const char*, N>& words) {
  std::string list;
  for (size_t i = 0; i < N; ++i) {
    // Two words read "`a` or `b`"; three read "one of `a`, `b`, `c`".
    if (i) list += N == 2 ? " or " : ", ";
    list += std::string("`") + words[i] + "`";
  }
  throw ReadError("unknown variant `" + std::string(w) + "`, expected " + (N > 2 ? "one of " : "") + list);
}

inline std::string text(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}
inline std::filesystem::path path(const json& v) {
  if (!v.is_string()) wrong_type(v, "path string");
  return v.get<std::string>();
}
inline bool boolean(const json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}
// `name` is just the type's name for messages, and `max` sets the real limit, so the two must be
// passed to match.
inline uint64_t unsigned_int(const json& v, std::string_view name, uint64_t max) {
  if (!v.is_number_integer()) wrong_type(v, name);  // a fraction or exponent is a float
  // Checked before the conversion below, which would turn -1 into a huge positive number.
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) bad_value(v, name);
  uint64_t x = v.get<uint64_t>();
  if (x > max) bad_value(v, name);
  return x;
}
inline int32_t i32(const json& v) {
  // Unsigned values are compared as unsigned first; read as int64, one above INT64_MAX could come
  // out negative and be judged wrongly.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > INT32_MAX) bad_value(v, "i32");
    return static_cast<int32_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) {
    auto x = v.get<int64_t>();
    if (x < INT32_MIN || x > INT32_MAX) bad_value(v, "i32");
    return static_cast<int32_t>(x);
  }
  wrong_type(v, "i32");
}
inline std::vector<std::string> text_list(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(text(e));
  return out;
}
// Null becomes an empty optional; other values go to `read`, whose errors pass through. An absent
// key never gets here, so the field's default covers that case.
template <class T, class F>
std::optional<T> optional(const json& v, F read) {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

[[noreturn]] inline void duplicate(std::string_view key) {
  throw ReadError("duplicate field `" + std::string(key) + "`");
}

// Text read with `parse_keeping_duplicates` keeps later occurrences of a key
// under this prefix, so a record can refuse a repeated field and still skip
// a repeated unknown key. Values parsed the ordinary way never carry it.
inline constexpr std::string_view kRepeatedKey =
    "\x01"
    "dup\x01";

// The field a (possibly repeated) key names.
inline std::string base_key(const std::string& k, bool& repeated) {
  // Tells the caller through `repeated` whether the key carried the mark.
  repeated = k.rfind(kRepeatedKey, 0) == 0;
  if (!repeated) return k;
  // The search starts after the prefix and so finds the mark that closes the number. For prefix,
  // `1`, mark, `items`, the prefix fills positions 0 to 4, the mark is at 6, and the rest from 7
  // is `items`.
  return k.substr(k.find('\x01', kRepeatedKey.size()) + 1);
}

// Builds the tree from parser events, because the ordinary parse would keep one value per key and
// lose the repetition. Open containers wait on a stack; a finished value goes into the one on top,
// or becomes the root when none is open.
class RepeatedKeySax : public nlohmann::json_sax<json> {
 public:
  json root;
  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(v)); }
  // JSON text has no binary values; returning false stops the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back({json::object(), {}, true});
    return true;
  }
  bool key(string_t& k) override {
    // `name` starts as the plain key and is renumbered until free. A third `a` finds `a` and
    // number 1 taken and is stored under number 2. This relies on earlier values already being in
    // the object.
    auto& top = stack_.back();
    std::string name = k;
    int n = 0;
    while (top.value.contains(name)) name = std::string(kRepeatedKey) + std::to_string(++n) + "\x01" + k;
    top.key = name;
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    stack_.push_back({json::array(), {}, false});
    return true;
  }
  bool end_array() override { return finish(); }
  // Throws here so that the parser's own message reaches the caller, rather than the general one
  // used when parsing merely returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw ReadError(e.what());
  }

 private:
  struct Frame {
    json value;
    // The key waiting for its value. It is kept per container, so a nested object does not
    // overwrite its parent's key.
    std::string key;
    bool object;
  };
  std::vector<Frame> stack_;
  bool put(json v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().object) {
      stack_.back().value[stack_.back().key] = std::move(v);
    } else {
      stack_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool finish() {
    // The value is moved out and its frame popped before `put`, so that it lands in the parent;
    // without the pop it would be stored into itself.
    json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
};

// JSON text read whole (blanks may follow), repeated keys kept as above.
inline json parse_keeping_duplicates(const std::string& text) {
  RepeatedKeySax sax;
  // By default the parser demands the end of input after the value, so trailing text fails as
  // well.
  if (!json::sax_parse(text, &sax)) throw ReadError("invalid JSON");
  // The move is spelled out because a member would otherwise be copied on return.
  return std::move(sax.root);
}

// Reads a record given as an object (by key) or an array (by position).
struct Field {
  // Held as a bare pointer, so the text must outlive the table; string literals do.
  const char* key;
  // Stores the value itself, usually through captured references, so the target must still exist
  // when `read_fields` runs.
  std::function<void(const json&)> read;
  // Applies to the object form; in the array form `min_array` decides how much must be there.
  bool required;
};
// Fills the caller's record as it goes, so a throw can leave it half filled. Without `min_array`,
// an array must hold exactly one element per field.
inline void read_fields(const json& v, const char* name, const std::vector<Field>& fields,
                        size_t min_array = SIZE_MAX) {
  std::vector<bool> seen(fields.size(), false);
  if (v.is_object()) {
    // The library keeps keys sorted, so readers run in key order, not file order. Marked keys
    // begin with a control character and come before ordinary names, so a repeated field is
    // reported before those are read.
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool repeated = false;
      std::string key = base_key(it.key(), repeated);
      for (size_t i = 0; i < fields.size(); ++i)
        if (key == fields[i].key) {
          // Raised just for keys in the table; a repeated unknown key matches nothing and is
          // skipped.
          if (repeated) duplicate(key);
          fields[i].read(it.value());
          seen[i] = true;
        }
    }
    // Missing fields are reported in table order, whatever order the text used.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) missing(fields[i].key);
    return;
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) bad_length(v.size(), "fewer elements in array");
    size_t need = min_array == SIZE_MAX ? fields.size() : min_array;
    // The message names the full field count even when fewer would do: with 6 fields and a minimum
    // of 4, an array of 3 is told to have 6 elements.
    if (v.size() < need)
      bad_length(v.size(), std::string("struct ") + name + " with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " element" : " elements"));
    // Fields past the end of a short array are not read and keep their defaults.
    for (size_t i = 0; i < v.size(); ++i) fields[i].read(v[i]);
    return;
  }
  wrong_type(v, std::string("struct ") + name);
}

// The position in `words` becomes the enum value, so the enumerators must count from 0 in the same
// order.
template <class E, size_t N>
E match(std::string_view w, const std::array<const char*, N>& words) {
  for (size_t i = 0; i < N; ++i)
    if (w == words[i]) return static_cast<E>(i);
  unknown_variant(w, words);
}

// The first bad element throws, and the elements read before it are dropped.
template <class T, class F>
std::vector<T> list_of(const json& v, F read_one) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<T> out;
  for (const auto& e : v) out.push_back(read_one(e));
  return out;
}

// The upper limit cannot be exceeded here: the parser turns an integer beyond UINT64_MAX into a
// float, which is refused as a wrong type.
inline uint64_t count64(const json& x) { return unsigned_int(x, "u64", UINT64_MAX); }

}  // namespace varo_desktop::records::rd
