// The batch mode's pure decisions: products of earlier runs, path
// normalization, product clashes, the ledger as read back and the plan.
#include "core/aitext/batch_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/tasks/batch_ledger.h"
#include "libs/platform/files.h"

namespace varo::aitext {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A scratch folder with file helpers, one per test, so the siblings a decision finds are exactly
// the files that test wrote.
struct Folder {
  platform::TempDir tmp;
  fs::path write(const std::string& rel, const std::string& text = "x\n") const {
    const fs::path p = tmp.path() / rel;
    // Lets rel name nested folders: for "a/x.md" the folder a is created first.
    fs::create_directories(p.parent_path());
    platform::write_replace(p, text);
    return p;
  }
  // Sets a file's modification time `secs` seconds from now.
  void age(const fs::path& p, int secs) const {
    // last_write_time takes times of the file clock, hence now() of file_time_type's own clock.
    // Fixed offsets such as -100 and -50 keep the age order independent of how fast the files were
    // written.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(secs));
  }
};

// Only the three sources are written; the names in the table, apart from notes.md itself, are not
// on disk. So the expected answers rest on the name, the run's tag and the sibling, not on the
// product being there.
TEST(AiBatchDerived, ProductsOfEarlierRunsNeedTheirSourceBeside) {
  Folder f;
  f.write("notes.md");
  f.write("a_b.md");
  f.write("报告.markdown");
  // Columns: file name, product tag of the current run, expected answer.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"notes_en.md", "en", true},
      {"notes_zh.md", "English", true},                // a language code is a product for any run
      {"notes_improved-writing_master.md", "", true},  // the tag ends at the first "-"
      {"notes_summary-academic-simple.md", "", true},
      {"notes_lint.md", "", true},
      {"notes_t2s.md", "", true},
      {"notes_English.md", "English", true},  // the run's own tag
      {"notes_English.md", "en", false},      // another run's odd tag is a source
      {"other_en.md", "en", false},           // no other.md beside it
      {"a_b_en.md", "en", true},              // the second "_" finds a_b.md
      {"报告_ja.md", "en", true},             // sibling with another Markdown extension
      {"notes.md", "en", false},
      {"notes_draft.md", "en", false},
  };
  for (const auto& [name, tag, want] : cases)
    EXPECT_EQ(is_derived_product(f.tmp.path() / name, tag), want) << name << " / " << tag;
}

// The absolute paths here are made up, so normalization and the common folder have to work on the
// path text alone.
TEST(AiBatchPaths, NormalizationAndTheCommonFolder) {
  // "b/.." cancels out and "." drops, which leaves /a/c/x.md.
  EXPECT_EQ(path_normalize_lexical("/a/./b/../c/x.md"), fs::path("/a/c/x.md"));
  // Three ".." meet two folders; the surplus one stops at the root.
  EXPECT_EQ(path_normalize_lexical("/a/b/../../../x.md"), fs::path("/x.md"));
  EXPECT_EQ(path_parent_normalized("/a/b/./x.md"), fs::path("/a/b"));
  // A relative path is resolved against the current folder, so it compares equal to its absolute
  // spelling.
  EXPECT_EQ(path_normalize_lexical("x.md"), fs::current_path() / "x.md");
  // The parents are /n/a, /n/b and /n/a/c; what they share is /n. A single file, as in the next
  // check, gives its own folder.
  EXPECT_EQ(common_folder({"/n/a/x.md", "/n/b/y.md", "/n/a/c/z.md"}), fs::path("/n"));
  EXPECT_EQ(common_folder({"/n/a/x.md"}), fs::path("/n/a"));
  EXPECT_EQ(common_folder({"/n/ab/x.md", "/n/a/y.md"}), fs::path("/n"));  // whole components only
  EXPECT_EQ(common_folder({}), fs::path());
  // The ledger folder: 16 hex digits of the folder's digest, one per folder.
  const fs::path d = ai_text_ledger_dir("/data", "/n");
  EXPECT_EQ(d.parent_path(), fs::path("/data/ai-batch"));
  EXPECT_EQ(d.filename().string().size(), 16u);
  EXPECT_NE(d, ai_text_ledger_dir("/data", "/n/a"));
}

// x.md and x.txt in folder a lead to the same product, since the source extension does not set
// them apart, while b/x.md has a product in its own folder.
TEST(AiBatchClash, TwoInputsWithOneProductAreRefused) {
  Folder f;
  const fs::path a = f.write("a/x.md"), b = f.write("b/x.md"), txt = f.write("a/x.txt");
  f.write("a/y.md");
  EXPECT_FALSE(ai_text_product_clash({a.string(), b.string()}, "en"));  // different folders
  auto clash = ai_text_product_clash({a.string(), (f.tmp.path() / "a/y.md").string(), txt.string()}, "en");
  ASSERT_TRUE(clash);
  // The pair comes in input order, the earlier claimant first; a/y.md between the two has its own
  // product and is not reported.
  EXPECT_EQ(clash->first, a.string());
  EXPECT_EQ(clash->second, txt.string());
  // The same file spelt through "..": one product, a clash the duplicate
  // check would have removed before.
  EXPECT_TRUE(ai_text_product_clash({a.string(), (f.tmp.path() / "b/../a/x.md").string()}, "en"));
  // Missing files and non-Markdown files are not counted.
  EXPECT_FALSE(ai_text_product_clash({a.string(), (f.tmp.path() / "a/x.pdf").string()}, "en"));
}

