// The citeproc-js program text (made ES5.1-clean at build time) followed by
// our glue functions, as compiled into the library.
#pragma once

#include <string>

namespace kiv::cite::engine {

std::string citeproc_source();
// False when the build was configured without citeproc-js installed.
bool citeproc_available();

}  // namespace kiv::cite::engine
