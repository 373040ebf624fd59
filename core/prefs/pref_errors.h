// Errors of the preference and hot-word stores and of the commands that
// edit them: one PrefError with its numeric code, rule and limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/error/kinds.h"

namespace varo::prefs {

enum PrefCode : int {
  kBuiltinName = 0,
  kExists = 1,
  kOverLimit = 5,
  kBadInput = 6,
  kNotFound = 7,
  kIoFailed = 9,
  kInvalid = 10,
};

Error pref_error(int code, std::string message, std::string rule = {}, std::optional<uint64_t> limit = {});
// A code 9 error over a file failure: its user text is chosen by the kind of
// the innermost I/O failure; its outer text is "{context}：{cause}".
Error pref_error_io(const std::string& context, const Error& cause);
// The numeric code of the first PrefError in the chain, or -1.
int pref_code_of(const Error& e);

}  // namespace varo::prefs
