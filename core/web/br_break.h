// Line breaks of HTML in Markdown: one <br> becomes a hard line break, a run
// of them a paragraph break, and a <br> inside headings, links or code a
// space. The HTML-to-Markdown conversion runs here.
#pragma once

#include <string>
#include <string_view>

namespace varo {

std::string br_break_convert(std::string_view html);

// Backslash-escapes a piece of text that starts a Markdown line where it
// would otherwise start a heading, list, quote, fence or thematic break.
std::string br_piece_escape(std::string_view piece);

}  // namespace varo
