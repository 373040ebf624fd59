/*
 * Runs Office files from disk through document_dispatch and checks the Markdown, the pictures and
 * the errors that come back. The packages are built in place: write_docx wraps body XML and two
 * pictures in the parts a Word file needs, and write_zip stores them in an archive inside a
 * per-test temporary folder. The success cases compare body text and picture references after the
 * front matter has been cut off. The failure cases look for a CoreError inside the thrown Error
 * and check its variant, its defect where one applies, and the start of its message.
 */
#include "core/convert/office.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/assets/image_webp.h"
#include "core/assets/test_pictures.h"
#include "core/convert/front_matter.h"
#include "core/error/kinds.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// Writes the named entries into a new archive at path, discarding whatever the file held before.
// An ASSERT in here only returns from this helper, so the calling test carries on after a failed
// write and fails again later, at the conversion.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument, 0, leaves the buffer owned by the caller, and libzip reads it no earlier
    // than zip_close. The entries must therefore stay alive and unchanged until the close below.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // The archive reaches the disk in this call, so errors in compressing or writing show up here
  // and not at zip_file_add.
  ASSERT_EQ(zip_close(z), 0);
}

// The package's content types: relationship and XML parts, plus `extra`.
std::string content_types(const std::string& extra) {
  return R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)" +
         extra + "</Types>";
}

// Declares on the root element every namespace prefix that picture_run uses, so body fragments can
// be written without their own declarations.
std::string docx_body(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
 xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)" +
         body + "</w:body></w:document>";
}

// An inline picture whose rel must be one of the relationship ids that write_docx defines, rId5 or
// rId6. The descr attribute "pic" is what the tests expect back as alt text, as in ![pic](...).
std::string picture_run(const std::string& rel) {
  return R"(<w:r><w:drawing><wp:inline><wp:extent cx="100" cy="100"/><wp:docPr id="1" name="P" descr="pic"/>)"
         R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
         R"(<pic:nvPicPr><pic:cNvPr id="0" name="p"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=")" +
         rel +
         R"("/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
}

void write_docx(const fs::path& path, const std::string& body, const std::string& big,
                const std::string& small, const std::string& big_ext = "png") {
  const std::string ns_rel = "http://schemas.openxmlformats.org/package/2006/relationships";
  write_zip(
      path,
      {{"[Content_Types].xml",
        content_types(
            R"(<Default Extension="png" ContentType="image/png"/><Default Extension="webp" ContentType="image/webp"/>)"
            R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)")},
       {"_rels/.rels",
        "<Relationships xmlns=\"" + ns_rel +
            R"("><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"" + ns_rel +
            R"("><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.)" +
            big_ext +
            R"("/>)"
            R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image2.png"/></Relationships>)"},
       {"word/document.xml", docx_body(body)},
       {"word/media/image1." + big_ext, big},
       {"word/media/image2.png", small}});
}

TEST(OfficeFiles, WordDocumentWithPicturesThroughTheDispatcher) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const fs::path path = dir.path() / "report.docx";
  // Noise hardly compresses, so 90 by 90 pixels at three bytes each stay near their raw 24300
  // bytes as a PNG.
  const std::string big = test_pictures::png(90, 90, PNG_FORMAT_RGB, test_pictures::Pattern::Noise);
  const std::string small = test_pictures::png(4, 4, PNG_FORMAT_RGB, test_pictures::Pattern::Noise);
  // Guards the premise of the test: below this size the picture would not count as large, and the
  // WebP checks further down would fail for the wrong reason.
  ASSERT_GE(big.size(), kWebpThresholdBytes);
  write_docx(path,
             "<w:p><w:r><w:t>Price $5</w:t></w:r></w:p><w:p>" + picture_run("rId5") + "</w:p><w:p>" +
                 picture_run("rId6") + "</w:p>",
             big, small);
  const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Docx), &clock);
  EXPECT_EQ(doc.format, "docx");
  // The package has no document properties part, so the expected title is the file name without
  // its extension.
  EXPECT_EQ(doc.title, "report");
  const std::string body(front_matter_body(doc.markdown));
  // The dollar sign has to come back escaped, so that a Markdown reader does not take it for the
  // start of a formula.
  EXPECT_TRUE(body.starts_with("\nPrice \\$5\n")) << body;
  ASSERT_EQ(doc.assets.size(), 2u);
  // The large picture is WebP now, and the Markdown points at its new name.
  const DocAsset* webp = nullptr;
  const DocAsset* kept = nullptr;
  // Sorts the two assets by name ending without relying on their order. With exactly two assets,
  // both pointers end up set only if there is one of each sort, which the next two checks confirm.
  for (const auto& a : doc.assets) (a.name.ends_with(".webp") ? webp : kept) = &a;
  ASSERT_NE(webp, nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(webp->name.starts_with("images/"));
  // A WebP file is a RIFF container: four bytes "RIFF", four bytes of size, then "WEBP" at offset
  // 8. This proves that the data was converted and not merely renamed.
  EXPECT_EQ(webp->data.substr(8, 4), "WEBP");
  EXPECT_EQ(kept->data, small);
  EXPECT_NE(body.find("](" + webp->name + ")"), std::string::npos) << body;
  EXPECT_NE(body.find("](" + kept->name + ")"), std::string::npos) << body;
  // Only the small picture keeps a PNG reference.
  EXPECT_EQ(body.find(".png)"), body.rfind(".png)"));
  // The whole body is compared, which also fixes the order of the pictures and the single blank
  // line between blocks.
  EXPECT_EQ(body, "\nPrice \\$5\n\n![pic](" + webp->name + ")\n\n![pic](" + kept->name + ")\n");
}

