// Lines for the person at the console. They go to the console sink, which
// varo points at standard error, where the program puts its colour filter, so
// the marks reach a file or a pipe as plain text and never as escape codes.
#pragma once

#include <string_view>

namespace varo {

// "⚠ text" with the mark in yellow.
void notice_warn(std::string_view text);
// "✗ text" with the mark in red.
void notice_fail(std::string_view text);
// "! text" with the mark in yellow.
void notice_attention(std::string_view text);

}  // namespace varo
