/*
 * Turns parsed JSON answers into the record types and maps between fixed words and enums. Larger
 * readers are built from smaller ones: home_read calls the readers of totals, recents, interests
 * and index status, and toc_read those of topics and source documents. Most structs go through
 * read_fields, given a table of key, setter and whether the key is required, where the setters
 * write into a local record. Sidecars and the row form of a document are walked by hand. The word
 * tables are the only shared state and are constant.
 */
#include "desktop/records/records.h"

#include "desktop/records/answers.h"
#include "desktop/records/json_read.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>

using json = nlohmann::json;

namespace varo_desktop::records {
using namespace rd;

namespace {

// The position of a word is cast straight to SourceKind, so this order must match the enum's:
// "web" is 3. kSidecar and kSort are tied to their enums in the same way. Inserting a word in only
// one of the two places would shift the meaning of those after it.
constexpr std::array<const char*, 7> kSource = {"pdf",  "scan",  "document", "web",
                                                "clip", "audio", "markdown"};
constexpr std::array<const char*, 6> kSidecar = {"translation", "improved",   "summary",
                                                 "lint",        "simplified", "export"};
constexpr std::array<const char*, 4> kSort = {"imported", "opened", "title", "relevance"};
// The words listed when a sort word is refused. It includes "size", which is accepted but has no
// position in kSort, so this array must not be used for the cast.
constexpr std::array<const char*, 5> kSortAccepted = {"imported", "size", "opened", "title", "relevance"};
constexpr std::array<const char*, 5> kGroup = {"none", "type", "item-type", "folder", "month"};
constexpr std::array<const char*, 5> kFeeder = {"document", "markdown", "identifier", "audio", "image"};
constexpr std::array<const char*, 7> kNote = {
    "none", "refunded", "charged", "unknown", "nothing_in_flight", "interrupted", "unfinished"};

}  // namespace

// An unknown word becomes Other instead of an error, so a new kind of source doesn't make its
// whole record unreadable.
SourceKind source_kind_word(std::string_view w) {
  for (size_t i = 0; i < kSource.size(); ++i)
    if (w == kSource[i]) return static_cast<SourceKind>(i);
  return SourceKind::Other;
}
SidecarKind sidecar_kind_word(std::string_view w) {
  for (size_t i = 0; i < kSidecar.size(); ++i)
    if (w == kSidecar[i]) return static_cast<SidecarKind>(i);
  return SidecarKind::Other;
}
LibrarySort library_sort_word(std::string_view w) {
  // "size" is taken as the imported order. It is therefore written back as "imported" by
  // library_sort_written, not as "size".
  if (w == "size") return LibrarySort::Imported;
  for (size_t i = 0; i < kSort.size(); ++i)
    if (w == kSort[i]) return static_cast<LibrarySort>(i);
  // This call doesn't return; unlike the source and sidecar words, an unknown sort word has no
  // fallback value.
  unknown_variant(w, kSortAccepted);
}
// Indexes kSort with the enum value, so each LibrarySort value needs its word at that position.
const char* library_sort_written(LibrarySort s) { return kSort[static_cast<size_t>(s)]; }
LibraryGroup library_group_word(std::string_view w) { return match<LibraryGroup>(w, kGroup); }
FeederEntryKind feeder_entry_kind_word(std::string_view w) { return match<FeederEntryKind>(w, kFeeder); }
SavedNote saved_note_word(std::string_view w) { return match<SavedNote>(w, kNote); }

namespace {

// A one-word value: the word of a string, or of an object's single key
// whose value must be null (checked after the word, by `check_unit`).
std::string one_word(const json& v, const json** unit) {
  *unit = nullptr;
  // Accepts "pdf" as well as {"pdf":null}. For the object form `unit` points into `v`, so `v` must
  // stay alive until check_unit has run; for a string it stays null.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    // Both an empty object and one with several keys are refused here, before begin() is
    // dereferenced.
    if (v.size() != 1) bad_value(v, "map with a single key");
    *unit = &v.begin().value();
    return v.begin().key();
  }
  wrong_type(v, "string or map");
}
// A null pointer means the word came from a plain string, which has no value to check.
void check_unit(const json* unit) {
  if (unit && !unit->is_null()) wrong_type(*unit, "unit");
}

// Looks the word up by position and keeps `other` when none matches. Only an unknown word gets
// that fallback: a number or null is still refused by one_word.
template <class E, size_t N>
E word_or(const json& v, const std::array<const char*, N>& words, E other) {
  const json* unit;
  std::string w = one_word(v, &unit);
  E e = other;
  for (size_t i = 0; i < N; ++i)
    if (w == words[i]) e = static_cast<E>(i);
  // Runs even when the word was unknown, so {"new":1} is refused while {"new":null} gives `other`.
  check_unit(unit);
  return e;
}

// "document" isn't listed because Document is the fallback of the readers using this table: the
// word itself and any unknown word both end there. The listed words must sit at the positions of
// their IntakeLane values.
constexpr std::array<const char*, 5> kLanes = {"audio", "image", "unsupported", "markdown", "identifier"};
constexpr std::array<const char*, 4> kIndex = {"ready", "building", "stale", "temporary"};
constexpr std::array<const char*, 2> kHow = {"imported", "opened"};

}  // namespace

