// Terminal detection and colour choice.
#pragma once

namespace platform {

enum class Stream { In = 0, Out = 1, Err = 2 };
bool is_terminal(Stream s);
// Colours only on a terminal, and never when NO_COLOR is set (any value) or
// TERM is "dumb".
bool colors_enabled(Stream s);
// Columns of the terminal, or 80 when unknown.
int terminal_width(Stream s);

}  // namespace platform
