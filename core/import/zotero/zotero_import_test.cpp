/*
 * Checks the Zotero import stage by stage: finding the data folder, reading the database, planning
 * entries, building records, locating files, and keeping the journal and batch ledger. The main
 * path is zotero_db_read, whose rows plan_build groups into entries, which zotero_import_plan
 * turns into item records. Tests on ZoteroFixture share one script-built data folder that is made
 * once, so they may only read from it and must put their own files in another temporary folder.
 * The expected counts and keys mirror what that script writes, so a change to its data has to be
 * carried into several tests here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/import/zotero/attach.h"
#include "core/import/zotero/detect.h"
#include "core/import/zotero/journal.h"
#include "core/import/zotero/plan.h"
#include "core/import/zotero/read.h"
#include "core/import/zotero/run.h"
#include "core/import/zotero/zotero_fixture.h"
#include "core/items/item_file.h"
#include "core/library/item_record.h"
#include "libs/platform/files.h"

namespace varo::zotero {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Creates the parent folders and replaces what the file held. Binary mode keeps line ends such as
// \r\n exactly as given, and the unnamed stream is flushed and closed at the end of its statement,
// so the next line can read the whole text.
void zotero_import_write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Separates three outcomes: a line that is no entry, an entry whose value is text or a flag, and
// an entry whose value is neither, such as 42 or the capitalised True, which keeps its key with
// both values empty. Escapes are decoded to UTF-8: the pair d83d, de00 joins to U+1F600 and gives
// the bytes F0 9F 98 80, while half a pair or a one-digit \x rejects the whole line.
TEST(ZoteroPrefs, LinesAndLiterals) {
  struct Case {
    std::string line;
    bool entry;
    std::string key;
    std::optional<std::string> text;
    std::optional<bool> flag;
  } cases[] = {
      {R"(user_pref("extensions.zotero.dataDir", "C:\\Users\\me\\Zotero");)",
       true,
       "extensions.zotero.dataDir",
       R"(C:\Users\me\Zotero)",
       {}},
      {R"(  user_pref("extensions.zotero.useDataDir", true);  )",
       true,
       "extensions.zotero.useDataDir",
       {},
       true},
      {R"(user_pref("extensions.zotero.useDataDir",false);)",
       true,
       "extensions.zotero.useDataDir",
       {},
       false},
      {R"(user_pref("extensions.zotero.useDataDir", True);)", true, "extensions.zotero.useDataDir", {}, {}},
      {R"(user_pref("k", 42);)", true, "k", {}, {}},
      {R"(user_pref("k", "\u4e2d\x41\n\b");)", true, "k", "中A\nb", {}},
      {R"(user_pref("k", "\ud83d\ude00");)", true, "k", "\xF0\x9F\x98\x80", {}},
      {R"(user_pref("k", "\ud83d");)", false, "", {}, {}},
      {R"(user_pref("k", "\x4");)", false, "", {}, {}},
      {R"(user_pref("k", "open);)", false, "", {}, {}},
      {R"(user_pref("k" true);)", false, "", {}, {}},
      {R"(user_pref("k", true)", false, "", {}, {}},
      {R"(pref("k", true);)", false, "", {}, {}},
      {R"(// user_pref("k", true);)", false, "", {}, {}},
  };
  for (const auto& c : cases) {
    auto v = prefs_line_parse(c.line);
    ASSERT_EQ(v.has_value(), c.entry) << c.line;
    // A rejected line has no value to look into, so the comparisons below must be skipped for it.
    if (!v) continue;
    EXPECT_EQ(v->key, c.key) << c.line;
    EXPECT_EQ(v->text, c.text) << c.line;
    EXPECT_EQ(v->flag, c.flag) << c.line;
  }
}

TEST(ZoteroDetect, ProfilesGiveCandidatesNewestFirstWithoutDuplicates) {
  platform::TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path custom = home / "elsewhere" / "zdata";
  fs::create_directories(custom);
  // Backdates each prefs.js explicitly. The files are written within moments of each other, so
  // their natural times could not be relied on to give the newest-first order.
  auto profile = [&](const std::string& rel, const std::string& prefs, int age_secs) {
    const fs::path p = home / rel / "prefs.js";
    zotero_import_write(p, prefs);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
  };
  // Newest: the custom folder with a base path; older: the same folder again;
  // oldest: a data folder set but not in use, so the default folder.
  profile(".zotero/zotero/a.default",
          "user_pref(\"extensions.zotero.dataDir\", \"" + custom.string() +
              "\");\nuser_pref(\"extensions.zotero.useDataDir\", true);\r\n"
              "user_pref(\"extensions.zotero.baseAttachmentPath\", \"/papers\");\n",
          10);
  // Names the same folder with a trailing slash, so duplicates have to be found by path rather
  // than by raw text. The newer profile wins, which is why its base path /papers is the one
  // expected.
  profile("AppData/Roaming/Zotero/Zotero/Profiles/b.default",
          "user_pref(\"extensions.zotero.dataDir\", \"" + custom.string() +
              "/\");\n"
              "user_pref(\"extensions.zotero.useDataDir\", true);\n",
          100);
  // With no useDataDir line the /nowhere setting is ignored and the default Zotero folder under
  // home is offered. The empty base path must come out as no value, not as an empty string.
  profile("Library/Application Support/Zotero/Profiles/c.default",
          "user_pref(\"extensions.zotero.dataDir\", "
          "\"/nowhere\");\nuser_pref(\"extensions.zotero.baseAttachmentPath\", "
          "\"\");\n",
          1000);
  auto found = zotero_detect(home);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].data_dir, custom);
  EXPECT_EQ(found[0].source, ZoteroCandidate::Source::Prefs);
  EXPECT_EQ(found[0].linked_base, std::optional<std::string>("/papers"));
  EXPECT_EQ(found[1].data_dir, home / "Zotero");
  EXPECT_EQ(found[1].source, ZoteroCandidate::Source::Default);
  EXPECT_EQ(found[1].linked_base, std::nullopt);

  // A home without profiles still gives one candidate, the default folder, even though nothing
  // exists there. A candidate is therefore a place to look, not proof of a database.
  platform::TempDir empty;
  auto none = zotero_detect(empty.path());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].data_dir, empty.path() / "Zotero");
}

// The running probe depends on the write-ahead log having content: an empty zotero.sqlite-wal does
// not count, one byte does. The head key changes with the version passed in and with the database,
// and stays equal when neither has changed.
TEST(ZoteroDetect, RunningProbeAndFingerprint) {
  platform::TempDir tmp;
  const fs::path d = tmp.path();
  EXPECT_FALSE(zotero_is_running(d));
  zotero_import_write(d / "zotero.sqlite-wal", "");
  EXPECT_FALSE(zotero_is_running(d));
  zotero_import_write(d / "zotero.sqlite-wal", "x");
  EXPECT_TRUE(zotero_is_running(d));

  // The log file alone is not enough for a key; without zotero.sqlite there is none.
  EXPECT_EQ(zotero_head_key(d, "1.2.6"), std::nullopt);
  zotero_import_write(d / "zotero.sqlite", "abc");
  auto k1 = zotero_head_key(d, "1.2.6");
  ASSERT_TRUE(k1);
  // rfind with position 0 works as a starts-with test. The key begins with the version, the
  // canonical folder and the size, so "abc" gives |3|. The canonical path is needed because the
  // temporary folder may be reached through a symbolic link.
  EXPECT_EQ(k1->rfind("1.2.6|" + fs::canonical(d).string() + "|3|", 0), 0u) << *k1;
  EXPECT_EQ(k1->substr(k1->size() - 2), "|0");
  EXPECT_EQ(zotero_head_key(d, "1.2.6"), k1);
  EXPECT_NE(zotero_head_key(d, "1.2.7"), k1);
  // One more byte takes the size from 3 to 4, so the key must differ even if both writes fall on
  // the same file time.
  zotero_import_write(d / "zotero.sqlite", "abcd");
  EXPECT_NE(zotero_head_key(d, "1.2.6"), k1);
}

// A raw question mark in the path would start the URI's query part, so it has to become %3F. Drive
// paths get a leading slash and forward slashes. In SQLite, immutable=1 turns off locking and
// change detection, so the file must not be written to while it is open this way.
TEST(ZoteroRead, ReadOnlyUriEscapes) {
  EXPECT_EQ(sqlite_readonly_uri("/a b/z?.sqlite"), "file:/a%20b/z%3F.sqlite?mode=ro&immutable=1");
  EXPECT_EQ(sqlite_readonly_uri("C:\\Z\\zotero.sqlite"), "file:/C:/Z/zotero.sqlite?mode=ro&immutable=1");
}

TEST(ZoteroRead, RefusesMissingAndRunningDatabases) {
  platform::TempDir tmp;
  try {
    zotero_db_read(tmp.path(), true);
    // FAIL records the failure and returns from the test; with GoogleTest's default settings it
    // does not throw, so the catch below does not take it for the expected error.
    FAIL() << "read a folder without a database";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "zotero_not_found");
  }
  // A complete database is put in place first, so that the non-empty log added next is the only
  // reason left to refuse the read.
  testing::make_zotero_fixture(tmp.path());
  zotero_import_write(tmp.path() / "zotero.sqlite-wal", "busy");
  try {
    zotero_db_read(tmp.path(), true);
    FAIL() << "read a database Zotero holds";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "zotero_running");
  }
}

struct ZoteroFixture : ::testing::Test {
  // Runs once for the whole suite, because building the folder starts a Python process. A throw
  // from the script helper means there is no folder to test against.
  static void SetUpTestSuite() {
    dir = new platform::TempDir();
    testing::make_zotero_fixture(dir->path());
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static platform::TempDir* dir;
  // Returns a reference into db.items, so the database object must outlive it. An unknown key
  // throws instead of yielding an empty row, which makes a mismatch with the script's data show up
  // at once.
  const ZoteroItemRow& by_key(const ZoteroDb& db, const std::string& key) {
    for (const auto& i : db.items)
      if (i.key == key) return i;
    throw std::runtime_error("no item " + key);
  }
};
platform::TempDir* ZoteroFixture::dir = nullptr;

// Paths are made relative and sorted because the directory iterator promises no order; two
// listings can then be compared directly.
std::vector<std::string> listing(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(p)) out.push_back(fs::relative(e.path(), p).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ZoteroFixture, ReadsEverythingAndLeavesTheFolderAlone) {
  // Listing and bytes are both taken before the read: the listing would show a side file SQLite
  // had left behind, the bytes a change to the database itself.
  const auto before = listing(dir->path());
  const std::string bytes = platform::read_file(dir->path() / "zotero.sqlite");
  ZoteroDb db = zotero_db_read(dir->path(), true);
  EXPECT_EQ(listing(dir->path()), before);
  EXPECT_EQ(platform::read_file(dir->path() / "zotero.sqlite"), bytes);

  EXPECT_EQ(db.items.size(), 15u);
  EXPECT_EQ(db.userdata_version, 120);
  EXPECT_EQ(db.user_id, "12345");
  EXPECT_EQ(db.local_user_key, "LOCALKEY");
  ASSERT_EQ(db.libraries.size(), 2u);  // the feed library is not one
  EXPECT_TRUE(db.libraries.at(2).group);
  EXPECT_EQ(db.libraries.at(2).group_id, 42);
  EXPECT_EQ(db.deleted_items, (std::set<int64_t>{9}));

  const auto& paper = by_key(db, "ABCD2345");
  EXPECT_EQ(paper.fields.at("title"), "深度学习综述");
  ASSERT_EQ(paper.creators.size(), 3u);
  EXPECT_EQ(paper.creators[0].last_name, "张");
  // A creator held as a single name keeps it in last_name and leaves first_name empty; the record
  // built from it later uses a literal name instead of family and given.
  EXPECT_TRUE(paper.creators[1].single_field);
  EXPECT_EQ(paper.creators[1].first_name, "");
  ASSERT_EQ(paper.tags.size(), 2u);
  EXPECT_EQ(paper.tags[0].name, "AI");
  EXPECT_FALSE(paper.tags[0].automatic);
  EXPECT_TRUE(paper.tags[1].automatic);
  EXPECT_EQ(paper.collections, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(paper.relations.at("owl:sameAs").size(), 1u);
  EXPECT_EQ(by_key(db, "BOOKKEY5").fields.at("numPages"), "777");  // an integer stored value
  const auto& snap = by_key(db, "SNAPKEY3");
  EXPECT_EQ(snap.parent_item_id, 1);
  EXPECT_EQ(snap.link_mode, 1);
  EXPECT_EQ(snap.attachment->charset, "utf-8");
  EXPECT_TRUE(items::zotero_is_snapshot(snap));
  const auto& ann = by_key(db, "ANNOKEYE");
  // An annotation hangs from its attachment, not from the paper: the snapshot's parent is row 1,
  // the annotation's is row 2. The plan files annotations under that attachment row.
  EXPECT_EQ(ann.parent_item_id, 2);
  ASSERT_TRUE(ann.annotation);
  EXPECT_EQ((*ann.annotation)["text"], "高亮的句子");
  EXPECT_FALSE(ann.annotation->contains("itemID"));
  EXPECT_EQ(by_key(db, "NOTEKEY4").note, "<p>子笔记：<b>重点</b></p>");

  EXPECT_EQ(db.collections.size(), 4u);
  EXPECT_TRUE(db.collections.at(3).deleted);
  ASSERT_EQ(db.saved_searches.size(), 2u);
  EXPECT_EQ(db.saved_searches[0].conditions.size(), 2u);
  EXPECT_FALSE(db.saved_searches[0].conditions[0].contains("savedSearchID"));
  EXPECT_TRUE(db.saved_searches[1].deleted);
  EXPECT_TRUE(db.tag_colors.at(1).is_array());

  // References use the account or group number rather than the local library row: library 2 is
  // group 42, so its items start with g42. The feed library is absent from db.libraries, yet its
  // item is still read and falls back to lib3.
  EXPECT_EQ(zotero_item_ref(db, paper), "u-12345/ABCD2345");
  EXPECT_EQ(zotero_item_ref(db, by_key(db, "BOOKKEY5")), "g42/BOOKKEY5");
  EXPECT_EQ(zotero_item_ref(db, by_key(db, "FEED15XX")), "lib3/FEED15XX");

  // Passing false gives a partial database: rows and link modes are there, but fields and creators
  // are empty. Code that needs titles or authors must ask for the full read.
  ZoteroDb quick = zotero_db_read(dir->path(), false);
  EXPECT_TRUE(quick.partial);
  EXPECT_TRUE(by_key(quick, "ABCD2345").fields.empty());
  EXPECT_TRUE(by_key(quick, "ABCD2345").creators.empty());
  EXPECT_EQ(by_key(quick, "SNAPKEY3").link_mode, 1);
}

// Accounts for each of the 15 rows: 3 regular items and 2 standalone notes make the five entries,
// with 5 child attachments, 1 child note and 1 annotation below them, plus 2 trashed rows and 1
// foreign one.
TEST_F(ZoteroFixture, PlanPlacesChildrenAndCountsWhatIsLeftOut) {
  ZoteroDb db = zotero_db_read(dir->path(), true);
  ImportPlan plan = plan_build(db);
  std::vector<std::string> keys;
  for (const auto& e : plan.entries) keys.push_back(e.item->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ABCD2345", "SOLONOT6", "ORPHAN11", "FANCY12X", "BOOKKEY5"}));
  const PlanEntry& paper = plan.entries[0];
  ASSERT_EQ(paper.attachments.size(), 3u);
  EXPECT_EQ(paper.notes.size(), 1u);
  ASSERT_EQ(paper.annotations.size(), 1u);
  EXPECT_EQ(paper.annotations.begin()->first, 2);  // under the PDF it marks
  EXPECT_EQ(plan.trashed.size(), 2u);              // the report and its attachment
  EXPECT_EQ(plan.foreign.size(), 1u);
  EXPECT_EQ(plan.orphans, 1u);
  auto parts = part_counts(plan);
  EXPECT_EQ(parts["regular"], 3u);
  EXPECT_EQ(parts["standalone_notes"], 2u);
  EXPECT_EQ(parts["child_attachments"], 5u);
  EXPECT_EQ(parts["child_notes"], 1u);
  EXPECT_EQ(parts["annotations"], 1u);

  // Four collections, one of them deleted, leave three nodes, and the group adds one of its own,
  // which makes four again. Group collections get the prefix g42- and hang from the group's node;
  // the user's own collections keep their plain keys.
  auto nodes = collection_nodes(db);
  ASSERT_EQ(nodes.nodes.size(), 4u);
  EXPECT_EQ(nodes.nodes[0]["key"], "g42");
  EXPECT_EQ(nodes.nodes[0]["name"], "群组：实验组");
  EXPECT_EQ(nodes.nodes[2]["key"], "COLL0002");
  EXPECT_EQ(nodes.nodes[2]["parent"], "COLL0001");
  EXPECT_EQ(nodes.nodes[3]["key"], "g42-COLL0004");
  EXPECT_EQ(nodes.nodes[3]["parent"], "g42");
  EXPECT_EQ(nodes.trashed.size(), 1u);

  auto searches = saved_search_entries(db);
  auto colors = tag_color_entries(db);
  EXPECT_EQ(searches.entries.size(), 1u);
  EXPECT_EQ(colors.libraries, 1u);
  ASSERT_EQ(colors.entries.size(), 2u);
  EXPECT_EQ(colors.entries[1]["position"], 1);
  // Five records are left out: two trashed items, one foreign item, one trashed collection and one
  // deleted search. The list keeps that grouping, so the positions checked below depend on it.
  auto left = not_imported_records(db, plan, nodes, searches);
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left[1],
            (json{{"kind", "attachment"}, {"library", "u"}, {"key", "TRASH10X"}, {"reason", "trash"}}));
  EXPECT_EQ(left[2]["library"], "lib3");
  EXPECT_EQ(left[2]["reason"], "foreign");
  EXPECT_EQ(left[4]["kind"], "saved_search");

  // The time passed in is not what the record gets as its added date here; that comes from
  // Zotero's own 2024 value. Collection rows 1 and 2 are translated to node keys through
  // nodes.keys, so collection_nodes has to run first.
  PlannedItem p = zotero_import_plan(db, paper, nodes.keys, "2026-01-01T00:00:00Z");
  EXPECT_EQ((*p.record)["type"], "journalArticle");
  EXPECT_EQ((*p.record)["id"], "ABCD2345");
  EXPECT_EQ(p.title, "深度学习综述");
  EXPECT_EQ(p.date, "2024-03-05");
  EXPECT_EQ((*p.record)["added"], "2024-03-05T08:09:10Z");
  EXPECT_EQ((*p.record)["csl"]["title"], "深度学习综述");
  // A hand-made tag carries no type, an automatic one carries type 1.
  EXPECT_EQ((*p.record)["tags"], (json::parse(R"([{"tag":"AI"},{"tag":"综述","type":1}])")));
  EXPECT_EQ((*p.record)["collections"], (json{"COLL0001", "COLL0002"}));
  EXPECT_EQ((*p.record)["zotero"]["library"], "u");
  EXPECT_EQ((*p.record)["zotero"]["source"], "12345");
  EXPECT_EQ(items::zotero_identity((*p.record)), "u-12345/ABCD2345");
  EXPECT_EQ((*p.record)["zotero"]["attachments"].size(), 3u);
  EXPECT_EQ((*p.record)["zotero"]["notes"][0]["html"], "<p>子笔记：<b>重点</b></p>");
  // The annotation names its attachment by Zotero key, whereas the plan used the row number 2 for
  // the same link.
  EXPECT_EQ((*p.record)["zotero"]["annotations"][0]["attachment"], "PDFKEY22");
  const json& authors = (*p.record)["csl"]["author"];
  ASSERT_TRUE(authors.is_array());
  EXPECT_EQ(authors[0], (json{{"family", "张"}, {"given", "三"}}));
  EXPECT_EQ(authors[1], (json{{"literal", "OpenAI 团队"}}));

  // A type with no counterpart is stored as document, but its name survives in unknown_type and in
  // the record's zotero member, so the information is not lost.
  PlannedItem odd = zotero_import_plan(db, plan.entries[3], nodes.keys, "2026-01-01T00:00:00Z");
  EXPECT_EQ((*odd.record)["type"], "document");
  EXPECT_EQ(odd.unknown_type, "fancyType");
  EXPECT_EQ((*odd.record)["zotero"]["type"], "fancyType");
}

// The records an import writes go through the typed record unchanged, byte
// for byte as the library renders them.
TEST_F(ZoteroFixture, ImportedRecordsReadBackAsWritten) {
  ZoteroDb db = zotero_db_read(dir->path(), true);
  ImportPlan plan = plan_build(db);
  auto nodes = collection_nodes(db);
  platform::TempDir out;
  for (const auto& entry : plan.entries) {
    PlannedItem p = zotero_import_plan(db, entry, nodes.keys, "2026-01-01T00:00:00Z");
    // A Zotero key outside the item-key alphabet gets a new key when the run lands it.
    if (!items::is_item_key((*p.record)["id"].get<std::string>())) (*p.record)["id"] = "NEWKEY23";
    const std::string text = library::item_record_render((*p.record));
    // The file is named after the Zotero key, not the record's id, so entries given the same
    // substitute id still get separate files.
    const fs::path file = out.path() / (entry.item->key + ".json");
    zotero_import_write(file, text);
    items::ItemRecordRead read = items::item_record_read(file);
    ASSERT_TRUE(read.ok()) << entry.item->key << read.problem;
    // Comparing rendered text rather than parsed JSON also catches changes in member order and
    // formatting.
    EXPECT_EQ(items::item_record_text(read.record), text) << entry.item->key;
    EXPECT_EQ(read.record.id, (*p.record)["id"].get<std::string>());
    EXPECT_TRUE(read.record.zotero) << entry.item->key << ": the zotero member is typed";
  }
  PlannedItem paper = zotero_import_plan(db, plan.entries[0], nodes.keys, "2026-01-01T00:00:00Z");
  const items::ItemRecord r = items::item_record_from_json(*paper.record);
  ASSERT_TRUE(r.tags);
  ASSERT_EQ(r.tags->size(), 2u);
  EXPECT_EQ((*r.tags)[1].tag, "综述");
  // Members the typed tag has no field for are kept in extra; dropping them there would lose the
  // type on the next write.
  EXPECT_EQ((*r.tags)[1].extra, (json{{"type", 1}}));
  EXPECT_EQ(r.collections, (std::vector<std::string>{"COLL0001", "COLL0002"}));
  EXPECT_EQ(r.csl_text("title"), "深度学习综述");
}

TEST_F(ZoteroFixture, AttachmentsAreLocatedOrGetAnOutcome) {
  ZoteroDb db = zotero_db_read(dir->path(), true);
  // Works on a copy of the row, so replacing the path for one case leaves the database untouched
  // for the others. Without a second argument the path from the fixture stays.
  auto row = [&](const std::string& key, std::optional<std::string> path = std::nullopt) {
    ZoteroItemRow r = by_key(db, key);
    if (path) r.attachment->path = path;
    return r;
  };
  platform::TempDir base;
  zotero_import_write(base.path() / "sub" / "linked.pdf", "%PDF");
  using K = AttachmentSpot::Kind;
  // Each case pairs a row and an optional base folder with the expected outcome. The code matters
  // only for failed cases; NoPath in the others is a filler that the loop does not compare. Paths
  // that climb out of their folder give BadPath, not FileAbsent, so the two stay distinguishable.
  struct Case {
    const char* name;
    ZoteroItemRow row;
    std::optional<fs::path> base;
    K kind;
    Missing code;
  } cases[] = {
      {"stored pdf", row("PDFKEY22"), std::nullopt, K::File, Missing::NoPath},
      {"snapshot", row("SNAPKEY3"), std::nullopt, K::Snapshot, Missing::NoPath},
      {"web link", row("LINKKEYD"), std::nullopt, K::Link, Missing::NoPath},
      {"never downloaded", row("MISSKEY7"), std::nullopt, K::Failed, Missing::NotDownloaded},
      {"linked without base", row("LINKFIL8"), std::nullopt, K::Failed, Missing::LinkedBaseNeeded},
      {"linked with base", row("LINKFIL8"), base.path(), K::File, Missing::NoPath},
      {"linked escaping base", row("LINKFIL8", "attachments:../x.pdf"), base.path(), K::Failed,
       Missing::BadPath},
      {"other system's absolute path", row("LINKFIL8", "D:\\papers\\a.pdf"), std::nullopt, K::Failed,
       Missing::FileAbsent},
      {"stored name with a slash", row("PDFKEY22", "storage:../paper.pdf"), std::nullopt, K::Failed,
       Missing::BadPath},
      {"stored without prefix", row("PDFKEY22", "paper.pdf"), std::nullopt, K::Failed, Missing::BadPath},
      {"stored file gone", row("PDFKEY22", "storage:other.pdf"), std::nullopt, K::Failed,
       Missing::FileAbsent},
  };
  for (const auto& c : cases) {
    AttachmentSpot s = zotero_attachment_locate(dir->path(), c.base, c.row);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    if (c.kind == K::Failed) {
      EXPECT_EQ(s.code, c.code) << c.name;
    }
  }
  ImportPlan plan = plan_build(db);
  // The key lists the attachments that involve files, in key order and with the web link left out,
  // and marks the presence of snapshots. Files that cannot be found still count, as the second
  // entry shows.
  EXPECT_EQ(entry_files_key(plan.entries[0]), "PDFKEY22,SNAPKEY3;snapshots");
  EXPECT_EQ(entry_files_key(plan.entries[4]), "LINKFIL8,MISSKEY7");
  // Both calls add to the same tallies: the paper brings one copied file and one snapshot, the
  // book one file never downloaded and one linked file that needs a base folder.
  FileTallies t;
  entry_files_estimate(FilesOptions{dir->path(), std::nullopt, false}, plan.entries[0], t);
  entry_files_estimate(FilesOptions{dir->path(), std::nullopt, false}, plan.entries[4], t);
  EXPECT_EQ(t.copied, 1u);
  EXPECT_EQ(t.snapshots, 1u);
  EXPECT_EQ(t.missing["not_downloaded"], 1u);
  EXPECT_EQ(t.missing["linked_base_needed"], 1u);
}

// The batch ledger's closing line is what the batch list and undo read: an
// import that cannot write it fails instead of reporting success.
TEST_F(ZoteroFixture, AnImportWhoseLedgerCannotBeWrittenFails) {
  platform::TempDir lib;
  fs::create_directories(lib.path() / "docs");
  const fs::path ledger = ledger_path(imports_dir_of(lib.path()));
  // The sabotage waits for the finish step so that the import gets through its earlier work and
  // only the closing line fails. The hook refers to the local ledger path, so it must be cleared
  // before this test returns.
  set_import_fault_hook([&](std::string_view step) {
    if (step != "finish") return;
    fs::remove(ledger);
    fs::create_directories(ledger);  // an append to a folder fails
  });
  try {
    zotero_import_run(LibrarySelection{true, lib.path()}, dir->path(), ZoteroImportOptions{});
    // ADD_FAILURE lets the test go on, whereas FAIL would return here and leave the hook set for
    // later tests.
    ADD_FAILURE() << "the import reported success";
  } catch (const Error& e) {
    EXPECT_NE(e.alternate().find("没能记下这次导入"), std::string::npos) << e.alternate();
  }
  set_import_fault_hook({});
}

TEST(ZoteroJournal, LoadLedgerAndTexts) {
  platform::TempDir tmp;
  const fs::path j = tmp.path() / "zotero.jsonl";
  // Six lines, of which four load as records and one counts as bad. The last is cut off mid-value,
  // as after an interrupted write, so u/C must not get an id from it.
  zotero_import_write(j,
        "{\"zotero\":\"u/A\",\"id\":\"KEY2345A\",\"synced\":\"f1\",\"base\":{\"type\":\"book\"}}\n"
        "{\"no\":\"ref\"}\n"
        "{\"zotero\":\"u/A\",\"files\":\"done\",\"keys\":\"X,Y\"}\n"
        "{\"zotero\":\"u/B\",\"body\":\"done\",\"sha\":\"s1\"}\n"
        "{\"zotero\":\"u/B\",\"body\":\"done\"}\n"
        "{\"zotero\":\"u/C\",\"id\":\"KEY");
  ImportJournal jl = import_journal_load(j);
  EXPECT_EQ(jl.records, 4u);
  EXPECT_EQ(jl.bad_lines, 1u);
  EXPECT_EQ(jl.ids.at("u/A"), "KEY2345A");
  EXPECT_EQ(jl.files.at("u/A"), "X,Y");
  EXPECT_EQ(jl.bodies.at("u/B"), "s1");  // a later line without a hash keeps it
  EXPECT_EQ(jl.synced.at("u/A").fingerprint, "f1");
  EXPECT_FALSE(jl.ids.count("u/C"));
  EXPECT_EQ(import_journal_load(tmp.path() / "none.jsonl").records, 0u);

  jsonl_append(j, {R"({"zotero":"u/D","id":"KEY2345D"})"}, "x");
  auto merged = journal_merged(j);
  ASSERT_EQ(merged.size(), 3u);  // the torn line was closed, not glued to
  // Lines with the same reference fold into one object: u/A takes its id from the first line and
  // its keys from the third.
  EXPECT_EQ(merged[0]["keys"], "X,Y");
  EXPECT_EQ(merged[0]["id"], "KEY2345A");
  journal_compact(j, 1);
  // Compaction may drop superseded and unreadable lines, but the merged view must be identical
  // before and after.
  EXPECT_EQ(journal_merged(j), merged);
  EXPECT_EQ(import_journal_load(j).bad_lines, 0u);

  const fs::path imports = tmp.path() / "imports";
  fs::create_directories(imports);
  EXPECT_TRUE(zotero_batches_list(tmp.path()).empty());
  // Later lines for a batch replace its start time, so t1 wins over t0, while undone counts add
  // up: 3 + 2 = 5. A negative created count is read as no value. The unfinished last line must not
  // swallow the entry appended next.
  zotero_import_write(ledger_path(imports),
        "{\"batch\":\"b1\",\"started\":\"t0\"}\n{\"batch\":\"b2\",\"started\":\"u0\"}\n"
        "{\"batch\":\"b1\",\"started\":\"t1\",\"finished\":\"t2\",\"created\":-1}\n"
        "{\"batch\":\"b1\",\"undone\":3}\n{\"batch\":\"b1\",\"undone\":2}\nbroken");
  import_batches_append(imports, json{{"batch", "b2"}, {"created", 4}});
  fs::create_directories(tmp.path() / ".varo");
  // The list is read from .varo/imports under the library root, so the ledger only becomes visible
  // after this move; the parent folder has to exist for the rename to work.
  fs::rename(imports, tmp.path() / ".varo" / "imports");
  auto list = zotero_batches_list(tmp.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].batch, "b1");
  EXPECT_EQ(list[0].started, "t1");
  EXPECT_EQ(list[0].created, std::nullopt);
  EXPECT_EQ(list[0].undone, 5u);
  EXPECT_EQ(list[1].created, 4u);

  // Megabytes are decimal and rounded up, so a single byte shows as 1 MB and 1000001 bytes as 2
  // MB, while zero stays 0.
  struct Size {
    uint64_t n;
    const char* text;
  } sizes[] = {{0, "0 MB"}, {1, "1 MB"}, {1000000, "1 MB"}, {1000001, "2 MB"}, {1500000000, "1.5 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(size_mb_text(s.n), s.text) << s.n;

  json rec{{"id", "A"},
           {"added", "x"},
           {"modified", "y"},
           {"type", "book"},
           {"zotero", {{"version", 3}, {"key", "K"}}}};
  // The copy differs only in its id and in Zotero's version and modification date, none of which
  // may affect the fingerprint. Changing the type afterwards must.
  json other = rec;
  other["id"] = "B";
  other["zotero"]["version"] = 9;
  other["zotero"]["date_modified"] = "z";
  EXPECT_EQ(entry_fingerprint(rec), entry_fingerprint(other));
  other["type"] = "report";
  EXPECT_NE(entry_fingerprint(rec), entry_fingerprint(other));
}

TEST(ZoteroJournal, ImportLockIsExclusive) {
  platform::TempDir tmp;
  // The result is kept in a variable because an unnamed one would be destroyed at the end of the
  // statement, before the second attempt.
  auto held = zotero_import_lock(tmp.path() / "zotero.lock");
  std::optional<std::string> code;
  // The second attempt comes from another thread of the same process and must be refused with an
  // error, not wait, or the join would hang. Joining first also makes it sound to read code
  // afterwards.
  std::thread([&] {
    try {
      zotero_import_lock(tmp.path() / "zotero.lock");
    } catch (const Error& e) {
      code = e.code();
    }
  }).join();
  EXPECT_EQ(code, "import_busy");
}

}  // namespace
}  // namespace varo::zotero
