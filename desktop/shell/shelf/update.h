// The end of a make as the Cards and Topic pages see it: the notice of an
// ended topic update (and whether the topic shown must be read again), and
// when the card total is counted again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"
#include "desktop/shell/make/make.h"

namespace varo_desktop::shell::shelf {

struct UpdateSettle {
  std::optional<std::string> notice;
  bool take_parked = false;           // the ended record leaves the Shell
  std::optional<std::string> reload;  // the topic to read again
};
// For an update-topic that belongs to the Topic page and its dialog; the
// open path is the topic the Topic page shows (none on another page).
UpdateSettle topic_update_settle(const make::MakeFlow& f, const std::optional<std::string>& open_topic);

// The Cards list reload and the recount of the whole library's cards.
struct CardsTotalStep {
  bool stale = false;             // the page is hidden: mark the total stale, nothing runs
  bool reload = false;            // reload the Cards list
  std::optional<uint64_t> count;  // start the count with this run counter
};
CardsTotalStep cards_total_refresh(bool cards_page_shown, const std::string& search, bool source_filter,
                                   bool library_known, uint64_t& run_counter);

// The versions an update saved beside the open topic, from the library's
// topic list: the topics whose `new_version_of` names the open topic's
// folder (its name, or the whole path), in the list's order.
std::vector<std::string> topic_new_versions(const std::vector<records::Topic>& topics,
                                            const std::string& open_topic);

}  // namespace varo_desktop::shell::shelf
