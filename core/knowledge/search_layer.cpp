/*
 * Maps the accepted words, singular or plural, to a search layer by exact comparison; anything
 * else, the empty text included, returns a message quoting the input.
 */
#include "core/knowledge/search_layer.h"

namespace varo::knowledge {

std::variant<library::SearchLayer, std::string> search_layer_parse(const std::string& v) {
  using L = library::SearchLayer;
  if (v == "all") return L::All;
  if (v == "item" || v == "items") return L::Item;
  if (v == "card" || v == "cards") return L::Card;
  if (v == "chapter" || v == "chapters") return L::Chapter;
  return "--layer 仅支持 all / item / card / chapter，单复数都行（传入：" + v + "）";
}

}  // namespace varo::knowledge