SourceKind source_kind_read(const json& v) { return word_or(v, kSource, SourceKind::Other); }
IntakeLane intake_lane_read(const json& v) { return word_or(v, kLanes, IntakeLane::Document); }
IndexState index_state_read(const json& v) { return word_or(v, kIndex, IndexState::Other); }
// Wraps the word in a JSON string so that it shares the lookup with the JSON reader. A string has
// no unit value, so that check passes at once.
ClassifyKind classify_kind_word(std::string_view w) { return word_or(json(w), kLanes, IntakeLane::Document); }
IndexState index_state_word(std::string_view w) { return word_or(json(w), kIndex, IndexState::Other); }
// Turns a key into a small number, with 3 for a key that is none of the three.
uint8_t refund_amount_key(std::string_view key) {
  if (key == "pages") return 0;
  if (key == "minutes") return 1;
  if (key == "points") return 2;
  return 3;
}
// Follows the same steps as word_or but passes no fallback to match. The word is looked at before
// its value, so in an object with both wrong the word is dealt with first.
RecentHow recent_how_read(const json& v) {
  const json* unit;
  std::string w = one_word(v, &unit);
  RecentHow h = match<RecentHow>(w, kHow);
  check_unit(unit);
  return h;
}

std::vector<GroupCount> group_count_list_from_value(const json& v) {
  return list_of<GroupCount>(v, [](const json& e) {
    GroupCount g;
    read_fields(e, "GroupCount",
                {{"key", [&](const json& x) { g.key = text(x); }, true},
                 {"label", [&](const json& x) { g.label = text(x); }, true},
                 {"count", [&](const json& x) { g.count = count64(x); }, true}});
    return g;
  });
}

// Where a number follows the field table, it is the position of the last required field, counted
// from 1. Here it is 2, as only `day` may be absent. It has to be kept in step when fields are
// added, moved or change their required flag.
std::vector<Folder> folder_list_from_value(const json& v) {
  return list_of<Folder>(v, [](const json& e) {
    Folder f;
    read_fields(e, "Folder",
                {{"name", [&](const json& x) { f.name = text(x); }, true},
                 {"docs", [&](const json& x) { f.docs = count64(x); }, true},
                 {"day", [&](const json& x) { f.day = boolean(x); }, false}},
                2);
    return f;
  });
}

