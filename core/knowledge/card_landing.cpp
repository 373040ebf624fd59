/*
 * Fetches the cards of finished jobs and writes the ones the library lacks as notes.
 * cards_fetch_land works in three passes: it merges the fetched cards by id, collects the ids
 * already in the library, then writes the rest into one folder per kind. The merge must finish
 * first, because the same card can come from several items and its note lists all their sources.
 */
#include "core/knowledge/card_landing.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/error/error.h"
#include "core/export/merge_split.h"
#include "core/knowledge/note_write.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/library/knowledge/walks.h"
#include "core/paths/paths.h"

namespace varo::knowledge {

using json = nlohmann::json;

namespace {

struct MergedCard {
  std::string kind, title;
  std::vector<std::string> sources;
};

}  // namespace

CardLanding cards_fetch_land(const CloudContext& c, const fs::path& root,
                             const std::map<std::string, std::vector<std::string>>& job_items,
                             const std::map<std::string, std::string>& digests) {
  // Keyed by id, so notes are written in id order whatever the order of the items.
  std::map<std::string, MergedCard> cards;
  for (const auto& [item, paths] : job_items) {
    for (const auto& text : cards_of_item(c, item)) {
      json card = json::parse(text, nullptr, false);
      if (!card.is_object() || !card.contains("id") || !card["id"].is_string()) continue;
      const std::string id = card["id"].get<std::string>();
      auto [it, fresh] = cards.try_emplace(id);
      // Kind and title come from the first item that has the card; later ones only add sources.
      if (fresh) {
        it->second.kind =
            card.contains("kind") && card["kind"].is_string() ? card["kind"].get<std::string>() : "";
        it->second.title = card.contains("title") && card["title"].is_string()
                               ? card["title"].get<std::string>()
                               : "untitled";
      }
      for (const auto& p : paths)
        if (std::find(it->second.sources.begin(), it->second.sources.end(), p) == it->second.sources.end())
          it->second.sources.push_back(p);
    }
  }

  std::set<std::string> present;
  for (const auto& card : library::cards_query(root, {}).cards)
    if (card.id) present.insert(*card.id);

  CardLanding out;
  for (const auto& [id, card] : cards) {
    // A card already present is counted and left untouched, and its markdown is not fetched.
    if (present.count(id)) {
      ++out.kept;
      continue;
    }
    // A card without sources is still written; it is only counted here.
    if (card.sources.empty()) ++out.unattributed;
    const std::string markdown = card_markdown(c, id);
    std::vector<std::string> sums;
    for (const auto& s : card.sources)
      if (auto d = digests.find(s); d != digests.end()) sums.push_back(d->second);
    // All or nothing, so that the digests line up with the sources by position. With two sources
    // and one known digest, 1 != 2 and the field is left out.
    const bool with_digests = !card.sources.empty() && sums.size() == card.sources.size();
    const fs::path folder = cards_dir(root) / library::card_kind_label(card.kind);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Ends the whole run: the remaining cards are not written, and the counts so far do not reach
    // the caller.
    if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", folder.string()));
    std::vector<FrontPair> pairs = {{"id", quote_yaml_value(id)},
                                    {"type", "card"},
                                    {"kind", quote_yaml_value(card.kind)},
                                    {"title", quote_yaml_value(card.title)},
                                    {"sources", yaml_list_value(card.sources)}};
    if (with_digests) pairs.emplace_back("source_digests", yaml_list_value(sums));
    fs::path written = note_write(folder, exporting::title_slug(card.title), pairs, markdown);
    out.written.push_back({written, card.title, card.kind});
    present.insert(id);
  }
  return out;
}

}  // namespace varo::knowledge
