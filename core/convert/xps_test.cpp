/*
 * Builds small XPS packages in a scratch directory and checks the Markdown, assets and error texts
 * that xps_to_markdown makes of them. Page bodies from page and glyphs go into package, which
 * returns a plain list of named entries. A test may append or erase entries in that list before
 * the fixture's zip_file writes it to disk for convert or error to run on. The last tests call the
 * part resolver, the matrix functions and BoundedZip directly, without a document.
 */
#include "core/convert/xps.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>

#include <tiffio.h>

#include "core/assets/image_webp.h"
#include "core/convert/bounded_zip.h"
#include "core/error/error.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class Xps : public ::testing::Test {
 protected:
  // The process id and the test name keep two tests apart when they run in parallel, since
  // TearDown removes the whole directory.
  fs::path dir_ =
      fs::temp_directory_path() / ("varo-xps-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  // Entries are written in the order given, with their names untouched, so a test controls case,
  // leading folders and piece order. ZIP_TRUNCATE lets the same file name be used again, as
  // BrokenPackages does with c.xps for each case.
  fs::path zip_file(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path p = dir_ / name;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [n, data] : entries) {
      // The copy comes from malloc because the last argument of zip_source_buffer hands it to
      // libzip, which releases it with free. An empty entry passes null with length 0 and hands
      // over nothing.
      void* copy = data.empty() ? nullptr : malloc(data.size());
      if (copy) std::memcpy(copy, data.data(), data.size());
      zip_source_t* src = zip_source_buffer(z, copy, data.size(), copy != nullptr);
      zip_file_add(z, n.c_str(), src, 0);
    }
    // libzip writes the archive only here, so the path must not be read before this call.
    zip_close(z);
    return p;
  }

  std::string convert(const fs::path& p) { return xps_to_markdown(p).markdown; }
  // Returns "converted" when nothing is thrown, so a package that unexpectedly converts fails the
  // text comparison with a readable message. Exceptions other than Error pass through to the test.
  std::string error(const fs::path& p) {
    try {
      xps_to_markdown(p);
    } catch (const Error& e) {
      return e.message();
    }
    return "converted";
  }
};

std::string page(const std::string& body) {
  return R"(<FixedPage Width="793" Height="1122" xmlns="http://schemas.microsoft.com/xps/2005/06">)" + body +
         "</FixedPage>";
}
// The text goes into the attribute unescaped, so callers must pass text that is already valid
// there, without a quote or a bare ampersand.
std::string glyphs(const std::string& text, float x, float y, float size = 16) {
  return "<Glyphs FontRenderingEmSize=\"" + std::to_string(size) + "\" OriginX=\"" + std::to_string(x) +
         "\" OriginY=\"" + std::to_string(y) + "\" UnicodeString=\"" + text + "\"/>";
}

std::vector<std::pair<std::string, std::string>> package(const std::vector<std::string>& pages,
                                                         bool with_rels = true) {
  std::vector<std::pair<std::string, std::string>> out;
  if (with_rels)
    out.push_back({"_rels/.rels",
                   R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Type="http://schemas.microsoft.com/xps/2005/06/FixedRepresentation" )"
                   R"(Target="/Seq/Doc.FDSEQ" Id="R0"/></Relationships>)"});
  // The source is relative to the sequence part: from Seq/Doc.FDSEQ it leads to
  // Documents/1/FixedDocument.fdoc. The upper-case extension makes the search without
  // relationships prove that it ignores case.
  out.push_back(
      {"Seq/Doc.FDSEQ",
       R"(<FixedDocumentSequence><DocumentReference Source="../Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>)"});
  std::string fdoc = "<FixedDocument>";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The reference says "Page%201.fpage" while the zip entry is named "Page 1.fpage", so a page
    // is found only if the reference is percent-decoded.
    fdoc += "<PageContent Source=\"Pages/Page%20" + std::to_string(i + 1) + ".fpage\"/>";
    out.push_back({"Documents/1/Pages/Page " + std::to_string(i + 1) + ".fpage", pages[i]});
  }
  out.push_back({"Documents/1/FixedDocument.fdoc", fdoc + "</FixedDocument>"});
  return out;
}

std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3, 0);
  // The values wrap at 256: byte 37 would be 259 and becomes 3.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  return strata::encode_png(px.data(), w, h, 3);
}

// libtiff writes to a path here, so the picture goes through a scratch file. It is read back only
// after TIFFClose, which writes out what is still pending.
std::string tiff_of(const fs::path& scratch, std::uint32_t w, std::uint32_t h) {
  TIFF* t = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<std::uint8_t> row(std::size_t{w} * 3, 200);
  for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
  return platform::read_file(scratch);
}

