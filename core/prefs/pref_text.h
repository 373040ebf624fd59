// Text rules the preference and hot-word code shares: Unicode trimming (with
// or without the byte-order mark), lower-casing, character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varo::prefs {

// Unicode white space removed at both ends.
std::string trim_unicode(std::string_view s);
// The same, also removing U+FEFF (a file's byte-order mark).
std::string trim_mark(std::string_view s);
// Full Unicode lower-casing.
std::string lower_unicode(std::string_view s);
std::string ascii_lower(std::string_view s);
// Unicode scalar values.
size_t char_count(std::string_view s);
// UTF-16 code units.
size_t utf16_count(std::string_view s);
// True when the word cannot stand as a line of a word list: it holds a line
// break, or begins with "#" followed by nothing, another "#" or white space.
bool word_unwritable_as_line(std::string_view word);

}  // namespace varo::prefs
