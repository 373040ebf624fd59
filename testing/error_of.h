// The message of the error a piece of code throws, for tests that compare it.
#pragma once

#include <string>

namespace varo::testing {

// The `message()` of the `Error` that `fn` throws; empty when it throws none.
template <class Error, class Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

}  // namespace varo::testing
