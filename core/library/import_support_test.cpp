/*
 * Exercises the import helpers from the inside out: first the pure functions on hand-built Zotero
 * rows, then the lookup of items already imported and the batch write, both against files laid out
 * by TestLibrary. Plan entries hold pointers to rows, so the rows in each test are locals that
 * outlive the entries built from them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/list_files.h"
#include "core/library/open.h"
#include "core/library/test_library.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using json = nlohmann::json;
using items::ZoteroItemRow;
using items::ZoteroPlanEntry;
using testing::TestLibrary;

// Builds an attachment row with just a key, a link mode and an optional content type; the other
// two attachment fields stay empty.
ZoteroItemRow attachment(std::string key, int64_t mode, std::optional<std::string> type = std::nullopt) {
  ZoteroItemRow r;
  r.key = std::move(key);
  r.type_name = "attachment";
  r.attachment = items::ZoteroAttachmentRow{std::move(type), std::nullopt, std::nullopt};
  r.link_mode = mode;
  return r;
}

TEST(ImportSupport, AttachmentSignatures) {
  ZoteroItemRow paper;
  paper.key = "P";
  paper.type_name = "journalArticle";
  auto pdf = attachment("B", items::kImportedFile, "application/pdf");
  auto snap = attachment("A", items::kImportedUrl, "text/html");
  auto link = attachment("C", items::kLinkedUrl);
  auto linked = attachment("D", items::kLinkedFile);
  struct C {
    ZoteroPlanEntry entry;
    std::string signature;
    bool has;
  } cases[] = {
      {{&paper, {}, {}}, "", false},
      {{&paper, {&link}, {}}, "", false},
      {{&paper, {&pdf, &link, &snap}, {}}, "A,B;snapshots", true},
      {{&paper, {&linked}, {}}, "D", true},
      {{&pdf, {}, {}}, "B", true},  // a standalone attachment signs itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_signature(c.entry), c.signature);
    EXPECT_EQ(item_has_attachment(c.entry), c.has);
  }
  ZoteroPlanEntry e{&paper, {&pdf, &snap}, {}};
  EXPECT_TRUE(attachment_signature_unchanged({{"P", "A,B;snapshots"}}, "P", e));
  // The whole signature is compared, suffix included, so the same keys without the snapshot mark
  // count as a change. An item with no remembered signature, as in the next check, does too.
  EXPECT_FALSE(attachment_signature_unchanged({{"P", "A,B"}}, "P", e));
  EXPECT_FALSE(attachment_signature_unchanged({}, "P", e));
}

TEST(ImportSupport, RecordKindsAndStandaloneNotes) {
  ZoteroItemRow note;
  note.key = "N";
  note.type_name = "note";
  EXPECT_EQ(items::note_kind_of(note), items::ZoteroRecordKind::Note);
  std::set<std::string> excluded{"X"};
  // A null set means nothing is excluded.
  EXPECT_TRUE(standalone_note_included(nullptr, "N", note));
  EXPECT_TRUE(standalone_note_included(&excluded, "N", note));
  EXPECT_FALSE(standalone_note_included(&excluded, "X", note));
  // With a parent the note is no longer standalone, even when no exclusions are given.
  note.parent_item_id = 7;
  EXPECT_FALSE(standalone_note_included(nullptr, "N", note));
  // The copy keeps the type name "note", so the annotation data must outweigh the type name for
  // the kind to come out as Annotation.
  ZoteroItemRow ann = note;
  ann.annotation = json::object();
  EXPECT_EQ(items::note_kind_of(ann), items::ZoteroRecordKind::Annotation);
  EXPECT_EQ(items::note_kind_of(attachment("A", 0)), items::ZoteroRecordKind::Attachment);

  items::ZoteroLibraries libs{{1, {false, 0, ""}}, {4, {true, 77, "Lab"}}};
  EXPECT_EQ(items::zotero_library_label(libs, 1), "u");
  // A group is labelled by its group number 77, not by the library id 4 it is looked up under; an
  // id missing from the map falls back to "lib" and that id.
  EXPECT_EQ(items::zotero_library_label(libs, 4), "g77");
  EXPECT_EQ(items::zotero_library_label(libs, 9), "lib9");
}

TEST(ImportSupport, StatsAndTypeCounts) {
  ZoteroItemRow paper;
  paper.type_name = "madeUpType";
  auto pdf = attachment("B", items::kImportedFile);
  auto odd = attachment("C", 9);
  ImportStats stats;
  import_stats_add(stats, {&paper, {&pdf, &odd}, {}}, {{"extra", "extra"}, {"translator"}});
  // A standalone attachment adds its link mode, which brings imported_file to 2, but its leftover
  // fields are not counted and its type is not reported as unknown.
  import_stats_add(stats, {&pdf, {}, {}}, {{"ignored"}, {}});
  EXPECT_EQ(stats.unknown_types, (std::map<std::string, uint64_t>{{"madeUpType", 1}}));
  // Mode 9 has no name here and is counted under its number.
  EXPECT_EQ(stats.link_modes, (std::map<std::string, uint64_t>{{"imported_file", 2}, {"9", 1}}));
  EXPECT_EQ(stats.leftover_fields, (std::map<std::string, uint64_t>{{"extra", 2}}));
  EXPECT_EQ(stats.leftover_creator_roles, (std::map<std::string, uint64_t>{{"translator", 1}}));
  paper.type_name = "journalArticle";
  ImportStats known;
  import_stats_add(known, {&paper, {}, {}}, {});
  EXPECT_TRUE(known.unknown_types.empty());

  std::map<std::string, uint64_t> types;
  type_count_add(types, json{{"type", "book"}});
  type_count_add(types, json{{"type", 3}});
  type_count_add(types, json::object());
  // A type that is not text and a missing type both count as "document", hence 2.
  EXPECT_EQ(types, (std::map<std::string, uint64_t>{{"book", 1}, {"document", 2}}));
}

TEST(ImportSupport, ImportedItemsAreFoundByIdentity) {
  TestLibrary lib;
  lib.doc("2024-05-06", "Paper", "body", R"({"id":"ABCD2345","zotero":{"library":"u","key":"K1"}})");
  lib.file("docs/2024-05-07/Group/item.json", R"({"zotero":{"library":"g7","source":"s","key":"K2"}})");
  // Broken JSON must neither stop the walk nor show in the counters: unreadable is 1 at the end,
  // from the removed record alone.
  lib.file("docs/2024-05-07/Broken/item.json", "{");
  ImportedItemCache cache;
  ImportFindCounters counters;
  auto found = imported_item_find(cache, lib.docs(), "u/K1", counters);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->body, lib.docs() / "2024-05-06/Paper/Paper.md");
  EXPECT_NE(found->record_text.find("ABCD2345"), std::string::npos);
  // The map was built once: an item added later is not seen.
  lib.doc("2024-05-08", "Late", "b", R"({"zotero":{"library":"u","key":"K3"}})");
  EXPECT_FALSE(imported_item_find(cache, lib.docs(), "u/K3", counters));
  EXPECT_EQ(counters.not_found, 1u);
  // A record found by the walk that cannot be read any more counts as unreadable.
  std::filesystem::remove(lib.docs() / "2024-05-07/Group/item.json");
  // The lookup key joins library and source with a hyphen when the record names a source. The
  // cached map still lists this item, so the failure comes from reading its file, and not_found is
  // not what grows.
  EXPECT_FALSE(imported_item_find(cache, lib.docs(), "g7-s/K2", counters));
  EXPECT_EQ(counters.unreadable, 1u);
}

TEST(ImportSupport, BatchFlushWritesWhatItCanAndAppendsTheList) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  lib.file("docs/taken.json", "already");
  ImportBatch batch;
  // The third member is the text the file must still hold; none means that the file must not exist
  // yet. So new.json can be written while taken.json is refused.
  batch.files = {{lib.docs() / "new.json", "{}", std::nullopt},
                 {lib.docs() / "taken.json", "{}", std::nullopt},
                 {lib.docs() / "changed.json", "{}", std::string("expected")}};
  // Changed after the batch was put together and before the flush, which must notice the
  // difference and leave the edit alone.
  lib.file("docs/changed.json", "edited meanwhile");
  batch.pending_lines = {R"({"a":1})", R"({"b":2})"};
  auto list = lib.root() / ".varo/imports/zotero.jsonl";
  lib.file(".varo/imports/zotero.jsonl", "{\"old\":0}\n");
  import_batch_flush(batch, *h, list);
  EXPECT_EQ(batch.written, (std::vector<fs::path>{lib.docs() / "new.json"}));
  // One warning for each refused file; neither keeps new.json or the list lines from being
  // written.
  ASSERT_EQ(batch.warnings.size(), 2u);
  EXPECT_TRUE(batch.warnings[0].starts_with((lib.docs() / "taken.json").string() + "："));
  EXPECT_EQ(platform::read_file(lib.docs() / "changed.json"), "edited meanwhile");
  EXPECT_EQ(platform::read_file(list), "{\"old\":0}\n{\"a\":1}\n{\"b\":2}\n");
  EXPECT_TRUE(batch.pending_lines.empty());
  // Refused files leave the batch as well, so a second flush would not try them again.
  EXPECT_TRUE(batch.files.empty());

  batch.pending_lines = {"x"};
  // A folder where the list file should be makes the append fail. Unlike a refused file, this
  // throws.
  lib.folder(".varo/imports/blocked.jsonl");
  try {
    import_batch_flush(batch, *h, lib.root() / ".varo/imports/blocked.jsonl");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "写不进导入清单 " + (lib.root() / ".varo/imports/blocked.jsonl").string());
  }
  EXPECT_EQ(batch.pending_lines.size(), 1u);  // kept for another try
}

}  // namespace
}  // namespace varo::library
