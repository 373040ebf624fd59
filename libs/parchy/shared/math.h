// Office math (OMML) equations as one line of LaTeX.
#pragma once

#include <string>

#include "libs/parchy/package/xml.h"

namespace parchy {

std::string omml_to_tex(const XmlElement& e);
std::string tex_collapse_spaces(const std::string& s);
// A MathML math element (presentation markup) as one line of LaTeX; may be empty.
std::string mathml_to_tex(const XmlElement& math);

}  // namespace parchy
