// `varo import zotero` and `varo import zotero-undo`, run as the built program
// on a generated Zotero data folder and a generated library: what lands, that
// Zotero's folder is never touched, that a killed run is finished by the next
// one with nothing made twice, and that undo gives the library back as it was.
#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/import/zotero/zotero_fixture.h"
#include "core/landing/folders.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;

// Every file's bytes and every folder under `dir`, by relative path; the
// import's own memory and lock files are left out.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // The map is sorted by path, so two trees compare equal with == whatever order the folders were
  // walked in. A folder gets the value "<dir>", so one that is left behind empty also shows up as
  // a difference.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // rfind(prefix, 0) == 0 tests "starts with". Skipping a folder does not stop the walk from
    // entering it; its contents drop out because their paths begin with the same prefix. A test
    // that cares about .varo/imports has to look there itself, since comparing trees will not show
    // it.
    if (rel.rfind(".varo/imports", 0) == 0 || rel.rfind(".varo/pending", 0) == 0 ||
        it->path().extension() == ".lock") {
      continue;
    }
    out[rel] = it->is_directory() ? std::string("<dir>") : platform::read_file(it->path());
  }
  return out;
}

// Folds a tree into one hash over path and content hash in sorted order, so a renamed, added,
// removed or changed file gives another digest. The tests use it to compare the Zotero folder
// before and after. What tree() leaves out, such as .lock files, does not count here either.
std::string digest(const fs::path& dir) {
  std::string all;
  for (const auto& [k, v] : tree(dir)) all += k + "\n" + varo::library::sha256_hex(v) + "\n";
  return varo::library::sha256_hex(all);
}

// Zotero identity -> item folders holding it.
std::map<std::string, std::vector<fs::path>> items_by_identity(const fs::path& lib) {
  std::map<std::string, std::vector<fs::path>> out;
  // recursive_directory_iterator throws on a folder that does not exist, so a library without docs
  // is answered as holding no items.
  if (!fs::exists(lib / "docs")) return out;
  for (const auto& e : fs::recursive_directory_iterator(lib / "docs")) {
    if (e.path().filename() != "item.json") continue;
    json r = json::parse(platform::read_file(e.path()));
    // A record without a zotero block has no identity to count, so items that were not imported do
    // not disturb the tests' totals.
    if (!r.contains("zotero")) continue;
    const auto& z = r["zotero"];
    // The identity is library/key, or library-source/key when the record names a source. Library
    // g42 with key BOOKKEY5 and no source gives "g42/BOOKKEY5". The value is a list of folders so
    // that an item made twice is seen as two entries instead of one overwriting the other.
    std::string id = z["library"].get<std::string>();
    if (z.contains("source")) id += "-" + z["source"].get<std::string>();
    out[id + "/" + z["key"].get<std::string>()].push_back(e.path().parent_path());
  }
  return out;
}

