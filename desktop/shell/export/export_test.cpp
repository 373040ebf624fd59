/*
 * Pins down the exact command lines, the checks on answers, the style list, the notices and the
 * life of a map entry, mostly with literal JSON and paths. The last test starts the real program
 * in a temporary environment and follows its results through export_run and
 * export_failure_outcome. Expected user texts are compared word for word, so a change of wording
 * in the export code or in the messages it passes on has to be made here too.
 */
#include "desktop/shell/export/export.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {
namespace {

using F = ExportFormat;
using K = ExportOutcome::Kind;

// Every format is given the style 青, and the table shows which ones let it through: Pdf, Epub,
// Html and Wechat keep it, while Docx, Zip and Original drop it silently. A new format needs a row
// with both its tool and its topic line.
TEST(Export, CommandLinesByFormatWithTheStyleWhereItCounts) {
  struct Case {
    F f;
    std::vector<std::string> tool, topic;
  } cases[] = {
      {F::Pdf,
       {"tools", "md2pdf", "a.md", "--style=青", "--json"},
       {"library", "export-topic", "t", "--to", "pdf", "--style=青", "--json"}},
      {F::Docx,
       {"tools", "md2docx", "a.md", "--json"},
       {"library", "export-topic", "t", "--to", "docx", "--json"}},
      {F::Epub,
       {"tools", "md2epub", "a.md", "--style=青", "--json"},
       {"library", "export-topic", "t", "--to", "epub", "--style=青", "--json"}},
      {F::Html,
       {"tools", "md2html", "a.md", "--style=青", "--json"},
       {"library", "export-topic", "t", "--to", "html", "--style=青", "--json"}},
      {F::Wechat,
       {"tools", "md2wechat", "a.md", "--style=青", "--json"},
       {"library", "export-topic", "t", "--to", "html", "--style=青", "--json"}},
      {F::Zip,
       {"tools", "md2zip", "a.md", "--json"},
       {"library", "export-topic", "t", "--to", "zip", "--json"}},
      {F::Original,
       {"tools", "md2html", "a.md", "--original", "--json"},
       {"library", "export-topic", "t", "--to", "html", "--json"}},
  };
  for (const auto& c : cases) {
    // The format's number is printed on a mismatch, as the rows carry no name.
    EXPECT_EQ(export_tool_args(c.f, "a.md", "青"), c.tool) << int(c.f);
    EXPECT_EQ(export_topic_args(c.f, "t", "青"), c.topic) << int(c.f);
  }
  // A format that takes styles must leave the option out altogether when none is chosen, not send
  // it empty.
  EXPECT_EQ(export_tool_args(F::Pdf, "a.md", std::nullopt),
            (std::vector<std::string>{"tools", "md2pdf", "a.md", "--json"}));
}

TEST(Export, AnswersAreCheckedAgainstTheJob) {
  // The expected product name comes from the stem: `/d/笔记.md` gives the prefix 笔记.
  auto doc = doc_export_job(F::Pdf, "/d/笔记.md", "青");
  EXPECT_EQ(doc.prefix, "笔记");
  EXPECT_EQ(doc.exported, fs::path("/d/笔记.md"));
  // The product `笔记 (2).pdf` is accepted although it is not exactly the stem plus the extension,
  // and a warning about an image does not turn a finished export into a failure.
  auto done = export_done_read(
      R"({"input":"/d/笔记.md","output":"/h/Downloads/笔记 (2).pdf","dir":"/h/Downloads","replaced":false,)"
      R"("error":null,"skipped":null,"warnings":[{"src":"a.png","reason":"缺","detail":""}]})",
      doc);
  EXPECT_EQ(done.kind, K::Done);
  EXPECT_EQ(done.output, "/h/Downloads/笔记 (2).pdf");
  // An error inside a well-formed answer about the right input is an outcome, not an exception.
  auto failed = export_done_read(R"({"input":"/d/笔记.md","output":null,"error":"建不了 /x"})", doc);
  EXPECT_EQ(failed.kind, K::Failed);
  EXPECT_EQ(failed.message, "建不了 /x");
  auto original = doc_export_job(F::Original, "/d/剪藏.md", "青");
  // The style passed above is gone, since the original is exported as it was stored.
  EXPECT_EQ(original.args,
            (std::vector<std::string>{"tools", "md2html", "/d/剪藏.md", "--original", "--json"}));
  // The code `no_snapshot` reaches the user as a sentence, and the notice offers no button because
  // there is no file to show.
  auto skipped = export_done_read(R"({"input":"/d/剪藏.md","skipped":"no_snapshot"})", original);
  EXPECT_EQ(skipped.kind, K::Skipped);
  EXPECT_EQ(export_notice(skipped, "/h").text, "这一条没有存原件");
  EXPECT_FALSE(export_notice(skipped, "/h").action);

  // Answers that do not speak about this export are refused, whatever
  // else they hold.
  struct Bad {
    const char* name;
    std::string answer;
    ExportJob job;
  } bad[] = {
      {"another document", R"({"input":"/d/别的.md","output":"/h/Downloads/笔记.pdf","dir":"/h/Downloads"})",
       doc},
      {"a product of another name",
       R"({"input":"/d/笔记.md","output":"/h/Downloads/摘要.pdf","dir":"/h/Downloads"})", doc},
      {"another format", R"({"input":"/d/笔记.md","output":"/h/Downloads/笔记.html","dir":"/h/Downloads"})",
       doc},
      {"outside its folder",
       R"({"input":"/d/笔记.md","output":"/h/Downloads/x/笔记.pdf","dir":"/h/Downloads"})", doc},
      {"output and error",
       R"({"input":"/d/笔记.md","output":"/h/Downloads/笔记.pdf","dir":"/h/Downloads","error":"x"})", doc},
      {"nothing", R"({"input":"/d/笔记.md","output":null})", doc},
      {"a page that is no clip", R"({"input":"/d/剪藏.md","skipped":"not_web"})", original},
      {"not an object", "[]", doc},
  };
  // The case name is printed on failure. The `not_web` row shows that a skip is also refused when
  // its reason does not fit, even though the input path is right.
  for (const auto& c : bad) EXPECT_THROW(export_done_read(c.answer, c.job), records::ReadError) << c.name;

  // A topic's product is named after its title, not its folder.
  auto topic = topic_export_job(F::Wechat, "/lib/topics/专题甲", "青");
  // Wechat becomes `--to html` for a topic, yet the style stays.
  EXPECT_EQ(topic.args, (std::vector<std::string>{"library", "export-topic", "/lib/topics/专题甲", "--to",
                                                  "html", "--style=青", "--json"}));
  // The file name shares nothing with the folder 专题甲; it passes because a topic job carries no
  // prefix, while the input path is still the job's own.
  auto t = export_done_read(
      R"({"input":"/lib/topics/专题甲","output":"/h/Downloads/另一个标题.html","dir":"/h/Downloads"})",
      topic);
  EXPECT_EQ(t.kind, K::Done);
  EXPECT_EQ(t.output, "/h/Downloads/另一个标题.html");
}

// Of the four rows two survive: `translate` is a known preference but no export, and
// `some-new-kind` stands for a kind this build does not know. Neither may raise an error, so that
// newer lists can still be read.
TEST(Export, StylesAreTheExportKindsOfTheWritingPreferences) {
  auto styles = export_styles_read(
      R"([{"group":"加工","kind":"translate","name":"直译","slug":"literal","source":"builtin"},)"
      R"({"group":"导出","kind":"md2pdf","name":"朱砂","slug":"zhusha","source":"builtin"},)"
      R"({"group":"导出","kind":"md2wechat","name":"","slug":"mine-1","source":"mine"},)"
      R"({"group":"导出","kind":"some-new-kind","name":"x","slug":"x","source":"builtin"}])");
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[0].name, "朱砂");
  EXPECT_EQ(styles[0].key, "zhusha");
  EXPECT_EQ(styles[0].target, "md2pdf");
  EXPECT_FALSE(styles[0].apart);
  EXPECT_EQ(styles[1].name, "mine-1");  // no name: its slug
  EXPECT_TRUE(styles[1].apart);
  // Unlike an unknown kind, a wrong shape is refused: first an object in place of the list, then a
  // row whose source is neither `builtin` nor `mine`.
  EXPECT_THROW(export_styles_read(R"({"kind":"md2pdf"})"), records::ReadError);
  EXPECT_THROW(export_styles_read(R"([{"kind":"md2pdf","slug":"a","source":"cloud"}])"), records::ReadError);
}