std::vector<TypeCount> type_count_list_from_value(const json& v) {
  return list_of<TypeCount>(v, [](const json& e) {
    TypeCount t;
    read_fields(e, "TypeCount",
                {{"type", [&](const json& x) { t.type = text(x); }, true},
                 {"label", [&](const json& x) { t.label = text(x); }, true},
                 {"docs", [&](const json& x) { t.docs = count64(x); }, true}});
    return t;
  });
}

// Each entry is a pair such as ["a",3], not an object. The length is checked before either element
// is read, so e[0] and e[1] exist, and short and long entries get different messages.
std::vector<DayCount> day_count_list_from_value(const json& v) {
  return list_of<DayCount>(v, [](const json& e) {
    if (!e.is_array()) wrong_type(e, "a tuple of size 2");
    if (e.size() < 2) bad_length(e.size(), "a tuple of size 2");
    if (e.size() > 2) bad_length(e.size(), "fewer elements in array");
    return DayCount{text(e[0]), count64(e[1])};
  });
}

std::vector<Month> month_list_from_value(const json& v) {
  return list_of<Month>(v, [](const json& e) {
    Month m;
    read_fields(e, "Month",
                {{"month", [&](const json& x) { m.month = text(x); }, true},
                 {"docs", [&](const json& x) { m.docs = count64(x); }, true},
                 {"days", [&](const json& x) { m.days = day_count_list_from_value(x); }, false}},
                2);
    return m;
  });
}

std::vector<Interest> interest_list_from_value(const json& v) {
  return list_of<Interest>(v, [](const json& e) {
    Interest i;
    read_fields(e, "Interest",
                {{"title", [&](const json& x) { i.title = text(x); }, true},
                 {"doc_count", [&](const json& x) { i.doc_count = count64(x); }, true}});
    return i;
  });
}

// No field is required, so an empty object gives the defaults of IndexStatus. body_progress_line
// relies on body_done and body_total from here.
IndexStatus index_status_read(const json& v) {
  IndexStatus s;
  read_fields(v, "IndexStatus",
              {{"state", [&](const json& x) { s.state = index_state_read(x); }, false},
               {"done", [&](const json& x) { s.done = count64(x); }, false},
               {"total", [&](const json& x) { s.total = count64(x); }, false},
               {"scanned_at", [&](const json& x) { s.scanned_at = optional<uint64_t>(x, count64); }, false},
               {"body_done", [&](const json& x) { s.body_done = count64(x); }, false},
               {"body_total", [&](const json& x) { s.body_total = count64(x); }, false}},
              0);
  return s;
}

// A total of 0 means there is nothing to report and gives no line. Otherwise has_plain_term
// selects a short warning that results may be incomplete, in place of the counts.
std::optional<std::string> body_progress_line(const IndexStatus& s, bool has_plain_term) {
  if (s.body_total == 0) return std::nullopt;
  if (has_plain_term) return std::string("正文还没准备完，结果可能不全");
  // The count is capped at the total, so 12 done of 10 shows as "10 / 10".
  return "正文搜索准备中 " + std::to_string(std::min(s.body_done, s.body_total)) + " / " +
         std::to_string(s.body_total) + " · 标题、作者、刊名已能搜";
}

std::vector<SavedSearch> saved_search_list_read(const json& v) {
  return list_of<SavedSearch>(v, [](const json& e) {
    SavedSearch s;
    read_fields(e, "Saved",
                {{"key", [&](const json& x) { s.key = text(x); }, true},
                 {"name", [&](const json& x) { s.name = text(x); }, true},
                 {"unsupported",
                  [&](const json& x) {
                    if (!x.is_array()) wrong_type(x, "a sequence");
                    // Each entry may be any JSON value and is kept as its JSON text, so a string
                    // "a" is stored with its quotes. saved_search_label only asks whether the list
                    // is empty.
                    for (const auto& u : x) s.unsupported.push_back(u.dump());
                  },
                  false}},
                2);
    return s;
  });
}

