// The front door: format detection, error texts, file reading.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "libs/parchy/convert.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"

namespace parchy {
namespace {

using testing::make_zip;

// Gives the message of the expected failure, or "no error" when the conversion succeeds, so a
// missing failure shows up as a text mismatch. An exception of another type escapes and fails the
// test. The defect is written only on failure.
std::string error_text(std::string_view bytes, const char* name, ConvertError::Defect* defect = nullptr) {
  try {
    parchy_convert_bytes(bytes, name);
  } catch (const ConvertError& e) {
    if (defect) *defect = e.defect();
    return e.message();
  }
  return "no error";
}

TEST(FrontDoor, FakeDocxFromDisk) {
  platform::TempDir dir;
  auto path = dir.path() / "fake.docx";
  // Five letters match no signature, so the .docx extension picks the reader, which then finds no
  // archive.
  std::ofstream(path) << "hello";
  try {
    parchy_convert(path);
    FAIL();
  } catch (const ConvertError& e) {
    // Only the start is compared, since the rest of the message is the archive reader's own
    // detail.
    EXPECT_EQ(e.message().rfind("解析失败: malformed document: not a readable zip archive: ", 0), 0u)
        << e.message();
    EXPECT_EQ(e.defect(), ConvertError::Defect::Corrupt);
  }
  try {
    // Fails already when the size is asked for, before the file would be opened.
    parchy_convert(dir.path() / "absent.docx");
    FAIL();
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.message().rfind("读取失败: ", 0), 0u);
  }
}

TEST(FrontDoor, Detection) {
  std::string docx = testing::make_docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  // Without a content types part the root namespace of the main part has to decide. The part also
  // has an unusual name, so the well-known names would not find it.
  std::string pptx_no_types = make_zip(
      {{"_rels/.rels", testing::package_rels("ppt/main.xml")},
       {"ppt/main.xml",
        R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>)"}});
  // No relationships here, which leaves the fixed part name as the evidence.
  std::string xlsb = make_zip({{"xl/workbook.bin", "\x83\x01"}});
  std::string odt = make_zip({{"mimetype", "application/vnd.oasis.opendocument.text-template"}});
  // The word part would give Docx if the unrecognised mimetype did not end the search first.
  std::string odd_mime = make_zip({{"mimetype", "application/x-unknown"}, {"word/document.xml", "<a/>"}});
  std::string manifest = make_zip(
      {{"META-INF/manifest.xml",
        R"(<m:manifest xmlns:m="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><m:file-entry m:full-path="/" m:media-type="application/vnd.oasis.opendocument.spreadsheet"/></m:manifest>)"}});
  std::string epub = make_zip({{"META-INF/container.xml", "<container/>"}});
  struct Case {
    std::string bytes;
    DocumentFormat format;
  };
  // The two PDF cases sit on either side of the search window: 1019 + 5 = 1024 bytes fits, 1020 +
  // 5 does not.
  for (const Case& c : {Case{docx, DocumentFormat::Docx}, Case{pptx_no_types, DocumentFormat::Pptx},
                        Case{xlsb, DocumentFormat::Spreadsheet}, Case{odt, DocumentFormat::Odt},
                        Case{odd_mime, DocumentFormat::Unknown}, Case{manifest, DocumentFormat::Ods},
                        Case{epub, DocumentFormat::Epub}, Case{"{\\rtf1 x}", DocumentFormat::Rtf},
                        Case{std::string(1019, 'j') + "%PDF-1.7", DocumentFormat::Pdf},
                        Case{std::string(1020, 'j') + "%PDF-1.7", DocumentFormat::Unknown},
                        Case{testing::make_cfb({"Other", "Workbook"}), DocumentFormat::Spreadsheet},
                        Case{testing::make_cfb({"PowerPoint Document"}), DocumentFormat::Ppt},
                        Case{testing::make_cfb({"WordDocument"}), DocumentFormat::Doc},
                        Case{testing::make_cfb({"Nothing"}), DocumentFormat::Unknown}})
    EXPECT_EQ(detect_format(c.bytes), c.format) << c.bytes.substr(0, 40);
  EXPECT_EQ(format_from_extension("a/b.DOCM"), DocumentFormat::Docx);
  EXPECT_EQ(format_from_extension(".docx"), DocumentFormat::Unknown);
  EXPECT_EQ(format_from_extension("noext"), DocumentFormat::Unknown);
}

TEST(FrontDoor, BytesDecideOverTheName) {
  // The archive content must win; going by the name would send these bytes to the reader for old
  // binary files.
  std::string docx = testing::make_docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  EXPECT_EQ(parchy_convert_bytes(docx, "misnamed.doc").markdown, "x\n");
}

TEST(FrontDoor, ErrorTexts) {
  ConvertError::Defect d = ConvertError::Defect::None;
  EXPECT_EQ(error_text("plain words", "notes.xyz"), "无法识别的文档格式");
  // The bytes are recognised as PDF, so the failure comes from the parse step and not from
  // detection.
  EXPECT_EQ(
      error_text(std::string(1019, 'j') + "%PDF-", "x.bin"),
      "解析失败: unsupported input: PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
  // Neither entry name is one that detection knows, so the extension leads to the docx reader,
  // which recognises the encryption.
  EXPECT_EQ(error_text(testing::make_cfb({"EncryptionInfo", "EncryptedPackage"}), "locked.docx", &d),
            "解析失败: document is encrypted");
  EXPECT_EQ(d, ConvertError::Defect::Encrypted);
  EXPECT_EQ(error_text(testing::make_cfb({"Foo"}), "legacy.pptx", &d),
            "解析失败: malformed document: OLE compound document where an OOXML package was expected (legacy "
            "binary "
            "format?)");
  EXPECT_EQ(d, ConvertError::Defect::Corrupt);
  // Goes another way than the case above: the extension gives a spreadsheet and the signature
  // sends it to the workbook container reader. One of the two entries is enough to be reported.
  EXPECT_EQ(error_text(testing::make_cfb({"EncryptionInfo"}), "locked.xlsx"),
            "解析失败: document is encrypted");
  std::string enc_odt = make_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"META-INF/manifest.xml",
        R"(<m:manifest xmlns:m="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><m:file-entry m:full-path="content.xml"><m:encryption-data/></m:file-entry></m:manifest>)"}});
  EXPECT_EQ(error_text(enc_odt, "x.odt"), "解析失败: document is encrypted");
}

TEST(FrontDoor, HostileDocumentsEndInResourceLimits) {
  std::string deep;
  // The 257 elements alone exceed the limit of 256, without counting the document, body and
  // paragraph around them.
  for (int i = 0; i < 257; ++i) deep += "<w:sdt>";
  std::string nested = testing::make_docx("<w:p>" + deep + "</w:p>");
  EXPECT_EQ(error_text(nested, "deep.docx"),
            "解析失败: resource limit exceeded (max_xml_depth): element nesting exceeds 256");
  // A comments part whose declared size was patched above the per-part cap aborts the document instead of
  // being skipped like an ordinary damaged part.
  std::string z = testing::make_docx("<w:p/>", {{"word/comments.xml", "<w:comments/>"}});
  std::uint32_t huge = 134217729;
  // The name occurs in the local header and again in the central directory, so the last match is
  // the central one. In the zip format that entry's fixed header is 46 bytes long and ends where
  // the name starts, and the uncompressed size sits at offset 24 in it. The stored data itself is
  // left alone; just the declared size changes.
  auto cd = z.rfind("word/comments.xml");  // its central directory entry
  std::memcpy(&z[cd - 46 + 24], &huge, 4);
  EXPECT_EQ(error_text(z, "big.docx"),
            "解析失败: resource limit exceeded (max_entry_bytes): word/comments.xml declares 134217729 "
            "decompressed bytes");
}

}  // namespace
}  // namespace parchy