// Home is `/h` in all rows. A folder that is neither Downloads nor Desktop is shown by its path,
// and only a Failed message gets the 没导出成 prefix; the FolderFailed text stands by itself.
TEST(Export, NoticesByOutcome) {
  struct Case {
    ExportOutcome o;
    std::string text;
    std::optional<std::string> action;
  } cases[] = {
      {{K::Done, "", "/h/Downloads/a.pdf"}, "已导出到 下载：a.pdf", "在资源管理器中显示"},
      {{K::Done, "", "/h/Desktop/a.pdf"}, "已导出到 桌面：a.pdf", "在资源管理器中显示"},
      {{K::Done, "", "/elsewhere/a.pdf"}, "已导出到 /elsewhere：a.pdf", "在资源管理器中显示"},
      {{K::Failed, "磁盘满了", {}}, "没导出成：磁盘满了", std::nullopt},
      {{K::FolderFailed, "导出位置不在了", {}}, "导出位置不在了", "去设置"},
  };
  for (const auto& c : cases) {
    auto n = export_notice(c.o, "/h");
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.action, c.action) << c.text;
  }
}

TEST(Export, OnlyTheRunningEntryOfItsRunTakesAnAnswer) {
  ExportMap m;
  auto first = export_begin(m, "/d/a.md", cli::new_token());
  ASSERT_TRUE(first);
  EXPECT_FALSE(export_begin(m, "/d//a.md", cli::new_token()));  // the same target runs already
  std::vector<std::string> lines;
  auto diag = [&](const std::string& s) { lines.push_back(s); };
  ExportOutcome ok{K::Done, "", "/h/a.pdf"};
  // A wrong run id must leave the entry running, otherwise the proper answer two steps later would
  // find it settled.
  EXPECT_FALSE(export_settle(m, "/d/a.md", *first + 7, ok, diag));  // another run's answer
  // Copied before settling, because the entry gives up its own handle then and the token could not
  // be looked at afterwards.
  auto cancel = m.find("/d/a.md")->cancel;
  auto got = export_settle(m, "/d/a.md", *first, ok, diag);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->output, "/h/a.pdf");
  EXPECT_EQ(cancel->state.load(), cli::CancelToken::Cancel);
  EXPECT_FALSE(m.find("/d/a.md")->cancel);
  // The entry is still in the map, but its stored outcome turns away a second answer of the same
  // run.
  EXPECT_FALSE(export_settle(m, "/d/a.md", *first, ok, diag));  // once
  export_forget(m, "/d/a.md");
  // A failure of an export that is gone says nothing.
  EXPECT_FALSE(
      export_settle(m, "/d/a.md", *first, cli::RunError::simple(cli::RunError::Kind::Missing), diag));
  EXPECT_TRUE(lines.empty());
  // The target is free again after export_forget, and the new id is greater than the first because
  // the counter went on.
  auto again = export_begin(m, "/d/a.md", cli::new_token());
  ASSERT_TRUE(again);
  EXPECT_GT(*again, *first);
  auto failed =
      export_settle(m, "/d/a.md", *again, cli::RunError::simple(cli::RunError::Kind::Missing), diag);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, K::Failed);
  ASSERT_EQ(lines.size(), 1u);
  // `rfind` with position 0 tests for a prefix; the detail after it is left open.
  EXPECT_EQ(lines[0].rfind("导出没成：", 0), 0u);
}