// Unwraps the object around the list; `searches` must be present, though its list may be empty.
std::vector<SavedSearch> listed_read(const json& v) {
  std::vector<SavedSearch> out;
  read_fields(v, "Listed", {{"searches", [&](const json& x) { out = saved_search_list_read(x); }, true}});
  return out;
}

// Every field may be absent. Those that are keep the defaults of SearchTerm.
std::vector<SearchTerm> search_term_list_read(const json& v) {
  return list_of<SearchTerm>(v, [](const json& e) {
    SearchTerm t;
    read_fields(e, "SearchTerm",
                {{"raw", [&](const json& x) { t.raw = text(x); }, false},
                 {"start",
                  [&](const json& x) {
                    t.start = optional<uint64_t>(
                        x, [](const json& y) { return unsigned_int(y, "usize", UINT64_MAX); });
                  },
                  false},
                 {"text", [&](const json& x) { t.text = text(x); }, false},
                 {"field",
                  [&](const json& x) {
                    // A null leaves the field unset. Anything else is stored as JSON text, so the
                    // string "title" keeps its quotes, and code comparing it must allow for them.
                    if (!x.is_null()) t.field = x.dump();
                  },
                  false},
                 {"negate", [&](const json& x) { t.negate = boolean(x); }, false}},
                0);
    return t;
  });
}

// The note is set off by an ideographic space and added once, however many conditions are
// unsupported.
std::string saved_search_label(const SavedSearch& s) {
  return s.unsupported.empty() ? s.name : s.name + "\u3000部分条件不支持";
}

// Each layer may be absent and then stays at its default, so an answer can carry hits of one kind
// only.
Layers layers_from_value(const json& v) {
  Layers l;
  read_fields(v, "Layers",
              {{"items", [&](const json& x) { l.items = item_hits_read(x); }, false},
               {"cards", [&](const json& x) { l.cards = card_hits_read(x); }, false},
               {"chapters", [&](const json& x) { l.chapters = chapter_hits_read(x); }, false}},
              0);
  return l;
}

std::vector<ItemHit> item_hits_read(const json& v) {
  return list_of<ItemHit>(v, [](const json& e) {
    ItemHit h;
    read_fields(e, "ItemHit",
                {{"title", [&](const json& x) { h.title = text(x); }, true},
                 {"preview", [&](const json& x) { h.preview = text_list(x); }, false},
                 {"path", [&](const json& x) { h.path = text(x); }, false},
                 {"file", [&](const json& x) { h.file = path(x); }, true}});
    return h;
  });
}

std::vector<CardHit> card_hits_read(const json& v) {
  return list_of<CardHit>(v, [](const json& e) {
    CardHit h;
    read_fields(e, "CardHit",
                {{"title", [&](const json& x) { h.title = text(x); }, true},
                 {"preview", [&](const json& x) { h.preview = text_list(x); }, false},
                 {"file", [&](const json& x) { h.file = path(x); }, true}});
    return h;
  });
}

// The JSON key `chapterPath` is in camel case, unlike its neighbours, and must be spelled exactly
// so. Both the chapter's file and the book it belongs to are required.
std::vector<ChapterHit> chapter_hits_read(const json& v) {
  return list_of<ChapterHit>(v, [](const json& e) {
    ChapterHit h;
    read_fields(e, "ChapterHit",
                {{"title", [&](const json& x) { h.title = text(x); }, true},
                 {"preview", [&](const json& x) { h.preview = text_list(x); }, false},
                 {"chapterPath", [&](const json& x) { h.chapter_path = text(x); }, false},
                 {"file", [&](const json& x) { h.file = path(x); }, true},
                 {"book", [&](const json& x) { h.book = path(x); }, true}});
    return h;
  });
}

Totals totals_from_value(const json& v) {
  Totals t;
  read_fields(v, "Totals",
              {{"items", [&](const json& x) { t.items = count64(x); }, true},
               {"cards", [&](const json& x) { t.cards = count64(x); }, true},
               {"chapters", [&](const json& x) { t.chapters = count64(x); }, true}});
  return t;
}

