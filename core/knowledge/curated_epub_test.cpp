/*
 * Tests for building an e-book from a curated topic, from the Markdown steps up to the finished
 * archive. The first test calls entity_marks and markdown_to_xhtml directly. The others build a
 * whole book through the Book helper, which writes it to a temporary directory and reads its parts
 * back, so checks can look inside single pages. The last one hands the written file to the
 * external epubcheck program and is skipped where that or Java is absent.
 */
#include "core/knowledge/curated_epub.h"

#include <gtest/gtest.h>

#include "core/convert/bounded_zip.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::knowledge {
namespace {

namespace fs = std::filesystem;

TEST(CuratedEpub, EntityMarks) {
  EXPECT_EQ(entity_marks("先读[[卡片笔记法]]。"),
            "先读<mark class=\"entity\" data-card=\"卡片笔记法\">卡片笔记法</mark>。");
  EXPECT_EQ(entity_marks("[[a<b&c]]"),
            "<mark class=\"entity\" data-card=\"a&lt;b&amp;c\">a&lt;b&amp;c</mark>");
  // An empty name, or one with a single ] inside it, is no card reference, and the text comes back
  // unchanged.
  EXPECT_EQ(entity_marks("空的[[]]和[[x]y]]不算"), "空的[[]]和[[x]y]]不算");
  EXPECT_EQ(
      entity_marks("[[甲]][[乙]]"),
      "<mark class=\"entity\" data-card=\"甲\">甲</mark><mark class=\"entity\" data-card=\"乙\">乙</mark>");
  // Marks are made before rendering, so the mark tag has to survive Markdown rendering as raw
  // HTML.
  const std::string html = markdown_to_xhtml(entity_marks("用[[卡片笔记法]]记~~错~~对[^1]\n\n[^1]: 注\n"));
  EXPECT_NE(
      html.find("<p>用<mark class=\"entity\" data-card=\"卡片笔记法\">卡片笔记法</mark>记<del>错</del>对"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("data-footnotes=\"\""), std::string::npos) << html;
}

// Builds the book, writes it to disk and loads each zip part into a map keyed by its path. The
// member order matters: file is initialised from dir, so dir must be declared first. The directory
// lives as long as the Book, which keeps the file there for an external checker.
struct Book {
  platform::TempDir dir;
  fs::path file;
  std::map<std::string, std::string> parts;
  explicit Book(const EpubRequest& r) : file(dir.path() / "book.epub") {
    platform::write_replace(file, curated_epub_build(r));
    auto opened = BoundedZip::open(file, 1 << 24);
    // std::get throws when opening gave the other alternative, so a bad archive fails the test
    // here.
    auto& zip = std::get<BoundedZip>(opened);
    for (const auto& n : zip.names()) parts[n] = std::get<std::string>(zip.read_part(n));
  }
};

TEST(CuratedEpub, PagesCoverAndDefaults) {
  EpubRequest r;
  r.title = "读书 & 写作";
  // An empty subtitle still gives an empty paragraph on the cover; the reset further down leaves
  // the paragraph out.
  r.subtitle = "";
  r.chapters = {
      {"一", "正文 [[甲]]"}, {"二", "| a | b |\n|---|---|\n| 1 | 2 |\n"}, {std::string("三\x01"), "x"}};
  Book b(r);
  const std::string& cover = b.parts.at("OEBPS/cover.xhtml");
  EXPECT_NE(cover.find("<h1 style=\"font-size:2em\">读书 &amp; 写作</h1>"), std::string::npos) << cover;
  EXPECT_NE(cover.find("<p style=\"font-size:1.1em;color:#666;margin-top:0.5em\"></p>"), std::string::npos);
  EXPECT_NE(cover.find("<p style=\"margin-top:2em;color:#999\">AI 策展</p>"), std::string::npos);
  EXPECT_NE(b.parts.at("OEBPS/content.opf").find("<dc:language>zh-CN</dc:language>"), std::string::npos);
  EXPECT_NE(b.parts.at("OEBPS/chapter_2.xhtml").find("<table>"), std::string::npos);
  EXPECT_NE(b.parts.at("OEBPS/chapter_3.xhtml").find("<h1>三</h1>"), std::string::npos);
  EXPECT_NE(b.parts.at("OEBPS/toc.xhtml").find("epub:type=\"bodymatter\" href=\"chapter_1.xhtml\""),
            std::string::npos);
  EXPECT_EQ(b.parts.at("mimetype"), "application/epub+zip");

  r.subtitle.reset();
  r.chapters.clear();
  Book empty(r);
  EXPECT_EQ(empty.parts.at("OEBPS/cover.xhtml").find("#666"), std::string::npos);
  EXPECT_FALSE(empty.parts.count("OEBPS/chapter_1.xhtml"));
}

TEST(CuratedEpub, PassesEpubcheck) {
  const fs::path jar = "/usr/share/java/epubcheck.jar";
  if (!fs::exists(jar) || !fs::exists("/usr/bin/java"))
    GTEST_SKIP() << "epubcheck is not installed (Debian package epubcheck)";
  // The two chapters use both accepted shapes, an object with title and content_md and a plain
  // pair of title and text.
  EpubRequest r = epub_request_parse(R"({"title": "卡片写作 <入门>", "subtitle": "副标题", "chapters": [
      {"title": "为什么记卡片？", "content_md": "### 一个画面\n\n> 原文\n>\n> —— 来自《甲》(2024-01-01)\n\n用[[卡片笔记法]]与[[A&B]]。脚注[^1]\n\n[^1]: 出处\n"},
      ["怎样开始", "1. **第一步**\n2. 第二步\n\n| 列 | 值 |\n|---|---|\n| 一 | ~~二~~ |\n\n---\n"]]})");
  Book b(r);
  // The child gets a fixed PATH, and its HOME is the book's temporary directory.
  auto check = testing::run_process({"/usr/bin/java", "-jar", jar.string(), b.file.string()},
                                    {{"PATH", "/usr/bin:/bin"}, {"HOME", b.dir.path().string()}});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No errors or warnings detected"), std::string::npos) << check.out << check.err;
}

}  // namespace
}  // namespace varo::knowledge