// Pictures painted with image brushes come along as assets, in painting order, once each.
TEST_F(Xps, PicturesComeAlong) {
  // This brush is painted on both pages, so its link is expected twice but its asset once.
  const std::string brush_path =
      R"(<Path Data="M 0,0 L 100,0 100,50 0,50 Z"><Path.Fill><ImageBrush ImageSource="/Resources/Images/logo.png" )"
      R"(Viewbox="0,0,4,4" Viewport="0,0,100,50" ViewboxUnits="Absolute" ViewportUnits="Absolute"/></Path.Fill></Path>)";
  // The path asking for the key "scan" stands before and outside the Canvas whose resources bring
  // in the dictionary, and the picture is still expected on this page.
  const std::string p1 = page(
      glyphs("first", 10, 20) + brush_path + R"(<Path Data="M 0,0 L 9,9" Fill="{StaticResource scan}"/>)" +
      R"(<Canvas><Canvas.Resources><ResourceDictionary Source="/Resources/dict.dict"/>)"
      R"(</Canvas.Resources></Canvas>)");
  // No entry is stored for gone.jpg, so this brush yields no link and is counted in the closing
  // notice instead.
  const std::string p2 =
      page(glyphs("second", 10, 20) + brush_path +
           R"(<Path Data="M 0,0 L 9,9"><Path.Fill><ImageBrush )"
           R"(ImageSource="{ColorConvertedBitmap ../../Resources/Images/gone.jpg /p.icc}"/>)"
           R"(</Path.Fill></Path>)");
  auto entries = package({p1, p2});
  const std::string logo = png_of(4, 4);
  entries.push_back({"Resources/Images/logo.png", logo});
  entries.push_back({"Resources/Images/scan.tif", tiff_of(dir_ / "scratch.tif", 6, 3)});
  // The image source is relative to the dictionary, not to the page using it: from
  // Resources/dict.dict it becomes Resources/Images/scan.tif.
  entries.push_back(
      {"Resources/dict.dict",
       R"(<ResourceDictionary xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">)"
       R"(<ImageBrush x:Key="scan" ImageSource="Images/scan.tif"/></ResourceDictionary>)"});
  const ReaderOutput r = xps_to_markdown(zip_file("pics.xps", entries));
  EXPECT_EQ(r.markdown,
            "## 第 1 页\n\nfirst\n\n![](images/logo.png)\n\n![](images/scan.webp)\n\n## 第 2 页\n\nsecond\n\n"
            "![](images/logo.png)\n\n> 有 1 张图片读不出，已跳过。\n");
  // The PNG must arrive byte for byte, while the TIFF is re-encoded as WebP and must keep its size
  // of 6 by 3.
  ASSERT_EQ(r.assets.size(), 2u);
  EXPECT_EQ(r.assets[0].name, "images/logo.png");
  EXPECT_EQ(r.assets[0].data, logo);
  EXPECT_EQ(r.assets[1].name, "images/scan.webp");
  EXPECT_EQ(image_dimensions(r.assets[1].data),
            (std::optional<std::pair<std::uint32_t, std::uint32_t>>({6, 3})));
}

TEST_F(Xps, PagesConvertInReadingOrder) {
  // The canvas matrix puts the second text at x = 5*2+10 = 20 and y = 100*2+10 = 210, below the
  // first at y = 100. The leading "{}" escapes a literal brace and must not show in the output.
  // The last Glyphs has no UnicodeString, so it only raises the count in the notice.
  const std::string p1 = page(glyphs("第一页的标题", 100, 100) +
                              R"(<Canvas RenderTransform="2,0,0,2,10,10"><Glyphs OriginX="5" OriginY="100" )"
                              R"(FontRenderingEmSize="8" UnicodeString="{}{放大的文字}"/></Canvas>)" +
                              "<Glyphs OriginX=\"100\" OriginY=\"400\" FontRenderingEmSize=\"16\"/>");
  const std::string p2 = page("");
  const std::string md = convert(zip_file("a.xps", package({p1, p2})));
  EXPECT_EQ(md,
            "## 第 1 页\n\n第一页的标题\n\n{放大的文字}\n\n## 第 2 页\n\n（这一页没有可取的文字）\n\n"
            "> 有 1 段文字只存了字形、没有存文字本身，取不出来。\n");
}

TEST_F(Xps, TheSequenceIsFoundWithoutRelationships) {
  auto entries = package({page(glyphs("text", 10, 10))}, false);
  // The junk entry also ends in .fdseq; taking it for the sequence would make the conversion fail.
  entries.push_back({"__MACOSX/Seq/._Doc.fdseq", "junk"});
  EXPECT_EQ(convert(zip_file("b.xps", entries)), "## 第 1 页\n\ntext\n");
}

TEST_F(Xps, BrokenPackages) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string want;
  };
  // Only the page entry is removed; the document part still refers to it, so the error must name
  // the resolved path.
  auto missing_page = package({page("")});
  missing_page.erase(std::remove_if(missing_page.begin(), missing_page.end(),
                                    [](const auto& e) { return e.first.ends_with(".fpage"); }),
                     missing_page.end());
  const std::vector<Case> cases = {
      {"no sequence", {{"a.txt", "x"}}, "不是 XPS 文档：找不到文档序列"},
      {"no pages", package({}), "这份 XPS 文档里没有页面"},
      {"a missing page", missing_page, "XPS 文档缺了一部分（Documents/1/Pages/Page 1.fpage），可能已经损坏"},
      {"a page that is no XML", package({"<FixedPage><Glyphs></FixedPage>"}),
       "XPS 文档有一部分（Documents/1/Pages/Page 1.fpage）无法读取，可能已经损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error(zip_file("c.xps", c.entries)).find(c.want), std::string::npos)
        << error(zip_file("c.xps", c.entries));
  }
  platform::write_replace(dir_ / "plain.xps", "not a zip at all");
  EXPECT_NE(error(dir_ / "plain.xps").find("不是 XPS 文档：打不开它的压缩包"), std::string::npos);
}

