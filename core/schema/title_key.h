// Folded text and title keys: the forms under which titles and search texts
// are compared (case and diacritics ignored) and indexed (words and CJK
// character pairs).
#pragma once

#include <string>
#include <string_view>

namespace varo::schema {

// NFD, full lower-case mapping, combining marks dropped; Hangul stays in
// syllables.
std::string text_fold(std::string_view text);
// Folded words of letters and digits and overlapping CJK pairs, in title
// order, separated by single spaces; may be empty. Hangul syllables count as
// CJK characters.
std::string title_key(std::string_view text);

}  // namespace varo::schema
