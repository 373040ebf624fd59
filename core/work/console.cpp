/*
 * Passes the text of console_write, console_line and console_stream to one process-wide sink, and
 * drops it while no sink is set. One mutex covers both replacing the sink and calling it, so texts
 * arrive one at a time.
 */
#include "core/work/console.h"

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace varo {

namespace {

std::mutex& sink_mu() {
  static std::mutex mu;
  return mu;
}
ConsoleSink& sink() {
  static ConsoleSink s;
  return s;
}

// Unbuffered: every write of the stream is handed on as it comes.
class SinkBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    console_write(std::string_view(s, static_cast<size_t>(n)));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    console_write(std::string_view(&ch, 1));
    return c;
  }
};

}  // namespace

void console_sink_set(ConsoleSink s) {
  std::lock_guard lk(sink_mu());
  sink() = std::move(s);
}

void console_write(std::string_view text) {
  std::lock_guard lk(sink_mu());
  // The sink runs with the lock held, so it must not call console_write or console_sink_set
  // itself.
  if (sink()) sink()(text);
}

void console_line(std::string_view text) {
  std::string line(text);
  // Joined before writing, so no other thread's text can come between a line and its end.
  line += '\n';
  console_write(line);
}

std::ostream& console_stream() {
  static SinkBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

}  // namespace varo
