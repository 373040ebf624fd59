// The one error type of the engine: an outermost message over a cause chain.
//
// An error is built from a plain text or from a typed value of an error kind
// (any type with `std::string message() const`), then wrapped in context
// layers as it travels up. Callers recognise failures by type anywhere in the
// chain (`find`), never by message text.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace varo {

class Error : public std::exception {
 public:
  // One element of the cause chain, outermost first.
  struct Element {
    std::string message;
    // Identity of the element itself: the kind of a typed value, or
    // `ContextLayer` for a context (whatever the context's own type).
    std::type_index type = typeid(void);
    // The typed value (typed elements), or the context's value when a kind
    // was laid as a context (then `type` is ContextLayer).
    std::shared_ptr<const void> value;
    std::type_index context_type = typeid(void);
    // Reached only through a typed value's own "source" link.
    bool via_source = false;
    // The stable error code of a typed value whose kind names one (a kind
    // with a `code()` member); null for messages and context layers.
    std::optional<std::string> (*code)(const void*) = nullptr;
  };
  struct ContextLayer {};
  struct PlainMessage {};

  explicit Error(std::string message);

  // An error whose value is of kind K. `source`, when given, is the chain the
  // value names as its own cause (an I/O error inside an HTTP error).
  template <class K>
  static Error of(K value, std::optional<Error> source = std::nullopt) {
    Error e;
    Element el;
    el.message = value.message();
    el.type = typeid(K);
    el.value = std::make_shared<const K>(std::move(value));
    el.code = code_reader<K>();
    e.chain_.push_back(std::move(el));
    if (source) {
      for (auto s : source->chain_) {
        s.via_source = true;
        e.chain_.push_back(std::move(s));
      }
    }
    e.refresh();
    return e;
  }

  // Lays a context over this error; the context's text becomes the message.
  Error& context(std::string message);
  // Lays a value of an error kind as a context: the direct test `is<K>`
  // answers true, a chain search `find<K>` does not.
  template <class K>
  Error& context_kind(K value) {
    Element el;
    el.message = value.message();
    el.type = typeid(ContextLayer);
    el.context_type = typeid(K);
    el.value = std::make_shared<const K>(std::move(value));
    chain_.insert(chain_.begin(), std::move(el));
    refresh();
    return *this;
  }
  // Lays a context over this error and returns it, for
  // `throw Error::of(k).wrap("…")` style chains.
  [[nodiscard]] Error&& wrap(std::string message) && {
    context(std::move(message));
    return std::move(*this);
  }
  // Same as context(), returning a copy, for `throw e.with("…")`.
  [[nodiscard]] Error with(std::string message) const {
    Error e = *this;
    e.context(std::move(message));
    return e;
  }

  const std::vector<Element>& chain() const { return chain_; }
  // The outermost message: what a user sees.
  const std::string& message() const { return chain_.front().message; }
  // Every message of the chain, outermost first, joined by ": ".
  const std::string& alternate() const { return alternate_; }
  const char* what() const noexcept override { return alternate_.c_str(); }

  // Chain search: the first element whose own identity is K.
  template <class K>
  const K* find() const {
    for (const auto& el : chain_)
      if (el.type == typeid(K)) return static_cast<const K*>(el.value.get());
    return nullptr;
  }
  // Direct test: the value the error was built from is a K, or some context
  // layer's context is a K. Values reached only through a source link do not
  // answer.
  template <class K>
  bool is() const {
    for (const auto& el : chain_) {
      if (el.via_source) break;
      if (el.type == typeid(K) || el.context_type == typeid(K)) return true;
    }
    return false;
  }
  template <class K>
  const K* get() const {
    for (const auto& el : chain_) {
      if (el.via_source) break;
      if (el.type == typeid(K) || el.context_type == typeid(K)) return static_cast<const K*>(el.value.get());
    }
    return nullptr;
  }

  // The stable code of the first typed value in the chain whose kind has one
  // (context layers never hide it).
  std::optional<std::string> code() const {
    for (const auto& el : chain_)
      if (el.code)
        if (auto c = el.code(el.value.get())) return c;
    return std::nullopt;
  }

 private:
  template <class K>
  static auto code_reader() -> std::optional<std::string> (*)(const void*) {
    if constexpr (requires(const K& k) { k.code(); }) {
      return [](const void* p) -> std::optional<std::string> {
        auto c = static_cast<const K*>(p)->code();
        if constexpr (requires { c.has_value(); }) {
          if (!c) return std::nullopt;
          return std::string(*c);
        } else {
          return std::string(c);
        }
      };
    } else {
      return nullptr;
    }
  }
  Error() = default;
  void refresh();
  std::vector<Element> chain_;
  std::string alternate_;
};

// Wraps whatever `fn` throws (an Error or any std::exception) in a context.
template <class Fn>
auto with_context(std::string context, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (Error& e) {
    e.context(std::move(context));
    throw;
  } catch (const std::exception& ex) {
    throw Error(ex.what()).with(std::move(context));
  }
}

}  // namespace varo