// The function answers like std::set::insert: true when the path is new, false when some spelling
// of it was seen before.
TEST(AiBatchSeen, DuplicatesByCanonicalPath) {
  Folder f;
  const fs::path a = f.write("a/x.md");
  std::set<std::string> seen;
  EXPECT_TRUE(input_seen_insert(seen, a));
  EXPECT_FALSE(input_seen_insert(seen, f.tmp.path() / "a/../a/./x.md"));
  // A missing file is recorded as well, so its repetition is still caught.
  EXPECT_TRUE(input_seen_insert(seen, f.tmp.path() / "missing.md"));
  EXPECT_FALSE(input_seen_insert(seen, f.tmp.path() / "missing.md"));
}

// These strings are stored in the ledger and compared by the plan. Two runs that would give
// different products therefore need different strings, and equal runs need equal ones.
TEST(AiBatchParams, RunParametersTellRunsApart) {
  // "-" marks a run without a style.
  EXPECT_EQ(translate_params("en", std::nullopt), "translate|target=en|style=-");
  const std::string styled = translate_params("en", "口语化");
  EXPECT_EQ(styled.rfind("translate|target=en|style=", 0), 0u);
  // The style adds 16 characters, while "口语化" takes 9 bytes in UTF-8: the style's own text is not
  // copied into the string.
  EXPECT_EQ(styled.size(), std::string("translate|target=en|style=").size() + 16);
  EXPECT_NE(styled, translate_params("en", "书面语"));
  EXPECT_EQ(improve_params("improved-writing_master", std::nullopt),
            "improve|suffix=improved-writing_master");
  // With a suffix given, the template text "tpl" leaves no trace in the string; the suffix alone
  // has to tell such runs apart.
  EXPECT_EQ(improve_params("improved-mine", std::string("tpl")), "improve|suffix=improved-mine");
  EXPECT_EQ(improve_params(std::nullopt, std::nullopt), "improve|suffix=improved");
  // Without a suffix the inline text is what distinguishes two runs, so "a" and "b" must differ.
  EXPECT_NE(improve_params(std::nullopt, std::string("a")), improve_params(std::nullopt, std::string("b")));
  EXPECT_EQ(improve_params(std::nullopt, std::string("a")).rfind("improve|inline=", 0), 0u);
}

// One input and one product are moved through time; each step changes a single condition of the
// decision. All calls share one fixed now.
TEST(AiBatchSkipRule, ProductFreshness) {
  Folder f;
  const fs::path in = f.write("a.md"), out = f.write("a_en.md");
  const auto now = system_clock::now();
  f.age(in, -100);
  f.age(out, -50);
  // The product (-50) is newer than the input (-100), so the file is skipped.
  EXPECT_EQ(product_up_to_date(in, out, false, now).kind, SkipDecision::Skip);
  EXPECT_EQ(product_up_to_date(in, out, false, now).text,
            "已存在且未变更，跳过: " + out.string() + "（用 --force 强制覆盖）");
  // Force overrides a product that is otherwise up to date.
  EXPECT_EQ(product_up_to_date(in, out, true, now).kind, SkipDecision::Run);
  // With no product on disk there is nothing to compare, and the file runs without a warning.
  EXPECT_EQ(product_up_to_date(in, f.tmp.path() / "none.md", false, now).kind, SkipDecision::Run);
  f.age(in, -10);  // the input is newer
  EXPECT_EQ(product_up_to_date(in, out, false, now).kind, SkipDecision::Run);
  // 2 * 86400 seconds is two days ahead of now. Such a time can't prove freshness, so the file
  // runs and the caller gets a text to show.
  f.age(out, 2 * 86400);  // a product from the future
  auto d = product_up_to_date(in, out, false, now);
  EXPECT_EQ(d.kind, SkipDecision::RunWarn);
  EXPECT_EQ(d.text, "mtime 异常（epoch=0 或未来时间），按强制重跑处理: " + out.string());
  // The two clocks may count from different epochs, so the system clock's zero is converted with
  // from_sys rather than written as a zero file time.
  fs::last_write_time(out, std::chrono::file_clock::from_sys(system_clock::time_point{}));
  EXPECT_EQ(product_up_to_date(in, out, false, now).kind, SkipDecision::RunWarn);
}

// Builds one ledger entry for an input as it is at the moment of the call. A test that edits the
// input afterwards gets an entry whose stamp no longer matches. The input must exist, because the
// stamp is dereferenced unchecked; the output need not.
std::string ledger_line(const fs::path& input, const fs::path& output, const std::string& params,
                        const std::string& status = "done") {
  const auto st = source_stamp(input);
  nlohmann::json j = {{"input", st->path},  {"size", st->size},
                      {"mtime", st->mtime}, {"mtime_nanos", st->mtime_nanos},
                      {"fp", st->fp},       {"output", output.string()},
                      {"output_size", 1},   {"image_count", 0},
                      {"params", params},   {"status", status}};
  // The line feed ends the entry: the ledger holds one JSON object per line.
  return j.dump() + "\n";
}

