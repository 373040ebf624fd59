// The transfer library's failure texts in the program's own words.
#pragma once

#include <string>

namespace varo::cli {

// "域名解析不出来" for "Couldn't resolve host name" and the like; a text it
// does not know comes back with its secrets masked.
std::string transport_words(const std::string& text);

}  // namespace varo::cli
