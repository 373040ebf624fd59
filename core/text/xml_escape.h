// Text made safe inside XML or HTML markup.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// & < > and " as entity references, and ' as well when asked.
std::string xml_escape(std::string_view text, bool apostrophe = false);

}  // namespace varo