HomeTotals home_totals_from_value(const json& v) {
  HomeTotals t;
  read_fields(v, "HomeTotals",
              {{"items", [&](const json& x) { t.items = count64(x); }, true},
               {"cards", [&](const json& x) { t.cards = count64(x); }, true},
               {"topics", [&](const json& x) { t.topics = count64(x); }, true}});
  return t;
}

// The trailing number is 7 because `modified`, the last required field, is seventh. The optional
// `subtitle` and `preview` before it count as positions too. toc_read also uses this reader for a
// single topic.
std::vector<Topic> topic_list_from_value(const json& v) {
  return list_of<Topic>(v, [](const json& e) {
    Topic t;
    read_fields(e, "Topic",
                {{"path", [&](const json& x) { t.path = path(x); }, true},
                 {"index", [&](const json& x) { t.index = path(x); }, true},
                 {"title", [&](const json& x) { t.title = text(x); }, true},
                 {"subtitle", [&](const json& x) { t.subtitle = optional<std::string>(x, text); }, false},
                 {"preview", [&](const json& x) { t.preview = optional<std::string>(x, text); }, false},
                 {"chapters", [&](const json& x) { t.chapters = count64(x); }, true},
                 {"modified", [&](const json& x) { t.modified = count64(x); }, true},
                 {"group", [&](const json& x) { t.group = optional<std::string>(x, text); }, false},
                 {"content_stale", [&](const json& x) { t.content_stale = boolean(x); }, false},
                 {"new_version_of", [&](const json& x) { t.new_version_of = optional<std::string>(x, text); },
                  false}},
                7);
    return t;
  });
}

std::vector<SourceDoc> source_doc_list_from_value(const json& v) {
  return list_of<SourceDoc>(v, [](const json& e) {
    SourceDoc d;
    read_fields(e, "SourceDoc",
                {{"doc", [&](const json& x) { d.doc = text(x); }, false},
                 {"title", [&](const json& x) { d.title = text(x); }, true},
                 {"path", [&](const json& x) { d.path = optional<std::filesystem::path>(x, path); }, false}});
    return d;
  });
}

std::vector<std::filesystem::path> path_list_from_value(const json& v) {
  return list_of<std::filesystem::path>(v, [](const json& e) { return path(e); });
}

std::vector<Doc> doc_list_from_value(const json& v) {
  return list_of<Doc>(v, [](const json& e) { return doc_read(e); });
}

// A document without a path is one no longer in the library, and the note added to its title says
// so.
std::string source_doc_text(const SourceDoc& d) {
  return d.path ? d.title : d.title + "（这份素材已不在库里）";
}

// Splits one object into its three lists and everything else. A fault in a list fails the whole
// read, because those are read outside the try block. `toc` must be present, while the other two
// lists may be absent.
Toc toc_read(const json& v) {
  Toc t;
  bool have_toc = false;
  // Collects the keys that aren't lists, to be read as a topic afterwards. They are gathered first
  // because keys may come in any order.
  json rest = json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "toc") {
      t.toc = list_of<Chapter>(it.value(), [](const json& e) {
        Chapter c;
        read_fields(
            e, "Chapter",
            {{"path", [&](const json& x) { c.path = path(x); }, true},
             {"title", [&](const json& x) { c.title = text(x); }, true},
             {"depth", [&](const json& x) { c.depth = unsigned_int(x, "usize", UINT64_MAX); }, true}});
        return c;
      });
      have_toc = true;
    } else if (it.key() == "unreadable") {
      t.unreadable = path_list_from_value(it.value());
    } else if (it.key() == "source_docs") {
      t.source_docs = source_doc_list_from_value(it.value());
    } else {
      rest[it.key()] = it.value();
    }
  }
  if (!have_toc) missing("toc");
  // The topic's own fields sit beside the lists; any fault there only
  // leaves the topic out.
  try {
    // Wraps the leftover object in an array of one to reuse the list reader, then takes that one
    // entry. If `title` is missing, for example, the chapters are still returned and only the
    // topic is left out.
    t.topic = topic_list_from_value(json::array({rest})).at(0);
  } catch (const ReadError&) {
    t.topic.reset();
  }
  return t;
}

