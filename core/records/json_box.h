// A JSON value held by a type whose header should not need the whole JSON
// library: the header names the value with json_fwd.hpp only, and the code
// that reads or builds the value includes json.hpp itself. `JsonBox` always
// holds a value (null until set); `OptionalJson` is held or not, with the
// members of std::optional that the engine uses.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace varo::records {

template <class J>
class BasicJsonBox {
 public:
  BasicJsonBox();  // null
  BasicJsonBox(const J& value);
  BasicJsonBox(J&& value);
  BasicJsonBox(const BasicJsonBox& other);
  BasicJsonBox(BasicJsonBox&& other) noexcept;
  BasicJsonBox& operator=(const BasicJsonBox& other);
  BasicJsonBox& operator=(BasicJsonBox&& other) noexcept;
  BasicJsonBox& operator=(const J& value);
  BasicJsonBox& operator=(J&& value);
  ~BasicJsonBox();
  static BasicJsonBox object();  // an empty object
  static BasicJsonBox array();   // an empty array

  J& operator*() { return *value_; }
  const J& operator*() const { return *value_; }
  J* operator->() { return value_; }
  const J* operator->() const { return value_; }
  J& get() { return *value_; }
  const J& get() const { return *value_; }

  bool operator==(const BasicJsonBox& other) const;

 private:
  J* value_;  // never null; a moved-from box holds null again
};

template <class J>
class BasicOptionalJson {
 public:
  BasicOptionalJson() noexcept = default;
  BasicOptionalJson(std::nullopt_t) noexcept {}
  BasicOptionalJson(const J& value);
  BasicOptionalJson(J&& value);
  BasicOptionalJson(const BasicOptionalJson& other);
  BasicOptionalJson(BasicOptionalJson&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  BasicOptionalJson& operator=(const BasicOptionalJson& other);
  BasicOptionalJson& operator=(BasicOptionalJson&& other) noexcept;
  BasicOptionalJson& operator=(const J& value);
  BasicOptionalJson& operator=(J&& value);
  BasicOptionalJson& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~BasicOptionalJson() { reset(); }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  J& operator*() { return *value_; }
  const J& operator*() const { return *value_; }
  J* operator->() { return value_; }
  const J* operator->() const { return value_; }
  // Throws std::bad_optional_access when nothing is held.
  J& value();
  const J& value() const;
  void reset() noexcept;
  J& emplace(J value);
  // The held value as a std::optional, for interfaces that take one.
  std::optional<J> to_optional() const;

  bool operator==(const BasicOptionalJson& other) const;

 private:
  J* value_ = nullptr;
};

using JsonBox = BasicJsonBox<nlohmann::json>;
using OrderedJsonBox = BasicJsonBox<nlohmann::ordered_json>;
using OptionalJson = BasicOptionalJson<nlohmann::json>;
using OptionalOrderedJson = BasicOptionalJson<nlohmann::ordered_json>;

extern template class BasicJsonBox<nlohmann::json>;
extern template class BasicJsonBox<nlohmann::ordered_json>;
extern template class BasicOptionalJson<nlohmann::json>;
extern template class BasicOptionalJson<nlohmann::ordered_json>;

}  // namespace varo::records
