// Text forms the library compares and indexes by.
#pragma once

#include <string>
#include <string_view>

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
// Number of code points.
size_t utf8_length(std::string_view text);
// Decodes the code point at `i` (valid UTF-8 assumed), advancing `i`.
char32_t utf8_next(std::string_view text, size_t& i);
void utf8_append(std::string& out, char32_t c);
bool is_cjk(char32_t c);
bool is_space(char32_t c);
bool is_alnum(char32_t c);
bool is_combining(char32_t c);
std::string trim(std::string_view text);

}  // namespace varo::library
