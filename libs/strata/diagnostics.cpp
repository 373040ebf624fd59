#include "libs/strata/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace strata {

namespace {

struct Sink {
  std::mutex mu;
  DiagnosticSink fn;
  std::atomic<bool> set{false};
};

Sink& sink() {
  static Sink s;
  return s;
}

}  // namespace

void diagnostic_sink_set(DiagnosticSink fn) {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  s.set = static_cast<bool>(fn);
  s.fn = std::move(fn);
}

void diagnostic_printf(const char* format, ...) {
  Sink& s = sink();
  if (!s.set) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  if (text.empty()) return;
  std::lock_guard lock(s.mu);
  if (s.fn) s.fn(text);
}

}  // namespace strata