std::vector<Card> card_list_read(const json& v) {
  return list_of<Card>(v, [](const json& e) {
    Card c;
    read_fields(e, "Card",
                {{"path", [&](const json& x) { c.path = path(x); }, true},
                 {"title", [&](const json& x) { c.title = text(x); }, true},
                 {"kind", [&](const json& x) { c.kind = text(x); }, true},
                 {"modified", [&](const json& x) { c.modified = count64(x); }, true},
                 {"preview", [&](const json& x) { c.preview = optional<std::string>(x, text); }, false},
                 {"group", [&](const json& x) { c.group = optional<std::string>(x, text); }, false}},
                4);
    return c;
  });
}

// `source` and `how` treat unknown words differently: source_kind_read falls back to Other, while
// recent_how_read has no such value.
std::vector<HomeRecent> home_recent_list_read(const json& v) {
  return list_of<HomeRecent>(v, [](const json& e) {
    HomeRecent r;
    read_fields(e, "HomeRecent",
                {{"path", [&](const json& x) { r.path = path(x); }, true},
                 {"title", [&](const json& x) { r.title = text(x); }, true},
                 {"source", [&](const json& x) { r.source = source_kind_read(x); }, true},
                 {"how", [&](const json& x) { r.how = recent_how_read(x); }, true},
                 {"at", [&](const json& x) { r.at = count64(x); }, true}});
    return r;
  });
}

// `siblings` are full cards read by card_list_read, so one unreadable sibling fails the whole
// detail. Only `stale` may be absent.
CardDetail card_detail_read(const json& v) {
  CardDetail d;
  read_fields(v, "CardDetail",
              {{"path", [&](const json& x) { d.path = path(x); }, true},
               {"title", [&](const json& x) { d.title = text(x); }, true},
               {"kind", [&](const json& x) { d.kind = text(x); }, true},
               {"kind_name", [&](const json& x) { d.kind_name = text(x); }, true},
               {"source_docs", [&](const json& x) { d.source_docs = source_doc_list_from_value(x); }, true},
               {"siblings", [&](const json& x) { d.siblings = card_list_read(x); }, true},
               {"stale", [&](const json& x) { d.stale = text_list(x); }, false}},
              6);
  return d;
}

// The three home sections must be present; the index status may be absent and then keeps its
// default.
Home home_read(const json& v) {
  Home h;
  read_fields(v, "Home",
              {{"totals", [&](const json& x) { h.totals = home_totals_from_value(x); }, true},
               {"recent", [&](const json& x) { h.recent = home_recent_list_read(x); }, true},
               {"interests", [&](const json& x) { h.interests = interest_list_from_value(x); }, true},
               {"index", [&](const json& x) { h.index = index_status_read(x); }, false}},
              3);
  return h;
}

// Results keep the order and number of the input, so entry i of the result belongs to entry i of
// the answer. One bad entry fails the list.
std::vector<Classification> classification_list_read(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<Classification> out;
  for (const auto& e : v) {
    Classification c;
    read_fields(e, "Classification",
                {{"kind", [&](const json& x) { c.kind = intake_lane_read(x); }, true},
                 {"scan", [&](const json& x) { c.scan = scan_count_read(x); }, false}},
                1);
    out.push_back(std::move(c));
  }
  return out;
}

