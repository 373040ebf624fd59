/*
 * Builds the home summary in one pass over the open index and the note folders. Two index listings
 * supply import and open events, which are merged to one entry per path; the card walk supplies
 * the candidates that are filtered and ranked as interests, and the topic walk adds its totals.
 * Folders that could not be read are handed on in the result. The caller passes in the time, so
 * the picks do not depend on the system clock.
 */
#include "core/library/index/home.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/library/text.h"

namespace varo::library {

ListPage index_list_in_tx(IndexHandle& h, const ListQuery& q) {
  // Autocommit is off exactly while a transaction is open, and SQLite refuses a BEGIN inside
  // another; the caller's transaction then covers the listing and stays open.
  if (!h.db.autocommit()) return index_list(h, q);
  // A plain BEGIN is deferred: it takes no write lock, and the reads that follow share one
  // snapshot.
  h.db.exec("BEGIN");
  ListPage p;
  try {
    p = index_list(h, q);
  } catch (...) {
    try {
      h.db.exec("ROLLBACK");
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    throw;
  }
  try {
    h.db.exec("COMMIT");
  } catch (...) {
    // A read transaction that cannot commit has still read what it read.
  }
  return p;
}

namespace {

// Whether `a` is the later of two events for the same document.
bool later(const HomeRecent& a, const HomeRecent& b) {
  if (a.at != b.at) return a.at > b.at;
  // Equal time and equal `how` give false both ways, as a strict ordering must.
  return a.how == "opened" && b.how != "opened";
}

}  // namespace

std::vector<HomeRecent> home_recent_merge(const std::vector<HomeRecent>& events) {
  std::map<std::string, HomeRecent> by_path;
  for (const auto& e : events) {
    auto [it, fresh] = by_path.try_emplace(e.path, e);
    // Of two events that tie completely, the first one seen stays.
    if (!fresh && later(e, it->second)) it->second = e;
  }
  std::vector<HomeRecent> out;
  for (auto& [_, e] : by_path) out.push_back(std::move(e));
  std::sort(out.begin(), out.end(), [](const HomeRecent& a, const HomeRecent& b) {
    // `later` cannot separate two paths with the same time and kind, so the path settles the
    // order.
    if (a.at != b.at || a.how != b.how) return later(a, b);
    return a.path < b.path;
  });
  if (out.size() > kHomeRecent) out.resize(kHomeRecent);
  return out;
}

std::vector<HomeInterest> home_interests_pick(const std::vector<Card>& cards, const fs::path& root,
                                              int64_t now) {
  // With `now` at 5 the difference is negative and the cutoff becomes 0; a card changed exactly at
  // the cutoff still counts.
  const int64_t cutoff = std::max<int64_t>(0, now - kHomeInterestWindow);
  struct Picked {
    HomeInterest interest;
    int64_t modified;
    std::string folded;
  };
  std::vector<Picked> picked;
  for (const auto& c : cards) {
    if (c.kind != "term" && c.kind != "person") continue;
    if (c.modified < cutoff) continue;
    // The set counts distinct documents: sources a, b, a give 2.
    const std::set<std::string> docs(c.sources.begin(), c.sources.end());
    if (docs.empty()) continue;
    std::error_code ec;
    fs::path rel = fs::relative(c.path, root, ec);
    // Without a usable relative path the card keeps its full one.
    if (ec || rel.empty()) rel = c.path;
    picked.push_back({{rel.generic_string(), c.title, c.kind, docs.size()}, c.modified, text_fold(c.title)});
  }
  std::sort(picked.begin(), picked.end(), [](const Picked& a, const Picked& b) {
    if (a.interest.doc_count != b.interest.doc_count) return a.interest.doc_count > b.interest.doc_count;
    if (a.modified != b.modified) return a.modified > b.modified;
    if (a.folded != b.folded) return a.folded < b.folded;
    return a.interest.path < b.interest.path;
  });
  std::vector<HomeInterest> out;
  for (auto& p : picked) {
    if (out.size() == kHomeInterests) break;
    out.push_back(std::move(p.interest));
  }
  return out;
}

HomeSummary home_summary_build(IndexHandle& h, int64_t now) {
  ListQuery q;
  q.paged = true;
  q.page = 1;
  q.per_page = kHomeRecent;
  q.sort = SortKind::Imported;
  const ListPage imported = index_list_in_tx(h, q);
  q.sort = SortKind::Opened;
  const ListPage opened = index_list_in_tx(h, q);

  std::vector<HomeRecent> events;
  for (const auto& d : imported.docs)
    events.push_back({d.path, d.title, d.source, "imported", d.imported_at});
  // A document without an opening time yields no event.
  for (const auto& d : opened.docs)
    if (d.opened_at) events.push_back({d.path, d.title, d.source, "opened", *d.opened_at});

  HomeSummary s;
  s.items = imported.total;
  s.status = imported.status;
  s.recent = home_recent_merge(events);

  CardListing cards = cards_query(h.root, {});
  s.cards = cards.total;
  s.unreadable_cards = std::move(cards.unreadable);
  s.interests = home_interests_pick(cards.cards, h.root, now);

  TopicListing topics = notes_walk(h.root, {});
  s.topics = topics.total;
  s.unreadable_topics = std::move(topics.unreadable);
  return s;
}

}  // namespace varo::library
