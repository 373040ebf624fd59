#include "desktop/shell/list_search.h"

namespace varo_desktop::shell {

Page list_page_search(Shell& s, Page page, const std::string& text) {
  Page list = page == Page::Cards || page == Page::Topics ? page : Page::Materials;
  // An unchanged text leaves the filter as it was; the page and the scroll
  // are reset all the same.
  filter_typed(s, list, text);
  (list == Page::Cards ? s.cards_page_no : list == Page::Topics ? s.topics_page_no : s.materials_page_no) = 1;
  s.scrolls[list] = 0;
  return list;
}

Page interest_cards_search(Shell& s, const std::string& title) {
  s.cards_source.reset();
  s.cards_kind.reset();
  return list_page_search(s, Page::Cards, title);
}

}  // namespace varo_desktop::shell
