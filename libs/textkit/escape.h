// Text made safe inside markup (XML, HTML) and inside quoted strings of the
// configuration and front-matter formats we write (TOML, YAML).
#pragma once

#include <string>
#include <string_view>

namespace textkit {

// Which characters become entity references; `&` always does.
enum XmlEscape : unsigned {
  kXmlAngles = 1,  // < > as &lt; &gt;
  kXmlQuot = 2,    // " as &quot;
  kXmlApos = 4,    // ' as &apos;
  kXmlText = kXmlAngles | kXmlQuot,
};
std::string xml_escape(std::string_view text, unsigned what = kXmlText);
void xml_escape_append(std::string& out, std::string_view text, unsigned what = kXmlText);

// A TOML basic string with its quotes: `"` and `\` escaped, \n \t \r by
// name, every other control character (and DEL) as \uXXXX; the rest byte
// for byte.
std::string toml_quote(std::string_view s);

// The value escaped for a double-quoted YAML scalar (without the quotes):
// C0 and C1 control characters and DEL escaped, the rest byte for byte.
std::string yaml_quote(std::string_view value);

}  // namespace textkit
