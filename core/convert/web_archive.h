// Saved web pages that carry their pictures inside one file: Safari web
// archives and MHTML. The pictures become assets and the page's references
// point at them; the page then converts like a local HTML file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput webarchive_to_markdown(std::string_view bytes);
ReaderOutput mhtml_to_markdown(std::string_view bytes);

// A file name for an embedded picture from its first reference key and
// media type, unique within `used` (and recorded there).
std::string subresource_asset_name(std::string_view key, std::string_view media_type,
                                   std::set<std::string>& used);

// Replaces every occurrence of each key by its value, longest keys first,
// through placeholders so that no replaced text is matched again.
void references_replace(std::string& text, const std::map<std::string, std::string>& refs);

}  // namespace varo
