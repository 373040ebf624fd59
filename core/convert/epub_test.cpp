/*
 * Checks how package hrefs resolve, what two sample books turn into, and what the dispatcher makes
 * of the same books. The conversion tests feed bytes straight to epub_to_markdown, while the
 * dispatcher tests first write those bytes to a temporary file, because document_dispatch takes a
 * path. Errors are compared by their full user-facing text where it is fixed, so rewording a
 * message breaks these tests.
 */
#include "core/convert/epub.h"

#include <gtest/gtest.h>

#include "core/convert/document_dispatch.h"
#include "libs/platform/files.h"

#include "testing/error_of.h"

namespace varo {
namespace {

using varo::testing::error_of;

namespace fs = std::filesystem;

std::string fixture(const char* name) {
  return platform::read_file(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/epub" / name);
}

TEST(Epub, ResolveHref) {
  // The fragment "#p2" is cut off and "%20" decoded to a blank before the rest is joined to the
  // base folder.
  EXPECT_EQ(epub_resolve_href("OEBPS", "Text/ch%201.xhtml#p2"), "OEBPS/Text/ch 1.xhtml");
  // A leading slash starts at the archive root, so the base folder is ignored.
  EXPECT_EQ(epub_resolve_href("OEBPS/", "/root.xhtml"), "root.xhtml");
  // The ".." takes back "Text" and the "." adds nothing, which leaves OEBPS/a/b.png.
  EXPECT_EQ(epub_resolve_href("OEBPS/Text", "../a/./b.png"), "OEBPS/a/b.png");
  EXPECT_EQ(error_of<Error>([] { epub_resolve_href("", "../../x.png"); }),
            "文档转换错误: EPUB 内部路径 '../../x.png' 试图跑出容器根目录");
  EXPECT_EQ(error_of<Error>([] { epub_resolve_href("", "./#x"); }),
            "文档转换错误: EPUB 内部路径 './#x' 解析为空");
  // Matches the message up to the colon and leaves the detail after it open.
  EXPECT_NE(error_of<Error>([] {
              epub_resolve_href("", "%FF.xhtml");
            }).find("EPUB href '%FF.xhtml' 含非 UTF-8 字节: "),
            std::string::npos);
}

TEST(Epub, BookMadeByPandoc) {
  const EpubBook b = epub_to_markdown(fixture("pandoc.epub"));
  EXPECT_EQ(b.title, "实验手册");
  EXPECT_TRUE(b.failed_chapters.empty());
  EXPECT_NE(b.markdown.find("本章介绍实验的准备工作。"), std::string::npos) << b.markdown;
  EXPECT_NE(b.markdown.find("- 清洗样本\n- 记录数据"), std::string::npos) << b.markdown;
  EXPECT_NE(b.markdown.find("](images/file0.png)"), std::string::npos) << b.markdown;
  EXPECT_NE(b.markdown.find("| 加热 | 5 分钟 |"), std::string::npos) << b.markdown;
  EXPECT_NE(b.markdown.find("\n\n---\n\n"), std::string::npos) << "chapters are joined by a rule";
  ASSERT_EQ(b.images.size(), 1u);
  EXPECT_EQ(b.images[0].first, "images/file0.png");
}

TEST(Epub, PackageCorners) {
  const EpubBook b = epub_to_markdown(fixture("corners.epub"));
  EXPECT_EQ(b.title, "Corner Book") << "a blank first title is passed over";
  // A chapter that fails is listed and the rest of the book still converts; nothing is thrown.
  EXPECT_EQ(b.failed_chapters, std::vector<std::string>{"ghost"});
  const std::string& md = b.markdown;
  EXPECT_NE(md.find("正文一 & 更多。"), std::string::npos) << md;
  EXPECT_NE(md.find("页眉不是 head"), std::string::npos) << md;
  EXPECT_NE(md.find("保留的导航"), std::string::npos) << md;
  EXPECT_EQ(md.find("guide toc page"), std::string::npos) << md;
  EXPECT_EQ(md.find("目录"), std::string::npos) << md;
  EXPECT_EQ(md.find("](x)"), std::string::npos) << "landmarks are dropped\n" << md;
  EXPECT_NE(md.find("![甲](images/cover.png)"), std::string::npos) << md;
  // The suffix keeps the second picture from pointing at the first one's file.
  EXPECT_NE(md.find("![乙](images/cover-2.png)"), std::string::npos) << md;
  // The name of a picture that cannot be delivered stays in the text, yet adds nothing to images,
  // which holds two entries.
  EXPECT_NE(md.find("missing.png"), std::string::npos) << md;
  EXPECT_EQ(b.images.size(), 2u);
}

TEST(Epub, BrokenBooks) {
  EXPECT_EQ(error_of<Error>([] { epub_to_markdown("not a zip"); }),
            "文档转换错误: EPUB 不是合法 ZIP: 文件不是可读的 ZIP 压缩包");
}

TEST(Epub, DispatcherTakesTheBookTitle) {
  platform::TempDir dir;
  const auto p = dir.path() / "book.epub";
  platform::write_replace(p, fixture("pandoc.epub"));
  const ConvertedDoc doc = document_dispatch(p, InputKind::of(InputKindCode::Epub));
  EXPECT_EQ(doc.title, "实验手册");
  EXPECT_EQ(doc.format, "epub");
  EXPECT_EQ(doc.assets.size(), 1u);
  EXPECT_TRUE(doc.warnings.empty());
}

TEST(Epub, ChaptersLostAreOneWarningOfTheResult) {
  platform::TempDir dir;
  const auto p = dir.path() / "corners.epub";
  platform::write_replace(p, fixture("corners.epub"));
  ::testing::internal::CaptureStderr();
  const ConvertedDoc doc = document_dispatch(p, InputKind::of(InputKindCode::Epub));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the reader does not print";
  // The warning carries both the count and the names of the lost chapters.
  EXPECT_EQ(doc.warnings,
            std::vector<std::string>{"这本 EPUB 有 1 个章节读不出或转不出正文，产物缺了这些章：ghost"});
  EXPECT_EQ(doc.markdown.find("ghost"), std::string::npos) << "the warning is not in the result";
}

}  // namespace
}  // namespace varo
