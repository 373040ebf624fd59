/*
 * Checks the merge of a record and the decision on a note body against tables of who changed what:
 * the library, Zotero, both or neither. The cases are built in memory from JSON text and HTML
 * strings, and the merge gets the library's record as text, as it would stand in item.json. A
 * second merge test covers what has to outlive the replacement of Zotero's own block: attachment
 * states and older identity links.
 */
#include "core/import/zotero/sync.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/import/zotero/run.h"
#include "core/landing/folders.h"

namespace varo::zotero {
namespace {

using json = nlohmann::json;

TEST(ZoteroEntrySync, FieldsFollowWhoChangedThem) {
  // Baseline: what the last import wrote. L: the library now. Z: Zotero now.
  const json base_rec =
      json::parse(R"({"type":"book","csl":{"title":"T0","issued":"2020"},"tags":[{"tag":"a"}]})");
  struct Case {
    const char* what;
    json library, zotero;
    bool baseline;
    json want_csl;
    std::vector<std::string> kept;
    uint64_t legacy;
  } cases[] = {
      {"only Zotero changed the title",
       base_rec,
       json::parse(R"({"type":"book","csl":{"title":"T1","issued":"2020"},"tags":[{"tag":"a"}]})"),
       true,
       json::parse(R"({"title":"T1","issued":"2020"})"),
       {},
       0},
      {"only the library changed the title",
       json::parse(R"({"type":"book","csl":{"title":"Mine","issued":"2020"},"tags":[{"tag":"a"}]})"),
       base_rec,
       true,
       json::parse(R"({"title":"Mine","issued":"2020"})"),
       {},
       0},
      {"both changed it: the library's stays and is listed",
       json::parse(R"({"type":"book","csl":{"title":"Mine","issued":"2020"},"tags":[{"tag":"a"}]})"),
       json::parse(R"({"type":"book","csl":{"title":"T1","issued":"2021"},"tags":[{"tag":"a"}]})"),
       true,
       json::parse(R"({"title":"Mine","issued":"2021"})"),
       {"csl.title"},
       0},
      {"a field removed in Zotero goes",
       base_rec,
       json::parse(R"({"type":"book","csl":{"title":"T0"},"tags":[{"tag":"a"}]})"),
       true,
       json::parse(R"({"title":"T0"})"),
       {},
       0},
      {"no baseline: present values stay, absent ones are filled",
       json::parse(R"({"type":"book","csl":{"title":"Mine"},"tags":[{"tag":"a"}]})"),
       json::parse(R"({"type":"book","csl":{"title":"T1","issued":"2021"},"tags":[{"tag":"a"}]})"),
       false,
       json::parse(R"({"title":"Mine","issued":"2021"})"),
       {},
       1},
  };
  // Cases with a baseline are judged against base_rec. The last has none, so the title that
  // differs is counted as legacy and the missing issued is filled in.
  for (const auto& c : cases) {
    std::optional<json> baseline;
    if (c.baseline) baseline = record_base(base_rec);
    auto r = zotero_entry_sync(baseline, "u/K", "fp", c.zotero, c.library.dump());
    // The decision falls per field: where both changed the title, issued still moves to 2021,
    // because Zotero alone changed that.
    EXPECT_EQ((*r.merged)["csl"], c.want_csl) << c.what;
    EXPECT_EQ(r.kept_local, c.kept) << c.what;
    EXPECT_EQ(r.legacy_kept, c.legacy) << c.what;
    EXPECT_EQ(r.changed, *r.merged != c.library) << c.what;
    // The next baseline is Zotero's side, also where the library's value was kept.
    EXPECT_EQ((*r.journal_line)["base"], record_base(c.zotero)) << c.what;
    EXPECT_EQ((*r.journal_line)["synced"], "fp") << c.what;
  }
}

TEST(ZoteroEntrySync, AttachmentStatesAndOwnIdentityLinksCarryOver) {
  const json library = json::parse(R"({"id":"K2345678","csl":{"title":"T"},
    "relations":{"owl:sameAs":["zotero:u/KEY1","http://zotero.org/users/local/abc/items/KEY1"]},
    "zotero":{"library":"u","key":"KEY1","uri":"http://zotero.org/users/9/items/KEY1",
              "attachments":[{"key":"A1","file":"a.pdf","kind":"attachment"},{"key":"GONE","file":"g.pdf"}]}})");
  const json zotero = json::parse(R"({"csl":{"title":"T"},
    "relations":{"owl:sameAs":["http://zotero.org/groups/1/items/OTHER"]},
    "zotero":{"library":"u","key":"KEY1","uri":"http://zotero.org/users/9/items/KEY1",
              "attachments":[{"key":"A1"},{"key":"NEW1"}]}})");
  // The library's own fields serve as baseline, so the library counts as unchanged and Zotero's
  // relations replace its own; the old links survive through the carry-over alone.
  auto r = zotero_entry_sync(record_base(library), "u/KEY1", "fp", zotero, library.dump());
  // Zotero's record has no id. Were id among the compared fields, it would be taken as removed
  // there and erased.
  EXPECT_EQ((*r.merged)["id"], "K2345678");
  const json& atts = (*r.merged)["zotero"]["attachments"];
  // The list follows Zotero: GONE is dropped, A1 gets its file and kind back, and NEW1 starts
  // without any.
  ASSERT_EQ(atts.size(), 2u);
  EXPECT_EQ(atts[0], (json{{"key", "A1"}, {"file", "a.pdf"}, {"kind", "attachment"}}));
  EXPECT_EQ(atts[1], (json{{"key", "NEW1"}}));
  // Zotero's relation to another item comes in; both old forms of the
  // item's own identity survive.
  EXPECT_EQ((*r.merged)["relations"]["owl:sameAs"],
            (json{"http://zotero.org/groups/1/items/OTHER", "zotero:u/KEY1",
                  "http://zotero.org/users/local/abc/items/KEY1"}));
  EXPECT_TRUE(r.changed);

