// The reader of the knowledge search's --layer value.
#pragma once

#include <string>
#include <variant>

#include "core/library/index/search.h"

namespace varo::knowledge {

// "all", "item(s)", "card(s)" or "chapter(s)", exactly; any other text gives
// the message that names it.
std::variant<library::SearchLayer, std::string> search_layer_parse(const std::string& text);

}  // namespace varo::knowledge
