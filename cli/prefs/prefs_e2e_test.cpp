// `varo prefs` and `varo prefs words`, run as the built program in a
// temporary data root: saved preferences, hot-word tables and their words,
// the word files in each interchange format, and the refusals that matter.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::RunResult;
using varo::testing::VaroEnv;

// Strips terminal colour sequences so that assertions can match text which is partly bold, dim or
// yellow.
std::string plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Expects success and exactly one JSON line on standard output. The checks are non-fatal: a
// failing run is recorded with its output and the test goes on with whatever was parsed, or null.
json prefs_run_json(const VaroEnv& env, const std::vector<std::string>& args,
                    const std::optional<std::string>& in = {}) {
  auto r = env.run(args, in);
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = varo::testing::json_lines(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  return lines.empty() ? json() : lines.back();
}

// The JSON error line of a failed `--json` run.
json run_error(const VaroEnv& env, const std::vector<std::string>& args,
               const std::optional<std::string>& in = {}) {
  auto r = env.run(args, in);
  EXPECT_NE(r.exit_code, 0) << r.out;
  // Other JSON lines may come before the error, as with a partly successful `words rm`, so the
  // search goes by type and not by position.
  for (const auto& l : varo::testing::json_lines(r.out))
    if (l.value("type", "") == "error") return l;
  ADD_FAILURE() << "no error line: " << r.out << r.err;
  return json();
}

// Spells out the on-disk layout for the default profile, so moving the preference files breaks the
// tests that look for them here.
fs::path pref_folder(const VaroEnv& env) { return env.root() / "profiles" / "default" / "prefs"; }

// Creates the table through the real command, with the words on standard input one per line, and
// returns the slug the program chose. Tests keep that slug because it does not depend on the
// display name afterwards.
std::string new_table(const VaroEnv& env, const std::string& name, const std::string& words) {
  auto j = prefs_run_json(env, {"prefs", "new", "hotwords", name, "-", "--json"}, words);
  return j.value("slug", "");
}

// Passes `--limit 0` so that size and content checks are made against the whole table. Terms are
// returned in table order, which several tests rely on.
std::vector<std::string> terms_of(const VaroEnv& env, const std::string& table) {
  auto j = prefs_run_json(env, {"prefs", "words", "list", table, "--limit", "0", "--json"});
  std::vector<std::string> v;
  for (const auto& w : j["words"]) v.push_back(w["term"]);
  return v;
}

TEST(PrefsWords, TableLifecycleAddEditRemoveAndSwitch) {
  VaroEnv env;
  std::string slug = new_table(env, "专业词汇", "甲\n乙\n# 注释\n");
  // The slug is the pinyin of the name, syllables joined by `-`.
  ASSERT_EQ(slug, "zhuan-ye-ci-hui");
  EXPECT_TRUE(fs::exists(pref_folder(env) / "hotwords" / "v2" / (slug + ".json")));
  // The `# 注释` line is dropped as a comment. The table is addressed by name here and by slug
  // below; both must work.
  EXPECT_EQ(terms_of(env, "专业词汇"), (std::vector<std::string>{"甲", "乙"}));

  auto added = prefs_run_json(
      env, {"prefs", "words", "add", slug, " 丙 ", "--translation", "en=C", "--alias", "c", "--alias", "c",
            "--category", "术语", "--frequency", "3", "--no-translate", "--json"});
  // The term went in with a space on each side and must come back trimmed.
  EXPECT_EQ(added, (json{{"action", "added"}, {"table", slug}, {"term", "丙"}}));
  // Adding a known word is refused and must not merge. The hint names the table by slug even
  // though the command used its display name.
  auto dup = env.run({"prefs", "words", "add", "专业词汇", "丙"});
  EXPECT_EQ(dup.exit_code, 1);
  EXPECT_NE(dup.err.find("要改它用 varo prefs words edit zhuan-ye-ci-hui 丙"), std::string::npos) << dup.err;
  // A term starting with `#` would vanish as a comment when the table is written out and read back
  // as plain text, hence the refusal.
  auto comment = env.run({"prefs", "words", "add", slug, "## x"});
  EXPECT_NE(comment.err.find("会被当成注释"), std::string::npos) << comment.err;

  // Clearing and adding in one run must clear first: the alias c goes and k stays, en goes and ja
  // stays. An empty `--category` removes the category, which shows up as null.
  prefs_run_json(env, {"prefs", "words", "edit", slug, "丙", "--clear-aliases", "--alias", "k", "--category",
                       "", "--clear-translation", "en", "--translation", "ja=丙", "--json"});
  auto listed = prefs_run_json(env, {"prefs", "words", "list", slug, "--json"});
  EXPECT_EQ(listed["table"], (json{{"name", "专业词汇"}, {"slug", slug}, {"active", false}, {"entries", 3}}));
  const auto& w = listed["words"][2];
  EXPECT_EQ(w["aliases"], json::array({"k"}));
  EXPECT_TRUE(w["category"].is_null());
  EXPECT_EQ(w["translations"], (json{{"ja", "丙"}}));
  // Frequency and the no-translate mark were not mentioned in the edit, so they must keep the
  // values given on add.
  EXPECT_EQ(w["frequency"], 3);
  EXPECT_EQ(w["no_translate"], true);

  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  // One bad argument per row: an empty translation, a missing `=`, no change at all, an unknown
  // word, a blank alias and an unknown table.
  const Refusal refusals[] = {
      {{"prefs", "words", "edit", slug, "丙", "--translation", "en=", "--json"}, "语言和译名都不能空"},
      {{"prefs", "words", "edit", slug, "丙", "--translation", "en", "--json"}, "译名要写成「语言=译名」"},
      {{"prefs", "words", "edit", slug, "丙", "--json"}, "没说要改什么"},
      {{"prefs", "words", "edit", slug, "丁", "--note", "x", "--json"}, "热词表「专业词汇」里没有「丁」"},
      {{"prefs", "words", "add", slug, "丁", "--alias", "  ", "--json"}, "别名不能是空的"},
      {{"prefs", "words", "list", "没有的表", "--json"}, "这个账号下没找到热词表「没有的表」"},
  };
  // Snapshot of the whole listing, compared as text after the refusals, so even a small partial
  // write by a refused command shows up.
  std::string before =
      varo::testing::json_lines(env.run({"prefs", "words", "list", slug, "--json"}).out)[0].dump();
  for (const auto& r : refusals) {
    auto e = run_error(env, r.args);
    EXPECT_NE(e.value("message", "").find(r.message), std::string::npos) << e.dump();
  }
  EXPECT_EQ(varo::testing::json_lines(env.run({"prefs", "words", "list", slug, "--json"}).out)[0].dump(),
            before);

  // One term there, one not: the found one goes, the run still fails.
  auto rm = env.run({"prefs", "words", "rm", slug, "甲", "戊", "--json"});
  EXPECT_EQ(rm.exit_code, 1);
  auto rm_lines = varo::testing::json_lines(rm.out);
  // At least one line, not exactly one: the result line comes first and the failed run may print
  // an error line after it.
  ASSERT_GE(rm_lines.size(), 1u);
  EXPECT_EQ(rm_lines[0], (json{{"missing", {"戊"}}, {"removed", {"甲"}}, {"table", slug}}));
  EXPECT_EQ(terms_of(env, slug), (std::vector<std::string>{"乙", "丙"}));

  // `--` ends the options, so the slug is taken as a plain argument.
  auto on = env.run({"prefs", "words", "on", "--json", "--", slug});
  EXPECT_EQ(on.exit_code, 0) << on.err;
  // Compared as raw text, which fixes the compact form, the key order and the single newline that
  // a parsed comparison would miss.
  EXPECT_EQ(on.out, "{\"active\":true,\"table\":\"" + slug + "\"}\n");
  EXPECT_EQ(prefs_run_json(env, {"prefs", "words", "off", slug, "--json"})["active"], false);
  auto human = env.run({"prefs", "words", "list", slug});
  // Fields are separated by the full-width space U+3000, and the line starts with two ordinary
  // ones.
  EXPECT_NE(human.out.find("  丙\u3000译名 ja=丙\u3000别名 k\u3000频次 3\u3000不译"), std::string::npos)
      << human.out;
}

// Makes 21 tables, t0 to t20, and switches on the first 20, which must all succeed. The 21st is
// refused, and the error carries the rule and the limit as separate fields so a caller need not
// read the message.
TEST(PrefsWords, ActiveTablesAreCapped) {
  VaroEnv env;
  for (int i = 0; i < 21; ++i) {
    std::string slug = new_table(env, "t" + std::to_string(i), "w\n");
    if (i < 20) prefs_run_json(env, {"prefs", "words", "on", slug, "--json"});
  }
  auto e = run_error(env, {"prefs", "words", "on", "t20", "--json"});
  EXPECT_EQ(e.value("rule", ""), "active_libraries");
  EXPECT_EQ(e.value("limit", 0), 20);
}

// A table with something in every field an interchange format might carry.
std::string rich_table(const VaroEnv& env) {
  // The first word comes from the plain list and gets its fields by edit; its note contains a
  // comma, which a CSV writer has to quote. The second has only a translation and a category, so
  // its other columns are empty.
  std::string slug = new_table(env, "源表", "知识库\n");
  prefs_run_json(
      env, {"prefs", "words", "edit", slug, "知识库", "--translation", "en=knowledge base", "--alias", "KB",
            "--tag", "产品", "--note", "见上文, 第二段", "--frequency", "5", "--case-sensitive", "--json"});
  prefs_run_json(env, {"prefs", "words", "add", slug, "大模型", "--translation", "en=LLM", "--category",
                       "术语", "--json"});
  return slug;
}

// Exports one table in each format and imports the file into a new table. Formats with fields must
// give back entries equal to the originals; txt must give back the terms alone.
TEST(PrefsWords, EachInterchangeFormatReadsBack) {
  struct Case {
    const char* format;
    bool keeps_fields;  // everything but the term comes back
  };
  const Case cases[] = {{"txt", false}, {"csv", true}, {"tsv", true}, {"json", true}};
  VaroEnv env;
  std::string src = rich_table(env);
  // Taken from the listing and not written out by hand, so fields that the fixture leaves at their
  // defaults are compared too.
  auto original = prefs_run_json(env, {"prefs", "words", "list", src, "--json"})["words"];
  for (const auto& c : cases) {
    std::string file = std::string("out.") + c.format;
    auto ex = prefs_run_json(env, {"prefs", "words", "export", src, file, "--json"});
    EXPECT_EQ(ex["format"], c.format);
    EXPECT_EQ(ex["words"], 2);
    // The path is reported as it was typed, relative, while the file itself lands in the working
    // folder of the run.
    EXPECT_EQ(ex["path"], file);
    EXPECT_TRUE(fs::exists(env.work() / file));
    // All four cases share one data root, so the table name includes the format to avoid a name
    // clash. The placeholder word takes index 0, which puts the imported words at 1 and 2 and
    // shows that import adds to a table without replacing it.
    std::string dst = new_table(env, std::string("导入") + c.format, "占位\n");
    auto im = prefs_run_json(env, {"prefs", "words", "import", dst, file, "--json"});
    ASSERT_EQ(im["entries"].size(), 2u) << c.format << im.dump();
    EXPECT_EQ(im["entries"][0], (json{{"outcome", "added"}, {"term", "知识库"}})) << c.format;
    auto words = prefs_run_json(env, {"prefs", "words", "list", dst, "--json"})["words"];
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1]["term"], "知识库");
    if (c.keeps_fields) {
      EXPECT_EQ(words[1], original[0]) << c.format;
      EXPECT_EQ(words[2], original[1]) << c.format;
    } else {
      EXPECT_TRUE(words[1]["translations"].empty());
    }
  }
  // txt cannot carry translations and says so; the list itself goes to stdout.
  auto to_stdout = env.run({"prefs", "words", "export", src, "-"});
  EXPECT_EQ(to_stdout.exit_code, 0);
  // The heading starts with `#`, so importing this text skips it as a comment.
  EXPECT_EQ(to_stdout.out, "# varo 热词表「源表」（共 2 个词）；每行一个词\n知识库\n大模型\n");
  // The warning about lost fields goes to the error stream, which keeps the piped list clean.
  EXPECT_NE(plain(to_stdout.err).find("这种文件不带：译名、别名、标签、分类、备注、频次、标记"),
            std::string::npos)
      << to_stdout.err;
}

