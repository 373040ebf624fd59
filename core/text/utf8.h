// The engine's names for the UTF-8 helpers of libs/textkit.
#pragma once

#include "libs/textkit/utf8.h"

namespace varo {

using textkit::control_char_blank;
using textkit::control_chars_blanked;
using textkit::is_valid_utf8;
using textkit::trim_ws;
using textkit::utf8_lossy;
using textkit::utf8_prefix;

}  // namespace varo
