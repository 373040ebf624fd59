/*
 * Checks the web page readers from asset naming up to whole conversions of stored fixture files,
 * together with the exact error texts for input of the wrong shape. The last test calls the
 * property list parser directly with malformed binary data. Conversions are judged by fragments of
 * the Markdown and by the asset list, not by the complete output.
 */
#include "core/convert/web_archive.h"

#include <gtest/gtest.h>

#include "core/convert/plist.h"
#include "libs/platform/files.h"

#include "testing/error_of.h"

namespace varo {
namespace {

using varo::testing::error_of;

namespace fs = std::filesystem;

// The path starts at the source directory set by the build, so the tests do not depend on the
// working directory.
std::string fixture(const char* name) {
  return platform::read_file(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/webarchive" / name);
}

TEST(WebArchive, AssetNames) {
  // One set serves all the cases, so their order matters: the second a.png becomes a-2.png only
  // because the first is already recorded.
  std::set<std::string> used;
  struct Case {
    const char* key;
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"https://x.org/img/a.png", "image/png", "a.png"},
      {"https://x.org/b/a.png?v=2", "image/png", "a-2.png"},
      {"https://x.org/photo", "image/jpeg", "photo.jpg"},
      {"https://x.org/icon.x", "image/vnd.odd", "icon.x"},
      {"https://x.org/.hidden", "image/gif", "_hidden.gif"},
      {"cid:chart@mail", "image/png", "chart.png"},
      {"https://x.org/", "application/x", "x.org"},
      {"https://x.org/we ird!.png", "image/png", "we_ird_.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(subresource_asset_name(c.key, c.type, used), c.expected) << c.key;
}

TEST(WebArchive, SafariArchiveBothForms) {
  // The two fixtures must meet the same expectations, whichever form of property list they use.
  for (const char* name : {"page.webarchive", "page_xml.webarchive"}) {
    const ReaderOutput r = webarchive_to_markdown(fixture(name));
    EXPECT_EQ(r.format, "webarchive");
    const std::string& md = r.markdown;
    EXPECT_NE(md.find("第一段文字，介绍实验。"), std::string::npos) << name << " decoded as GBK\n" << md;
    EXPECT_NE(md.find("![甲](images/a.png)"), std::string::npos) << md;
    EXPECT_NE(md.find("![乙](images/a-2.png)"), std::string::npos) << md;
    // Only the last dot separates the extension, so an inner dot in the stem turns into an
    // underscore: "a.png.big" becomes "a_png.big".
    EXPECT_NE(md.find("![丙](images/a_png.big)"), std::string::npos) << "a key that begins a longer key\n"
                                                                     << md;
    EXPECT_NE(md.find("![丁](images/pic.bin)"), std::string::npos) << md;
    ASSERT_EQ(r.assets.size(), 4u) << "the stylesheet is no picture";
    EXPECT_EQ(r.assets[0].name, "images/a.png");
  }
}

TEST(WebArchive, Mhtml) {
  const ReaderOutput r = mhtml_to_markdown(fixture("page.mhtml"));
  EXPECT_EQ(r.format, "mhtml");
  EXPECT_NE(r.markdown.find("正文。"), std::string::npos) << r.markdown;
  // This reference matches only through the shortened key that mhtml_to_markdown adds for pictures
  // below the page's folder.
  EXPECT_NE(r.markdown.find("![相对](images/b.png)"), std::string::npos) << "relative to the page's folder\n"
                                                                         << r.markdown;
  EXPECT_NE(r.markdown.find("![引用](images/chart.png)"), std::string::npos) << r.markdown;
  EXPECT_EQ(r.assets.size(), 2u);
}

TEST(WebArchive, Failures) {
  // Only the prefix is compared, since the parser's own message follows it.
  EXPECT_NE(
      error_of<Error>([] { webarchive_to_markdown("bplist00 short"); }).find("webarchive 不是合法 plist: "),
      std::string::npos);
  // This and the next two inputs each get one check further: a root that is no dictionary, then no
  // main resource, then a main resource without data.
  EXPECT_EQ(error_of<Error>([] { webarchive_to_markdown("<plist><array/></plist>"); }),
            "文档转换错误: webarchive 顶层不是字典");
  EXPECT_EQ(error_of<Error>([] { webarchive_to_markdown("<plist><dict/></plist>"); }),
            "文档转换错误: webarchive 缺少 WebMainResource");
  EXPECT_EQ(error_of<Error>([] {
              webarchive_to_markdown(
                  "<plist><dict><key>WebMainResource</key><dict><key>x</key><string>y</string></dict></"
                  "dict></plist>");
            }),
            "文档转换错误: WebMainResource 无可读 HTML");
  EXPECT_EQ(error_of<Error>([] { mhtml_to_markdown(""); }),
            "文档转换错误: MHTML 解析失败：不是合法的 MIME 文档");
  // This parses as MIME, unlike the empty input above, but has no HTML leaf.
  EXPECT_EQ(error_of<Error>([] { mhtml_to_markdown("Content-Type: text/plain\n\nhello"); }),
            "文档转换错误: MHTML 里没有 HTML 页面");
}

// The parser has to report bad data as std::runtime_error, the type webarchive_to_markdown catches
// and rewords as a document error.
TEST(Plist, HostileBinaryIsRefused) {
  // A dictionary whose only value refers back to the dictionary itself.
  std::string b = "bplist00";
  b += "\xD1\x01\x00";  // object 0: dict of 1, key ref 1, value ref 0
  b += "\x51"
       "k";  // object 1: "k"
  const std::size_t table = b.size();
  b += '\x08';
  b += '\x0B';
  std::string trailer(32, '\0');
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = 2;
  trailer[31] = static_cast<char>(table);
  b += trailer;
  EXPECT_THROW(plist::parse(b), std::runtime_error);
  std::string huge = b;
  huge[8 + 0] = '\xDF';  // a length read past the end
  EXPECT_THROW(plist::parse(huge), std::runtime_error);
}

}  // namespace
}  // namespace varo