TEST(PrefsWords, ImportMergesAndReportsAndRefusesBadFiles) {
  VaroEnv env;
  std::string slug = rich_table(env);
  // Four rows for four outcomes: 知识库 has a different note, a new Japanese translation and an alias
  // it already has; 新词 appears twice; the last row has a blank term.
  env.write("merge.csv",
            "term,note,translations.ja,aliases\n知识库,别的备注,知識ベース,KB\n新词,,,\n新词,,,\n , ,,\n");
  auto r = env.run({"prefs", "words", "import", slug, "merge.csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 新词 counts once as added and once as a repeat, 知识库 as differing with the local value kept, and
  // the blank row as skipped.
  EXPECT_EQ(r.out, "并进了热词表「源表」：新加 1 个，有不同、留了本机的 1 个，文件里重复 1 个，跳过 1 个\n");
  EXPECT_NE(plain(r.err).find("  「知识库」的 note：留了「见上文, 第二段」，文件里是「别的备注」"),
            std::string::npos)
      << r.err;
  EXPECT_NE(plain(r.err).find("⚠ 跳过：词是空的"), std::string::npos) << r.err;
  auto words = prefs_run_json(env, {"prefs", "words", "list", slug, "--json"})["words"];
  // Merging goes field by field: the local note wins the conflict, while the missing ja
  // translation is filled in beside the existing en.
  EXPECT_EQ(words[0]["note"], "见上文, 第二段");
  EXPECT_EQ(words[0]["translations"], (json{{"en", "knowledge base"}, {"ja", "知識ベース"}}));

  // A file without words is a valid import that changes nothing, not an error.
  env.write("blank.txt", "\n\n");
  auto blank = prefs_run_json(env, {"prefs", "words", "import", slug, "blank.txt", "--json"});
  EXPECT_TRUE(blank["entries"].empty());
  EXPECT_EQ(env.run({"prefs", "words", "import", slug, "blank.txt"}).out,
            "并进了热词表「源表」：文件里没有词\n");

  // The column is called `translations.en`, as in merge.csv with ja. A near miss is refused so
  // that its values are not dropped unnoticed.
  env.write("bad.csv", "term,translation.en\nx,y\n");
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a longer sequence, so with a newline after
  // it the text is invalid.
  env.write("latin1.txt", std::string("caf\xe9\n"));
  env.write("words.dat", "x\n");
  // Valid JSON, but without the `library` object that the accepted files in the next test have.
  env.write("shape.json", "{\"words\":[]}");
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
    const char* rule;
  };
  const Refusal refusals[] = {
      {{"prefs", "words", "import", slug, "bad.csv", "--json"}, "表头里有不认识的列「translation.en」", ""},
      {{"prefs", "words", "import", slug, "latin1.txt", "--json"},
       "不是 UTF-8 的文本，另存成 UTF-8 再导",
       "encoding"},
      {{"prefs", "words", "import", slug, "words.dat", "--json"}, "认不出 words.dat 是什么格式", ""},
      {{"prefs", "words", "import", slug, "shape.json", "--json"}, "不是 varo 的热词表 JSON", ""},
      {{"prefs", "words", "import", slug, "missing.txt", "--json"}, "读不到 missing.txt", ""},
      {{"prefs", "words", "export", slug, "-", "--json"}, "写到标准输出时那里放的是词表本身", ""},
      {{"prefs", "words", "export", slug, "out.dat", "--json"}, "认不出 out.dat 要导出成什么格式", ""},
  };
  for (const auto& f : refusals) {
    auto e = run_error(env, f.args);
    EXPECT_NE(e.value("message", "").find(f.message), std::string::npos) << e.dump();
    // An empty expected rule also matches an error line with no rule field, because value() falls
    // back to the empty string.
    EXPECT_EQ(e.value("rule", ""), f.rule) << e.dump();
  }
  // The two words of the fixture plus 新词; the refused imports added nothing.
  EXPECT_EQ(prefs_run_json(env, {"prefs", "words", "list", slug, "--json"})["table"]["entries"], 3);

  // An export never replaces a file unless asked; with --replace the old
  // one goes to the trash.
  env.write("kept.txt", "old\n");
  auto exists = run_error(env, {"prefs", "words", "export", slug, "kept.txt", "--json"});
  EXPECT_EQ(exists.value("code", ""), "output_exists");
  // The message holds the arguments to repeat the command with, not just the refusal.
  EXPECT_NE(exists.value("message", "").find("kept.txt --replace"), std::string::npos) << exists.dump();
  prefs_run_json(env, {"prefs", "words", "export", slug, "kept.txt", "--replace", "--json"});
  std::ifstream in(env.work() / "kept.txt");
  std::string first;
  std::getline(in, first);
  // Reading the first line shows that the old content was replaced, and its count of 3 includes
  // the imported word.
  EXPECT_EQ(first, "# varo 热词表「源表」（共 3 个词）；每行一个词");
}

// The first imported library becomes the table's own origin and later ones are recorded as merged.
// a.json is imported twice to show that the same origin is not listed again: only L2 may appear in
// mergedOrigins.
TEST(PrefsWords, JsonFileOriginsBecomeTheTableOrigins) {
  VaroEnv env;
  std::string slug = new_table(env, "云端", "x\n");
  env.write("a.json", R"({"library":{"id":"L1","name":"云一"},"words":[{"term":"甲"}]})");
  env.write("b.json", R"({"library":{"id":"L2","name":"云二"},"words":[{"term":"乙"}]})");
  for (const char* f : {"a.json", "a.json", "b.json"})
    prefs_run_json(env, {"prefs", "words", "import", slug, f, "--json"});
  auto ex = prefs_run_json(env, {"prefs", "words", "export", slug, "back.json", "--json"});
  std::ifstream in(env.work() / "back.json");
  json back = json::parse(in);
  EXPECT_EQ(back["library"]["id"], "L1");
  EXPECT_EQ(back["library"]["mergedOrigins"],
            json::array({json{{"cloud_library_id", "L2"}, {"cloud_name", "云二"}}}));
  // The starting word x plus 甲 and 乙; importing a.json again did not repeat 甲.
  EXPECT_EQ(back["words"].size(), 3u);
  // JSON can carry everything in this table, so nothing is reported as left out, unlike the txt
  // export.
  EXPECT_EQ(ex["omitted"], json::array());
}

// Eight runs add a different word to one table at the same time. If two of them read the table
// before either wrote it, one word would be lost and the final count would fall below 9, the
// starting word plus eight.
TEST(PrefsWords, WritersOfOneTableTakeTurns) {
  VaroEnv env;
  std::string slug = new_table(env, "并发", "起点\n");
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the vector needs no lock. The -1 marks a run that
  // never reported an exit code.
  std::vector<int> codes(8, -1);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      codes[i] = env.run({"prefs", "words", "add", slug, "词" + std::to_string(i)}).exit_code;
    });
  for (auto& t : threads) t.join();
  for (int c : codes) EXPECT_EQ(c, 0);
  EXPECT_EQ(terms_of(env, slug).size(), 9u);
}

