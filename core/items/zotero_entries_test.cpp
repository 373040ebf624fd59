/*
 * Checks item_zotero_entries_read on JSON records: first which entries come out and in what order,
 * then that their members keep their values. The first test reduces results to short strings
 * through shape, so a case can state its expected list compactly.
 */
#include "core/items/zotero_entries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::items {
namespace {

using json = nlohmann::json;

// "n:<key>" for a note, "a:<key>" for an attachment, in result order.
std::vector<std::string> shape(const std::vector<ItemZoteroEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // get_if gives null for the alternative not held, so each entry adds one string.
    if (const auto* n = std::get_if<ZoteroNoteEntry>(&e)) out.push_back("n:" + n->key);
    if (const auto* a = std::get_if<ZoteroAttachmentEntry>(&e)) out.push_back("a:" + a->key);
  }
  return out;
}

TEST(ItemZoteroEntries, NotesFirstThenAttachmentsSkippingWhatDoesNotParse) {
  // The cases cover a missing or mistyped "zotero" object, lists in either order, one list alone,
  // elements with a bad key or member, and lists of the wrong type. "N3" is dropped for its
  // numeric "md" although its key is valid.
  struct Case {
    const char* record;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"id":"X"})", {}},
      {R"({"zotero":"not an object"})", {}},
      {R"({"zotero":{"key":"K"}})", {}},
      // Attachments listed before notes in the file still come after them.
      {R"({"zotero":{"attachments":[{"key":"A1","kind":"attachment","file":"a.pdf"},{"key":"A2"}],
                     "notes":[{"key":"N1","html":"<p>x</p>"},{"key":"N2","md":"y"}]}})",
       {"n:N1", "n:N2", "a:A1", "a:A2"}},
      {R"({"zotero":{"attachments":[{"key":"A1"}]}})", {"a:A1"}},
      {R"({"zotero":{"notes":[{"md":"no key"},{"key":""},{"key":7},"text",{"key":"N3","md":5},
                               {"key":"N4","md":"kept"}],
                     "attachments":[{"key":"A3","snapshot":"not an object"},{"key":"A4","file_ref":1},
                                    {"key":"A5","snapshot":{"url":"https://example.org"}}]}})",
       {"n:N4", "a:A5"}},
      {R"({"zotero":{"notes":{"key":"N5"},"attachments":null}})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape(item_zotero_entries_read(json::parse(c.record))), c.want) << c.record;
}

TEST(ItemZoteroEntries, MembersAreCarried) {
  auto entries = item_zotero_entries_read(json::parse(R"({"zotero":{
      "notes":[{"key":"N1","md":"# T","html":"<h1>T</h1>","attachment":"A1","attachment_title":"Paper"}],
      "attachments":[{"key":"A1","kind":"snapshot","file_missing":"copy_failed","snapshot":{"size":3}}]}})"));
  // ASSERT ends the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(entries.size(), 2u);
  // std::get throws if the entry is of the other type, so this also checks that the note comes
  // first.
  EXPECT_EQ(std::get<ZoteroNoteEntry>(entries[0]),
            (ZoteroNoteEntry{"N1", "# T", "<h1>T</h1>", "A1", "Paper"}));
  const auto& a = std::get<ZoteroAttachmentEntry>(entries[1]);
  EXPECT_EQ(a.kind, "snapshot");
  EXPECT_EQ(a.file_missing, "copy_failed");
  // A member absent from the JSON has to stay unset, not become empty text.
  EXPECT_FALSE(a.file);
  EXPECT_EQ(a.snapshot, json::parse(R"({"size":3})"));
}

}  // namespace
}  // namespace varo::items
