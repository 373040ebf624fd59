/*
 * Builds the topic and card lists of a library from the files on disk. Folders are listed by
 * sorted name, headers are read, and a search text then drops entries. Sorting works on small keys
 * that hold positions in the entry vector; entries move to their final place only after the last
 * comparison has read them. Card queries narrow one list of positions step by step. Read failures
 * are collected as paths and the walk goes on with the next entry.
 */
#include "core/library/knowledge/walks.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/library/text.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

// Seconds east of UTC right now. The local wall-clock fields are read as if they were UTC and the
// true time is subtracted: at 00:00 UTC a clock showing 08:00 gives 28800. Falls back to 0 when
// the local time cannot be had.
int64_t system_utc_offset() {
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  if (!localtime_r(&now, &lt)) return 0;
  using namespace std::chrono;
  auto days = sys_days(year{lt.tm_year + 1900} / month{static_cast<unsigned>(lt.tm_mon + 1)} /
                       day{static_cast<unsigned>(lt.tm_mday)});
  int64_t local = duration_cast<seconds>(days.time_since_epoch()).count() + lt.tm_hour * 3600 +
                  lt.tm_min * 60 + lt.tm_sec;
  return local - static_cast<int64_t>(now);
}

// Year 9999 ends here (seconds since 1970).
constexpr int64_t kEndOf9999 = 253402300800;

std::optional<std::string> month_of(int64_t secs, int64_t offset) {
  if (secs >= kEndOf9999) return std::nullopt;
  using namespace std::chrono;
  int64_t local = secs + offset;
  // Integer division rounds toward zero, so negative times are shifted first to round down: -1
  // gives (-1 - 86399) / 86400 = -1, the last day of 1969, where plain division would give day 0
  // and so January 1970.
  auto days = sys_days{std::chrono::days{local >= 0 ? local / 86400 : (local - 86399) / 86400}};
  year_month_day ymd{days};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()));
  return std::string(buf);
}

// Components compared one by one, so "a/b" sorts before "a b".
bool path_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::string title_sort_form(std::string_view title) { return text_fold(title); }

// An empty needle does not match. `find` would report it at position 0, so a term whose pattern or
// key is empty would otherwise hit every note.
bool contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

enum class Kind { Missing, Folder, File, Other, Error };
Kind kind_of(const fs::path& p) {
  try {
    auto st = platform::stat_no_follow(p);
    if (!st || st->kind == platform::EntryKind::Missing) return Kind::Missing;
    if (st->kind == platform::EntryKind::Folder) return Kind::Folder;
    if (st->kind == platform::EntryKind::File) return Kind::File;
    return Kind::Other;
  } catch (...) {
    // Reported as an error entry.
    return Kind::Error;
  }
}

