// Text forms the library compares and indexes by.
#pragma once

#include <string>
#include <string_view>

#include "core/items/text_util.h"
#include "core/schema/title_key.h"

namespace varo::library {

// The sort and title-match form of titles, and the full-text form (words
// and CJK pairs): the index and the search share the schema's functions.
using schema::text_fold;
inline std::string search_form(std::string_view text) { return schema::title_key(text); }

// Folds one character cluster for highlighting: accents dropped, lower case.
std::string cluster_fold(std::string_view cluster);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD (varo::utf8_lossy).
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