// Five pieces are fed in: a good entry, text that is not JSON, an object with a status but no
// other field, an entry with another status, and a last line cut off in the middle. Just the first
// may survive.
TEST(AiBatchLedger, OnlyDoneLinesCountKeyedByTheirNormalizedProduct) {
  Folder f;
  const fs::path in = f.write("a.md");
  const std::string text = ledger_line(in, f.tmp.path() / "x/../a_en.md", "translate|target=en|style=-") +
                           "not json\n{\"status\":\"done\"}\n" +
                           ledger_line(in, f.tmp.path() / "a_fr.md", "p", "no_output") + "{\"input\":";
  const auto m = ai_text_ledger_read(text);
  ASSERT_EQ(m.size(), 1u);
  // The entry was written with "x/../a_en.md", and folder x does not exist; the key still has to
  // be the plain path, or a lookup by product would miss it.
  EXPECT_EQ(m.begin()->first, (f.tmp.path() / "a_en.md").string());
  EXPECT_EQ(m.begin()->second.params, "translate|target=en|style=-");
}

// Seven inputs cover the outcomes of a plan: four have a ledger entry, and adopted, stale and
// fresh have none.
TEST(AiBatchPlan, DoneChangedAdoptedAndNew) {
  Folder f;
  const std::string params = "translate|target=en|style=-";
  const fs::path done = f.write("done.md", "已译\n"), edited = f.write("edited.md", "旧\n"),
                 other = f.write("other.md"), adopted = f.write("adopted.md"), stale = f.write("stale.md"),
                 fresh = f.write("fresh.md"), adopted_again = f.write("again.md");
  for (const auto& p : {done, edited, other, adopted, stale, adopted_again}) f.age(p, -100);
  // These products are newer than their inputs, so by time alone the files would count as up to
  // date. What sets edited and other apart has to come from the ledger.
  for (const char* name : {"done_en.md", "edited_en.md", "other_en.md", "adopted_en.md", "again_en.md"})
    f.age(f.write(name), -50);
  f.age(f.write("stale_en.md"), -200);  // older than its input
  std::string text =
      ledger_line(done, f.tmp.path() / "done_en.md", params) +
      ledger_line(edited, f.tmp.path() / "edited_en.md", params) +
      ledger_line(other, f.tmp.path() / "other_en.md", "translate|target=en|style=0123456789abcdef") +
      ledger_line(adopted_again, f.tmp.path() / "again_en.md", kAdoptedParams);
  // The entry above was stamped with the old 4-byte text; the file now holds 13 bytes. Writing
  // before building the text would make the stamp match again.
  platform::write_replace(edited, "新的内容\n");
  // Puts the input's time back before its product's, so the edit can't be noticed by comparing the
  // two ages.
  f.age(edited, -100);
  const auto plan = ai_text_plan({done.string(), edited.string(), other.string(), adopted.string(),
                                  stale.string(), fresh.string(), adopted_again.string()},
                                 "en", params, ai_text_ledger_read(text), system_clock::now());
  // The adopted entry counts as done although its parameters differ from this run's, unlike
  // other.md, whose entry names another style. Each list keeps the input order.
  EXPECT_EQ(plan.done, (std::vector<std::string>{done.string(), adopted_again.string()}));
  // Edited since its entry (though its product looks newer), recorded under
  // other parameters, a product older than its input, no product: all run.
  EXPECT_EQ(plan.run,
            (std::vector<std::string>{edited.string(), other.string(), stale.string(), fresh.string()}));
  // No entry, but a product newer than its input: taken over without a run.
  EXPECT_EQ(plan.adopted, (std::vector<std::string>{adopted.string()}));
  EXPECT_TRUE(plan.warnings.empty());
}

// An entry with real parameters and a changed input runs again, as edited.md shows above. With
// kAdoptedParams the changed input is judged by file times instead.
TEST(AiBatchPlan, AnAdoptedEntryWhoseInputChangedFallsBackToFreshness) {
  Folder f;
  const fs::path in = f.write("a.md", "一\n");
  const fs::path out = f.write("a_en.md");
  const std::string text = ledger_line(in, out, kAdoptedParams);
  // Changed after the entry was stamped, so the stamp no longer fits.
  platform::write_replace(in, "二二\n");
  f.age(in, -100);
  f.age(out, -50);
  auto plan = ai_text_plan({in.string()}, "en", "translate|target=en|style=-", ai_text_ledger_read(text),
                           system_clock::now());
  EXPECT_EQ(plan.adopted, (std::vector<std::string>{in.string()}));
  // Now the input (-10) is newer than the product (-50), and the same entry leads to a run.
  f.age(in, -10);
  plan = ai_text_plan({in.string()}, "en", "translate|target=en|style=-", ai_text_ledger_read(text),
                      system_clock::now());
  EXPECT_EQ(plan.run, (std::vector<std::string>{in.string()}));
}

}  // namespace
}  // namespace varo::aitext
