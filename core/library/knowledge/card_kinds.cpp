#include "core/library/knowledge/card_kinds.h"

#include <array>
#include <utility>

#include "core/items/text_util.h"

namespace varo::library {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKinds{{
    {"basic", "基础卡"},
    {"action", "行动卡"},
    {"new_knowledge", "新知卡"},
    {"term", "术语卡"},
    {"person", "人物卡"},
    {"diagram", "图示卡"},
    {"event", "事件卡"},
    {"golden_sentence", "金句卡"},
    {"new_word", "新词卡"},
    {"index", "索引卡"},
    {"synthesis", "综述卡"},
}};
}  // namespace

std::string card_kind_normalize(std::string_view kind) {
  std::string_view k = items::trim_ws(kind);
  if (k == "insight") k = "new_knowledge";
  if (k == "quote") k = "golden_sentence";
  if (k == "neologism") k = "new_word";
  for (const auto& [id, label] : kKinds)
    if (k == id || k == label) return std::string(id);
  return "other";
}

int card_kind_rank(std::string_view kind) {
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i].first == kind) return static_cast<int>(i);
  return static_cast<int>(kKinds.size());
}

std::string card_kind_label(std::string_view kind) {
  for (const auto& [id, label] : kKinds)
    if (id == kind) return std::string(label);
  return "其他";
}

}  // namespace varo::library