  // An array is valid JSON but no object; both it and broken text must throw rather than be
  // overwritten by a merge.
  EXPECT_THROW(zotero_entry_sync(std::nullopt, "u/K", "fp", zotero, "[1,2]"), Error);
  EXPECT_THROW(zotero_entry_sync(std::nullopt, "u/K", "fp", zotero, "{broken"), Error);
}

TEST(ZoteroNoteBody, DecisionFollowsWhoChangedTheBody) {
  using K = BodyDecision::Kind;
  const std::string old_html = "<p>旧的笔记</p>", new_html = "<p>新的笔记</p>";
  const std::string old_md = *note_text_normalise(old_html), new_md = *note_text_normalise(new_html);
  // The recorded hash is of the normalised Markdown with its final line feed, not of the HTML, so
  // that it compares with the body file.
  const std::string old_sha = library::sha256_hex(old_md);
  struct Case {
    const char* what;
    std::optional<std::string> body, recorded, before, now;
    K want;
  } cases[] = {
      {"no body", std::nullopt, old_sha, old_html, new_html, K::Nothing},
      {"nobody touched the body", old_md, old_sha, old_html, new_html, K::Write},
      {"no hash recorded: the old note is the base", old_md, std::nullopt, old_html, new_html, K::Write},
      {"both changed", "我改的\n", old_sha, old_html, new_html, K::Keep},
      {"only the library changed", "我改的\n", old_sha, old_html, old_html, K::Nothing},
      {"already the new note", new_md, old_sha, old_html, new_html, K::Unchanged},
      {"blank in Zotero now", old_md, old_sha, old_html, "<p> </p>", K::Cleared},
      {"blank, no base", old_md, std::nullopt, std::nullopt, "", K::Nothing},
  };
  for (const auto& c : cases) {
    auto d = note_body_decide(c.body, c.recorded, c.before, c.now);
    // A changed body gives Keep if Zotero changed the note as well, and Nothing if it did not.
    EXPECT_EQ(d.kind, c.want) << c.what;
    if (d.kind == K::Write) {
      EXPECT_EQ(d.text, new_md) << c.what;
      EXPECT_EQ(d.new_hash, library::sha256_hex(new_md)) << c.what;
      // The hash is the old body's, so that a writer can tell whether the file changed after the
      // decision.
      EXPECT_EQ(d.hash, library::sha256_hex(*c.body)) << c.what;
    }
  }
  EXPECT_EQ(note_html_recorded(R"({"zotero":{"notes":[{"key":"N","html":"<p>x</p>"}]}})"), "<p>x</p>");
  EXPECT_EQ(note_html_recorded(R"({"zotero":{"notes":[]}})"), std::nullopt);
  EXPECT_EQ(note_html_recorded("not json"), std::nullopt);
  // Markup without text counts as blank, like an empty string, which is what lets Cleared be
  // recognised.
  EXPECT_EQ(note_text_normalise("<p>  </p>"), std::nullopt);
}

}  // namespace
}  // namespace varo::zotero
