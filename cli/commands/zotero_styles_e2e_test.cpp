/*
 * Runs the varo command line against made-up Zotero folders and checks exit codes, JSON and
 * printed text. The first test carries its state through successive runs, so its steps depend on
 * their order: a dry run, a real one, repeats with one new style, then the text report. The other
 * two use only files that are not styles and do not ask for the citation engine.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::VaroEnv;

// A style the engine renders, copied from the installed catalogue.
std::string usable_style() {
  return platform::read_file(fs::path(kiv::cite::default_styles_dir()) / "apa.csl");
}

// Must be checked before usable_style(), which reads the same apa.csl.
bool ready() {
  return kiv::cite::engine::engine_available() &&
         fs::exists(fs::path(kiv::cite::default_styles_dir()) / "apa.csl");
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program is run on it.
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps the order of the report, so comparing with a vector also checks the order in which files
// were handled.
std::vector<std::string> ids_of(const json& added) {
  std::vector<std::string> out;
  for (const auto& a : added) out.push_back(a["id"]);
  return out;
}

// Keyed by file name, so row order is not checked, and two rows for one file would collapse into
// the last.
std::map<std::string, std::string> reasons_of(const json& skipped) {
  std::map<std::string, std::string> out;
  for (const auto& s : skipped) out[s["file"]] = s["reason"];
  return out;
}

TEST(ZoteroStylesE2e, KeepsNewStylesSkipsTheRestAndNeverOverwrites) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  // The same valid text goes under several names, so the file name alone decides between added and
  // skipped.
  const std::string csl = usable_style();
  const fs::path data = v.work() / "Zotero data";
  put(data / "styles/a-one.csl", csl);
  put(data / "styles/B-TWO.CSL", csl);
  put(data / "styles/dup.csl", csl);
  put(data / "styles/dup.CSL", csl);  // same id as dup.csl
  put(data / "styles/apa.csl", csl);  // a built-in name
  put(data / "styles/中文.csl", csl);
  put(data / "styles/garbage.csl", "not a style");
  put(data / "styles/notes.txt", csl);
  // A directory with the right extension; like notes.txt, it must show up in neither list.
  fs::create_directories(data / "styles/folder.csl");

  auto dry = v.run({"import", "zotero-styles", data.string(), "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  json d = json::parse(dry.out);
  EXPECT_EQ(d["source"], (data / "styles").string());
  // Byte order puts capitals first: "B-TWO" precedes "a-one", and dup.CSL precedes dup.csl, so
  // dup.CSL claims the id and dup.csl is the one skipped.
  EXPECT_EQ(ids_of(d["added"]), (std::vector<std::string>{"B-TWO", "a-one", "dup"}));
  const std::map<std::string, std::string> want_skips{{"apa.csl", "name_taken"},
                                                      {"dup.csl", "name_taken"},
                                                      {"garbage.csl", "unreadable"},
                                                      {"中文.csl", "bad_name"}};
  EXPECT_EQ(reasons_of(d["skipped"]), want_skips);
  for (const auto& s : d["skipped"])
    if (s["file"] == "dup.csl") {
      // Two checks share the code name_taken; the message shows that this clash was within the
      // batch and not with a stored style.
      EXPECT_EQ(s["message"], "这一批里已经有一份叫「dup」的样式");
    }
  auto list = v.run({"config", "csl", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const json styles_before = json::parse(list.out);
  // Keeps the loop below from passing merely because the list came back empty.
  ASSERT_GT(styles_before["styles"].size(), 3u);
  for (const auto& s : styles_before["styles"]) EXPECT_NE(s["source"], "custom") << s;  // nothing written

  auto run = v.run({"import", "zotero-styles", data.string(), "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json r = json::parse(run.out);
  EXPECT_EQ(ids_of(r["added"]), (std::vector<std::string>{"B-TWO", "a-one", "dup"}));
  // The dry run reports the entry from the style check, the real run the one returned by the
  // store; their names must agree.
  EXPECT_EQ(r["added"][0]["name"], d["added"][0]["name"]);
  EXPECT_EQ(reasons_of(r["skipped"]), want_skips);
  std::set<std::string> custom;
  auto listed = v.run({"config", "csl", "list", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const json listed_styles = json::parse(listed.out);
  for (const auto& s : listed_styles["styles"])
    if (s["source"] == "custom") custom.insert(s["id"].get<std::string>());
  // Read back through a separate command, so this proves the styles were stored and not just
  // reported.
  EXPECT_EQ(custom, (std::set<std::string>{"B-TWO", "a-one", "dup"})) << listed.out << listed.err;

  // Again: what was kept is reported as taken, in a dry run and for real.
  put(data / "styles/c-three.csl", csl);
  // The dry run has to go first: it leaves c-three unstored, so the real run can still add it. The
  // other way round, c-three would already be taken.
  for (bool dry_run : {true, false}) {
    std::vector<std::string> args{"import", "zotero-styles", data.string(), "--json"};
    if (dry_run) args.push_back("--dry-run");
    auto again = v.run(args);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    json g = json::parse(again.out);
    EXPECT_EQ(ids_of(g["added"]), std::vector<std::string>{"c-three"}) << dry_run;
    auto reasons = reasons_of(g["skipped"]);
    EXPECT_EQ(reasons["a-one.csl"], "name_taken") << dry_run;
    for (const auto& s : g["skipped"])
      if (s["file"] == "a-one.csl") {
        // rfind with position 0 yields 0 only when the text starts with the phrase.
        EXPECT_EQ(s["message"].get<std::string>().rfind("已经有一份叫「a-one」的自备样式", 0), 0u) << s;
      }
  }

  // The human report.
  put(data / "styles/d-four.csl", csl);
  auto human = v.run({"import", "zotero-styles", data.string(), "--dry-run"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out.rfind("读的是 " + (data / "styles").string() + "\n将收 1 份引用样式\n  ", 0), 0u)
      << human.out;
  // Nine regular .csl files are present by now. Only d-four is new; the eight skipped are B-TWO,
  // a-one, c-three, apa, both dup files, garbage and 中文.
  EXPECT_NE(human.out.find("（标识 d-four）\n跳过 8 份：\n"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("  garbage.csl：读不懂\n"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("  中文.csl：文件名不合规\n"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("  a-one.csl：与已有的同名\n"), std::string::npos) << human.out;
}

TEST(ZoteroStylesE2e, FindsTheDefaultDataFolderOrSaysWhereItLooked) {
  VaroEnv v;
  auto none = v.run({"import", "zotero-styles"});
  // The home folder has no Zotero folder yet, so the search fails and names the default path it
  // tried.
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("没找到 Zotero 的样式目录（看过：" + (v.home() / "Zotero/styles").string() +
                          "）。可以直接给出 Zotero 的数据目录：varo import zotero-styles <数据目录>"),
            std::string::npos)
      << none.err;
  EXPECT_TRUE(none.out.empty()) << none.out;

  // One unusable file is enough for the folder to be found, and skipping it still exits with 0.
  put(v.home() / "Zotero/styles/bad.csl", "not a style");
  auto found = v.run({"import", "zotero-styles", "--json"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  json j = json::parse(found.out);
  EXPECT_EQ(j["source"], (v.home() / "Zotero/styles").string());
  EXPECT_EQ(j["skipped"].size(), 1u);

  // A given folder that does not exist cannot be listed.
  auto missing = v.run({"import", "zotero-styles", (v.work() / "nowhere").string()});
  // The given path is taken as it is, with no fallback to the default folder that exists by now,
  // so the failure names nowhere/styles.
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("读不了 Zotero 的样式目录 " + (v.work() / "nowhere/styles").string()),
            std::string::npos)
      << missing.err;
}

TEST(ZoteroStylesE2e, TakesOnlyTheFirstTwoThousandFilesByPath) {
  VaroEnv v;
  const fs::path styles = v.work() / "z/styles";
  fs::create_directories(styles);
  // Zero padding makes path order equal number order, so the cut at 2000 drops s2000 to s2499.
  for (int i = 0; i < 2500; ++i) std::ofstream(styles / fmt::format("s{:04}.csl", i)) << "x";
  auto r = v.run({"import", "zotero-styles", (v.work() / "z").string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json j = json::parse(r.out);
  // No "x" file is a style, so each one tried leaves a skipped row and the row count equals the
  // number of files tried.
  ASSERT_EQ(j["skipped"].size(), 2000u);
  EXPECT_EQ(j["skipped"][0]["file"], "s0000.csl");
  EXPECT_EQ(j["skipped"][1999]["file"], "s1999.csl");
  EXPECT_TRUE(j["added"].empty());
}

}  // namespace
}  // namespace varo::cli