// Gives a test its own Zotero folder and a library that already holds one indexed note, so undo is
// measured against a library that was not empty. Setup failures use EXPECT because gtest's ASSERT
// macros return from the function and cannot be used in a constructor; the test body therefore
// still runs after a failed setup.
struct ImportEnv {
  VaroEnv env;
  fs::path zotero, lib;
  ImportEnv() {
    zotero = env.dir() / "Zotero";
    lib = env.dir() / "lib";
    varo::zotero::testing::make_zotero_fixture(zotero);
    fs::create_directories(lib);
    env.write("note.md", "# 已有的笔记\n\n库里原来就有的一份。\n");
    auto r = env.run({"library", "add", lib.string(), (env.work() / "note.md").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = env.run({"library", "index", lib.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  varo::testing::RunResult import(std::vector<std::string> extra = {},
                                  std::map<std::string, std::string> vars = {}) {
    std::vector<std::string> args{"import", "zotero", zotero.string(), lib.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    VaroEnv& e = env;
    // The extra variables hold for this one run. Without putting the old environment back, a kill
    // or stop setting would also hit the follow-up run that is meant to finish the job.
    auto saved = e.env;
    for (const auto& [k, v] : vars) e.env[k] = v;
    auto r = e.run(args);
    e.env = saved;
    return r;
  }
  // For runs that must succeed: a non-zero exit is recorded as a failure, and output that is not
  // JSON makes parse throw and ends the test. Runs that are killed go through import() instead.
  json import_json(std::vector<std::string> extra = {}) {
    extra.push_back("--json");
    auto r = import(extra);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    return json::parse(r.out);
  }
};

// The five entries the fixture must yield, one of them from group library g42. Attachments and
// child notes are not listed, as they live inside their parent's record or folder.
const std::set<std::string> kIdentities{"u-12345/ABCD2345", "g42/BOOKKEY5", "u-12345/SOLONOT6",
                                        "u-12345/ORPHAN11", "u-12345/FANCY12X"};

// Two checks are needed: the size test catches an item made twice, and the set comparison catches
// one that is missing or was not expected.
void expect_each_once(const fs::path& lib) {
  auto found = items_by_identity(lib);
  std::set<std::string> ids;
  for (const auto& [id, folders] : found) {
    ids.insert(id);
    EXPECT_EQ(folders.size(), 1u) << id;
  }
  EXPECT_EQ(ids, kIdentities);
}

TEST(ImportZotero, ImportsEntriesFilesAndListsAndNeverTouchesZotero) {
  ImportEnv t;
  const std::string zotero_before = digest(t.zotero);
  json r = t.import_json();
  EXPECT_EQ(r["dry_run"], false);
  // The 15 Zotero items split into 5 entries, 5 attachments, 1 note and 1 annotation that come in
  // with their parents, and 3 not imported, which agrees with the 2 trashed and 1 foreign counted
  // below.
  EXPECT_EQ(r["zotero_items"], 15);
  EXPECT_EQ(r["entries"], 5);
  EXPECT_EQ(r["created"], 5);
  EXPECT_EQ(r["already_imported"], 0);
  EXPECT_EQ(r["group_libraries"], 1);
  EXPECT_EQ(r["trashed_items"], 2);
  EXPECT_EQ(r["foreign_items"], 1);
  EXPECT_EQ(r["orphans"], 1);
  EXPECT_EQ(r["collections"], 4);
  EXPECT_EQ(r["saved_searches"], 1);
  EXPECT_EQ(r["trashed_collections"], 1);
  EXPECT_EQ(r["trashed_searches"], 1);
  EXPECT_EQ(r["tag_color_libraries"], 1);
  // A type the import does not know is tallied here, yet its item still becomes an entry: FANCY12X
  // is among the five identities.
  EXPECT_EQ(r["unknown_types"], (json{{"fancyType", 1}}));
  // One copied, one snapshot and two missing make four of the five attachments. The fifth,
  // LINKKEYD, is a link with no file to bring, so it appears in none of these figures.
  EXPECT_EQ(r["files"]["copied"], 1);
  EXPECT_EQ(r["files"]["snapshots"], 1);
  EXPECT_EQ(r["files"]["missing"], (json{{"linked_base_needed", 1}, {"not_downloaded", 1}}));
  EXPECT_EQ(r["note_bodies"], 2);
  EXPECT_EQ(r["stopped"], nullptr);
  // A fatal check, because the batch name is used further down to build the path of the raw
  // folder.
  ASSERT_TRUE(r["batch"].is_string());
  EXPECT_EQ(r["index_busy"], false);
  EXPECT_EQ(digest(t.zotero), zotero_before);
  expect_each_once(t.lib);

  // The paper: its record, its PDF copied byte for byte, its snapshot packed.
  const fs::path paper = items_by_identity(t.lib).at("u-12345/ABCD2345").front();
  json rec = json::parse(platform::read_file(paper / "item.json"));
  EXPECT_EQ(rec["id"], "ABCD2345");
  EXPECT_EQ(rec["type"], "journalArticle");
  EXPECT_EQ(rec["csl"]["title"], "深度学习综述");
  EXPECT_EQ(rec["tags"], (json::parse(R"([{"tag":"AI"},{"tag":"综述","type":1}])")));
  EXPECT_NE(paper.string().find("2024-03-05"), std::string::npos) << paper;
  // Attachments are looked up by key, so the checks do not depend on their order in the record.
  // The fatal size check comes first because operator[] on a map would quietly add a null entry
  // for a missing key.
  std::map<std::string, json> atts;
  for (const auto& a : rec["zotero"]["attachments"]) atts[a["key"]] = a;
  ASSERT_EQ(atts.size(), 3u);
  EXPECT_EQ(atts["PDFKEY22"]["file"], "paper.pdf");
  EXPECT_EQ(atts["PDFKEY22"]["kind"], "attachment");
  EXPECT_EQ(atts["SNAPKEY3"]["file"], "index.html.zst");
  EXPECT_EQ(atts["SNAPKEY3"]["kind"], "snapshot");
  EXPECT_FALSE(atts["LINKKEYD"].contains("file"));
  // Files go into a folder under originals named after the record's id, apart from the item folder
  // under docs that holds item.json.
  EXPECT_EQ(platform::read_file(t.lib / "originals" / "ABCD2345" / "paper.pdf"),
            platform::read_file(t.zotero / "storage" / "PDFKEY22" / "paper.pdf"));
  EXPECT_TRUE(fs::is_regular_file(t.lib / "originals" / "ABCD2345" / "index.html.zst"));
  // The book's missing attachments carry their outcome.
  json book =
      json::parse(platform::read_file(items_by_identity(t.lib).at("g42/BOOKKEY5").front() / "item.json"));
  std::map<std::string, json> book_atts;
  for (const auto& a : book["zotero"]["attachments"]) book_atts[a["key"]] = a;
  // The reasons written on the attachments are the same words the report counts under
  // files.missing, one attachment for each.
  EXPECT_EQ(book_atts["MISSKEY7"]["file_missing"], "not_downloaded");
  EXPECT_EQ(book_atts["LINKFIL8"]["file_missing"], "linked_base_needed");
  // Collections of a group library carry its prefix, here g42-, while those of the personal
  // library keep the bare key, such as COLL0001. In this JSON library, braces round one string
  // build a one-element array; braces round name and value pairs build an object.
  EXPECT_EQ(book["collections"], (json{"g42-COLL0004"}));
  // The standalone note has a Markdown body.
  const fs::path note = items_by_identity(t.lib).at("u-12345/SOLONOT6").front();
  // A note's body file is named after its item folder with .md added, so the name has to be worked
  // out from the folder.
  const std::string body = platform::read_file(note / (note.filename().string() + ".md"));
  EXPECT_NE(body.find("独立笔记的正文"), std::string::npos) << body;
  // The list files.
  json cols = json::parse(platform::read_file(t.lib / ".varo" / "collections.json"));
  EXPECT_EQ(cols["schema"], "varo.collections/1");
  EXPECT_EQ(cols["collections"].size(), 4u);
  json colors = json::parse(platform::read_file(t.lib / ".varo" / "tag-colors.json"));
  EXPECT_EQ(colors["colors"].size(), 2u);
  EXPECT_FALSE(fs::exists(t.lib / ".varo" / "imports" / "zotero.running"));
  // Zotero's search-engine settings kept as they were, with a manifest.
  const fs::path raw = t.lib / ".varo" / "imports" / "zotero" / r["batch"].get<std::string>() / "raw";
  EXPECT_EQ(platform::read_file(raw / "engines.json"),
            platform::read_file(t.zotero / "locate" / "engines.json"));
  json manifest = json::parse(platform::read_file(raw / "manifest.json"));
  EXPECT_EQ(manifest["schema"], "varo.zotero-raw/1");
  EXPECT_EQ(manifest["files"][0]["sha256"],
            varo::library::sha256_hex(platform::read_file(raw / "engines.json")));

  // Again: nothing new; the book's attachments are tried again and with the
  // linked-attachment base the linked file comes in.
  fs::create_directories(t.env.dir() / "base" / "sub");
  // The stream is a temporary that closes at the end of this statement, so the content is on disk
  // before the next run looks for it.
  std::ofstream(t.env.dir() / "base" / "sub" / "linked.pdf") << "%PDF linked";
  json again = t.import_json({"--linked-base", (t.env.dir() / "base").string()});
  EXPECT_EQ(again["created"], 0);
  EXPECT_EQ(again["already_imported"], 5);
  // Entries already imported still have their missing files looked for. Only linked.pdf is new, so
  // the count is 1; the paper's PDF from the first run is not copied again.
  EXPECT_EQ(again["files"]["copied"], 1);
  EXPECT_EQ(again["files"]["missing"], (json{{"not_downloaded", 1}}));
  expect_each_once(t.lib);
  EXPECT_EQ(digest(t.zotero), zotero_before);
  auto batches = varo::testing::json_lines(platform::read_file(t.lib / ".varo/imports/zotero-batches.jsonl"));
  // The batch file has one JSON object per line. Only lines with a "finished" field are counted,
  // one for each of the two runs, so lines of other kinds would not upset the total.
  int finished = 0;
  for (const auto& b : batches) finished += b.contains("finished") ? 1 : 0;
  EXPECT_EQ(finished, 2);
}

TEST(ImportZotero, DryRunWritesNothingAndHumanReportReads) {
  ImportEnv t;
  const auto before = tree(t.lib);
  auto r = t.import({"--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree(t.lib), before);
  // Checked on its own because tree() leaves .varo/imports out, so the comparison above would not
  // notice it.
  EXPECT_FALSE(fs::exists(t.lib / ".varo" / "imports"));
  EXPECT_NE(r.out.find("将导入 5 条（共 5 条，0 条上次已导入；个人库 + 1 个群组库）"), std::string::npos)
      << r.out;
  // The printed sum has to add up: 5 + 5 + 1 + 1 + 3 = 15.
  EXPECT_NE(
      r.out.find("对账：Zotero 共 15 条 = 建成条目 5 + 随父条目进库的附件 5、笔记 1、批注 1 + 未导入 3"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("附件没复制成：缺链接附件根目录 1、还没下载到这台电脑 1"), std::string::npos) << r.out;
  // A dry run leaves no batch to take back, so the hint about undo must be absent here and present
  // after the real run below.
  EXPECT_EQ(r.out.find("zotero-undo"), std::string::npos);

  auto w = t.import();
  ASSERT_EQ(w.exit_code, 0) << w.err;
  EXPECT_NE(w.out.find("已导入 5 条"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("varo import zotero-undo"), std::string::npos) << w.out;
}

TEST(ImportZotero, RefusalsCarryTheirReason) {
  ImportEnv t;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string reason;
  };
  // The order matters: prepare() runs just before its own case, and the second one leaves a
  // zotero.sqlite-wal behind. One byte in that file is enough for Zotero to be taken as running.
  const std::vector<Case> cases = {
      {"no database",
       {"import", "zotero", (t.env.dir() / "nothing").string(), t.lib.string(), "--progress", "ndjson"},
       [&] { fs::create_directories(t.env.dir() / "nothing"); },
       "zotero_not_found"},
      {"zotero running",
       {"import", "zotero", t.zotero.string(), t.lib.string(), "--progress", "ndjson"},
       [&] { std::ofstream(t.zotero / "zotero.sqlite-wal") << "x"; },
       "zotero_running"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto r = t.env.run(c.args);
    EXPECT_NE(r.exit_code, 0) << c.name;
    auto lines = varo::testing::json_lines(r.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    // With ndjson progress the refusal is the last line on standard output, whatever progress
    // lines came before it.
    EXPECT_EQ(lines.back()["type"], "error") << c.name;
    EXPECT_EQ(lines.back()["code"], c.reason) << c.name << r.out;
  }
  // Without this the next run would meet the "running" state as well, and the overlap message
  // might not be the one given.
  fs::remove(t.zotero / "zotero.sqlite-wal");
  auto nested = t.env.run({"import", "zotero", t.zotero.string(), (t.zotero / "storage").string()});
  EXPECT_NE(nested.exit_code, 0);
  EXPECT_NE(nested.err.find("库目录与 Zotero 数据目录重叠"), std::string::npos) << nested.err;
  // The refusal has to come before anything is written, or the library's own folder would turn up
  // inside Zotero's data.
  EXPECT_FALSE(fs::exists(t.zotero / "storage" / ".varo"));
}

TEST(ImportZotero, KilledRunsAreFinishedByTheNextWithNothingTwice) {
  // A kill after an item was written but before its journal line, before the
  // journal append of a whole group, and after the attachments of an item.
  for (const char* step :
       {"entry-written:2", "commit:1", "files-copied:1", "snapshot-packed:1", "finish:1"}) {
    ImportEnv t;
    const std::string zotero_before = digest(t.zotero);
    auto killed = t.import({}, {{"VARO_TEST_KILL_AT_IMPORT_STEP", step}});
    // 137 is 128 + 9, the usual way to report a process ended by SIGKILL. It shows that the chosen
    // step was reached and that the run did not end by itself.
    EXPECT_EQ(killed.exit_code, 137) << step << killed.err;
    // The marker outlives the killed process, which had no chance to clear it. It is still there
    // after the kill at "finish:1", so it is removed later than that step.
    EXPECT_TRUE(fs::exists(t.lib / ".varo" / "imports" / "zotero.running")) << step;
    json r = t.import_json();
    // How the five split between new and already imported depends on how far the killed run got,
    // so only the sum is fixed.
    EXPECT_EQ(r["created"].get<int>() + r["already_imported"].get<int>(), 5) << step;
    expect_each_once(t.lib);
    EXPECT_FALSE(fs::exists(t.lib / ".varo" / "imports" / "zotero.running")) << step;
    const fs::path paper = items_by_identity(t.lib).at("u-12345/ABCD2345").front();
    json rec = json::parse(platform::read_file(paper / "item.json"));
    for (const auto& a : rec["zotero"]["attachments"]) {
      if (a["key"] == "PDFKEY22") {
        EXPECT_EQ(a["file"], "paper.pdf") << step;
      }
    }
    // One copy of the PDF, never a second numbered one.
    int pdfs = 0;
    // Counted by extension because a second copy would have another name, which the check on the
    // recorded file name could not reveal.
    for (const auto& e : fs::directory_iterator(t.lib / "originals" / rec["id"].get<std::string>()))
      pdfs += e.path().extension() == ".pdf" ? 1 : 0;
    EXPECT_EQ(pdfs, 1) << step;
    // A third run finds all five already imported, which shows that the second left a settled
    // state and not another half-done one.
    json third = t.import_json();
    EXPECT_EQ(third["created"], 0) << step;
    EXPECT_EQ(third["already_imported"], 5) << step;
    EXPECT_EQ(digest(t.zotero), zotero_before) << step;
  }
}

TEST(ImportZotero, AStoppedRunEndsCleanlyAndTheNextGoesOn) {
  ImportEnv t;
  auto r = t.import({"--json"}, {{"VARO_TEST_STOP_AFTER_ENTRIES", "2"}});
  // Unlike a kill, a stop is an orderly end: exit code 0, a report of what remains, and the
  // running marker cleared.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json stopped = json::parse(r.out);
  EXPECT_EQ(stopped["stopped"], (json{{"stage", "items"}, {"remaining", 3}}));
  EXPECT_EQ(stopped["created"], 2);
  EXPECT_FALSE(fs::exists(t.lib / ".varo" / "imports" / "zotero.running"));
  // The limit takes in entries that are already imported: 2 from the first run and 2 new ones
  // reach 4, leaving 5 - 4 = 1 for the last run.
  auto human = t.import({}, {{"VARO_TEST_STOP_AFTER_ENTRIES", "4"}});
  EXPECT_NE(human.out.find("中途停下了：还有 1 条没导，再运行一次接着导"), std::string::npos) << human.out;
  json rest = t.import_json();
  EXPECT_EQ(rest["created"], 1);
  EXPECT_EQ(rest["already_imported"], 4);
  EXPECT_EQ(rest["stopped"], nullptr);
  expect_each_once(t.lib);
  // Lines without a "stopped" field count as false, so the total is the two stopped runs and not
  // the one that went through to the end.
  int stopped_lines = 0;
  for (const auto& b :
       varo::testing::json_lines(platform::read_file(t.lib / ".varo/imports/zotero-batches.jsonl")))
    stopped_lines += b.value("stopped", false) ? 1 : 0;
  EXPECT_EQ(stopped_lines, 2);
}

TEST(ImportZotero, DeletedEntriesComeBackOnlyWhenAsked) {
  ImportEnv t;
  t.import_json();
  // The folder is deleted by hand, not through undo. The next run must know the entry from the
  // import's own memory and not take the absent folder as a reason to make it again.
  fs::remove_all(items_by_identity(t.lib).at("u-12345/FANCY12X").front());
  json plain = t.import_json();
  EXPECT_EQ(plain["created"], 0);
  EXPECT_EQ(plain["readded"], 0);
  EXPECT_FALSE(items_by_identity(t.lib).count("u-12345/FANCY12X"));
  json asked = t.import_json({"--readd-deleted"});
  EXPECT_EQ(asked["readded"], 1);
  // An entry brought back counts under both readded and created.
  EXPECT_EQ(asked["created"], 1);
  expect_each_once(t.lib);
}

TEST(ImportZotero, ItemsGoneFromZoteroAreCountedAndLeftAlone) {
  ImportEnv t;
  t.import_json();
  // In Zotero since: one entry deleted for good, one put in the trash.
  auto r = varo::testing::run_process(
      {"/usr/bin/python3", "-c",
       "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute('DELETE FROM items WHERE itemID=6'); "
       "d.execute('INSERT INTO deletedItems (itemID) VALUES (12)'); d.commit()",
       (t.zotero / "zotero.sqlite").string()},
      {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json again = t.import_json();
  EXPECT_EQ(again["gone_in_zotero"], (json{{"deleted", 1}, {"trashed", 1}}));
  EXPECT_EQ(again["created"], 0);
  expect_each_once(t.lib);
  auto human = t.import();
  EXPECT_NE(human.out.find("Zotero 里删了 1 条、放进回收站 1 条，varo 里没动"), std::string::npos)
      << human.out;
  // A whole group library gone from Zotero: its entries count in neither.
  r = varo::testing::run_process({"/usr/bin/python3", "-c",
                                  "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                                  "d.execute('DELETE FROM items WHERE libraryID=2'); d.commit()",
                                  (t.zotero / "zotero.sqlite").string()},
                                 {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The figures stay at 1 and 1. A library that is no longer there must not be read as the
  // deletion of the entries in it, or "deleted" would rise.
  EXPECT_EQ(t.import_json()["gone_in_zotero"], (json{{"deleted", 1}, {"trashed", 1}}));
  EXPECT_EQ(t.import_json({"--dry-run"})["gone_in_zotero"], (json{{"deleted", 1}, {"trashed", 1}}));
}

TEST(ImportZoteroUndo, UndoRestoresTheLibraryByteForByte) {
  ImportEnv t;
  // Taken after the setup and before the import: this is the state that the undo has to reach
  // again.
  const auto before = tree(t.lib);
  json r = t.import_json();
  ASSERT_EQ(r["created"], 5);
  const std::string batch = r["batch"];

  // Without --yes nothing moves.
  auto dry = t.env.run({"import", "zotero-undo", t.lib.string(), "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  json d = json::parse(dry.out);
  EXPECT_EQ(d["dry_run"], true);
  EXPECT_EQ(d["undone"], 5);
  EXPECT_EQ(d["collections"], 4);
  expect_each_once(t.lib);
  auto human = t.env.run({"import", "zotero-undo", t.lib.string()});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_NE(human.out.find("将移到回收站 5 条，你改过的 0 条留着（加 -y 才真的移）"), std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("这次导入加的分类 4 个、保存的搜索 1 个、标签颜色 2 个会一起撤掉"),
            std::string::npos)
      << human.out;
  auto listed = t.env.run({"import", "zotero-undo", t.lib.string(), "--list"});
  EXPECT_NE(listed.out.find(batch + "  新建 5 条（"), std::string::npos) << listed.out;

  auto real = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--batch", batch, "--json"});
  ASSERT_EQ(real.exit_code, 0) << real.err;
  json u = json::parse(real.out);
  EXPECT_EQ(u["dry_run"], false);
  EXPECT_EQ(u["created"], 5);
  EXPECT_EQ(u["undone"], 5);
  // The paper's PDF and its packed snapshot share one folder, originals/ABCD2345, in line with a
  // count of 1.
  EXPECT_EQ(u["originals"], 1);
  EXPECT_EQ(u["searches"], 1);
  EXPECT_EQ(u["colors"], 2);
  // Folders count in the comparison too, so the undo must also clear those the import made, not
  // just the files. Its own records under .varo/imports may remain.
  EXPECT_EQ(tree(t.lib), before);

  // Imported again after the undo, everything comes back.
  json again = t.import_json();
  // Entries taken back by undo are made again without --readd-deleted, unlike those whose folder
  // was deleted by hand.
  EXPECT_EQ(again["created"], 5);
}

TEST(ImportZoteroUndo, KilledImportThenUndoOfBothBatches) {
  ImportEnv t;
  const auto before = tree(t.lib);
  auto killed = t.import({}, {{"VARO_TEST_KILL_AT_IMPORT_STEP", "commit:1"}});
  ASSERT_EQ(killed.exit_code, 137);
  // An unfinished import refuses the undo.
  auto refused = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--json"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.out.find("import_unfinished"), std::string::npos) << refused.out;
  json r = t.import_json();
  ASSERT_TRUE(r["batch"].is_string());
  // The list runs from oldest to newest, so 1 - i takes the newer batch [1] first and then [0]. It
  // still has two entries in the second round, because a batch stays listed after its undo.
  for (int i = 0; i < 2; ++i) {
    auto list = t.env.run({"import", "zotero-undo", t.lib.string(), "--list", "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    json batches = json::parse(list.out)["batches"];
    ASSERT_EQ(batches.size(), 2u);
    auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--batch",
                        batches[1 - i]["batch"].get<std::string>(), "--json"});
    ASSERT_EQ(u.exit_code, 0) << u.err;
  }
  EXPECT_TRUE(items_by_identity(t.lib).empty());
  EXPECT_EQ(tree(t.lib), before);
}

// Gives four of the five items a different trace of the user's work and expects each to be kept
// under its own reason, while the untouched fifth goes.
TEST(ImportZoteroUndo, TouchedItemsStay) {
  ImportEnv t;
  json r = t.import_json();
  auto found = items_by_identity(t.lib);
  // Edited record, an added file, an edited note body, a card citing an item.
  const fs::path paper = found.at("u-12345/ABCD2345").front();
  json rec = json::parse(platform::read_file(paper / "item.json"));
  rec["tags"].push_back(json{{"tag", "我加的"}});
  std::ofstream(paper / "item.json") << rec.dump(2);
  const fs::path book = found.at("g42/BOOKKEY5").front();
  std::ofstream(book / "读后感.txt") << "我的文字";
  const fs::path note = found.at("u-12345/SOLONOT6").front();
  std::ofstream(note / (note.filename().string() + ".md"), std::ios::app) << "\n我补的一段\n";
  const fs::path fancy = found.at("u-12345/FANCY12X").front();
  fs::create_directories(t.lib / "cards");
  // The link runs through a made-up docs/x and takes just the folder's name from the real item, so
  // the citation has to be recognised by that name.
  std::ofstream(t.lib / "cards" / "卡片.md")
      << "出自 [这条](../docs/x/" << fancy.filename().string() << "/)\n";
  auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--json"});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  json res = json::parse(u.out);
  EXPECT_EQ(res["undone"], 1);  // only the orphaned note
  EXPECT_EQ(res["kept"], (json{{"body_edited", 1}, {"cited", 1}, {"edited", 1}, {"extra_files", 1}}));
  auto left = items_by_identity(t.lib);
  EXPECT_EQ(left.size(), 4u);
  EXPECT_FALSE(left.count("u-12345/ORPHAN11"));
  // A kept item keeps its files: the paper's record still points to this PDF.
  EXPECT_TRUE(fs::exists(t.lib / "originals" / "ABCD2345" / "paper.pdf"));
  // A collection the edited paper still lists stays, with its parent.
  json cols = json::parse(platform::read_file(t.lib / ".varo" / "collections.json"));
  std::set<std::string> keys;
  for (const auto& c : cols["collections"]) keys.insert(c["key"]);
  EXPECT_TRUE(keys.count("COLL0001") && keys.count("COLL0002") && keys.count("g42-COLL0004"));
}

// Cards and topics name their sources in their headers, with no link in the
// text: the entry they come from stays, whether the body or the folder is named.
TEST(ImportZoteroUndo, ItemsThatCardsOrTopicsComeFromStay) {
  ImportEnv t;
  t.import_json();
  auto found = items_by_identity(t.lib);
  const fs::path paper = found.at("u-12345/ABCD2345").front();
  const fs::path book = found.at("g42/BOOKKEY5").front();
  // Sources are written relative to the library with forward slashes. The path is worked out from
  // the text alone, without touching the disk.
  auto rel = [&](const fs::path& p) { return p.lexically_relative(t.lib).generic_string(); };
  fs::create_directories(t.lib / "cards");
  std::ofstream(t.lib / "cards" / "摘录.md")
      << "---\ntitle: 摘录\nkind: quote\nsources:\n  - " << rel(paper / (paper.filename().string() + ".md"))
      << "\n---\n一句话。\n";
  fs::create_directories(t.lib / "topics" / "专题");
  std::ofstream(t.lib / "topics" / "专题" / "_index.md")
      << "---\ntitle: 专题\nsources:\n  - " << rel(book) << "/\n---\n综述。\n";
  auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--json"});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  json res = json::parse(u.out);
  EXPECT_EQ(res["kept"], (json{{"cited", 2}}));
  EXPECT_EQ(res["undone"], 3);
  auto left = items_by_identity(t.lib);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count("u-12345/ABCD2345") && left.count("g42/BOOKKEY5"));
  // The batch can be undone a second time. The two kept items are still cited, so they are held
  // back again and the reason is given in words.
  auto human = t.env.run({"--yes", "import", "zotero-undo", t.lib.string()});
  EXPECT_NE(human.out.find("留着 2 条：有卡片或专题出自它"), std::string::npos) << human.out;
}

TEST(ImportZoteroUndo, NothingToUndo) {
  ImportEnv t;
  struct Case {
    std::vector<std::string> extra;
    // The same library, which has had no import, gives two codes: no_batch when none is named,
    // unknown_batch when the name matches nothing.
    const char* code;
  } cases[] = {{{}, "no_batch"}, {{"--batch", "20990101-000000-abcd"}, "unknown_batch"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"--yes", "import", "zotero-undo", t.lib.string(), "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = t.env.run(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find(c.code), std::string::npos) << r.out;
  }
}

TEST(ImportZoteroDetect, FindsAndCountsAGivenFolder) {
  ImportEnv t;
  auto r = t.env.run({"import", "zotero", "--detect", t.zotero.string(), "--into", t.lib.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json d = json::parse(r.out);
  EXPECT_EQ(d["found"], true);
  // The source is "given" because the path was on the command line. Passing --into lets the answer
  // also cover the library, such as what is already imported there.
  EXPECT_EQ(d["source"], "given");
  EXPECT_EQ(d["running"], false);
  // Three notes are counted although an import writes two note bodies: the third belongs to a
  // parent entry and comes in with it.
  EXPECT_EQ(
      d["counts"],
      (json{{"attachments", 5}, {"collections", 4}, {"entries", 5}, {"group_libraries", 1}, {"notes", 3}}));
  EXPECT_EQ(d["attachments_not_downloaded"], 1);
  EXPECT_EQ(d["already_imported"], 0);
  EXPECT_TRUE(d["fits"].is_boolean());
  EXPECT_FALSE(fs::exists(t.lib / ".varo" / "imports"));

  // Counted once, the same database's counts come first from memory, and
  // an unchanged recount prints no second counts line.
  std::vector<std::string> nd{"import", "zotero", "--detect", t.zotero.string(), "--progress", "ndjson"};
  auto first = varo::testing::json_lines(t.env.run(nd).out);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["type"], "counts");
  EXPECT_EQ(first[0]["counts"]["entries"], 5);
  EXPECT_EQ(first[1]["type"], "result");
  auto second = varo::testing::json_lines(t.env.run(nd).out);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]);

  // With no path the home folder is searched. The fixture lies outside it, so nothing is found,
  // and for detection that is an ordinary answer with exit code 0, whereas an import without a
  // database fails.
  auto none = t.env.run({"import", "zotero", "--detect", "--json"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  json n = json::parse(none.out);
  EXPECT_EQ(n["found"], false);
  EXPECT_EQ(n["looked_in"], (json{(t.env.home() / "Zotero").string()}));
}

}  // namespace

namespace {

// Reads the record from disk anew at each call, so a test sees the state after its latest run. An
// unknown identity makes at() throw, and of several folders just the first is read, which is why
// expect_each_once() goes before it.
json record_of(const fs::path& lib, const std::string& identity) {
  return json::parse(platform::read_file(items_by_identity(lib).at(identity).front() / "item.json"));
}

}  // namespace

TEST(ImportZoteroSync, ZoteroEditsComeOverLibraryEditsStayAndUndoGivesTheEarlierState) {
  ImportEnv t;
  json first = t.import_json();
  ASSERT_EQ(first["created"], 5);
  // Edited here meanwhile: the odd type's title (Zotero changes it too) and
  // the book's page count (Zotero leaves it).
  const fs::path fancy = items_by_identity(t.lib).at("u-12345/FANCY12X").front();
  json f = json::parse(platform::read_file(fancy / "item.json"));
  f["csl"]["title"] = "我在库里改的标题";
  std::ofstream(fancy / "item.json", std::ios::trunc) << f.dump(2) << "\n";
  const fs::path book = items_by_identity(t.lib).at("g42/BOOKKEY5").front();
  json bk = json::parse(platform::read_file(book / "item.json"));
  // The field set here is csl.note. The Zotero edit changes other parts of the same record, so the
  // merge has to work field by field: this stays while the date and the tag come over.
  bk["csl"]["note"] = "库里加的备注";
  std::ofstream(book / "item.json", std::ios::trunc) << bk.dump(2) << "\n";
  // Taken after the edits made here, so undoing the sync must bring back these edited records and
  // not the ones first imported.
  const auto before_sync = tree(t.lib);
  varo::zotero::testing::edit_zotero_fixture(t.zotero);

  // A dry run tells what would come over and changes nothing.
  json dry = t.import_json({"--dry-run"});
  // The next test, which leaves this title alone, gets 4. Here the odd type's one change is held
  // back, so its record does not count as synced.
  EXPECT_EQ(dry["synced"], 3);  // the odd type's title stays as edited here
  EXPECT_EQ(dry["kept_local"], (json{{"csl.title", 1}}));
  EXPECT_EQ(dry["note_bodies_synced"], 1);
  EXPECT_EQ(tree(t.lib), before_sync);

  json second = t.import_json();
  EXPECT_EQ(second["created"], 0);
  EXPECT_EQ(second["already_imported"], 5);
  EXPECT_EQ(second["synced"], 3);
  EXPECT_EQ(second["kept_local"], (json{{"csl.title", 1}}));
  EXPECT_EQ(second["legacy_kept"], 0);
  EXPECT_EQ(second["note_bodies_synced"], 1);
  // The one copy is second.pdf, newly attached in Zotero; paper.pdf is already in the library.
  EXPECT_EQ(second["files"]["copied"], 1);
  expect_each_once(t.lib);

  json paper = record_of(t.lib, "u-12345/ABCD2345");
  EXPECT_EQ(paper["csl"]["title"], "深度学习综述（第二版）");
  EXPECT_EQ(paper["collections"], (json{"COLL0001"}));
  ASSERT_EQ(paper["csl"]["author"].size(), 3u);
  EXPECT_EQ(paper["csl"]["author"][2], (json{{"family", "李"}, {"given", "四"}}));
  std::map<std::string, json> atts;
  for (const auto& a : paper["zotero"]["attachments"]) atts[a["key"]] = a;
  EXPECT_FALSE(atts.count("LINKKEYD"));              // removed in Zotero
  EXPECT_EQ(atts["PDFKEY22"]["file"], "paper.pdf");  // brought in before, still recorded
  EXPECT_EQ(atts["NEWPDF16"]["file"], "second.pdf");
  EXPECT_TRUE(fs::is_regular_file(t.lib / "originals" / "ABCD2345" / "second.pdf"));
  json book_now = record_of(t.lib, "g42/BOOKKEY5");
  EXPECT_EQ(book_now["csl"]["note"], "库里加的备注");
  EXPECT_EQ(book_now["csl"]["issued"], (json{{"date-parts", {{1999}}}}));
  bool tagged = false;
  for (const auto& tag : book_now["tags"]) tagged = tagged || tag["tag"] == "新加的标签";
  EXPECT_TRUE(tagged) << book_now.dump();
  EXPECT_EQ(record_of(t.lib, "u-12345/FANCY12X")["csl"]["title"], "我在库里改的标题");
  const fs::path note = items_by_identity(t.lib).at("u-12345/SOLONOT6").front();
  const std::string body = platform::read_file(note / (note.filename().string() + ".md"));
  EXPECT_NE(body.find("在 Zotero 里改过的正文"), std::string::npos) << body;
  auto human = t.import();
  EXPECT_EQ(human.out.find("Zotero 里改过的"), std::string::npos) << human.out;  // nothing new now

  // Taking the sync batch back gives the library as it was before it.
  auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--batch",
                      second["batch"].get<std::string>(), "--json"});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  json undo = json::parse(u.out);
  EXPECT_EQ(undo["restored"], 3);
  // The sync made no items, so there is nothing to remove; three records go back to their earlier
  // content.
  EXPECT_EQ(undo["undone"], 0);
  EXPECT_EQ(tree(t.lib), before_sync);

  // The first batch can then be taken back as if the sync never happened:
  // only the two items edited here stay.
  auto u1 = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--batch",
                       first["batch"].get<std::string>(), "--json"});
  ASSERT_EQ(u1.exit_code, 0) << u1.err;
  json undo1 = json::parse(u1.out);
  EXPECT_EQ(undo1["undone"], 3);
  EXPECT_EQ(undo1["kept"], (json{{"edited", 2}}));
}

TEST(ImportZoteroSync, ALibraryEditAfterTheSyncKeepsItsUndoFromOverwritingIt) {
  ImportEnv t;
  t.import_json();
  // The note's body edited here before Zotero's note changes: it stays.
  const fs::path note = items_by_identity(t.lib).at("u-12345/SOLONOT6").front();
  const fs::path body_path = note / (note.filename().string() + ".md");
  std::ofstream(body_path, std::ios::app) << "\n我在库里补的一段\n";
  const std::string my_body = platform::read_file(body_path);
  varo::zotero::testing::edit_zotero_fixture(t.zotero);
  json second = t.import_json();
  ASSERT_EQ(second["synced"], 4);
  // The report names the kept body as 正文. The record and the body are judged apart, so all 4
  // records sync while the body stays.
  EXPECT_EQ(second["kept_local"], (json{{"正文", 1}}));
  EXPECT_EQ(second["note_bodies_synced"], 0);
  EXPECT_EQ(platform::read_file(body_path), my_body);
  const fs::path paper = items_by_identity(t.lib).at("u-12345/ABCD2345").front();
  json rec = json::parse(platform::read_file(paper / "item.json"));
  rec["csl"]["title"] = "同步之后我又改了";
  std::ofstream(paper / "item.json", std::ios::trunc) << rec.dump(2) << "\n";
  const std::string edited = platform::read_file(paper / "item.json");
  // With no batch named, the newest is taken, which is the sync. Of its 4 records, 3 are restored
  // and the one edited since then is kept: 3 + 1 = 4.
  auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--json"});
  ASSERT_EQ(u.exit_code, 0) << u.err;
  json undo = json::parse(u.out);
  EXPECT_EQ(undo["restored"], 3);
  EXPECT_EQ(undo["kept"], (json{{"edited", 1}}));
  EXPECT_EQ(platform::read_file(paper / "item.json"), edited);
}

TEST(ImportZoteroSnapshots, PagesAreCleanedAndCarryTheirStylesAndPicturesInside) {
  ImportEnv t;
  json dry = t.import_json({"--dry-run"});
  EXPECT_EQ(dry["files"]["snapshots"], 1);
  json r = t.import_json();
  EXPECT_EQ(r["files"]["snapshots"], 1);
  EXPECT_EQ(r["snapshot_notes"]["inlined"], 2);  // the stylesheet and the saved picture
  EXPECT_EQ(r["snapshot_notes"]["images_skipped"], 0);
  EXPECT_EQ(r["snapshot_notes"]["fell_back"], 0);
  const fs::path packed = t.lib / "originals" / "ABCD2345" / "index.html.zst";
  EXPECT_EQ(r["snapshot_notes"]["packed_bytes"], fs::file_size(packed));
  const std::string z = platform::read_file(packed);
  // The size comes from the frame header. A frame without it would give a huge marker value and
  // the string could not be built, so the packed page must record its content size.
  std::string page(ZSTD_getFrameContentSize(z.data(), z.size()), '\0');
  ASSERT_FALSE(ZSTD_isError(ZSTD_decompress(page.data(), page.size(), z.data(), z.size())));
  EXPECT_EQ(page.find("track("), std::string::npos) << page;
  EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
  EXPECT_EQ(page.find("<link"), std::string::npos) << page;
  EXPECT_NE(page.find("<style>h1 { color: #333 }"), std::string::npos) << page;
  // A closing tag inside the stylesheet is written as <\/style>, so it cannot end the style
  // element early. The script text after it stays plain style text and does not become markup.
  EXPECT_NE(page.find("<\\/style><script>x</script>"), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << page;
  // Browsers may prefer srcset to src, so leaving it in would pass over the picture stored in the
  // page.
  EXPECT_EQ(page.find("srcset"), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"gone.png\""), std::string::npos) << page;  // never saved: left as it was
  EXPECT_NE(page.find("正文段落。"), std::string::npos) << page;
  // Only the packed page comes into the library, none of the loose files.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.lib / "originals" / "ABCD2345"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"index.html.zst", "paper.pdf"}));
  json rec = record_of(t.lib, "u-12345/ABCD2345");
  for (const auto& a : rec["zotero"]["attachments"])
    if (a["key"] == "SNAPKEY3") {
      EXPECT_EQ(a["snapshot"]["encoding"], "UTF-8");
      EXPECT_EQ(a["snapshot"]["fell_back"], false);
      EXPECT_GT(a["snapshot"]["visible_after"].get<int>(), 0);
    }
}

TEST(ImportZoteroSync, AKilledSyncIsFinishedByTheNextRunAndCanStillBeTakenBack) {
  ImportEnv t;
  json first = t.import_json();
  const auto before_sync = tree(t.lib);
  varo::zotero::testing::edit_zotero_fixture(t.zotero);
  // Killed after the merged records were written, before their journal lines.
  auto killed = t.import({}, {{"VARO_TEST_KILL_AT_IMPORT_STEP", "commit:1"}});
  ASSERT_EQ(killed.exit_code, 137) << killed.err;
  json rerun = t.import_json();
  EXPECT_EQ(rerun["created"], 0);
  expect_each_once(t.lib);
  EXPECT_EQ(record_of(t.lib, "u-12345/ABCD2345")["csl"]["title"], "深度学习综述（第二版）");
  json again = t.import_json();
  // The quiet run shows that the rerun settled the sync fully, with no record merged and no file
  // copied a second time.
  EXPECT_EQ(again["synced"], 0);
  EXPECT_EQ(again["files"]["copied"], 0);

  auto list = t.env.run({"import", "zotero-undo", t.lib.string(), "--list", "--json"});
  json batches = json::parse(list.out)["batches"];
  // The four are the first import, the killed sync, its rerun and the quiet run: a run that
  // changed nothing is listed too.
  ASSERT_EQ(batches.size(), 4u);
  // Newest first: the quiet run and the rerun changed nothing worth giving
  // back; the killed run holds the sync.
  for (size_t i = batches.size(); i-- > 1;) {
    auto u = t.env.run({"--yes", "import", "zotero-undo", t.lib.string(), "--batch",
                        batches[i]["batch"].get<std::string>(), "--json"});
    ASSERT_EQ(u.exit_code, 0) << u.err;
  }
  EXPECT_EQ(tree(t.lib), before_sync);
}