TEST(PrefsWords, AnUnusableLockRefusesTheChangeAndKeepsTheTable) {
  VaroEnv env;
  std::string slug = new_table(env, "锁表", "甲\n");
  fs::path lock = env.root() / "profiles" / "default" / "hotwords.lock";
  // Creating the table may have left a lock file here, and create_directories fails when a regular
  // file is in the way.
  fs::remove(lock);
  fs::create_directories(lock);  // a folder cannot be opened as the lock file
  auto e = run_error(env, {"prefs", "words", "add", slug, "乙", "--json"});
  EXPECT_NE(e.value("message", "").find("没能锁定本机热词表"), std::string::npos) << e.dump();
  // Listing still works while the lock is unusable, so reading a table does not depend on taking
  // it.
  EXPECT_EQ(terms_of(env, slug), (std::vector<std::string>{"甲"}));
}

// Follows one preference through create, show, rename, list and delete, with a block of refused
// commands in between that must not change the count.
TEST(Prefs, SavedPreferenceLifecycle) {
  VaroEnv env;
  env.write("style.typ", "#set text(size: 11pt)\n");
  auto created = prefs_run_json(env, {"prefs", "new", "md2pdf", "我的排版", "--file", "style.typ", "--json"});
  // The slug is compared with itself, so its exact spelling is left open; the rest of the object
  // must match and have no extra keys.
  EXPECT_EQ(created, (json{{"group", "导出"},
                           {"kind", "md2pdf"},
                           {"name", "我的排版"},
                           {"slug", created["slug"]},
                           {"source", "mine"},
                           {"starred", false}}));
  std::string slug = created["slug"];
  EXPECT_TRUE(fs::exists(pref_folder(env) / "md2pdf" / (slug + ".json")));

  auto shown = prefs_run_json(env, {"prefs", "show", "md2pdf", slug, "--json"});
  EXPECT_EQ(shown["content"], "#set text(size: 11pt)\n");
  EXPECT_EQ(shown["name"], "我的排版");

  // Renames and replaces the content in one run. The slug must survive the rename, because the
  // file name is built from it.
  auto renamed =
      prefs_run_json(env, {"prefs", "set", "md2pdf", "我的排版", "--name", "论文排版", "-", "--json"},
                     std::string("#set page(\"a4\")\n"));
  EXPECT_EQ(renamed["slug"], slug);
  EXPECT_EQ(prefs_run_json(env, {"prefs", "show", "md2pdf", "论文排版", "--json"})["content"],
            "#set page(\"a4\")\n");

  auto list = prefs_run_json(env, {"prefs", "list", "--kind", "md2pdf", "--json"});
  ASSERT_EQ(list.size(), 9u);  // one saved, then the eight palettes
  EXPECT_EQ(list[0]["name"], "论文排版");
  EXPECT_EQ(list[1]["source"], "builtin");
  auto human = env.run({"prefs", "list", "--kind", "md2pdf"});
  // md2pdf belongs to the export group, so the heading of the other group must not be printed.
  EXPECT_EQ(plain(human.out).find("加工"), std::string::npos);
  // The name takes 8 display columns, is padded to 24 and is followed by two separating spaces,
  // which makes 18 spaces before the slug.
  EXPECT_NE(plain(human.out).find("    你存的  论文排版                  slug: " + slug), std::string::npos)
      << human.out;

  struct Refusal {
    std::vector<std::string> args;
    std::optional<std::string> input;
    const char* message;
  };
  // Covers a name already saved, a built-in's name, a byte count of 10 against 11 sent, a stray
  // positional argument, a template without its placeholder, missing content, an unknown kind, an
  // empty change and the removal of a built-in.
  const Refusal refusals[] = {
      {{"prefs", "new", "md2pdf", "论文排版", "-", "--json"}, "x", "已经有一条排版 PDF叫「论文排版」"},
      {{"prefs", "new", "md2pdf", "墨黑", "-", "--json"}, "x", "和排版 PDF的内置项同名"},
      {{"prefs", "new", "md2pdf", "新的", "-", "--bytes", "10", "--json"},
       "12345678901",
       "应有 10 字节，读到 11 字节"},
      {{"prefs", "new", "improve", "改写", "x", "--json"}, std::nullopt, "多了一个参数「x」"},
      {{"prefs", "new", "improve", "改写", "-", "--json"}, "没有占位符", "模板必须包含 {{text}} 占位符"},
      {{"prefs", "new", "md2pdf", "空的", "--json"}, std::nullopt, "缺内容"},
      {{"prefs", "new", "nokind", "x", "-", "--json"}, "x", "不认识的偏好类别「nokind」"},
      {{"prefs", "set", "md2pdf", "论文排版", "--json"}, std::nullopt, "没说要改什么"},
      {{"prefs", "rm", "translate", "直译", "--json"}, std::nullopt, "「直译」是内置的翻译方向，删不了"},
  };
  for (const auto& r : refusals) {
    auto e = run_error(env, r.args, r.input);
    EXPECT_NE(e.value("message", "").find(r.message), std::string::npos) << e.dump();
  }
  // Still one saved and eight built-in, so none of the refused `new` commands stored anything.
  EXPECT_EQ(prefs_run_json(env, {"prefs", "list", "--kind", "md2pdf", "--json"}).size(), 9u);

  auto removed = prefs_run_json(env, {"prefs", "rm", "md2pdf", "论文排版", "--json"});
  EXPECT_EQ(removed["slug"], slug);
  EXPECT_FALSE(fs::exists(pref_folder(env) / "md2pdf" / (slug + ".json")));
  auto gone = run_error(env, {"prefs", "show", "md2pdf", "论文排版", "--json"});
  EXPECT_NE(gone.value("message", "").find("这个账号下没找到排版 PDF「论文排版」"), std::string::npos);
}

