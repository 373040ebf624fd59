// `varo tools merge` and `varo tools split` run as a user runs them, on PDFs
// that TeX wrote and on Markdown notes.
#define POINTERHOLDER_TRANSITION 4

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/tools/tools_test_env.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::VaroEnv;

// qpdf throws when the file cannot be opened, so a missing part fails the test without a separate
// existence check.
size_t page_count(const fs::path& p) {
  QPDF q;
  q.processFile(p.string().c_str());
  return QPDFPageDocumentHelper(q).getAllPages().size();
}

// The text of one page as pdftotext reads it (empty when it is not here).
std::string page_text(const fs::path& pdf, int page) {
  // Without the tool both sides of a comparison are empty and equal, and the page counts alone
  // decide.
  if (!fs::exists("/usr/bin/pdftotext")) return {};
  // A separate environment holds the text file, so the work folder under test gains no page.txt.
  VaroEnv scratch;
  fs::path txt = scratch.dir() / "page.txt";
  auto r = testing::run_process({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l", std::to_string(page),
                                 pdf.string(), txt.string()},
                                {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return slurp(txt);
}

// The final error line of a --json run.
json error_line(const testing::RunResult& r) {
  for (const auto& l : testing::json_lines(r.out))
    if (l.value("type", "") == "error") return l;
  // A null value has no members, and nlohmann throws when value() is called on it, so a run
  // without an error line fails the test that expected one.
  return json();
}

// Ten pages of real TeX output with an outline: top-level entries on pages 3
// (a UTF-16 title, one nested entry under it on page 4) and 7 (reached
// through a GoTo action). `looped`: the last entry links back to the first
// and the nested one to its parent, as damaged files do.
fs::path bookmarked_pdf(const fs::path& dir, bool looped = false) {
  // The sources must outlive the final write: addPage copies pages from another document, and qpdf
  // may fetch their stream data from it as late as w.write(). Holding them by pointer keeps each
  // QPDF at its address while the vector grows.
  std::vector<std::unique_ptr<QPDF>> sources;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper odh(out);
  for (const char* n : {"09-book-heading-levels.pdf", "05-running-header-glued.pdf", "06-longtable.pdf",
                        "01-ligatures.pdf", "02-lost-spaces.pdf", "03-two-line-paragraph.pdf"}) {
    sources.push_back(std::make_unique<QPDF>());
    sources.back()->processFile(tex_pdf(n).string().c_str());
    for (auto& p : QPDFPageDocumentHelper(*sources.back()).getAllPages()) odh.addPage(p, false);
  }
  auto pages = odh.getAllPages();
  // The outline below points at pages 3, 4 and 7, so a changed fixture would shift the targets.
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(pages.size(), 10u);
  // Builds a destination from a page number counted from 1, so dest(3) refers to pages[2]. It
  // holds the page object itself, not a number.
  auto dest = [&](int page) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(pages[page - 1].getObjectHandle());
    a.appendItem(QPDFObjectHandle::newName("/Fit"));
    return a;
  };
  // The count covers the open entries of all levels: two at the top and one nested give 3.
  auto outlines = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 3 >>"));
  auto first = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
  auto second = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
  auto kid = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
  // The length is passed because the UTF-16 text contains a zero byte, where a plain C string
  // would end. Two bytes of mark and four characters of two bytes each make 10.
  first.replaceKey("/Title",
                   QPDFObjectHandle::newString(std::string("\xFE\xFF\x7B\x2C\x4E\x00\x90\xE8\x52\x06", 10)));
  first.replaceKey("/Dest", dest(3));
  first.replaceKey("/Parent", outlines);
  first.replaceKey("/Next", second);
  first.replaceKey("/First", kid);
  first.replaceKey("/Last", kid);
  first.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  kid.replaceKey("/Title", QPDFObjectHandle::newString("Detail"));
  kid.replaceKey("/Dest", dest(4));
  kid.replaceKey("/Parent", first);
  // The target sits in an action's /D here and not in /Dest, so both ways of pointing at a page
  // are exercised.
  auto go = QPDFObjectHandle::parse("<< /S /GoTo >>");
  go.replaceKey("/D", dest(7));
  second.replaceKey("/Title", QPDFObjectHandle::newString("Part Two"));
  second.replaceKey("/A", go);
  second.replaceKey("/Parent", outlines);
  second.replaceKey("/Prev", first);
  // These links close two circles, first to second to first and first to kid to first. A reader
  // that does not remember visited entries would walk them without end.
  if (looped) {
    second.replaceKey("/Next", first);
    kid.replaceKey("/First", first);
    kid.replaceKey("/Last", first);
  }
  outlines.replaceKey("/First", first);
  outlines.replaceKey("/Last", second);
  out.getRoot().replaceKey("/Outlines", outlines);
  fs::path path = dir / (looped ? "looped.pdf" : "book.pdf");
  QPDFWriter w(out, path.string().c_str());
  w.write();
  return path;
}

// The user password is empty and the permissions are all granted, so the file opens without asking
// for one. What the tests see refused is therefore the encryption itself, not a failed password.
fs::path encrypted_pdf(const fs::path& dir) {
  QPDF q;
  q.processFile(tex_pdf("01-ligatures.pdf").string().c_str());
  fs::path path = dir / "locked.pdf";
  QPDFWriter w(q, path.string().c_str());
  w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  return path;
}

// The three fixtures have 3, 2 and 1 pages, so the merge has 6, with b starting at page 4 and c
// being page 6. The splits then cut that merged file again.
TEST(ToolsMergeE2E, PdfsJoinInOrderAndSplitBack) {
  VaroEnv v;
  // No input is written through v.write in this test, so the working folder has to be created by
  // hand.
  fs::create_directories(v.work());
  auto a = tex_pdf("09-book-heading-levels.pdf"), b = tex_pdf("05-running-header-glued.pdf"),
       c = tex_pdf("07-cjk-table.pdf");
  auto r = v.run({"tools", "merge", a.string(), b.string(), c.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path merged = v.work() / "merged.pdf";
  ASSERT_TRUE(fs::exists(merged));
  EXPECT_NE(r.err.find("已合并 3 个 PDF → merged.pdf"), std::string::npos) << r.err;
  EXPECT_EQ(page_count(merged), 6u);
  // Pages come in the order the inputs were named.
  EXPECT_EQ(page_text(merged, 4), page_text(b, 1));
  EXPECT_EQ(page_text(merged, 6), page_text(c, 1));

  // The default name is never overwritten.
  r = v.run({"tools", "merge", b.string(), a.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The inputs are swapped this time, 2 + 3 pages, so page 1 now comes from b.
  EXPECT_EQ(page_count(v.work() / "merged_1.pdf"), 5u);
  EXPECT_EQ(page_text(v.work() / "merged_1.pdf", 1), page_text(b, 1));

  // Every two pages: 2 + 2 + 2, named after the input.
  r = v.run({"tools", "split", "merged.pdf", "--every", "2", "-o", "parts"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("拆分 merged.pdf → 3 份"), std::string::npos) << r.err;
  for (const char* n : {"merged-01.pdf", "merged-02.pdf", "merged-03.pdf"})
    EXPECT_EQ(page_count(v.work() / "parts" / n), 2u) << n;
  // Part 2 holds pages 3 and 4 of the merge, so its second page is the first page of b.
  EXPECT_EQ(page_text(v.work() / "parts/merged-02.pdf", 2), page_text(b, 1));
  EXPECT_FALSE(fs::exists(v.work() / "parts/merged-04.pdf"));

  // Ranges in any order, overlapping.
  r = v.run({"tools", "split", "merged.pdf", "--pages", "5-6, 1-3,2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parts follow the order of the ranges, not of the pages: 5-6, 1-3 and 2 give 2, 3 and 1 pages.
  // Without -o they land beside the input.
  EXPECT_EQ(page_count(v.work() / "merged-01.pdf"), 2u);
  EXPECT_EQ(page_count(v.work() / "merged-02.pdf"), 3u);
  EXPECT_EQ(page_count(v.work() / "merged-03.pdf"), 1u);
  // The second page of range 5-6 is page 6, the single page of c.
  EXPECT_EQ(page_text(v.work() / "merged-01.pdf", 2), page_text(c, 1));
}

TEST(ToolsMergeE2E, PdfFailures) {
  VaroEnv v;
  fs::create_directories(v.work());
  auto a = tex_pdf("01-ligatures.pdf");
  auto locked = encrypted_pdf(v.work());
  auto r = v.run({"tools", "merge", a.string(), locked.string(), "-o", "out.pdf"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("PDF " + locked.string() + " 已加密，暂不支持合并"), std::string::npos) << r.err;
  // The readable first input must not leave a partial file behind when the second is refused.
  EXPECT_FALSE(fs::exists(v.work() / "out.pdf"));

  r = v.run({"tools", "split", locked.string(), "--every", "1", "--json"});
  EXPECT_EQ(error_line(r).value("code", ""), "encrypted") << r.out;

  // A folder of PDFs and a Word file merges the PDFs only.
  fs::create_directories(v.work() / "mixed");
  fs::copy_file(tex_pdf("09-book-heading-levels.pdf"), v.work() / "mixed/a.pdf");
  fs::copy_file(tex_pdf("02-lost-spaces.pdf"), v.work() / "mixed/b.pdf");
  // The content is no real Word file; the two merges that meet it need just its kind.
  v.write("mixed/c.docx", "PK not really a document");
  r = v.run({"tools", "merge", "mixed", "-o", "all/m.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Three pages from a.pdf and one from b.pdf. The folder `all` did not exist and is created for
  // the output.
  EXPECT_EQ(page_count(v.work() / "all/m.pdf"), 4u);

  // A Word file named directly, and Markdown with a PDF, are refused.
  r = v.run({"tools", "merge", "mixed/c.docx", "mixed/a.pdf"});
  EXPECT_NE(r.err.find("merge 只支持 Markdown / PDF，不支持输入 mixed/c.docx（Docx）"), std::string::npos)
      << r.err;
  v.write("n.md", "# 笔记\n");
  r = v.run({"tools", "merge", "n.md", "mixed/a.pdf"});
  EXPECT_NE(r.err.find("merge 不支持混合类型"), std::string::npos) << r.err;
  // Neither run had -o, so both default names are checked for a file that a refusal should have
  // prevented.
  EXPECT_FALSE(fs::exists(v.work() / "merged.pdf"));
  EXPECT_FALSE(fs::exists(v.work() / "merged.md"));

  // -o naming an input: refused before anything is written.
  std::string before = slurp(v.work() / "mixed/a.pdf");
  r = v.run({"tools", "merge", "mixed/a.pdf", "mixed/b.pdf", "-o", "mixed/b.pdf"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("输出路径与输入 mixed/b.pdf 指向同一文件"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(v.work() / "mixed/a.pdf"), before);
  // A merge would have turned b.pdf into a file of four pages, so one page shows it was left
  // alone.
  EXPECT_EQ(page_count(v.work() / "mixed/b.pdf"), 1u);
}

// Cuts follow the top-level entries on pages 3 and 7; the nested entry on page 4 starts no part of
// its own.
TEST(ToolsSplitE2E, PdfByBookmarks) {
  VaroEnv v;
  fs::create_directories(v.work());
  fs::path book = bookmarked_pdf(v.work());
  auto r = v.run({"tools", "split", "book.pdf", "--by", "bookmark"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Names are built from the input's stem, a two-digit number and the bookmark title, in which the
  // space becomes a hyphen.
  fs::path one = v.work() / "book-01-第一部分.pdf", two = v.work() / "book-02-Part-Two.pdf";
  ASSERT_TRUE(fs::exists(one)) << r.err;
  ASSERT_TRUE(fs::exists(two)) << r.err;
  // The first bookmark is on page 3, yet its part has 6 pages: pages 1 and 2 ahead of it are kept
  // with it. Together 6 + 4 covers all 10.
  EXPECT_EQ(page_count(one), 6u);
  EXPECT_EQ(page_count(two), 4u);
  // Together with the next check this pins the border: page 7 opens the second part and page 6
  // closes the first.
  EXPECT_EQ(page_text(two, 1), page_text(book, 7));
  EXPECT_EQ(page_text(one, 6), page_text(book, 6));

  // An outline that loops back on itself ends; the same two parts come out.
  bookmarked_pdf(v.work(), true);
  r = v.run({"tools", "split", "looped.pdf", "--by", "bookmark", "-o", "loop"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(page_count(v.work() / "loop/looped-01-第一部分.pdf"), 6u);
  EXPECT_EQ(page_count(v.work() / "loop/looped-02-Part-Two.pdf"), 4u);

  // hyperref's outline: named destinations; both entries on page 1 give one
  // part, named after the first.
  r = v.run({"tools", "split", tex_pdf("14-outline-heading.pdf").string(), "--by", "bookmark", "-o", "tex"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(page_count(v.work() / "tex/14-outline-heading-01-Pagination-and-folios.pdf"), 1u);
  // The distance between the iterators is the number of entries in the folder, so a second part
  // would show up whatever its name.
  EXPECT_EQ(std::distance(fs::directory_iterator(v.work() / "tex"), fs::directory_iterator()), 1);

  // Beyond the last page, and a PDF without an outline.
  r = v.run({"tools", "split", "book.pdf", "--pages", "1-3,9-12", "--json"});
  EXPECT_EQ(error_line(r).value("code", ""), "split_bad_pages");
  // Range 1-3 is valid, but one range beyond page 10 refuses the whole request.
  EXPECT_EQ(error_line(r).value("message", ""), "页码范围 9-12 超出 PDF 总页数（共 10 页）");
  r = v.run({"tools", "split", tex_pdf("06-longtable.pdf").string(), "--by", "bookmark", "--json"});
  EXPECT_EQ(error_line(r).value("code", ""), "split_no_bookmarks");
}

TEST(ToolsSplitE2E, OptionChecks) {
  VaroEnv v;
  // Two H1 headings, no H3 and no page break, so the --level 3 and pagebreak cases pass the option
  // check and fail on the content.
  v.write("n.md", "# 一\n\n# 二\n");
  v.write("d.docx", "PK");
  fs::copy_file(tex_pdf("01-ligatures.pdf"), v.work() / "p.pdf");
  // The arguments follow `tools split`, the code must match exactly, and the message need only be
  // contained in the one reported.
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  } cases[] = {
      {{"p.pdf", "--level", "2"}, "split_wrong_option", "--level 仅 Markdown 拆分支持"},
      {{"p.pdf", "--by", "pagebreak"}, "split_wrong_option", "--by pagebreak 仅 Markdown 拆分支持"},
      {{"p.pdf"}, "split_pdf_needs_mode", "拆分 PDF 需指定模式"},
      {{"p.pdf", "--every", "2", "--by", "bookmark"}, "split_wrong_option", "三者互斥"},
      {{"p.pdf", "--pages", "1-2,,3"}, "split_bad_pages", "页码范围里有空段"},
      {{"n.md", "--pages", "1"}, "split_wrong_option", "仅 PDF 支持"},
      {{"n.md", "--level", "3"}, "split_no_headings", "文档中没有 H3 标题"},
      {{"n.md", "--by", "pagebreak"}, "split_no_pagebreaks", "未找到分页标记"},
      {{"d.docx"}, "split_unsupported", "split 暂支持 Markdown / PDF（收到 Docx）"},
      {{"missing.md"}, "not_found", "输入文件不存在: missing.md"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tools", "split"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    auto r = v.run(args);
    EXPECT_NE(r.exit_code, 0) << c.args[0];
    json e = error_line(r);
    EXPECT_EQ(e.value("code", ""), c.code) << c.args[0] << " " << r.out << r.err;
    EXPECT_NE(e.value("message", "").find(c.message), std::string::npos) << e.dump();
  }
  // Nothing was written by any failed run.
  size_t files = 0;
  // The bool adds 1 for each regular file. The three expected are the inputs themselves: n.md,
  // d.docx and p.pdf.
  for (const auto& e : fs::directory_iterator(v.work())) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
  // --level with --by pagebreak is accepted; the level plays no part.
  v.write("m.md", "甲\n\n<!-- page break -->\n\n乙\n");
  auto r = v.run({"tools", "split", "m.md", "--by", "pagebreak", "--level", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The note has no H4, so a level that counted would have ended in a refusal. The marker and the
  // blank line after it are not part of the text.
  EXPECT_EQ(slurp(v.work() / "m-02.md"), "乙\n");
}

// The merged file made first is the input of the later splits, so the order of the runs matters.
TEST(ToolsMergeE2E, MarkdownNotesRoundTrip) {
  VaroEnv v;
  // CRLF line ends and an image link: the merge should turn the former into plain newlines and
  // leave the latter as written, since both files share a folder.
  v.write("a.md", "---\r\ntitle: 甲\r\n---\r\n\r\n# 甲篇\r\n\r\n![图](img/a.png)\r\n");
  v.write("b.md", "---\ntitle: 乙\ntags: [读书]\n---\n\n# 乙篇\n\n正文\n");
  auto r = v.run({"tools", "merge", "a.md", "b.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("已合并 2 个文件 → merged.md"), std::string::npos) << r.err;
  std::string merged = slurp(v.work() / "merged.md");
  // The front matter becomes one block on top: the first note's title wins over the second's,
  // while tags, found just in the second, are added.
  EXPECT_EQ(merged,
            "---\ntitle: 甲\ntags: [读书]\n---\n\n<!-- file: a.md -->\n\n# 甲篇\n\n![图](img/a.png)\n\n"
            "<!-- page break -->\n\n<!-- file: b.md -->\n\n# 乙篇\n\n正文\n");

  // Taken default name: the next free one.
  r = v.run({"tools", "merge", "?.md", "--no-source-comment"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The pattern matches names of one character, so a.md and b.md are taken and the merged.md from
  // the first run is not.
  std::string second = slurp(v.work() / "merged_1.md");
  EXPECT_EQ(second.find("<!-- file:"), std::string::npos);
  EXPECT_NE(second.find("![图](img/a.png)\n\n<!-- page break -->\n\n# 乙篇"), std::string::npos) << second;

  // Splitting the merge at its page breaks gives the notes back.
  r = v.run({"tools", "split", "merged.md", "--by", "pagebreak", "-o", "back"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each part gets the merged front matter, so the second note comes back with the first note's
  // title.
  EXPECT_EQ(slurp(v.work() / "back/merged-02.md"),
            "---\ntitle: 甲\ntags: [读书]\n---\n\n<!-- file: b.md -->\n\n# 乙篇\n\n正文\n");

  // By heading: each part named after its heading, the front matter on top.
  r = v.run({"tools", "split", "merged.md", "-o", "byhead"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The source comment stands before the first heading, so it forms a part without a heading in
  // its name. That is why the second note's heading ends up in part 03 and not 02.
  EXPECT_EQ(slurp(v.work() / "byhead/merged-01.md"),
            "---\ntitle: 甲\ntags: [读书]\n---\n\n<!-- file: a.md -->\n");
  std::string part = slurp(v.work() / "byhead/merged-03-乙篇.md");
  // The page break and the source comment of b.md stand above its heading, so they belong to the
  // part before.
  EXPECT_EQ(part, "---\ntitle: 甲\ntags: [读书]\n---\n\n# 乙篇\n\n正文\n");
}

TEST(ToolsMergeE2E, ListFiles) {
  VaroEnv v;
  v.write("lists/one.md", "一\n");
  v.write("lists/sub/two.md", "二\n");
  // A decoy: it has the same name as a listed file but lies in the working directory, so it would
  // be picked if entries were resolved from there.
  v.write("one.md", "不该被选中\n");
  // One list with a byte order mark before the comment sign, CRLF ends, a blank line, and an order
  // that differs from the alphabetical one.
  v.write("lists/order.txt", "\xEF\xBB\xBF# 顺序\r\nsub/two.md\r\n\r\none.md\r\n");
  auto r = v.run({"tools", "merge", "--manifest", "lists/order.txt", "-o", "out.md", "--no-source-comment"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(v.work() / "out.md"), "二\n\n<!-- page break -->\n\n一\n");

  // A line of spaces counts as empty, so no path remains.
  v.write("empty.txt", "# 只有注释\n\n   \n");
  r = v.run({"tools", "merge", "--manifest", "empty.txt"});
  EXPECT_NE(r.err.find("没有有效路径行"), std::string::npos) << r.err;
  r = v.run({"tools", "merge", "--manifest", "lists/order.txt", "-o", "lists/order.txt"});
  EXPECT_NE(r.err.find("清单文件与输出 lists/order.txt 为同一文件"), std::string::npos) << r.err;
  // Skips the 3 bytes of the byte order mark, then compares 2 bytes of ASCII and two characters of
  // 3 bytes each, 8 in all.
  EXPECT_EQ(slurp(v.work() / "lists/order.txt").substr(3, 8), "# 顺序");
  r = v.run({"tools", "merge", "--manifest", "lists/order.txt", "one.md"});
  EXPECT_NE(r.exit_code, 0);
  // The refused runs without -o would have written to this default name.
  EXPECT_FALSE(fs::exists(v.work() / "merged.md"));
}

TEST(ToolsSplitE2E, SwallowedHeadingAdvice) {
  VaroEnv v;
  v.write("n.md", "# 书\n\n## 一\n\n正文\n<div class=\"note\">\n## 二\n\n正文\n\n## 三\n\n完\n");
  auto r = v.run({"tools", "split", "n.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The note has a single H1, and the cut falls on the H2 headings, so the title alone makes the
  // first part.
  EXPECT_EQ(slurp(v.work() / "n-01.md"), "# 书\n");
  // Number 03 shows that the swallowed heading took no number of its own; its text is looked for
  // in part 02.
  EXPECT_TRUE(fs::exists(v.work() / "n-03-三.md"));
  EXPECT_NE(slurp(v.work() / "n-02-一.md").find("## 二"), std::string::npos);
  // The split succeeds with exit 0 and the advice comes along as a warning, naming both the tag's
  // line and the heading's.
  EXPECT_NE(r.err.find("第 6 行的 `<div class=\"note\">` 和下面的标题之间没有空行，吞掉了 第 7 行「## 二」"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace varo::cli
