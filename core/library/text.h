// Text forms the library compares and indexes by.
#pragma once

#include <string>
#include <string_view>

#include "core/items/text_util.h"

namespace varo::library {

// Unicode normal form C with every character lower-cased: the sort and
// title-match form of titles.
std::string text_fold(std::string_view text);

// The full-text form: accents dropped, letter and digit runs as lower-cased
// words, CJK runs as overlapping two-character pairs, joined by one space.
std::string search_form(std::string_view text);

// Folds one character cluster for highlighting: accents dropped, lower case.
std::string cluster_fold(std::string_view cluster);

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
using items::utf8_append;
using items::utf8_length;
using items::utf8_next;
bool is_cjk(char32_t c);
inline bool is_space(char32_t c) { return items::is_unicode_space(c); }
bool is_alnum(char32_t c);
bool is_combining(char32_t c);
std::string trim(std::string_view text);

}  // namespace varo::library
