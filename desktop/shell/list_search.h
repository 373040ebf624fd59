// Opening a list page searched for a text: the Search page's 全部 › and the
// Home page's interest chips.
#pragma once

#include <string>

#include "desktop/shell/shell.h"

namespace varo_desktop::shell {

// Fills the search box of the Cards or Topics page (any other page: the
// Materials page's), from its first page and scrolled to the top; the page
// to go to is returned.
Page list_page_search(Shell& s, Page page, const std::string& text);
// The Cards page searched for an interest's title, without the source and
// kind filters it may have had.
Page interest_cards_search(Shell& s, const std::string& title);

}  // namespace varo_desktop::shell