TEST(XpsParts, ReferencesResolve) {
  // Row three drops the file name from the base, then ".." leaves Documents, "." adds nothing,
  // "%20" becomes a space and the fragment is cut. Surplus ".." steps stop at the package root,
  // and a percent sign without two hex digits stays as it is.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"/", "/FixedDocumentSequence.fdseq", "FixedDocumentSequence.fdseq"},
      {"Documents/1/FixedDocument.fdoc", "Pages/1.fpage", "Documents/1/Pages/1.fpage"},
      {"Documents/1/FixedDocument.fdoc", "../2/./Pages/My%20Page.fpage#frag",
       "Documents/2/Pages/My Page.fpage"},
      {"a/b/c", "../../../../x", "x"},
      {"a/b", "100%zz.fpage", "a/100%zz.fpage"},
  };
  for (const auto& [base, ref, want] : rows) EXPECT_EQ(xps_resolve_part(base, ref), want) << ref;
}

// Commas and blanks may be mixed as separators, but there must be exactly six numbers and nothing
// else.
TEST(XpsParts, Matrices) {
  EXPECT_TRUE(xps_parse_matrix("1,0,0,1,0,0"));
  EXPECT_TRUE(xps_parse_matrix(" 2 , 0 0,2,10 ,10 "));
  EXPECT_FALSE(xps_parse_matrix("1,0,0,1,0"));
  EXPECT_FALSE(xps_parse_matrix("1,0,0,1,0,x"));
  EXPECT_FALSE(xps_parse_matrix("1,0,0,1,0,0,0"));
  const Affine scale{2, 0, 0, 2, 10, 10}, move{1, 0, 0, 1, 5, 0};
  // The origin moves to x = 5 and then scales to 5*2+10 = 20; y is 0*2+10 = 10. The opposite order
  // would give x = 15, so the check catches swapped arguments.
  const Affine both = affine_then(move, scale);  // move first, then scale
  EXPECT_FLOAT_EQ(both.dx, 20);
  EXPECT_FLOAT_EQ(both.dy, 10);
}

TEST_F(Xps, BoundedReading) {
  // Pieces in any order, names in any case, leading slashes.
  const fs::path p = zip_file("p.zip", {{"Doc/[1].piece", "B"},
                                        {"doc/[2].last.piece", "C"},
                                        {"Doc/[0].piece", "A"},
                                        {"A.xml", "upper"},
                                        {"a.xml", "lower"},
                                        {"two/[0].piece", "x"},
                                        {"two/[2].last.piece", "z"},
                                        {"big", std::string(1000, 'b')}});
  auto opened = BoundedZip::open(p, 1000);
  ASSERT_TRUE(std::holds_alternative<BoundedZip>(opened));
  BoundedZip zip = std::move(std::get<BoundedZip>(opened));
  EXPECT_EQ(std::get<std::string>(zip.read_part("//doc")), "ABC");
  EXPECT_EQ(std::get<std::string>(zip.read_part("A.xml")), "upper");
  EXPECT_EQ(std::get<std::string>(zip.read_part("a.XML")), "upper");  // the lower index of the two
  // Piece 1 is absent, so the part counts as not found rather than being joined as "xz".
  EXPECT_EQ(std::get<BoundedZipError>(zip.read_part("two")).kind, BoundedZipError::Kind::NotFound);
  // The limit covers all reads together: the three successful ones returned 13 bytes, so 1000 more
  // exceed it, though the part alone would just fit.
  EXPECT_EQ(std::get<BoundedZipError>(zip.read_part("big")).kind, BoundedZipError::Kind::TotalTooLarge);
  zip.set_used_for_test(1000);
  EXPECT_EQ(std::get<BoundedZipError>(zip.read_part("a.xml")).limit, 1000u);

  // A ZIP64 end record announcing too many entries is refused before the directory is read.
  std::string bytes = platform::read_file(p);
  // The record is appended behind a valid archive, so the refusal can only come from it. Its total
  // entry count is the 8-byte field at offset 32.
  std::string zip64(56, '\0');
  std::memcpy(&zip64[0], "PK\x06\x06", 4);
  const std::uint64_t many = 100001;
  std::memcpy(&zip64[32], &many, 8);
  platform::write_replace(dir_ / "many.zip", bytes + zip64);
  auto refused = BoundedZip::open(dir_ / "many.zip", 1100);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "条目太多");
  platform::write_replace(dir_ / "short.zip", "PK");
  EXPECT_EQ(std::get<std::string>(BoundedZip::open(dir_ / "short.zip", 1100)), "找不到压缩包的目录尾");
}

}  // namespace
}  // namespace varo
