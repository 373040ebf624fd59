/*
 * Checks reading, comparing and naming of library files, the choice of a kept original, merging
 * into JSON list files, and small helpers for items, notes and keys. Tests that need a disk create
 * their own temporary library, so none depends on another, but steps within a test build on
 * earlier ones, such as a list file rewritten or a budget partly spent. The ranking of originals
 * is also fed invented entries, which allows exact times and failing stats.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>

#include "core/library/files.h"
#include "core/library/list_files.h"
#include "core/library/test_library.h"
#include "testing/error_of.h"

namespace varo::library {
namespace {

using varo::testing::error_of;

using json = nlohmann::json;
using testing::TestLibrary;

TEST(LibraryFiles, BoundedReadsAndComparison) {
  TestLibrary lib;
  auto p = lib.file("a.bin", "12345");
  // The limit is inclusive: five bytes pass a limit of 5, and a limit of 4 yields TooLarge without
  // throwing.
  EXPECT_EQ(std::get<std::string>(read_file_limited(p, 5)), "12345");
  EXPECT_TRUE(std::holds_alternative<TooLarge>(read_file_limited(p, 4)));
  EXPECT_EQ(error_of<Error>([&] { read_file_limited(lib.root() / "docs", 10); }), "不是普通文件");
  auto e1 = lib.file("e1", ""), e2 = lib.file("e2", "");
  EXPECT_TRUE(files_identical(e1, e2));
  // Equal sizes with only the last byte different, so the size check cannot decide and the
  // comparison must reach the partial block after three full ones of 65536 bytes.
  auto big1 = lib.file("b1", std::string(200000, 'x')), big2 = lib.file("b2", std::string(199999, 'x') + "y");
  EXPECT_FALSE(files_identical(big1, big2));
  EXPECT_TRUE(files_identical(big1, big1));
  // A missing or non-file second path is an answer here, not an error.
  EXPECT_FALSE(same_file_content(big1, lib.root() / "missing"));
  EXPECT_FALSE(same_file_content(big1, lib.root() / "docs"));
  for (const char* bad : {"..", "a/b", "a\\b", "C:", ""}) EXPECT_FALSE(plain_file_name(bad)) << bad;
  EXPECT_TRUE(plain_file_name("paper.pdf"));
  EXPECT_EQ(name_split_ext("x/paper.tar.gz"), (std::pair<std::string, std::string>{"paper.tar", ".gz"}));
  EXPECT_EQ(name_split_ext("README"), (std::pair<std::string, std::string>{"README", ""}));
}

TEST(LibraryFiles, ExportNamesAndOriginals) {
  EXPECT_EQ(export_file_name("", "", "pdf"), "未命名.pdf");
  // The colon and question mark each become an underscore, and the trailing space goes before the
  // extension is attached.
  EXPECT_EQ(export_file_name("a: b? ", "", "md"), "a_ b_.md");
  std::string cjk;
  // 300 characters of three bytes each make 900 bytes, far over the 200 a stem may have.
  for (int i = 0; i < 300; ++i) cjk += "字";
  std::string n = export_file_name(cjk, "", "");
  EXPECT_LE(n.size(), 200u);
  // A length divisible by three shows that the cut fell between characters, which allows at most
  // 198 bytes.
  EXPECT_EQ(n.size() % 3, 0u);
  EXPECT_EQ(safe_name_keep_ext("报告?.PDF"), "报告_.PDF");

  TestLibrary lib;
  lib.file("o/paper.pdf", "1");
  lib.file("o/paper_2.pdf", "2");
  lib.file("o/.hidden", "h");
  auto t = std::filesystem::last_write_time(lib.root() / "o/paper.pdf");
  // With equal times the copy number decides, so paper_2.pdf wins as copy 2 over copy 1; otherwise
  // the result would hang on how quickly the two files were written.
  std::filesystem::last_write_time(lib.root() / "o/paper_2.pdf", t);
  EXPECT_EQ(original_pick(lib.root() / "o", std::nullopt)->filename(), "paper_2.pdf");
  // A hint that names an existing file wins over the ranking; the next one contains a slash and is
  // therefore ignored.
  EXPECT_EQ(original_pick(lib.root() / "o", std::string("paper.pdf"))->filename(), "paper.pdf");
  EXPECT_EQ(original_pick(lib.root() / "o", std::string("x/paper.pdf"))->filename(), "paper_2.pdf");
  EXPECT_FALSE(original_pick(lib.root() / "none", std::nullopt));
}

TEST(LibraryFiles, OriginalPickSkipsWhatCannotBeRead) {
  using platform::EntryKind;
  using platform::EntryStat;
  struct Entry {
    const char* name;
    std::optional<EntryStat> stat;  // none: reading its details fails
  };
  struct Case {
    std::vector<Entry> entries;
    std::optional<std::string> want;
  };
  // The second value is the modification time, so file5 is newer than file0, and the folder would
  // be the newest of all if it were not skipped.
  EntryStat file5{EntryKind::File, 5, 1, true};
  EntryStat file0{EntryKind::File, 0, 1, true};
  EntryStat folder{EntryKind::Folder, 9, 0, false};
  // The names are chosen against the expected result: old.pdf sorts after new.pdf, and x.pdf after
  // x.html.zst, so a ranking by name alone would fail both cases.
  const Case cases[] = {
      {{{"a.pdf", std::nullopt}, {"b.pdf", file5}}, "b.pdf"},
      {{{"b.pdf", file5}, {"c.pdf", std::nullopt}}, "b.pdf"},
      {{{"a.pdf", std::nullopt}}, std::nullopt},
      {{{"old.pdf", file0}}, "old.pdf"},
      {{{"old.pdf", file0}, {"new.pdf", file5}}, "new.pdf"},
      {{{"x.pdf", file5}, {"x.html.zst", file5}}, "x.html.zst"},
      {{{"sub", folder}, {".hidden", file5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& e : c.entries) names.push_back(e.name);
    // Throws for an entry without details, as the real stat may, and the pick must go on to the
    // remaining names.
    auto stat = [&](const std::string& n) {
      for (const auto& e : c.entries)
        if (n == e.name && e.stat) return *e.stat;
      throw std::system_error(EACCES, std::generic_category(), n);
    };
    // The folder need not exist, because it is only joined with the chosen name.
    auto got = original_pick_listed("/f", names, stat);
    std::optional<std::string> name;
    if (got) name = got->filename().string();
    EXPECT_EQ(name, c.want) << names.front();
  }

  // A real file dated before 1970 is still the kept original.
  TestLibrary lib;
  auto p = lib.file("old/scan.pdf", "x");
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 70));
  // Asserted first, since the next line dereferences the result.
  ASSERT_TRUE(original_pick(lib.root() / "old", std::nullopt));
  EXPECT_EQ(original_pick(lib.root() / "old", std::nullopt)->filename(), "scan.pdf");
}

TEST(ListFiles, MergeKeepsTheUsersEntries) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto path = lib.root() / ".varo/saved-searches.json";
  lib.file(".varo/saved-searches.json", R"({"schema":"varo.saved-searches/1","extra":1,"searches":[
      {"key":"a","name":"A","trashed":true},{"name":"no key"},{"key":"c","name":"C"}]})");
  // One entry updates a known key, one brings a new key and one has no key to be matched by.
  std::vector<json> fresh = {json{{"key", "a"}, {"name", "A2"}}, json{{"key", "b"}, {"name", "B"}},
                             json{{"name", "keyless"}}};
  // The last argument names members to carry over from the old entry, which is how trashed
  // survives although the fresh entry lacks it.
  auto added = list_file_merge(*h, path, "varo.saved-searches/1", "searches", fresh, entry_key_member,
                               {"trashed", "local_name"});
  // Only b is reported: a already existed, and the keyless entry is written but not counted as
  // added.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["key"], "b");
  auto doc = json::parse(platform::read_file(path));
  EXPECT_EQ(doc["extra"], 1);
  std::vector<std::string> names;
  for (const auto& e : doc["searches"]) names.push_back(e["name"]);
  // Entries that no fresh one replaces keep their order at the front, and the fresh ones follow in
  // theirs, so the updated a moves behind C.
  EXPECT_EQ(names, (std::vector<std::string>{"no key", "C", "A2", "B", "keyless"}));
  EXPECT_EQ(doc["searches"][2]["trashed"], true);

  // Another schema version is refused before anything is written; the file is compared as text to
  // show it was left as it was.
  lib.file(".varo/saved-searches.json", R"({"schema":"varo.saved-searches/2","searches":[]})");
  EXPECT_EQ(error_of<Error>([&] {
              list_file_merge(*h, path, "varo.saved-searches/1", "searches", fresh, entry_key_member, {});
            }),
            path.string() + " 不是这一版（varo.saved-searches/1）的格式，没有改它");
  EXPECT_EQ(platform::read_file(path), R"({"schema":"varo.saved-searches/2","searches":[]})");
  lib.file(".varo/saved-searches.json", R"({"schema":"varo.saved-searches/1"})");
  EXPECT_EQ(error_of<Error>([&] {
              list_file_merge(*h, path, "varo.saved-searches/1", "searches", fresh, entry_key_member, {});
            }),
            path.string() + " 里没有 searches 列表，没有改它");

  auto colors = lib.root() / ".varo/tag-colors.json";
  // Colours are keyed by library and name together, so the same name in two libraries gives two
  // additions.
  auto got = list_file_merge(
      *h, colors, "varo.tag-colors/1", "colors",
      {json{{"library", "u"}, {"name", "red"}}, json{{"library", "g1"}, {"name", "red"}}}, tag_color_key, {});
  EXPECT_EQ(got.size(), 2u);
}

TEST(ListFiles, ItemHelpers) {
  json a = {{"id", "ABCD2345"}, {"modified", "x"}, {"csl", {{"title", "T"}}}, {"zotero", {{"version", 3}}}};
  json b = {{"id", "EFGH2345"}, {"modified", "y"}, {"csl", {{"title", "T"}}}, {"zotero", {{"version", 9}}}};
  // The id, the modified time and the zotero version differ here without changing the fingerprint,
  // while the title below does change it.
  EXPECT_EQ(item_fingerprint(a), item_fingerprint(b));
  b["csl"]["title"] = "U";
  EXPECT_NE(item_fingerprint(a), item_fingerprint(b));
  json r = json::object();
  item_field_set(r, "csl.title", json("X"));
  // A path outside csl leaves the record untouched, whereas csl.title creates the csl object when
  // it is absent.
  item_field_set(r, "other.title", json("X"));
  EXPECT_EQ(r, (json{{"csl", {{"title", "X"}}}}));
  // No value removes the member but leaves the emptied csl object in place.
  item_field_set(r, "csl.title", std::nullopt);
  EXPECT_TRUE(r["csl"].empty());
  json ext = {{"file", "a.pdf"}, {"kind", "pdf"}, {"snapshot", true}};
  // Marking the file as missing drops file, kind and snapshot. The result tells whether anything
  // changed, so repeating the call gives false.
  EXPECT_TRUE(attachment_field_set(ext, "file_missing", "a.pdf"));
  EXPECT_EQ(ext, (json{{"file_missing", "a.pdf"}}));
  EXPECT_FALSE(attachment_field_set(ext, "file_missing", "a.pdf"));

  // A note whose existing text still equals a_text may be replaced; an edited one conflicts only
  // when the fresh text differs from a_text too. Without a_text or without an existing text the
  // verdict is Other.
  struct V {
    std::optional<std::string> a_digest, a_text, existing, fresh;
    NoteVerdict want;
  } cases[] = {
      {std::nullopt, std::string("old"), std::string("old"), std::string("old"), NoteVerdict::Same},
      {std::nullopt, std::string("old"), std::string("old"), std::string("new"), NoteVerdict::Replace},
      {std::nullopt, std::string("old"), std::string("edited"), std::string("new"), NoteVerdict::Conflict},
      {std::nullopt, std::string("old"), std::string("edited"), std::nullopt, NoteVerdict::NoNewText},
      {std::nullopt, std::nullopt, std::string("edited"), std::string("new"), NoteVerdict::Other},
      {std::nullopt, std::string("new"), std::string("edited"), std::string("new"), NoteVerdict::Other},
      {std::nullopt, std::string("x"), std::nullopt, std::string("new"), NoteVerdict::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(note_body_verdict(c.a_digest, c.a_text, c.existing, c.fresh), c.want);
  EXPECT_EQ(note_record_line("K", "d"), R"({"body":"done","sha":"d","zotero":"K"})");

  TestLibrary lib;
  auto p = lib.file("f", "12345");
  // The first read takes 5 of the 8 and leaves 3, so the same file no longer fits the second time.
  uint64_t budget = 8;
  EXPECT_EQ(budget_read(p, budget).kind, BudgetRead::Kind::Bytes);
  EXPECT_EQ(budget, 3u);
  EXPECT_EQ(budget_read(p, budget).kind, BudgetRead::Kind::TooBig);
  EXPECT_EQ(budget_read(lib.root() / "missing", budget).kind, BudgetRead::Kind::Unreadable);
  EXPECT_TRUE(item_key_free(lib.root(), nullptr, "ABCD2345"));
  lib.folder("originals/ABCD2345");
  // The folder under originals is enough to make the key taken, even without an item record.
  EXPECT_FALSE(item_key_free(lib.root(), nullptr, "ABCD2345"));
  // Nothing on disk uses this key; being in the set passed first is what makes it unavailable.
  EXPECT_FALSE(item_key_free_for_import({"EFGH2345"}, lib.root(), nullptr, "EFGH2345"));
}

}  // namespace

TEST(TitleFileNames, TheExportNameThenTheTitleWhenItDiffers) {
  EXPECT_EQ(title_file_names("notes"), (std::vector<std::string>{"notes"}));
  // The export form comes first and the raw title second; a title that is already a valid name is
  // listed once.
  EXPECT_EQ(title_file_names("a: b?"), (std::vector<std::string>{"a_ b_", "a: b?"}));
  EXPECT_EQ(title_file_names(""), (std::vector<std::string>{"未命名"}));
}

}  // namespace varo::library