// Names of a folder, sorted; none when it cannot be listed (missing: empty).
std::optional<std::vector<std::string>> sorted_names(const fs::path& dir, std::vector<fs::path>& unreadable) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return names;
    unreadable.push_back(dir);
    return std::nullopt;
  }
  // Stepping with `ec` reports an error instead of throwing. The iterator then equals the end, so
  // the names read so far are kept and the folder is listed as unreadable as well.
  for (; it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (is_valid_utf8(n)) names.push_back(std::move(n));
  }
  if (ec) unreadable.push_back(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string month_label(std::string_view key) {
  size_t dash = key.find('-');
  if (dash == std::string_view::npos) return std::string(key);
  // Zeros are dropped only while more than one character is left: "03" becomes "3", and "00" still
  // shows "0".
  std::string_view m = key.substr(dash + 1);
  while (m.size() > 1 && m.front() == '0') m.remove_prefix(1);
  return std::string(key.substr(0, dash)) + " 年 " + std::string(m) + " 月";
}

NoteQuery::NoteQuery(const std::optional<std::string>& text) : terms_(note_filter_terms(text)) {}

// Texts are kept in two forms, `text_fold` and `search_form`; a term hits when its pattern is in
// the first or its key is in the second. Title terms look at the title alone.
bool NoteQuery::matches(std::string_view title, std::initializer_list<std::string_view> other_texts) const {
  if (!terms_) return true;
  std::string title_fold = text_fold(title), title_key = search_form(title);
  std::string all_fold = title_fold, all_key = title_key;
  // The line break keeps a term without one from matching across two texts, as "ab" would for a
  // title ending in "a" and a summary starting with "b".
  for (auto t : other_texts) {
    all_fold += "\n" + text_fold(t);
    all_key += "\n" + search_form(t);
  }
  for (const auto& term : *terms_) {
    bool hit;
    if (term.is_other_field)
      hit = false;  // notes carry no creators, tags or other fields
    else if (term.is_title)
      hit = contains(title_fold, term.pattern) || contains(title_key, term.key);
    else
      hit = contains(all_fold, term.pattern) || contains(all_key, term.key);
    // Covers both signs: a plain term that is not found (false == false) and a negated one that is
    // found (true == true) reject the note. A term on another field therefore rejects when plain
    // and passes when negated.
    if (hit == term.negated) return false;
  }
  return true;
}

TopicListing notes_walk(const fs::path& root, const TopicWalkOptions& options) {
  TopicListing out;
  fs::path topics = root / "topics";
  auto names = sorted_names(topics, out.unreadable);
  NoteQuery query(options.query);
  if (names)
    for (const auto& name : *names) {
      if (name.starts_with(".") || name == "images") continue;
      fs::path folder = topics / name;
      Kind k = kind_of(folder);
      if (k == Kind::Error) {
        out.unreadable.push_back(folder);
        continue;
      }
      if (k != Kind::Folder) continue;
      auto read = topic_note_read(folder);
      // A folder that is not a topic is skipped without a report; an unreadable topic is listed
      // under its `_index.md`.
      if (std::holds_alternative<NotTopic>(read)) continue;
      if (std::holds_alternative<TopicUnreadable>(read)) {
        out.unreadable.push_back(folder / "_index.md");
        continue;
      }
      auto& note = std::get<TopicNote>(read);
      // Added before the search filter, so a topic's unreadable files are reported even when the
      // topic itself is filtered out.
      for (const auto& u : note.unreadable) out.unreadable.push_back(u);
      if (!query.matches(note.title, {note.subtitle.value_or(""), note.summary})) continue;
      TopicEntry e;
      // `mtime` is in nanoseconds: 1709380800500000000 becomes 1709380800. Zero and negative
      // values become 0.
      e.modified = note.mtime > 0 ? note.mtime / 1'000'000'000 : 0;
      e.note = std::move(note);
      out.topics.push_back(std::move(e));
    }
  int64_t offset = options.utc_offset ? *options.utc_offset : system_utc_offset();
  if (options.with_months)
    for (auto& t : out.topics) t.group = month_of(t.modified, offset);
  if (out.topics.size() > 1) {
    struct Key {
      std::optional<std::string> month;
      std::string title;
      size_t index;
    };
    std::vector<Key> keys;
    for (size_t i = 0; i < out.topics.size(); ++i)
      keys.push_back(
          {out.topics[i].group, options.by_title ? title_sort_form(out.topics[i].note.title) : "", i});
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      // Newest month first; the padded keys compare as text in date order, "2024-03" above
      // "2024-01". Topics without a key come before those with one. When months are off, no topic
      // has a key and this step decides nothing.
      if (a.month != b.month) {
        if (!a.month || !b.month) return !a.month;
        return *a.month > *b.month;
      }
      if (options.by_title) {
        if (a.title != b.title) return a.title < b.title;
      } else if (out.topics[a.index].modified != out.topics[b.index].modified) {
        return out.topics[a.index].modified > out.topics[b.index].modified;
      }
      return path_less(out.topics[a.index].note.folder, out.topics[b.index].note.folder);
    });
    std::vector<TopicEntry> sorted;
    sorted.reserve(keys.size());
    // Topics can be moved only now, because the comparator reads their times and folders through
    // the index.
    for (const auto& k : keys) sorted.push_back(std::move(out.topics[k.index]));
    out.topics = std::move(sorted);
  }
  // Counts runs of equal neighbours, which works because the sort has put topics of one month side
  // by side. Keys 2024-03, 2024-03, 2024-01 give counts 2 and 1.
  for (const auto& t : out.topics) {
    if (!t.group) continue;
    if (!out.groups.empty() && out.groups.back().key == *t.group)
      ++out.groups.back().count;
    else
      out.groups.push_back({*t.group, month_label(*t.group), 1});
  }
  out.total = out.topics.size();
  return out;
}

std::optional<Card> note_header_read(const fs::path& file) {
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (...) {
    // The caller reports a note it cannot read.
    return std::nullopt;
  }
  text = utf8_lossy(text);
  std::string_view head = text;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (!head.starts_with("---\n") && !head.starts_with("---\r\n")) return std::nullopt;
  // A byte-order mark (as some Windows editors write) is not part of the block.
  auto fm = items::front_matter_data(head);
  // Empty data can mean a block without members or one that gave nothing usable. A closing line
  // right after the opening one tells them apart: "---\n---\n" is accepted and titled by its file
  // name, while "---\n[unclosed\n---\n" returns none.
  bool empty_block = head.substr(head.find('\n') + 1).starts_with("---");
  if (fm.data->empty() && !empty_block) return std::nullopt;
  return note_header_from_front_matter(file, *fm.data, fm.body);
}

