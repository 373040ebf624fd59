/*
 * Turns a numeric code into a PrefError wrapped in an Error, and reads the code back out of an
 * error chain. The exact code travels in the number field, because several codes share one kind.
 */
#include "core/prefs/pref_errors.h"

#include "core/error/builders.h"

namespace varo::prefs {

namespace {
PrefError::Kind kind_of(int code) {
  switch (code) {
    case kOverLimit:
      return PrefError::Kind::TooLong;
    case kNotFound:
      return PrefError::Kind::NotFound;
    case kIoFailed:
      return PrefError::Kind::IoFailed;
    case kInvalid:
      return PrefError::Kind::Unreadable;
    default:
      return PrefError::Kind::Invalid;
  }
}
}  // namespace

Error pref_error(int code, std::string message, std::string rule, std::optional<uint64_t> limit) {
  PrefError p{kind_of(code), std::move(message), std::move(rule), limit};
  p.number = code;
  return Error::of(std::move(p));
}

Error pref_error_io(const std::string& context, const Error& cause) {
  Error e = pref_io_error(context, cause);
  return e;
}

int pref_code_of(const Error& e) {
  const PrefError* p = e.find<PrefError>();
  if (!p) return -1;
  // Zero is a real code, so the test is >= 0. The kind alone loses detail: kExists (1) maps to
  // Kind::Invalid, which the switch below would turn into 6.
  if (p->number >= 0) return p->number;
  switch (p->kind) {
    case PrefError::Kind::TooLong:
      return kOverLimit;
    case PrefError::Kind::NotFound:
      return kNotFound;
    case PrefError::Kind::IoFailed:
      return kIoFailed;
    case PrefError::Kind::Unreadable:
      return kInvalid;
    default:
      return kBadInput;
  }
}

}  // namespace varo::prefs
