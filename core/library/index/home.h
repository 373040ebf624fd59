// The library's home overview: totals, what was imported or opened lately,
// and the term and person cards that many documents lean on — all from the
// index and the note folders, without syncing first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library/index/list.h"
#include "core/library/knowledge/walks.h"

namespace varo::library {

inline constexpr size_t kHomeRecent = 5;
inline constexpr size_t kHomeInterests = 8;
inline constexpr int64_t kHomeInterestWindow = 42 * 24 * 3600;

struct HomeRecent {
  std::string path, title, source;
  std::string how;  // "imported" or "opened"
  int64_t at = 0;
  bool operator==(const HomeRecent&) const = default;
};

struct HomeInterest {
  std::string path, title, kind;
  uint64_t doc_count = 0;
  bool operator==(const HomeInterest&) const = default;
};

struct HomeSummary {
  uint64_t items = 0, cards = 0, topics = 0;
  std::vector<HomeRecent> recent;
  std::vector<HomeInterest> interests;
  IndexStatus status;
  std::vector<fs::path> unreadable_cards, unreadable_topics;
};

// Runs `index_list` inside a read transaction unless one is already open.
ListPage index_list_in_tx(IndexHandle& h, const ListQuery& q);

// One entry per path (its latest event; "opened" wins a tie), newest first,
// at most five.
std::vector<HomeRecent> home_recent_merge(const std::vector<HomeRecent>& events);
// Term and person cards changed since `now` minus the window that cite at
// least one document, the most cited first, at most eight.
std::vector<HomeInterest> home_interests_pick(const std::vector<Card>& cards, const fs::path& root,
                                              int64_t now);

// The whole overview from the open index; `now` in Unix seconds.
HomeSummary home_summary_build(IndexHandle& h, int64_t now);

}  // namespace varo::library