Card note_header_from_front_matter(const fs::path& file, const nlohmann::json& data, std::string_view body) {
  Card c;
  c.path = file;
  c.id = fm_text(data, "id");
  c.title = fm_text(data, "title").value_or(file.stem().string());
  c.kind = card_kind_normalize(fm_text(data, "kind").value_or(""));
  c.sources = fm_text_list(data, "sources");
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (!ec) {
    // The file clock's epoch differs between standard libraries, so the time is converted to the
    // system clock before seconds are counted. A failed lookup or a time before 1970 leaves 0.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(t).time_since_epoch())
                    .count();
    c.modified = secs > 0 ? secs : 0;
  }
  std::string preview = note_first_sentence(body);
  if (!preview.empty()) c.preview = std::move(preview);
  return c;
}

void note_header_push(std::vector<Card>& headers, std::vector<fs::path>& unreadable, const fs::path& file) {
  if (auto c = note_header_read(file))
    headers.push_back(std::move(*c));
  else
    unreadable.push_back(file);
}

namespace {

// Descends into subfolders, appending to the same two lists. Links do not count as folders, so a
// link back to a parent cannot make the recursion endless. Entries that vanished after the listing
// are passed over.
void cards_collect(const fs::path& dir, std::vector<Card>& cards, std::vector<fs::path>& unreadable) {
  auto names = sorted_names(dir, unreadable);
  if (!names) return;
  for (const auto& name : *names) {
    if (name.starts_with(".") || name == "images") continue;
    fs::path p = dir / name;
    Kind k = kind_of(p);
    if (k == Kind::Error) {
      unreadable.push_back(p);
    } else if (k == Kind::Folder) {
      cards_collect(p, cards, unreadable);
    } else if (k == Kind::File) {
      std::string ext = p.extension().string();
      // Accepts "md" in either case: `| 0x20` turns 'M' (0x4D) into 'm' (0x6D). The length test
      // comes first so that both index reads stay in range.
      if (ext.size() != 3 || (ext[1] | 0x20) != 'm' || (ext[2] | 0x20) != 'd') continue;
      note_header_push(cards, unreadable, p);
    }
  }
}

// Only sources under "docs/" are looked up, with those five characters removed:
// "docs/d/Paper/Paper.md" is asked for as "d/Paper/Paper.md". For a source absent from the map,
// cards_query shows the file name without its extension.
std::map<std::string, std::string> index_titles(Db* index, const std::set<std::string>& sources) {
  std::map<std::string, std::string> titles;
  if (!index) return titles;
  try {
    for (const auto& s : sources) {
      if (!s.starts_with("docs/")) continue;
      if (auto t = doc_title(*index, s.substr(5))) titles[s] = *t;
    }
  } catch (...) {
    titles.clear();  // one failed lookup: no title from the index at all
  }
  return titles;
}

std::string stem_text(const std::string& source) { return fs::path(source).stem().string(); }

}  // namespace