// `kind` goes through the same lane reader as a classification, so an unknown word becomes
// Document here as well.
std::vector<TreeEntry> tree_entry_list_read(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<TreeEntry> out;
  for (const auto& e : v) {
    TreeEntry t;
    read_fields(e, "TreeEntry",
                {{"input", [&](const json& x) { t.input = text(x); }, true},
                 {"kind", [&](const json& x) { t.kind = intake_lane_read(x); }, true},
                 {"folder", [&](const json& x) { t.folder = optional<std::string>(x, text); }, false}});
    out.push_back(std::move(t));
  }
  return out;
}

// Null is a valid answer and means there is no move. Anything else must carry all three paths, so
// a caller never gets a partly filled record.
std::optional<DroppedMove> dropped_move_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  DroppedMove d;
  read_fields(v, "DroppedMove",
              {{"from", [&](const json& x) { d.from = path(x); }, true},
               {"to", [&](const json& x) { d.to = path(x); }, true},
               {"staging", [&](const json& x) { d.staging = path(x); }, true}});
  return d;
}

std::optional<StoppedLine> stopped_line_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  StoppedLine s;
  read_fields(
      v, "StoppedLine",
      {{"stage", [&](const json& x) { s.stage = text(x); }, true},
       {"remaining", [&](const json& x) { s.remaining = unsigned_int(x, "u64", UINT64_MAX); }, true}});
  return s;
}

// Null gives no limits at all, while an object without `topic_docs` gives a Limits with its
// default.
std::optional<Limits> limits_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  Limits l;
  read_fields(v, "Limits",
              {{"topic_docs",
                [&](const json& x) {
                  l.topic_docs = optional<uint64_t>(
                      x, [](const json& y) { return unsigned_int(y, "usize", UINT64_MAX); });
                },
                false}},
              1);
  return l;
}

// Null means no failure. An empty object is a failure without a reason, so callers must test the
// outer optional and not only `reason`.
std::optional<Failed> failed_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  Failed f;
  read_fields(v, "Failed",
              {{"reason", [&](const json& x) { f.reason = optional<std::string>(x, text); }, false}}, 0);
  return f;
}

