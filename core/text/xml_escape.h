// Text made safe inside XML or HTML markup.
#pragma once

#include <string>
#include <string_view>

#include "libs/textkit/escape.h"

namespace varo {

// & < > and " as entity references, and ' as well when asked.
inline std::string xml_escape(std::string_view text, bool apostrophe = false) {
  return textkit::xml_escape(text, textkit::kXmlText | (apostrophe ? textkit::kXmlApos : 0u));
}

}  // namespace varo
