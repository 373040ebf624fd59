// Office math (OMML) equations as one line of LaTeX.
#pragma once

#include <string>

#include "libs/parchy/package/xml.h"

namespace parchy {

std::string omml_to_tex(const XmlElement& e);
std::string tex_collapse_spaces(const std::string& s);

}  // namespace parchy
