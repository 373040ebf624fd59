// What the engine has to tell the person at the console (a warning, the
// lines of a stop in progress). The engine does not print: the text goes to
// the sink the program sets (varo writes it to standard error, through its
// colour filter), and nowhere without one.
#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>

namespace varo {

// Receives text as written, line ends included. Called from any thread, one
// call at a time.
using ConsoleSink = std::function<void(std::string_view text)>;

// Sets (or, with an empty function, removes) the process's sink.
void console_sink_set(ConsoleSink sink);

void console_write(std::string_view text);
// The text and a line end.
void console_line(std::string_view text);

// A stream whose text goes to the sink, for code that reports to a
// std::ostream; each write reaches the sink whole.
std::ostream& console_stream();

}  // namespace varo
