/*
 * Turns a card record into finished display text: a back link label, and an aside whose entries
 * pair a line with an optional path to open. Neither function changes its input.
 */
#include "desktop/cards/card_detail.h"

namespace varo_desktop::cards {

std::string card_back_text(std::optional<Page> from) {
  if (!from || *from == Page::Cards) return "‹ 卡片";
  // The Document page's own label is not the back link's word.
  return std::string("‹ ") + (*from == Page::Document ? "素材" : page_title(*from));
}

CardAside card_aside(const records::CardDetail& d) {
  CardAside a;
  a.kind_name = d.kind_name;
  a.kind = d.kind;
  if (d.source_docs.empty()) {
    a.sources.push_back({"没写出自哪份素材", std::nullopt});
  } else {
    for (const auto& s : d.stale)
      a.sources.push_back({"来源《" + s + "》在生成这张卡之后改过", std::nullopt});
    for (const auto& s : d.source_docs) {
      if (s.path)
        a.sources.push_back({s.title, s.path->string()});
      else
        a.sources.push_back({s.title + "（这份素材已不在库里）", std::nullopt});
    }
  }
  // An untitled sibling shows its file stem, so /l/cards/c0.md reads c0. Nine siblings give eight
  // entries and a remainder of 1; exactly eight leave the remainder text empty.
  for (size_t i = 0; i < d.siblings.size() && i < kSiblingsShown; ++i) {
    const auto& c = d.siblings[i];
    a.siblings.push_back({c.title.empty() ? c.path.stem().string() : c.title, c.path.string()});
  }
  if (d.siblings.size() > kSiblingsShown)
    a.more = "还有 " + std::to_string(d.siblings.size() - kSiblingsShown) + " 张";
  return a;
}

}  // namespace varo_desktop::cards