// Read by hand because the fields needed depend on `kind`, which a fixed field table can't
// express. Members not asked for are ignored.
std::vector<Sidecar> sidecar_list_read(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<Sidecar> out;
  for (const auto& e : v) {
    if (!e.is_object()) wrong_type(e, "struct Sidecar");
    Sidecar s;
    auto p = e.find("path");
    if (p == e.end()) missing("path");
    s.path = path(*p);
    auto k = e.find("kind");
    if (k == e.end()) missing("kind");
    // The tag is a word, or the variant's position.
    if (k->is_string()) {
      s.kind = sidecar_kind_word(k->get<std::string>());
    } else if (k->is_number_unsigned() || (k->is_number_integer() && k->get<int64_t>() >= 0)) {
      // Positions are capped at 6, one past the last of the six words, before the cast: 9 becomes
      // 6. The cap is taken in 64 bits, so a huge number can't wrap round to a valid kind.
      s.kind = static_cast<SidecarKind>(std::min<uint64_t>(k->get<uint64_t>(), 6));
    } else {
      wrong_type(*k, "variant identifier");
    }
    // Only a translation needs `lang` and only an export needs `format`. For other kinds these
    // keys aren't looked at, even if present.
    if (s.kind == SidecarKind::Translation) {
      auto l = e.find("lang");
      if (l == e.end()) missing("lang");
      s.lang = text(*l);
    } else if (s.kind == SidecarKind::Export) {
      auto f = e.find("format");
      if (f == e.end()) missing("format");
      s.format = text(*f);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Reads a document from an object or from a row, an array in which the position stands for the
// key. Both forms use the same field table, whose setters write into `d`.
Doc doc_read(const json& v) {
  Doc d;
  auto u64 = [](const json& x) { return unsigned_int(x, "u64", UINT64_MAX); };
  // The order is part of the row format: `path` is place 0 and `group` place 23. Moving or
  // inserting an entry would make rows read into the wrong fields, and a changed count must also
  // be reflected in the "24 elements" message below.
  std::vector<Field> fields = {
      {"path", [&](const json& x) { d.path = path(x); }, true},
      {"has_body", [&](const json& x) { d.has_body = boolean(x); }, false},
      {"converting", [&](const json& x) { d.converting = boolean(x); }, false},
      {"convert_failed", [&](const json& x) { d.convert_failed = failed_read(x); }, false},
      {"full_text_missing", [&](const json& x) { d.full_text_missing = optional<std::string>(x, text); },
       false},
      {"id", [&](const json& x) { d.id = text(x); }, false},
      {"title", [&](const json& x) { d.title = text(x); }, true},
      {"type", [&](const json& x) { d.type = text(x); }, false},
      {"authors", [&](const json& x) { d.authors = text_list(x); }, false},
      {"year", [&](const json& x) { d.year = optional<int32_t>(x, i32); }, false},
      {"card",
       [&](const json& x) {
         // A value that makes no card leaves the row without one.
         d.card = x.is_object() ? std::make_shared<const BiblioCard>(BiblioCard{x.dump()}) : nullptr;
       },
       false},
      {"source", [&](const json& x) { d.source = source_kind_read(x); }, true},
      {"pages",
       [&](const json& x) {
         // The upper bound is passed to unsigned_int, ahead of the cast to 32 bits, so that the
         // cast needn't cut the number.
         d.pages = optional<uint32_t>(
             x, [](const json& y) { return uint32_t(unsigned_int(y, "u32", UINT32_MAX)); });
       },
       true},
      {"duration_secs", [&](const json& x) { d.duration_secs = optional<uint64_t>(x, u64); }, true},
      {"body_chars", [&](const json& x) { d.body_chars = optional<uint64_t>(x, u64); }, false},
      {"origin", [&](const json& x) { d.origin = optional<std::string>(x, text); }, true},
      {"original", [&](const json& x) { d.original = optional<std::filesystem::path>(x, path); }, false},
      {"pages_viewable", [&](const json& x) { d.pages_viewable = boolean(x); }, false},
      {"folder", [&](const json& x) { d.folder = text(x); }, true},
      {"sidecars", [&](const json& x) { d.sidecars = sidecar_list_read(x); }, true},
      {"modified", [&](const json& x) { d.modified = u64(x); }, true},
      {"imported_at", [&](const json& x) { d.imported_at = optional<uint64_t>(x, u64); }, false},
      {"opened_at", [&](const json& x) { d.opened_at = optional<uint64_t>(x, u64); }, false},
      {"group", [&](const json& x) { d.group = optional<std::string>(x, text); }, false},
  };
  // The flags are changed in this call's own table, so the next row read still treats these three
  // as required.
  if (v.is_object()) {
    // In the object form pages, duration_secs and origin may be absent.
    for (const char* k : {"pages", "duration_secs", "origin"})
      for (auto& f : fields)
        if (std::string_view(f.key) == k) f.required = false;
    read_fields(v, "Doc", fields);
    // Named only in the object form (the row form keeps its 24 places).
    if (auto it = v.find("original_path"); it != v.end())
      d.original_path = optional<std::filesystem::path>(*it, path);
    return d;
  }
  if (v.is_array()) {
    // A longer row is refused before anything is read, which also keeps the loop below within the
    // table.
    if (v.size() > fields.size()) bad_length(v.size(), "fewer elements in array");
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        // Optional places still take up a position, so a row can leave out only its tail.
        fields[i].read(v[i]);
      } else if (fields[i].required) {
        // `modified` is the last required field, at index 20. A row of 21 is therefore accepted
        // and the last three fields keep their defaults, while a row of 20 fails here with length
        // 20.
        bad_length(i, "struct Doc with 24 elements");
      }
    }
    return d;
  }
  wrong_type(v, "struct Doc");
}

}  // namespace varo_desktop::records