// The filters run in the order search text, source, kind. Source counts are taken after the first,
// kind counts after the second, groups and total after the third, so choosing a kind does not
// change the kind counts.
CardListing cards_query(const fs::path& root, const CardListOptions& options, Db* index) {
  CardListing out;
  std::vector<Card> cards;
  cards_collect(root / "cards", cards, out.unreadable);
  NoteQuery query(options.query);
  std::vector<size_t> kept;  // positions in the order read
  for (size_t i = 0; i < cards.size(); ++i)
    if (query.matches(cards[i].title, {cards[i].preview.value_or("")})) kept.push_back(i);

  // Sources over the cards that passed the query.
  struct SourceCount {
    uint64_t count = 0;
    int64_t newest = 0;
  };
  std::map<std::string, SourceCount> per_source;
  for (size_t i : kept) {
    // A source repeated within one card counts once: the number is of cards, not of mentions.
    std::set<std::string> seen;
    for (const auto& s : cards[i].sources)
      if (seen.insert(s).second) {
        auto& sc = per_source[s];
        ++sc.count;
        sc.newest = std::max(sc.newest, cards[i].modified);
      }
  }
  std::set<std::string> all_sources;
  for (const auto& [s, _] : per_source) all_sources.insert(s);
  auto titles = index_titles(index, all_sources);
  auto title_of = [&](const std::string& s) {
    auto it = titles.find(s);
    return it != titles.end() ? it->second : stem_text(s);
  };
  for (const auto& [s, sc] : per_source) out.sources.push_back({s, title_of(s), sc.count});
  std::stable_sort(out.sources.begin(), out.sources.end(), [&](const CardSource& a, const CardSource& b) {
    // Sources with the most recently modified card come first. The names were taken from
    // `per_source`, so `[]` finds them and adds nothing.
    int64_t na = per_source[a.doc].newest, nb = per_source[b.doc].newest;
    if (na != nb) return na > nb;
    return a.doc < b.doc;
  });

  if (options.source)
    std::erase_if(kept, [&](size_t i) {
      const auto& s = cards[i].sources;
      return std::find(s.begin(), s.end(), *options.source) == s.end();
    });

  std::map<std::string, uint64_t> per_kind;
  for (size_t i : kept) ++per_kind[cards[i].kind];
  for (const auto& [k, n] : per_kind) out.kinds.push_back({k, card_kind_label(k), n});
  std::stable_sort(out.kinds.begin(), out.kinds.end(), [](const NoteGroupCount& a, const NoteGroupCount& b) {
    if (a.count != b.count) return a.count > b.count;
    if (card_kind_rank(a.key) != card_kind_rank(b.key)) return card_kind_rank(a.key) < card_kind_rank(b.key);
    return a.key < b.key;
  });

  if (options.kind) std::erase_if(kept, [&](size_t i) { return cards[i].kind != *options.kind; });

  for (size_t i : kept)
    if (!cards[i].sources.empty()) cards[i].source_title = title_of(cards[i].sources.front());

  std::map<std::string, size_t> group_pos;
  if (options.group != CardGroup::None) {
    struct G {
      uint64_t count = 0;
      int64_t newest = 0;
    };
    std::map<std::string, G> per_group;
    // A card joins exactly one group. By source this is its first one, so a card with two sources
    // counts under both in `out.sources` but in one group here. Cards without sources share the
    // empty key.
    for (size_t i : kept) {
      std::string key = options.group == CardGroup::Kind
                            ? cards[i].kind
                            : (cards[i].sources.empty() ? std::string() : cards[i].sources.front());
      cards[i].group = key;
      auto& g = per_group[key];
      ++g.count;
      g.newest = std::max(g.newest, cards[i].modified);
    }
    std::vector<std::string> order;
    for (const auto& [k, _] : per_group) order.push_back(k);
    if (options.group == CardGroup::Kind)
      std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
        if (card_kind_rank(a) != card_kind_rank(b)) return card_kind_rank(a) < card_kind_rank(b);
        return a < b;
      });
    else
      std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        // True just when `b` is the empty key, which puts the cards without a source last whatever
        // their age.
        if (a.empty() != b.empty()) return b.empty();
        if (per_group[a].newest != per_group[b].newest) return per_group[a].newest > per_group[b].newest;
        return a < b;
      });
    for (const auto& k : order) {
      std::string label = options.group == CardGroup::Kind ? card_kind_label(k)
                          : k.empty()                      ? std::string("未注明来源")
                                                           : title_of(k);
      group_pos[k] = out.groups.size();
      out.groups.push_back({k, label, per_group[k].count});
    }
  }

  struct Key {
    size_t group;
    std::string title;
    size_t index;
  };
  std::vector<Key> keys;
  // The group's position in `out.groups` is the first sort key; without grouping it is 0 for all
  // cards and title or time decides.
  for (size_t i : kept)
    keys.push_back({cards[i].group ? group_pos[*cards[i].group] : 0,
                    options.by_title ? title_sort_form(cards[i].title) : "", i});
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.group != b.group) return a.group < b.group;
    if (options.by_title) {
      if (a.title != b.title) return a.title < b.title;
    } else if (cards[a.index].modified != cards[b.index].modified) {
      return cards[a.index].modified > cards[b.index].modified;
    }
    return path_less(cards[a.index].path, cards[b.index].path);
  });

  out.total = keys.size();
  size_t from = 0, count = keys.size();
  // A page size of 0 turns paging off, which also keeps the division below from dividing by zero.
  // Total and counts cover the whole result, not one page.
  if (options.paged && options.page_size != 0) {
    // Rounds up: 25 cards at 10 a page give (25 + 9) / 10 = 3. An empty result is raised from 0 to
    // 1 page.
    uint64_t pages = (out.total + options.page_size - 1) / options.page_size;
    pages = std::clamp<uint64_t>(pages, 1, UINT32_MAX);
    out.pages = static_cast<uint32_t>(pages);
    int64_t want = options.page < 1 ? 1 : options.page;
    // A page outside the range is pulled to the nearest one: with 3 pages, 9 becomes 3 and 0
    // becomes 1. For 25 cards, page 3 starts at position 20 and holds min(10, 5) = 5 cards.
    out.page = static_cast<uint32_t>(std::min<int64_t>(want, out.pages));
    out.per_page = options.page_size;
    from = std::min<size_t>(static_cast<size_t>(out.page - 1) * options.page_size, keys.size());
    count = std::min<size_t>(options.page_size, keys.size() - from);
  }
  for (size_t k = from; k < from + count; ++k) out.cards.push_back(std::move(cards[keys[k].index]));
  return out;
}

}  // namespace varo::library