TEST(Prefs, KindsBuiltinsAndHotwordLists) {
  VaroEnv env;
  auto kinds = prefs_run_json(env, {"prefs", "kinds", "--json"});
  // Both the number and the order of the kinds are fixed here; a new kind has to update the count
  // and perhaps the indexes below.
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_EQ(kinds[3], (json{{"assist", false},
                            {"builtins", false},
                            {"group", "加工"},
                            {"kind", "hotwords"},
                            {"label", "热词表"}}));
  EXPECT_EQ(kinds[4]["assist"], true);

  auto builtin = prefs_run_json(env, {"prefs", "show", "improve", "writing_master", "--json"});
  EXPECT_EQ(builtin["source"], "builtin");
  // This built-in's text is not held locally. The key must still be present with null, so a reader
  // can tell that from an empty prompt.
  EXPECT_TRUE(builtin["content"].is_null());

  std::string slug = new_table(env, "会议", "张三\n李四\n");
  auto shown = prefs_run_json(env, {"prefs", "show", "hotwords", "会议", "--json"});
  EXPECT_EQ(shown["entries"], 2);
  EXPECT_EQ(shown["format"], 2);
  EXPECT_EQ(shown["active"], false);
  // A new list keeps the entries of words it still has.
  prefs_run_json(env, {"prefs", "words", "edit", slug, "张三", "--note", "主持人", "--json"});
  // 张三 is in both lists and keeps the note added just before, 李四 is dropped and 王五 is new.
  // Rebuilding the table from text alone would lose the note.
  prefs_run_json(env, {"prefs", "set", "hotwords", slug, "-", "--json"}, std::string("张三\n王五\n"));
  auto words = prefs_run_json(env, {"prefs", "words", "list", slug, "--json"})["words"];
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0]["note"], "主持人");
  EXPECT_EQ(words[1]["term"], "王五");
  auto dup = run_error(env, {"prefs", "new", "hotwords", "会议", "-", "--json"}, std::string("x\n"));
  EXPECT_NE(dup.value("message", "").find("已经有一条热词表叫「会议」"), std::string::npos);
  prefs_run_json(env, {"prefs", "rm", "hotwords", "会议", "--json"});
  // Removal has to clear both places a table can be stored, the v2 folder and the older path
  // beside it.
  EXPECT_FALSE(fs::exists(pref_folder(env) / "hotwords" / "v2" / (slug + ".json")));
  EXPECT_FALSE(fs::exists(pref_folder(env) / "hotwords" / (slug + ".json")));
}

}  // namespace
