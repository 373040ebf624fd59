// The names that conversion, the tools and card making give a document
// fetched from a web address or named after its title. They never fail.
#pragma once

#include <string>
#include <string_view>

namespace varo::recipe {

// The raw (still percent-encoded) last part of the address's path without
// an extension that holds a letter ("v1.2" stays whole); the host for a path
// ending in "/"; `fallback` for a text that is no address.
std::string url_last_name(std::string_view url, std::string_view fallback);

// The file name (no extension) of a document fetched from the address: the
// last name decoded when that gives UTF-8, made safe; the host, then
// `fallback`, when nothing is left.
std::string url_file_name(std::string_view url, std::string_view fallback);

// A title's words joined by single blanks and made safe; when nothing is
// left, the address's file name (fallback "output").
std::string title_file_name(std::string_view title, std::string_view url);

// Control characters and \ / : * ? " < > | become "_"; dots, underscores
// and white space are trimmed from both ends. No length limit.
std::string clean_name_part(std::string_view text);

}  // namespace varo::recipe
