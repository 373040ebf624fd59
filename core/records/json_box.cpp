/*
 * Two heap-owning holders of a JSON value, each with a raw pointer that it frees itself. The box
 * allocates in its constructors, so its pointer is never null, and a move transfers the contents,
 * not the pointer. The optional uses a null pointer for "empty" and hands the pointer over when
 * moved. The bodies are templates compiled here for the types instantiated at the end.
 */
#include "core/records/json_box.h"

#include <nlohmann/json.hpp>

namespace varo::records {

template <class J>
BasicJsonBox<J>::BasicJsonBox() : value_(new J()) {}
template <class J>
BasicJsonBox<J>::BasicJsonBox(const J& value) : value_(new J(value)) {}
template <class J>
BasicJsonBox<J>::BasicJsonBox(J&& value) : value_(new J(std::move(value))) {}
template <class J>
BasicJsonBox<J>::BasicJsonBox(const BasicJsonBox& other) : value_(new J(*other.value_)) {}
// The moved-from box keeps a value (null) so that it can still be read.
template <class J>
BasicJsonBox<J>::BasicJsonBox(BasicJsonBox&& other) noexcept : value_(new J(std::move(*other.value_))) {}
template <class J>
BasicJsonBox<J>& BasicJsonBox<J>::operator=(const BasicJsonBox& other) {
  if (this != &other) *value_ = *other.value_;
  return *this;
}
template <class J>
BasicJsonBox<J>& BasicJsonBox<J>::operator=(BasicJsonBox&& other) noexcept {
  // Both allocations stay where they are and only the contents move, so references to this box's J
  // remain valid and `other` still owns a J, which the library leaves null.
  if (this != &other) *value_ = std::move(*other.value_);
  return *this;
}
template <class J>
BasicJsonBox<J>& BasicJsonBox<J>::operator=(const J& value) {
  *value_ = value;
  return *this;
}
template <class J>
BasicJsonBox<J>& BasicJsonBox<J>::operator=(J&& value) {
  *value_ = std::move(value);
  return *this;
}
template <class J>
BasicJsonBox<J>::~BasicJsonBox() {
  delete value_;
}
template <class J>
BasicJsonBox<J> BasicJsonBox<J>::object() {
  return BasicJsonBox(J::object());
}
template <class J>
BasicJsonBox<J> BasicJsonBox<J>::array() {
  return BasicJsonBox(J::array());
}
template <class J>
bool BasicJsonBox<J>::operator==(const BasicJsonBox& other) const {
  return *value_ == *other.value_;
}

template <class J>
BasicOptionalJson<J>::BasicOptionalJson(const J& value) : value_(new J(value)) {}
template <class J>
BasicOptionalJson<J>::BasicOptionalJson(J&& value) : value_(new J(std::move(value))) {}
template <class J>
BasicOptionalJson<J>::BasicOptionalJson(const BasicOptionalJson& other)
    : value_(other.value_ ? new J(*other.value_) : nullptr) {}
template <class J>
BasicOptionalJson<J>& BasicOptionalJson<J>::operator=(const BasicOptionalJson& other) {
  if (this == &other) return *this;
  // Three cases: an empty source empties this one, a held value is overwritten in place, and an
  // empty target allocates.
  if (!other.value_) {
    reset();
  } else if (value_) {
    *value_ = *other.value_;
  } else {
    value_ = new J(*other.value_);
  }
  return *this;
}
template <class J>
BasicOptionalJson<J>& BasicOptionalJson<J>::operator=(BasicOptionalJson&& other) noexcept {
  if (this == &other) return *this;
  // The old value must be freed before the pointer is overwritten, or it would leak. The self
  // check above matters here, since this reset would otherwise destroy the value being moved.
  reset();
  value_ = other.value_;
  other.value_ = nullptr;
  return *this;
}
template <class J>
BasicOptionalJson<J>& BasicOptionalJson<J>::operator=(const J& value) {
  if (value_) {
    *value_ = value;
  } else {
    value_ = new J(value);
  }
  return *this;
}
template <class J>
BasicOptionalJson<J>& BasicOptionalJson<J>::operator=(J&& value) {
  if (value_) {
    *value_ = std::move(value);
  } else {
    value_ = new J(std::move(value));
  }
  return *this;
}
template <class J>
J& BasicOptionalJson<J>::value() {
  if (!value_) throw std::bad_optional_access();
  return *value_;
}
template <class J>
const J& BasicOptionalJson<J>::value() const {
  if (!value_) throw std::bad_optional_access();
  return *value_;
}
template <class J>
void BasicOptionalJson<J>::reset() noexcept {
  delete value_;
  // has_value() tests this pointer and the destructor calls reset() again, so it must not keep the
  // freed address.
  value_ = nullptr;
}
template <class J>
J& BasicOptionalJson<J>::emplace(J value) {
  *this = std::move(value);
  return *value_;
}
template <class J>
std::optional<J> BasicOptionalJson<J>::to_optional() const {
  if (!value_) return std::nullopt;
  return *value_;
}
template <class J>
bool BasicOptionalJson<J>::operator==(const BasicOptionalJson& other) const {
  // Two empty holders are equal, but an empty one differs from one holding JSON null.
  if (!value_ || !other.value_) return !value_ && !other.value_;
  return *value_ == *other.value_;
}

// Code that sees only the header links against these instantiations. Another J needs a line here
// and a matching extern template in the header.
template class BasicJsonBox<nlohmann::json>;
template class BasicJsonBox<nlohmann::ordered_json>;
template class BasicOptionalJson<nlohmann::json>;
template class BasicOptionalJson<nlohmann::ordered_json>;

}  // namespace varo::records