TEST(OfficeFiles, PicturesAreEncodedAtMostOnce) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const std::string png = test_pictures::png(200, 200, PNG_FORMAT_RGB, test_pictures::Pattern::Noise);
  const std::string webp = asset_webp_encode(png).value();
  // The WebP is itself above the threshold, so its size alone would qualify it for encoding. The
  // first case thus shows that the format is what keeps it untouched.
  ASSERT_GE(webp.size(), kWebpThresholdBytes);
  const std::string small = test_pictures::png(4, 4);
  const std::string body = "<w:p>" + picture_run("rId5") + "</w:p><w:p>" + picture_run("rId6") + "</w:p>";
  struct Case {
    const char* name;
    std::string big;
    std::string ext;
  };
  for (const Case& c : {Case{"webp kept", webp, "webp"}, Case{"png encoded", png, "png"}}) {
    SCOPED_TRACE(c.name);
    // The extension doubles as the file name, giving webp.docx and png.docx, so the cases do not
    // overwrite each other.
    const fs::path path = dir.path() / (std::string(c.ext) + ".docx");
    write_docx(path, body, c.big, small, c.ext);
    const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Docx), &clock);
    ASSERT_EQ(doc.assets.size(), 2u);
    // Falls back to the second asset if the first is not WebP; should neither be, the assertion
    // below stops the test and prints the name.
    const DocAsset& a = doc.assets[0].name.ends_with(".webp") ? doc.assets[0] : doc.assets[1];
    ASSERT_TRUE(a.name.ends_with(".webp")) << a.name;
    // A WebP comes out byte for byte; a PNG comes out as exactly one encoding
    // of it (what the encoder makes of the original, not of an earlier WebP).
    EXPECT_EQ(a.data, c.ext == "webp" ? webp : asset_webp_encode(png).value());
    EXPECT_NE(doc.markdown.find("](" + a.name + ")"), std::string::npos) << doc.markdown;
  }
}

TEST(OfficeFiles, EmptyDocumentEndsWithOneLineFeed) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const fs::path path = dir.path() / "empty.docx";
  // The body is one empty paragraph that refers to no picture, so the Markdown should consist of
  // front matter alone.
  write_docx(path, "<w:p/>", test_pictures::png(4, 4), test_pictures::png(4, 4));
  const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Docx), &clock);
  // The closing line of the front matter must be the last thing in the output, with one line feed
  // and no blank line after it.
  EXPECT_TRUE(doc.markdown.ends_with("---\n")) << doc.markdown;
  EXPECT_FALSE(doc.markdown.ends_with("\n\n")) << doc.markdown;
}

