// Word's paragraph numbering: which paragraphs are list items, with which number and label.
#include <spdlog/spdlog.h>

#include <limits>

#include "libs/parchy/formats/docx/context.h"
#include "libs/parchy/shared/list.h"

namespace parchy::docx {

namespace {
// Decides whether a paragraph is a list item and works out its list, level, number and label. The
// instance comes from the paragraph itself or else from its style chain, and the level from the
// paragraph or from a level tied to one of those styles. Counters live in the Context per abstract
// definition, so each call for a numbered item changes what later calls return. Paragraphs must
// therefore be passed in document order, once each.
std::optional<std::uint64_t> num_id_of(const XmlElement* ppr) {
  if (!ppr) return std::nullopt;
  const XmlElement* num_pr = ppr->child(ns::w, "numPr");
  if (!num_pr) return std::nullopt;
  return parse_unsigned(val_of(num_pr->child(ns::w, "numId")));
}
}  // namespace

std::optional<ListData> paragraph_numbering(const XmlElement* ppr, const std::optional<std::string>& style_id,
                                            Context& ctx) {
  const XmlElement* num_pr = ppr ? ppr->child(ns::w, "numPr") : nullptr;
  std::optional<std::uint64_t> num_id =
      num_pr ? parse_unsigned(val_of(num_pr->child(ns::w, "numId"))) : std::nullopt;
  std::optional<std::uint64_t> ilvl =
      num_pr ? parse_unsigned(val_of(num_pr->child(ns::w, "ilvl"))) : std::nullopt;
  // Only a missing or unparsable number falls through to the styles. An explicit numId of 0 is
  // kept, so it stops the search and switches off numbering the style would have given.
  if (!num_id && style_id) {
    for (const StyleEntry* s : style_chain(ctx, style_id))
      if (auto id = num_id_of(s->element->child(ns::w, "pPr"))) {
        num_id = id;
        break;
      }
  }
  if (!num_id) return std::nullopt;
  auto inst = ctx.numbering.find(*num_id);
  if (*num_id == 0 || inst == ctx.numbering.end()) {
    spdlog::debug("[parchy::formats::docx::content] paragraph references undefined numbering instance {}",
                  *num_id);
    return std::nullopt;
  }
  const NumLevels& levels = inst->second.levels;
  std::uint64_t level = 0;
  if (ilvl) {
    level = *ilvl;
  } else if (style_id) {
    bool found = false;
    // Nearest style first, so a derived style's own level wins over that of its base.
    for (const StyleEntry* s : style_chain(ctx, style_id)) {
      auto sid = s->element->attr_ns(ns::w, "styleId");
      if (!sid) continue;
      for (std::size_t k = 0; k < 9; ++k)
        if (levels[k].style && *levels[k].style == *sid) {
          level = k;
          found = true;
          break;
        }
      if (found) break;
    }
  }
  // Keeps the index inside the nine levels: an ilvl of 12 uses the definition at index 8.
  std::size_t L = std::min<std::uint64_t>(level, 8);
  const NumLevel& lv = levels[L];
  if (lv.format == NumberFormat::None) return std::nullopt;
  // Bullets leave before any counter is touched, so they neither advance nor reset numbered
  // levels.
  if (lv.format == NumberFormat::Bullet) return ListData{*num_id, lv.format, level, 0, std::nullopt};
  // The counter and the list of the abstract definition (LibreOffice writes a list's first item in an
  // instance of its own, with a start override, and the others in a plain one: one list, 1, 2, 3).
  const std::string& abstract = inst->second.abstract;
  ListCounters& cnt = ctx.abstract_counters[abstract];
  // The insert succeeds once per instance and level, so only the first use restarts; later items
  // of that instance go on counting.
  const bool restart = inst->second.restarts[L] && ctx.restarts_taken.insert({*num_id, L}).second;
  if (restart) cnt.reset_pending[L] = true;
  auto at = ctx.abstract_list.find(abstract);
  // Numbered lists take ids of their own, apart from the instance numbers bullets go by.
  if (at == ctx.abstract_list.end() || (restart && L == 0))
    at =
        ctx.abstract_list.insert_or_assign(abstract, (std::uint64_t{1} << 63) | ctx.next_shared_list++).first;
  const std::uint64_t list = at->second;
  // With a start of 3 the first item gets 3 and the next 4.
  if (!cnt.started[L] || cnt.reset_pending[L]) {
    cnt.value[L] = lv.start;
    cnt.started[L] = true;
    cnt.reset_pending[L] = false;
  } else if (cnt.value[L] != std::numeric_limits<std::uint64_t>::max()) {
    ++cnt.value[L];
  }
  // An item here makes deeper levels start over at their next use. A restart value of 0 means
  // never, and 1 means only after a top-level item: with index 1 here, 1 <= 1 skips the reset.
  for (std::size_t d = L + 1; d < 9; ++d) {
    const auto& r = levels[d].restart;
    if (r && (*r == 0 || *r <= L)) continue;
    cnt.reset_pending[d] = true;
  }
  std::optional<std::string> label;
  if (!lv.text.empty()) {
    std::string text;
    for (const auto& piece : lv.text) {
      if (!piece.placeholder) {
        text += piece.text;
        continue;
      }
      std::size_t k = std::min(piece.level, 8);
      // A level not yet used, or waiting to restart, shows its start value without being advanced.
      std::uint64_t v = (cnt.started[k] && !cnt.reset_pending[k]) ? cnt.value[k] : levels[k].start;
      NumberFormat f = levels[k].format;
      // Legal numbering shows every level in digits, so a level 0 in upper Roman at 2 gives "2.1",
      // not "II.1".
      if (lv.legal || f == NumberFormat::None) f = NumberFormat::Decimal;
      text += format_list_number(f, v);
    }
    // A label is stored only when it differs from the default rendering of this number and format.
    if (text != render_default_label(lv.format, cnt.value[L])) label = std::move(text);
  }
  return ListData{list, lv.format, level, cnt.value[L], std::move(label)};
}

}  // namespace parchy::docx
