// Writing TOML by hand: one quoting for every file we write, so the config
// and the site rules escape alike.
#pragma once

#include "libs/textkit/escape.h"

namespace varo {

using textkit::toml_quote;

}  // namespace varo
