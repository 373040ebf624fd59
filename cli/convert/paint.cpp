/*
 * Wraps text in an SGR sequence closed by a reset, and decides whether standard error should get
 * such marks.
 */
#include "cli/convert/paint.h"

#include "libs/platform/terminal.h"

namespace varo::cli {

std::string paint(std::string_view code, std::string_view text, bool colors) {
  if (!colors) return std::string(text);
  std::string out = "\033[";
  out.append(code).append("m").append(text).append("\033[0m");
  return out;
}

bool stderr_colors(const DispatchEnv& env) {
  if (env.real_process) return platform::colors_enabled(platform::Stream::Err);
  // Without a getenv callback, NO_COLOR counts as unset.
  return env.stderr_terminal && !(env.getenv && env.getenv("NO_COLOR"));
}

}  // namespace varo::cli