TEST(Export, RealRunsExportOrSayWhyNot) {
  varo::testing::VaroEnv env;
  // Sets the environment for this process too, so the started program works in the test's own
  // folders.
  testing::ScopedEnv scoped(env.env);
  auto md = env.write("笔记.md", "# 标题\n\n正文一段。\n");
  auto out = env.dir() / "出";
  fs::create_directories(out);
  auto job = doc_export_job(F::Html, md.string(), std::nullopt);
  // Inserted one before the end to keep `--json` last: tools, md2html, the path, `--out-dir`, the
  // folder, `--json`.
  job.args.insert(job.args.end() - 1, {"--out-dir", out.string()});
  auto r = export_run(job, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(r.ok()) << cli::run_error_detail(r.error());
  EXPECT_EQ(r.value().kind, K::Done);
  EXPECT_TRUE(fs::exists(r.value().output)) << r.value().output;
  EXPECT_EQ(r.value().output.parent_path(), out);
  // An output folder that is gone is its own outcome.
  job = doc_export_job(F::Html, md.string(), std::nullopt);
  // This folder is never created, which is what makes the run fail.
  job.args.insert(job.args.end() - 1, {"--out-dir", (env.dir() / "没了").string()});
  auto gone = export_run(job, cli::new_token(), varo::testing::varo_program());
  ASSERT_FALSE(gone.ok());
  // The missing folder comes back as a run error, not as an answer, so it only becomes
  // FolderFailed through this call.
  auto o = export_failure_outcome(gone.error());
  EXPECT_EQ(o.kind, K::FolderFailed);
  EXPECT_EQ(o.message, "去设置里换一个导出位置");
  // A missing input fails plainly.
  auto none = export_run(doc_export_job(F::Pdf, (env.dir() / "无.md").string(), std::nullopt),
                         cli::new_token(), varo::testing::varo_program());
  // A missing input is also a run error, but its code is not a folder one, so the user is not sent
  // to the settings.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(export_failure_outcome(none.error()).kind, K::Failed);
}

}  // namespace
}  // namespace varo_desktop::shell
