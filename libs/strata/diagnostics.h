// strata's diagnostic lines: the timing lines of a parse and the debug lines
// the STRATA_DEBUG_* variables turn on. The library never prints; the text
// goes to the sink the program sets, and nowhere without one.
#pragma once

#include <functional>
#include <string_view>

namespace strata {

// Receives text as formatted, line ends included. Called from any thread, one
// call at a time.
using DiagnosticSink = std::function<void(std::string_view text)>;

// Sets (or, with an empty function, removes) the process's sink.
void diagnostic_sink_set(DiagnosticSink sink);

// printf-style text to the sink; costs only the check when none is set.
void diagnostic_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace strata
