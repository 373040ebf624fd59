/*
 * Answers questions about the standard streams, using each Stream value directly as its descriptor
 * number.
 */
#include "libs/platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

bool is_terminal(Stream s) { return ::isatty(static_cast<int>(s)) == 1; }

bool colors_enabled(Stream s) {
  if (std::getenv("NO_COLOR")) return false;
  if (const char* t = std::getenv("TERM"); t && std::strcmp(t, "dumb") == 0) return false;
  return is_terminal(s);
}

int terminal_width(Stream s) {
  winsize ws{};
  // A reported width of zero columns counts as unknown, as a failed ioctl does.
  if (::ioctl(static_cast<int>(s), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace platform
