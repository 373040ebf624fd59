/*
 * Checks the menu rules on hand-built facts, styles and sidecars, with no window, files or tool
 * runs. Most tests walk a table of named cases, and the name is printed on failure because the
 * loop alone would not tell which row broke. The last test starts from a library row instead and
 * follows it through the facts to a default profile, tying the conversion to the rules that read
 * it.
 */
#include "desktop/shell/doc_actions/doc_actions.h"
#include "desktop/shell/view/lint_profile.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::doc_actions {
namespace {

// The ready baseline: body present, nothing converting, no failure. Tests change one field of it
// to isolate that field's effect.
DocFacts body() {
  DocFacts d;
  d.has_body = true;
  return d;
}

TEST(DocActions, RefusalsFollowTheMaterialsState) {
  DocFacts converting_no_body;
  converting_no_body.converting = true;
  DocFacts reconverting = body();
  reconverting.converting = true;
  DocFacts stopped;
  // Wrapped in an inner optional to spell out the two levels: a failure exists, and its reason is
  // "stopped".
  stopped.convert_failed = std::optional<std::string>("stopped");
  DocFacts failed_reason;
  failed_reason.convert_failed = std::optional<std::string>("timeout");
  DocFacts web;
  web.source = "web";
  // The three texts sit side by side because they differ for one state: a body converting again
  // blocks export and processing but not the layout items, while a "timeout" without a body opens
  // processing and nothing else.
  struct Case {
    const char* name;
    DocFacts d;
    std::optional<std::string> exp, process, layout;
    bool reconvert;
  } cases[] = {
      {"converting, no body", converting_no_body, "转完才能导出", "转完才能加工",
       "转完才能版式优化、转成简体", false},
      {"body converting again", reconverting, "有了正文才能导出", "有了正文才能加工", std::nullopt, true},
      {"stopped, no body", stopped, "有了正文才能导出", "有了正文才能加工", "有了正文才能版式优化、转成简体",
       false},
      {"failed with a reason, no body", failed_reason, "有了正文才能导出", std::nullopt,
       "有了正文才能版式优化、转成简体", true},
      {"web page never reconverts", web, "有了正文才能导出", "有了正文才能加工",
       "有了正文才能版式优化、转成简体", false},
      {"body", body(), std::nullopt, std::nullopt, std::nullopt, true},
  };
  // Both busy flags are false here, so a refusal in these rows comes from the material alone.
  for (const auto& c : cases) {
    EXPECT_EQ(export_refusal(c.d, false), c.exp) << c.name;
    EXPECT_EQ(process_refusal(c.d, false), c.process) << c.name;
    EXPECT_EQ(layout_refusal(c.d), c.layout) << c.name;
    EXPECT_EQ(reconvert_offered(c.d), c.reconvert) << c.name;
  }
  // The material is ready, so the busy flag is the only thing left that can refuse.
  EXPECT_EQ(export_refusal(body(), true), kBusyText);
  EXPECT_EQ(process_refusal(body(), true), kBusyText);
}

TEST(DocActions, ExportMenuModel) {
  // `topic` leaves out 4 and 5 and puts 2 before 1, standing for a page that offers fewer formats.
  std::vector<uint8_t> all{0, 1, 2, 3, 4, 5}, topic{0, 2, 1, 3};
  // No styles: every styled format offers the default style alone.
  auto m = export_menu_model({}, std::nullopt, {}, all);
  // Guards the indexing below. With `all`, an entry's position equals its format code, which is
  // why entries[3] can be read as md2html.
  ASSERT_EQ(m.entries.size(), 6u);
  EXPECT_FALSE(m.last);
  EXPECT_EQ(m.entries[0].groups.size(), 1u);
  EXPECT_EQ(m.entries[0].groups[0][0].name, "默认样式");
  EXPECT_TRUE(m.entries[1].groups.empty());  // Word
  EXPECT_TRUE(m.entries[5].groups.empty());  // zip
  // A remembered style that is gone suppresses the shortcut.
  EXPECT_FALSE(export_menu_model({}, "md2pdf", {{"md2pdf", "学术"}}, all).last);
  // Word has no styles: the shortcut stands whatever the map holds.
  auto w = export_menu_model({}, "md2docx", {{"md2docx", "x"}}, all);
  // The label has no style part, showing that the "x" in the map was ignored and not merely
  // unmatched.
  ASSERT_TRUE(w.last);
  EXPECT_EQ(shortcut_label(*w.last), "按上次：Word");
  // An unknown target has no code, so no shortcut can be made from it.
  EXPECT_FALSE(export_menu_model({}, "pandoc", {}, all).last);
  // A pair on the same list: md2epub is code 2 and is in `topic`, md2zip is code 5 and is not.
  EXPECT_TRUE(export_menu_model({}, "md2epub", {}, topic).last);
  EXPECT_FALSE(export_menu_model({}, "md2zip", {}, topic).last);
  // Styles apart come after the others, in a group of their own.
  std::vector<ExportStyle> styles{
      {"自备", "mine", "md2pdf", true}, {"学术", "acad", "md2pdf", false}, {"网页", "web", "md2html", false}};
  // The apart style is given first in `styles`, so finding it in the second group proves the
  // grouping and not the input order.
  auto s = export_menu_model(styles, "md2pdf", {{"md2pdf", "acad"}}, all);
  ASSERT_EQ(s.entries[0].groups.size(), 2u);
  EXPECT_EQ(s.entries[0].groups[0][0].name, "学术");
  EXPECT_EQ(s.entries[0].groups[1][0].name, "自备");
  EXPECT_EQ(s.entries[0].chosen, "acad");
  // Styles are filtered by target: the md2html style reaches entry 3 and is absent from the two
  // PDF groups.
  EXPECT_EQ(s.entries[3].groups[0][0].key, "web");
  ASSERT_TRUE(s.last);
  EXPECT_EQ(shortcut_label(*s.last), "按上次：PDF · 学术");
}

TEST(DocActions, LayoutProfiles) {
  // File names are covered here because default_profile depends on what is read from them. The
  // profile word must be lower case and end the stem: "BLOG" and "book.md.bak" give none, a
  // missing extension is accepted.
  struct Case {
    const char* name;
    const char* stem;
    std::optional<uint8_t> profile;
  } names[] = {
      {"blog", "论文_lint-blog.md", 1},      {"paper", "论文_lint-paper.md", 5},
      {"capitals", "论文_lint-BLOG.md", {}}, {"second extension", "论文_lint-book.md.bak", {}},
      {"no extension", "论文_lint-book", 3}, {"no profile", "论文_lint.md", {}},
  };
  for (const auto& c : names) EXPECT_EQ(view::lint_profile_of(c.stem), c.profile) << c.name;

  DocFacts d = body();
  // The preset is given by its label 博客, not by the word "blog".
  EXPECT_EQ(default_profile(std::nullopt, d, "博客"), 1);
  EXPECT_EQ(profile_list(1), (std::vector<uint8_t>{1, 0, 2, 3, 4, 5}));
  EXPECT_EQ(default_profile(2, d, "博客"), 2);  // the remembered one first
  DocFacts audio = body();
  audio.source = "audio";
  EXPECT_EQ(default_profile(std::nullopt, audio, std::nullopt), 4);
  DocFacts paper = body();
  paper.type = "journalArticle";
  EXPECT_EQ(default_profile(std::nullopt, paper, std::nullopt), 5);
  // An unknown preset falls through to the item type.
  EXPECT_EQ(default_profile(std::nullopt, paper, "不认识"), 5);
  // The facts now point three ways: file name 3, preset 1, item type 5. The file name wins.
  paper.lint_sidecars = {"/l/论文_lint-book.md"};
  EXPECT_EQ(default_profile(std::nullopt, paper, "博客"), 3);
  EXPECT_EQ(default_profile(std::nullopt, body(), std::nullopt), 0);
  // Compared as whole vectors, since the order of arguments is part of what is promised; the style
  // is the word "book", not the label 书籍.
  EXPECT_EQ(process_args(3, "/l/a.md"),
            (std::vector<std::string>{"tools", "lint", "/l/a.md", "--style", "book", "--keep-existing"}));
  EXPECT_EQ(process_args(255, "/l/a.md"),
            (std::vector<std::string>{"tools", "t2s", "/l/a.md", "--keep-existing"}));
}

// One sidecar of each sort that matters: a Markdown version, a layout version whose label names
// its profile, and a PDF that opens elsewhere.
TEST(DocActions, VersionChips) {
  std::vector<records::Sidecar> sidecars{{"/l/a/论文_summary.md", records::SidecarKind::Summary, "", ""},
                                         {"/l/a/论文_lint-book.md", records::SidecarKind::Lint, "", ""},
                                         {"/l/a/论文.pdf", records::SidecarKind::Other, "", ""}};
  // The summary row spells its path with a doubled separator and a "." part, so a plain string
  // comparison would fail it. The removed version must give the same notes as the body and no
  // label.
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> shown;
    std::vector<std::string> notes;
    std::optional<std::string> label;
  } cases[] = {
      {"the body", std::nullopt, {"当前", "论文_summary.md", "论文_lint-book.md", "论文.pdf"}, std::nullopt},
      {"the summary", "/l/a//./论文_summary.md", {"", "当前", "论文_lint-book.md", "论文.pdf"}, "摘要"},
      {"a removed version",
       "/l/a/论文_gone.md",
       {"当前", "论文_summary.md", "论文_lint-book.md", "论文.pdf"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto chips = version_chips(sidecars, c.shown);
    // Three sidecars plus 原稿.
    ASSERT_EQ(chips.size(), 4u);
    std::vector<std::string> notes;
    for (const auto& ch : chips) notes.push_back(ch.note);
    EXPECT_EQ(notes, c.notes) << c.name;
    EXPECT_EQ(shown_version_label(sidecars, c.shown), c.label) << c.name;
  }
  auto chips = version_chips(sidecars, std::nullopt);
  EXPECT_EQ(chips[0].id, "sidecar-0");
  EXPECT_EQ(chips[0].label, "原稿");
  // Chip 2 is sidecars[1], because 原稿 shifts the numbering by one.
  EXPECT_EQ(chips[2].id, "sidecar-2");
  EXPECT_EQ(chips[2].label, "版式优化 · 书籍");
  EXPECT_FALSE(chips[2].outside);
  EXPECT_TRUE(chips[3].outside);  // the PDF opens in its own program
  // 原稿 is present even with no versions at all.
  EXPECT_EQ(version_chips({}, std::nullopt).size(), 1u);
}

// Uses a material in its first conversion that still carries an earlier "stopped" failure, so both
// facts must survive side by side.
TEST(DocActions, FactsFromTheLibraryRow) {
  records::Doc d;
  d.has_body = false;
  d.converting = true;
  d.source = records::SourceKind::Clip;
  d.convert_failed = records::Failed{"stopped"};
  d.sidecars = {{"/l/a_lint-blog.md", records::SidecarKind::Lint, "", ""},
                {"/l/a_t2s.md", records::SidecarKind::Simplified, "", ""}};
  auto f = doc_facts_of(d);
  EXPECT_FALSE(f.has_body);
  EXPECT_TRUE(f.converting);
  EXPECT_EQ(f.source, "clip");
  ASSERT_TRUE(f.convert_failed);
  EXPECT_EQ(*f.convert_failed, "stopped");
  // The simplified version is left out: only Lint sidecars may suggest a profile.
  EXPECT_EQ(f.lint_sidecars, (std::vector<std::filesystem::path>{"/l/a_lint-blog.md"}));
  // Follows the copied path to its end: "lint-blog" in the file name gives profile 1.
  EXPECT_EQ(default_profile(std::nullopt, f, std::nullopt), 1);
}

}  // namespace
}  // namespace varo_desktop::shell::doc_actions