// Text cells use inlineStr, which keeps their text in the sheet itself and spares the package a
// shared strings part. B2 is a plain number and must print as 5, without decimals.
TEST(OfficeFiles, WorkbookThroughTheDispatcher) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const fs::path path = dir.path() / "book.xlsx";
  const std::string ns_rel = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string ns_doc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  write_zip(
      path,
      {{"[Content_Types].xml",
        content_types(
            R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
            R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)")},
       {"_rels/.rels", "<Relationships xmlns=\"" + ns_rel + "\"><Relationship Id=\"rId1\" Type=\"" + ns_doc +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" + ns_doc +
            R"("><sheets><sheet name="Prices" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + ns_rel +
                                          "\"><Relationship Id=\"rId1\" Type=\"" + ns_doc +
                                          "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>item</t></is></c><c r="B1" t="inlineStr"><is><t>cost</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>pen</t></is></c><c r="B2"><v>5</v></c></row>)"
        R"(</sheetData></worksheet>)"}});
  const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Xlsx), &clock);
  EXPECT_EQ(doc.format, "xlsx");
  const std::string body(front_matter_body(doc.markdown));
  EXPECT_NE(body.find("| item | cost |"), std::string::npos) << body;
  EXPECT_NE(body.find("| pen | 5 |"), std::string::npos) << body;
}

TEST(OfficeFiles, FailuresKeepTheReadersMessage) {
  platform::TempDir dir;
  platform::FakeClock clock;
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    InputKindCode kind;
    std::string prefix;
  };
  // The bytes are the same "hello" as in fake.docx of the next test, which counts as damaged
  // there. office_to_markdown receives only the path, so the differing outcome comes from the file
  // name.
  const std::vector<Case> cases = {
      {"unrecognised", "fake.bin", "hello", InputKindCode::Pptx, "文档转换错误: 无法识别的文档格式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.path() / c.file;
    platform::write_replace(p, c.bytes);
    try {
      document_dispatch(p, InputKind::of(c.kind), &clock);
      ADD_FAILURE() << "converted";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().starts_with(c.prefix)) << e.message();
      // Has to be an ASSERT, because the next line dereferences the same pointer.
      ASSERT_NE(e.find<CoreError>(), nullptr);
      EXPECT_EQ(e.find<CoreError>()->variant, CoreError::Variant::Document);
    }
  }
  // Kept apart from the table because that loop writes each file first, and here the file must not
  // exist. What follows the prefix is left unchecked.
  try {
    document_dispatch(dir.path() / "missing.docx", InputKind::of(InputKindCode::Docx), &clock);
    ADD_FAILURE() << "converted";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().starts_with("文档转换错误: 读取失败: ")) << e.message();
  }
}

TEST(OfficeFiles, DamagedAndProtectedDocumentsAreDefective) {
  platform::TempDir dir;
  platform::FakeClock clock;
  struct Case {
    const char* file;
    std::string bytes;
    CoreError::DefectKind defect;
    std::string prefix;
  };
  // An encrypted Office document is a compound file with these two streams instead of a zip
  // archive. The second case begins with the zip signature but has no archive behind it, while the
  // third lacks even the signature.
  const std::vector<Case> cases = {
      {"locked.docx", parchy::testing::make_cfb({"EncryptionInfo", "EncryptedPackage"}),
       CoreError::DefectKind::Encrypted, "文档转换错误: 解析失败: document is encrypted"},
      {"broken.docx", "PK\x03\x04 not really a package", CoreError::DefectKind::Corrupt,
       "文档转换错误: 解析失败: malformed document"},
      {"fake.docx", "hello", CoreError::DefectKind::Corrupt,
       "文档转换错误: 解析失败: malformed document: not a readable zip archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = dir.path() / c.file;
    platform::write_replace(p, c.bytes);
    try {
      document_dispatch(p, InputKind::of(InputKindCode::Docx), &clock);
      ADD_FAILURE() << "converted";
    } catch (const Error& e) {
      const CoreError* core = e.find<CoreError>();
      ASSERT_NE(core, nullptr);
      EXPECT_EQ(core->variant, CoreError::Variant::Defective);
      EXPECT_EQ(core->defect, c.defect);
      // Shown as its message alone, which already names the converter.
      EXPECT_TRUE(e.message().starts_with(c.prefix)) << e.message();
      // office.cpp puts the prefix into the message of a Defective error itself, so a second
      // prefix added on the way out would show up here.
      EXPECT_FALSE(e.message().starts_with("文档转换错误: 文档转换错误")) << e.message();
    }
  }
}

}  // namespace
}  // namespace varo
