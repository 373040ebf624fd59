/*
 * Feeds small JSON literals to the record readers and checks both the values they produce and, for
 * many rejections, the exact error text. A read that should fail goes through `failure`, which
 * turns a ReadError into a string that can be compared; a read that should succeed is called
 * directly, so an error there ends the test. Most record types are probed in two spellings, an
 * object with named keys and an array with positional values, along with missing keys, nulls,
 * wrong number types and unknown keys. The tests build their own input and share no mutable state,
 * so they can run in any order.
 */
#include "desktop/records/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace varo_desktop::records {
namespace {

// The failure text of a read, or "" when it succeeded.
template <class F>
std::string failure(F f) {
  // Only ReadError is turned into text. A malformed literal makes json::parse throw a different
  // exception, which passes through and fails the test instead of being taken for a reader's
  // rejection.
  try {
    f();
  } catch (const ReadError& e) {
    return e.what();
  }
  // Since success gives the empty string, `EXPECT_NE(failure(...), "")` means "rejected, wording
  // not pinned", while comparing with a full message pins the wording too.
  return "";
}

// Covers both kinds of word set: the catch-all sets map an unlisted word to a fallback value, the
// closed ones throw. Matching is case-sensitive in both, so "PDF" falls back to Other and "Size"
// throws.
TEST(WordSets, MatchWholeWordsOnly) {
  EXPECT_EQ(source_kind_word("pdf"), SourceKind::Pdf);
  EXPECT_EQ(source_kind_word("PDF"), SourceKind::Other);
  EXPECT_EQ(source_kind_word(""), SourceKind::Other);
  EXPECT_EQ(sidecar_kind_word("Lint"), SidecarKind::Other);
  // "size" is an accepted sort word without an enumerator of its own. It reads as Imported and is
  // therefore written back as "imported", so reading and writing do not round-trip for this word.
  EXPECT_EQ(library_sort_word("size"), LibrarySort::Imported);
  EXPECT_STREQ(library_sort_written(library_sort_word("size")), "imported");
  // The message lists the accepted words in a fixed order and includes `size`, so adding or
  // reordering words in the set changes this expectation.
  EXPECT_EQ(failure([] { library_sort_word("Size"); }),
            "unknown variant `Size`, expected one of `imported`, `size`, `opened`, `title`, `relevance`");
  // Separators are part of the word and differ between sets: the group words use a hyphen, the
  // saved-note words an underscore, and the other spelling is rejected in each.
  EXPECT_EQ(library_group_word("item-type"), LibraryGroup::ItemType);
  EXPECT_NE(failure([] { library_group_word("item_type"); }), "");
  EXPECT_NE(failure([] { library_group_word(""); }), "");
  EXPECT_EQ(saved_note_word("nothing_in_flight"), SavedNote::NothingInFlight);
  EXPECT_NE(failure([] { saved_note_word("nothing-in-flight"); }), "");
  EXPECT_EQ(feeder_entry_kind_word("image"), FeederEntryKind::Image);

  // The object spelling of a word carries null as its value. Another value is a type error about
  // that value, and an object without keys is reported as an invalid value because the type
  // itself, a map, was acceptable.
  EXPECT_EQ(source_kind_read(json::parse(R"({"pdf":null})")), SourceKind::Pdf);
  EXPECT_EQ(failure([] { source_kind_read(json::parse(R"({"pdf":1})")); }),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(failure([] { source_kind_read(json::parse("{}")); }),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(failure([] { source_kind_read(json(3)); }), "invalid type: integer `3`, expected string or map");
}

// These readers return an optional, so there are two levels of absence: a null answer gives no
// record, while an empty object can give a record whose optional field is unset.
TEST(DetailRecords, ReadOrReject) {
  EXPECT_FALSE(dropped_move_read(json(nullptr)));
  // The extra key `x` holds an array to show that an unknown key is skipped whatever the shape of
  // its value.
  auto d = dropped_move_read(json::parse(R"({"from":"/a","to":"/b","staging":"/s","x":[1]})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->staging, "/s");
  EXPECT_EQ(failure([] { dropped_move_read(json::parse(R"({"from":"/a","to":"/b"})")); }),
            "missing field `staging`");
  // In the array form values are matched by position, so the message gives a length instead of a
  // field name.
  EXPECT_EQ(failure([] { dropped_move_read(json::parse(R"(["/a"])")); }),
            "invalid length 1, expected struct DroppedMove with 3 elements");

  EXPECT_EQ(stopped_line_read(json::parse(R"({"stage":"items","remaining":3})"))->remaining, 3u);
  // The two number failures differ: -1 is an integer outside the range, hence "invalid value",
  // whereas 3.0 is a floating point number and is refused as "invalid type" even though it is
  // whole.
  EXPECT_EQ(failure([] { stopped_line_read(json::parse(R"({"stage":"x","remaining":-1})")); }),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(failure([] { stopped_line_read(json::parse(R"({"stage":"x","remaining":3.0})")); }),
            "invalid type: floating point `3.0`, expected u64");

  // The arrow dereferences the outer optional, so these lines also rely on a record being
  // returned. A missing key and an explicit null both leave `topic_docs` unset.
  EXPECT_FALSE(limits_read(json::parse("{}"))->topic_docs);
  EXPECT_FALSE(limits_read(json::parse(R"({"topic_docs":null})"))->topic_docs);
  EXPECT_EQ(limits_read(json::parse(R"({"topic_docs":50})"))->topic_docs, 50u);
  // Being optional by name does not make a field optional by position: an empty array is too short
  // for Limits, although an empty object reads. Failed, below, accepts both.
  EXPECT_EQ(failure([] { limits_read(json::parse("[]")); }),
            "invalid length 0, expected struct Limits with 1 element");

  EXPECT_FALSE(failed_read(json::parse("{}"))->reason);
  EXPECT_FALSE(failed_read(json::parse("[]"))->reason);
  EXPECT_EQ(failed_read(json::parse(R"({"reason":"encrypted"})"))->reason, "encrypted");
  // Failed has one field, so the second element is surplus. Too many elements get a different
  // wording from too few.
  EXPECT_EQ(failure([] { failed_read(json::parse(R"(["a","b"])")); }),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(failure([] { failed_read(json(true)); }), "invalid type: boolean `true`, expected struct Failed");
}

// A minimal library row holding the keys a Doc cannot do without. `size` and `id_conflict` are not
// Doc fields, so each read of this row also checks that unknown keys are skipped. A fresh object
// is returned on every call, which lets callers edit theirs freely.
json row() {
  return json::parse(R"({"path":"/lib/a/a.md","title":"A","source":"pdf","folder":"/lib","sidecars":[],
                         "modified":1700000000,"size":123,"id_conflict":false})");
}

// Starts from the smallest valid row, then changes it one key at a time, and last removes several
// keys to fix which one is reported first.
TEST(DocRow, DefaultsAndRequiredFields) {
  Doc d = doc_read(row());
  // `has_body` is the flag that defaults to true; a row that says nothing about its body counts as
  // having one.
  EXPECT_TRUE(d.has_body);
  EXPECT_FALSE(d.converting);
  EXPECT_FALSE(d.pages_viewable);
  EXPECT_TRUE(d.id.empty());
  EXPECT_TRUE(d.authors.empty());
  EXPECT_EQ(d.source, SourceKind::Pdf);
  EXPECT_FALSE(d.card);
  EXPECT_FALSE(d.original_path);
  // The file the original is read from, where the row names it.
  auto kept = row();
  kept["original"] = "/in/a.pdf";
  kept["original_path"] = "/lib/a/source/a.pdf";
  EXPECT_EQ(doc_read(kept).original_path, std::filesystem::path("/lib/a/source/a.pdf"));
  // For this optional path null means the same as leaving the key out, unlike `id` in the table
  // below, which may be missing but not null.
  kept["original_path"] = nullptr;
  EXPECT_FALSE(doc_read(kept).original_path);

  struct Case {
    const char* key;
    json value;  // null json with erase=true removes the key
    bool erase;
    const char* error;  // "" : reads
  };
  // The integer cases sit around the type limits: 3000000000 is above the i32 maximum of
  // 2147483647 and fails, while 4294967295 is exactly the u32 maximum and reads. `card` is
  // lenient, so a value that is no card does not fail the row. A sidecar needs `lang` when its
  // kind is translation, but an unknown kind such as "new" needs nothing beyond its path.
  const Case cases[] = {
      {"id", nullptr, false, "invalid type: null, expected a string"},
      {"year", nullptr, false, ""},
      {"year", 2024.0, false, "invalid type: floating point `2024.0`, expected i32"},
      {"year", 3000000000LL, false, "invalid value: integer `3000000000`, expected i32"},
      {"pages", -1, false, "invalid value: integer `-1`, expected u32"},
      {"pages", 4294967295LL, false, ""},
      {"modified", nullptr, false, "invalid type: null, expected u64"},
      {"modified", nullptr, true, "missing field `modified`"},
      {"sidecars", nullptr, true, "missing field `sidecars`"},
      {"source", "zip", false, ""},
      {"source", json::parse(R"({"pdf":1})"), false, "invalid type: integer `1`, expected unit"},
      {"source", 3, false, "invalid type: integer `3`, expected string or map"},
      {"card", "not a card", false, ""},
      {"card", nullptr, false, ""},
      {"has_body", nullptr, false, "invalid type: null, expected a boolean"},
      {"path", 5, false, "invalid type: integer `5`, expected path string"},
      {"sidecars", json::parse(R"([{"path":"/x","kind":"translation"}])"), false, "missing field `lang`"},
      {"sidecars",
       json::parse(R"([{"path":"/x","kind":"export","format":"pdf"},{"path":"/y","kind":"new"}])"), false,
       ""},
  };
  // The separate `erase` flag is needed because null is itself a value under test: `modified` set
  // to null gives a type error, `modified` removed gives a missing-field error. Key and value are
  // appended to the failure output, since the cases share one assertion.
  for (const auto& c : cases) {
    json r = row();
    if (c.erase)
      r.erase(c.key);
    else
      r[c.key] = c.value;
    EXPECT_EQ(failure([&] { doc_read(r); }), c.error) << c.key << " = " << c.value.dump();
  }
  // With several required fields gone, the one declared first in Doc is named: `title` before
  // `folder`, and `path` before `title` once it is removed as well.
  json both = row();
  both.erase("title");
  both.erase("folder");
  EXPECT_EQ(failure([&] { doc_read(both); }), "missing field `title`");
  both.erase("path");
  EXPECT_EQ(failure([&] { doc_read(both); }), "missing field `path`");

  // The table only shows that a bad card does not fail the row; here a proper card object must end
  // up in a non-null pointer.
  json with_card = row();
  with_card["card"] = json::parse(R"({"item":{"title":"A"},"type_label":"图书"})");
  EXPECT_TRUE(doc_read(with_card).card);
  with_card["sidecars"] = json::parse(R"([{"path":"/x","kind":"export","format":"pdf"}])");
  EXPECT_EQ(doc_read(with_card).sidecars.at(0).format, "pdf");
}

// Positions follow the order of Doc's members except that `original_path` has no slot, which is
// why the array form has 24 elements and not 25. Inserting or moving a slot shifts the later ones.
TEST(DocRow, ArrayFormAndOtherTypes) {
  // The array holds one element, yet the message says 6. Slots 1 to 5 (`has_body` through `id`)
  // have defaults and are filled in, so reading stops at slot 6, `title`, the first one that is
  // required.
  EXPECT_EQ(failure([] { doc_read(json::parse(R"(["/p"])")); }),
            "invalid length 6, expected struct Doc with 24 elements");
  json arr = json::array({"/p",    true,          false,   nullptr, nullptr, "id",          "T",
                          "book",  json::array(), 2020,    nullptr, "web",   nullptr,       nullptr,
                          nullptr, nullptr,       nullptr, false,   "/lib",  json::array(), 17});
  // Guards the literal above: 21 elements end exactly at `modified`, leaving out the three
  // optional slots `imported_at`, `opened_at` and `group`. A miscounted literal would make the
  // later length check misleading.
  ASSERT_EQ(arr.size(), 21u);
  Doc d = doc_read(arr);
  EXPECT_EQ(d.source, SourceKind::Web);
  EXPECT_EQ(d.modified, 17u);
  EXPECT_FALSE(d.imported_at);
  // 21 plus 4 is 25, one more than the 24 slots. The surplus element is rejected even though it is
  // null.
  for (int i = 0; i < 4; ++i) arr.push_back(nullptr);
  EXPECT_EQ(failure([&] { doc_read(arr); }), "invalid length 25, expected fewer elements in array");
  EXPECT_EQ(failure([] { doc_read(json("row")); }), "invalid type: string \"row\", expected struct Doc");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// The enum readers share the word-or-single-key-object rule seen with source kinds; what differs
// is whether an unlisted word falls back or throws.
TEST(AnswerEnums, OneReadingRule) {
  EXPECT_EQ(index_state_read(json("building")), IndexState::Building);
  EXPECT_EQ(index_state_read(json::parse(R"({"building":null})")), IndexState::Building);
  EXPECT_EQ(failure([] { index_state_read(json::parse(R"({"building":1})")); }),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(failure([] { index_state_read(json::parse("{}")); }),
            "invalid value: map, expected map with a single key");
  EXPECT_NE(failure([] { index_state_read(json::parse(R"({"ready":null,"stale":null})")); }), "");
  // Searching for the prefix at position 0 checks how the message begins. It also fails on a
  // successful read, because the text is then empty and nothing is found.
  for (const char* bad : {"null", "3", "[]"})
    EXPECT_EQ(failure([&] { index_state_read(json::parse(bad)); }).find("invalid type"), 0u) << bad;
  // The fallback is not the default state: "Ready" with a capital becomes Other, not Ready. The
  // intake lanes fall back to Document in the same way.
  EXPECT_EQ(index_state_read(json("Ready")), IndexState::Other);
  EXPECT_EQ(intake_lane_read(json("Audio")), IntakeLane::Document);
  EXPECT_EQ(intake_lane_read(json("zip")), IntakeLane::Document);
  EXPECT_EQ(intake_lane_read(json("identifier")), IntakeLane::Identifier);
  EXPECT_EQ(recent_how_read(json("opened")), RecentHow::Opened);
  // The word is checked before its value, so `viewed` is reported and the 1, which is not null
  // either, goes unmentioned.
  EXPECT_EQ(failure([] { recent_how_read(json::parse(R"({"viewed":1})")); }),
            "unknown variant `viewed`, expected `imported` or `opened`");
}

// Covers two lists with similar entries that treat short arrays differently: a classification may
// leave out its trailing `scan`, but a tree entry must spell out its `folder`, if only as null.
TEST(Classification, PlainAndTreeAnswers) {
  auto c = classification_list_read(json::parse(
      R"([{"kind":"audio"},{"kind":"pdfish"},{"kind":"document","scan":{"pages":12,"ocr_pages":12}},["image"]])"));
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].kind, IntakeLane::Audio);
  EXPECT_FALSE(c[0].scan);
  EXPECT_EQ(c[1].kind, IntakeLane::Document);
  // All 12 of 12 pages are counted in `ocr_pages`, which is what `is_scan` requires. A count of
  // zero pages would not qualify although the two numbers are equal.
  EXPECT_TRUE(is_scan(c[2]));
  EXPECT_EQ(c[3].kind, IntakeLane::Image);
  EXPECT_EQ(failure([] { classification_list_read(json::parse(R"([{"scan":null}])")); }),
            "missing field `kind`");
  // `scan` may be absent, but once an object is given it must be complete; its error rejects the
  // whole list.
  EXPECT_EQ(
      failure([] { classification_list_read(json::parse(R"([{"kind":"audio","scan":{"pages":3}}])")); }),
      "missing field `ocr_pages`");
  EXPECT_EQ(failure([] { classification_list_read(json::parse(R"([["audio",null,1]])")); }),
            "invalid length 3, expected fewer elements in array");

  auto t = tree_entry_list_read(json::parse(
      R"([{"input":"/a/b.pdf","kind":"document","folder":"a"},{"input":"/c.md","kind":"markdown"},["/d","audio",null]])"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].folder, "a");
  EXPECT_FALSE(t[1].folder);
  EXPECT_FALSE(t[2].folder);
  EXPECT_EQ(
      failure([] { tree_entry_list_read(json::parse(R"([{"input":"x","kind":"audio","folder":3}])")); }),
      "invalid type: integer `3`, expected a string");
  EXPECT_EQ(failure([] { tree_entry_list_read(json::parse(R"([{"kind":"audio"}])")); }),
            "missing field `input`");
  // By name `folder` may be left out, as in the second entry above; by position two elements are
  // one short of three.
  EXPECT_EQ(failure([] { tree_entry_list_read(json::parse(R"([["x","audio"]])")); }),
            "invalid length 2, expected struct TreeEntry with 3 elements");
  EXPECT_EQ(failure([] { tree_entry_list_read(json::parse(R"([{"input":null,"kind":"audio"}])")); }),
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// Checks that the count lists accept an empty array but not null, may mix object and array
// entries, and let an error in a nested entry fail the whole read.
TEST(OverviewCounts, Lists) {
  EXPECT_TRUE(group_count_list_from_value(json::array()).empty());
  EXPECT_EQ(failure([] { group_count_list_from_value(json(nullptr)); }),
            "invalid type: null, expected a sequence");
  auto g =
      group_count_list_from_value(json::parse(R"([{"key":"k","label":"L","count":3,"x":[1]},["a","b",1]])"));
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].label, "b");
  EXPECT_EQ(
      failure([] { group_count_list_from_value(json::parse(R"([{"key":"k","label":"L","count":-1}])")); }),
      "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(
      failure([] { group_count_list_from_value(json::parse(R"([{"key":"k","label":"L","count":3.0}])")); }),
      "invalid type: floating point `3.0`, expected u64");
  // `key` and `label` are both missing; the one declared first is named.
  EXPECT_EQ(failure([] { group_count_list_from_value(json::parse(R"([{"count":1}])")); }),
            "missing field `key`");
  EXPECT_EQ(failure([] { group_count_list_from_value(json::parse(R"([["a","b"]])")); }),
            "invalid length 2, expected struct GroupCount with 3 elements");
  EXPECT_EQ(failure([] { group_count_list_from_value(json::parse(R"([["a","b",1,2]])")); }),
            "invalid length 4, expected fewer elements in array");

  // A missing `day` means false, but null is refused: a field with a default is not the same as an
  // optional one.
  EXPECT_FALSE(folder_list_from_value(json::parse(R"([{"name":"a","docs":2}])"))[0].day);
  EXPECT_NE(failure([] { folder_list_from_value(json::parse(R"([{"name":"a","docs":2,"day":null}])")); }),
            "");
  EXPECT_TRUE(folder_list_from_value(json::parse(R"([["2026-01",3,true]])"))[0].day);

  // The first month nests a positional day entry inside an object entry; the second leaves out
  // `days`, which gives an empty list.
  auto m = month_list_from_value(json::parse(R"([{"month":"2026-01","docs":3,"days":[["2026-01-02",3]]},
                                                 {"month":"2026-02","docs":1}])"));
  EXPECT_EQ(m[0].days.at(0).count, 3u);
  EXPECT_TRUE(m[1].days.empty());
  EXPECT_NE(
      failure([] { month_list_from_value(json::parse(R"([{"month":"m","docs":1,"days":[{"d":1}]}])")); }),
      "");
  EXPECT_EQ(
      failure([] { month_list_from_value(json::parse(R"([{"month":"m","docs":1,"days":[["d",1,2]]}])")); }),
      "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(
      interest_list_from_value(json::parse(R"([{"title":"T","doc_count":4,"path":"/p","kind":"term"}])"))[0]
          .doc_count,
      4u);
  EXPECT_EQ(type_count_list_from_value(json::parse(R"([{"type":"book","label":"图书","docs":0}])"))[0].label,
            "图书");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// Reads status, saved searches and search terms, then checks the display texts built from them. An
// empty object is a valid status and a valid term, while a saved search needs both `key` and
// `name`.
TEST(IndexAndSearch, Records) {
  auto empty = index_status_read(json::object());
  EXPECT_EQ(empty.state, IndexState::Ready);
  EXPECT_FALSE(empty.scanned_at);
  auto b = index_status_read(json::parse(R"({"state":"building","done":120,"total":3000,"problem":[1]})"));
  EXPECT_EQ(b.state, IndexState::Building);
  EXPECT_EQ(b.total, 3000u);
  // An unlisted state becomes Other without an error, while a listed word in object form with a
  // non-null value still throws.
  EXPECT_EQ(index_status_read(json::parse(R"({"state":"rebuilding"})")).state, IndexState::Other);
  EXPECT_EQ(index_status_read(json::parse(R"({"state":{"stale":null}})")).state, IndexState::Stale);
  EXPECT_NE(failure([] { index_status_read(json::parse(R"({"state":{"stale":true}})")); }), "");
  EXPECT_EQ(failure([] { index_status_read(json::parse(R"({"scanned_at":-5})")); }),
            "invalid value: integer `-5`, expected u64");
  EXPECT_NE(failure([] { index_status_read(json::parse(R"({"body_total":null})")); }), "");
  EXPECT_NE(failure([] { index_status_read(json("x")); }), "");
  // Trailing slots of a status may be left out by position as well; `total` and those after it
  // keep their defaults.
  EXPECT_EQ(index_status_read(json::parse("[\"stale\",1]")).done, 1u);
  // The done count is deliberately above the total. The line must show 40 / 40, so the count is
  // capped at the total. With a plain term the text warns about incomplete results instead of
  // giving progress, and a default status, 0 of 0, yields no line.
  IndexStatus s;
  s.body_done = 50;
  s.body_total = 40;
  EXPECT_EQ(body_progress_line(s, false), "正文搜索准备中 40 / 40 · 标题、作者、刊名已能搜");
  EXPECT_EQ(body_progress_line(s, true), "正文还没准备完，结果可能不全");
  EXPECT_FALSE(body_progress_line(IndexStatus{}, true));

  auto saved = listed_read(json::parse(
      R"({"searches":[{"key":"k","name":"n","origin":"zotero","count":3},{"key":"z","name":"Z","unsupported":["a",1,{}]}]})"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0].unsupported.empty());
  // Elements are kept as JSON text, so the string keeps its quotes and `a` is stored as three
  // characters. The label only shows that some conditions are unsupported, not which.
  EXPECT_EQ(saved[1].unsupported, (std::vector<std::string>{"\"a\"", "1", "{}"}));
  EXPECT_EQ(saved_search_label(saved[1]), "Z\xE3\x80\x80部分条件不支持");
  // `searches` is required: an answer without it is an error, not an empty list.
  EXPECT_EQ(failure([] { listed_read(json::object()); }), "missing field `searches`");
  EXPECT_EQ(failure([] { saved_search_list_read(json::parse(R"([{"key":"k"}])")); }), "missing field `name`");
  EXPECT_EQ(failure([] { saved_search_list_read(json::parse(R"([{}])")); }), "missing field `key`");
  EXPECT_NE(
      failure([] { saved_search_list_read(json::parse(R"([{"key":"k","name":"n","unsupported":null}])")); }),
      "");

  // A null `field` counts as no field, but an empty object is a field, so the third term is not
  // plain. The fourth has no field and fails to be plain through `negate` alone.
  auto terms =
      search_term_list_read(json::parse(R"([{},{"field":null},{"field":{}},{"raw":"-x","negate":true}])"));
  EXPECT_TRUE(terms[0].plain());
  EXPECT_TRUE(terms[1].plain());
  EXPECT_FALSE(terms[2].plain());
  EXPECT_FALSE(terms[3].plain());
  // The message says usize where other counters say u64, although the member is a uint64_t; the
  // wording belongs to the field and is compared exactly.
  EXPECT_EQ(failure([] { search_term_list_read(json::parse(R"([{"start":-1}])")); }),
            "invalid value: integer `-1`, expected usize");
  EXPECT_NE(failure([] { search_term_list_read(json::parse(R"([{"start":2.5}])")); }), "");
  EXPECT_NE(failure([] { search_term_list_read(json::parse(R"([{"negate":"true"}])")); }), "");
  EXPECT_NE(failure([] { search_term_list_read(json::object()); }), "");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// Layers are lenient and totals strict: a layer that is not named is empty, whereas every total
// must be given. A layer set to null is still an error.
TEST(SearchLayers, LayersAndTotals) {
  auto l = layers_from_value(json::parse(R"({"other":null})"));
  EXPECT_TRUE(l.items.empty() && l.cards.empty() && l.chapters.empty());
  EXPECT_NE(failure([] { layers_from_value(json::parse(R"({"items":null})")); }), "");
  // The outer array is the Layers record in positional form and the inner one its first slot,
  // `items`. The hit also shows that `title` and `file` are enough for an item.
  EXPECT_EQ(layers_from_value(json::parse(R"([[{"title":"t","file":"f"}]])")).items.size(), 1u);
  auto t = totals_from_value(json::parse(R"({"items":3,"cards":0,"chapters":1})"));
  EXPECT_EQ(t.items, 3u);
  EXPECT_EQ(t.chapters, 1u);
  EXPECT_EQ(failure([] { totals_from_value(json::parse(R"({"items":3,"chapters":1})")); }),
            "missing field `cards`");
  EXPECT_EQ(failure([] { totals_from_value(json::parse(R"({"items":3})")); }), "missing field `cards`");
  EXPECT_NE(failure([] { totals_from_value(json::parse(R"({"items":2.5,"cards":0,"chapters":0})")); }), "");
  EXPECT_NE(failure([] { totals_from_value(json::parse(R"({"items":-1,"cards":0,"chapters":0})")); }), "");
  // `chapters` is no field of the home totals, so it is skipped and does not stand in for
  // `topics`.
  EXPECT_EQ(failure([] { home_totals_from_value(json::parse(R"({"items":1,"cards":2,"chapters":3})")); }),
            "missing field `topics`");
  EXPECT_EQ(totals_from_value(json::parse("[1,2,3]")).cards, 2u);
  EXPECT_EQ(failure([] { totals_from_value(json::parse("[1,2]")); }),
            "invalid length 2, expected struct Totals with 3 elements");
  EXPECT_EQ(failure([] { home_totals_from_value(json("x")); }),
            "invalid type: string \"x\", expected struct HomeTotals");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// Topics, source materials and paths are read as lists, so one bad entry throws for the whole
// list. TocRead treats a topic that does not read differently.
TEST(TopicRecords, TopicsSourcesAndPaths) {
  auto t = topic_list_from_value(json::parse(
      R"([{"path":"/l/topics/a","index":"/l/topics/a/index.md","title":"A","chapters":3,"modified":9,"id":null},
          ["/p","/p/i.md","B",null,null,2,1]])"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].subtitle);
  EXPECT_FALSE(t[0].content_stale);
  EXPECT_FALSE(t[1].group);
  // Six elements reach up to `chapters`; slot 6, `modified`, is required and missing. The
  // seven-element topic above reads because the remaining slots have defaults.
  EXPECT_EQ(failure([] { topic_list_from_value(json::parse(R"([["/p","/p/i.md","B",null,null,2]])")); }),
            "invalid length 6, expected struct Topic with 10 elements");
  EXPECT_NE(
      failure([] {
        topic_list_from_value(json::parse(
            R"([{"path":"/p","index":"/i","title":"A","chapters":3,"modified":9,"content_stale":null}])"));
      }),
      "");
  EXPECT_EQ(
      failure([] { topic_list_from_value(json::parse(R"([{"path":"/p","title":"A","modified":9}])")); }),
      "missing field `index`");
  EXPECT_NE(failure([] {
              topic_list_from_value(
                  json::parse(R"([{"path":"/p","index":"/i","title":"A","chapters":3.0,"modified":9}])"));
            }),
            "");

  auto s = source_doc_list_from_value(
      json::parse(R"([{"title":"T","path":null},{"doc":"d","title":"U","path":"/b.md"}])"));
  // A missing `doc` reads as an empty string, while null is refused. The missing path is what
  // makes the display text add the notice that the material is gone.
  EXPECT_EQ(s[0].doc, "");
  EXPECT_EQ(source_doc_text(s[0]), "T（这份素材已不在库里）");
  EXPECT_EQ(source_doc_text(s[1]), "U");
  EXPECT_NE(failure([] { source_doc_list_from_value(json::parse(R"([{"doc":null,"title":"T"}])")); }), "");
  EXPECT_EQ(failure([] { source_doc_list_from_value(json::parse(R"([{"doc":"d"}])")); }),
            "missing field `title`");
  EXPECT_EQ(failure([] { source_doc_list_from_value(json::parse(R"([["d","T"]])")); }),
            "invalid length 2, expected struct SourceDoc with 3 elements");

  EXPECT_TRUE(path_list_from_value(json::array()).empty());
  EXPECT_NE(failure([] { path_list_from_value(json(nullptr)); }), "");
  EXPECT_EQ(failure([] { path_list_from_value(json::parse("[1]")); }),
            "invalid type: integer `1`, expected path string");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// A topic's contents mix strict and lenient reading: errors in `toc` or `unreadable` throw, but
// topic fields that do not read only leave `topic` empty.
TEST(TopicContents, TocRead) {
  auto bare = toc_read(json::parse(R"({"toc":[]})"));
  EXPECT_TRUE(bare.toc.empty());
  EXPECT_FALSE(bare.topic);
  EXPECT_EQ(failure([] { toc_read(json::parse(R"({"path":"/t","unreadable":[]})")); }),
            "missing field `toc`");
  // The topic's own fields stand beside `toc` in one object, and both are read from it. Extra keys
  // such as `id` and `note` are skipped, and the two chapters use one spelling each.
  std::string full =
      R"({"id":7,"path":"/t","index":"/t/i.md","title":"T","subtitle":null,"preview":null,"group":null,
                          "new_version_of":null,"chapters":2,"modified":5,
                          "toc":[{"path":"/t/1.md","title":"一","depth":1,"note":{"x":1}},["/t/2.md","二",2]],
                          "source_docs":[{"title":"S","path":null}]})";
  auto t = toc_read(json::parse(full));
  ASSERT_TRUE(t.topic);
  EXPECT_FALSE(t.topic->content_stale);
  EXPECT_EQ(t.toc.size(), 2u);
  EXPECT_EQ(t.toc[1].depth, 2u);
  EXPECT_EQ(t.source_docs.size(), 1u);
  // Three ways to spoil the topic: a missing `index`, a negative `chapters` and a null
  // `content_stale`. In a topic list such entries would throw; here the read must succeed without
  // a topic.
  for (
      const char* broken :
      {R"({"toc":[],"path":"/t","title":"T","chapters":1,"modified":1})",
       R"({"toc":[],"path":"/t","index":"/i","title":"T","chapters":-1,"modified":1})",
       R"({"toc":[],"path":"/t","index":"/i","title":"T","chapters":1,"modified":1,"content_stale":null})"}) {
    auto r = toc_read(json::parse(broken));
    EXPECT_FALSE(r.topic) << broken;
  }
  EXPECT_EQ(failure([] { toc_read(json::parse(R"({"toc":[["/a","b"]]})")); }),
            "invalid length 2, expected struct Chapter with 3 elements");
  EXPECT_EQ(failure([] { toc_read(json::parse(R"({"toc":[["/a","b",1,2]]})")); }),
            "invalid length 4, expected fewer elements in array");
  EXPECT_NE(failure([] { toc_read(json::parse(R"({"toc":[{"path":"/a","title":"b","depth":1.5}]})")); }), "");
  EXPECT_NE(failure([] { toc_read(json::parse(R"({"toc":["x"]})")); }), "");
  // `unreadable` may be left out, as in the first read of this test, but null does not count as an
  // empty list.
  EXPECT_EQ(failure([] { toc_read(json::parse(R"({"toc":[],"unreadable":null})")); }),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

// Covers card lists, a card's detail and the home overview, whose parts are read by the rules of
// their own records: sources fall back, `how` does not.
TEST(HomeAndCards, Records) {
  auto cards = card_list_read(
      json::parse(R"([{"path":"/c/a.md","title":"A","kind":"term","modified":3,"preview":null,"id":1},
                                              ["/c/b.md","B","person",4]])"));
  // The second card stops after `modified`, so `preview` and `group` may be left out by position.
  // Three elements would be too few, since `modified` is required.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_FALSE(cards[0].preview);
  EXPECT_FALSE(cards[1].group);
  EXPECT_EQ(failure([] { card_list_read(json::parse(R"([["/c","B","person"]])")); }),
            "invalid length 3, expected struct Card with 6 elements");
  EXPECT_NE(failure([] {
              card_list_read(json::parse(R"([{"path":"/c","title":"B","kind":"k","modified":1.5}])"));
            }),
            "");

  std::string detail =
      R"({"path":"/c/a.md","title":"A","kind":"term","kind_name":"术语","source_docs":[],"siblings":[]})";
  EXPECT_TRUE(card_detail_read(json::parse(detail)).stale.empty());
  // `siblings` must be present even when empty, whereas the detail above reads without `stale`.
  // Erasing the key from a parsed copy keeps the rest of the record valid, so the error can only
  // concern this key.
  auto no_sib = json::parse(detail);
  no_sib.erase("siblings");
  EXPECT_EQ(failure([&] { card_detail_read(no_sib); }), "missing field `siblings`");

  std::string home = R"({"totals":{"items":3,"cards":1,"topics":0},
                         "recent":[{"path":"/d/a.md","title":"A","source":"zip","how":"opened","at":9}],
                         "interests":[]})";
  auto h = home_read(json::parse(home));
  // The home answer has no `index` key, which gives a default status, Ready. The null index
  // further down is an error instead.
  EXPECT_EQ(h.index.state, IndexState::Ready);
  EXPECT_EQ(h.recent.at(0).source, SourceKind::Other);
  EXPECT_EQ(h.recent.at(0).how, RecentHow::Opened);
  auto null_index = json::parse(home);
  null_index["index"] = nullptr;
  EXPECT_NE(failure([&] { home_read(null_index); }), "");
  auto bad_how = json::parse(home);
  // One unknown `how` in a recent entry rejects the whole home answer, in contrast to the unknown
  // source "zip" in that same entry, which simply became Other.
  bad_how["recent"][0]["how"] = "viewed";
  EXPECT_NE(failure([&] { home_read(bad_how); }), "");
}

}  // namespace
}  // namespace varo_desktop::records
