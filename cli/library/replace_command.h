// `library replace`: a reconverted copy takes the old document's place.
#pragma once

namespace varo::cli {

void library_replace_install();

}  // namespace varo::cli
