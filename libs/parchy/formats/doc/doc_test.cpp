// Word 97 documents: one written by LibreOffice, and small streams built in
// memory for the container, piece table and code page rules.
#include "libs/parchy/formats/doc/doc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "libs/parchy/convert.h"
#include "libs/parchy/error.h"
#include "libs/parchy/testing/cfb_builder.h"

namespace parchy {
namespace {

// The four helpers copy an integer's in-memory bytes, so the streams come out little-endian only
// on a little-endian host. put16 and put32 overwrite in place and do not grow the string: the
// bytes at `off` must already exist.
void put16(std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); }
void put32(std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); }
std::string le16(std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Also the length of the zeroed header, so text appended in one_piece lands exactly here. It must
// stay at or above 426, the end of the last header field written there (422 plus four bytes).
constexpr std::size_t kTextAt = 0x400;

// A WordDocument stream with `text` at kTextAt and a one-piece table in the
// table stream; `compressed` stores it as 8-bit bytes.
struct Built {
  std::string word, table;
};
// `chars` counts character positions, not bytes: "Hi" with its paragraph mark is 3 positions in 6
// bytes of UTF-16, while an 8-bit piece has one position per byte.
Built one_piece(const std::string& bytes, std::uint32_t chars, bool compressed, std::uint16_t prm = 0,
                std::uint16_t lid = 0x0409) {
  Built b;
  b.word.assign(kTextAt, '\0');
  b.word += bytes;
  b.word.resize(std::max<std::size_t>(b.word.size(), 2048), '\0');
  put16(b.word, 0, 0xA5EC);
  put16(b.word, 6, lid);
  put32(b.word, 76, chars);
  // An 8-bit piece stores twice its byte offset with bit 30 set, so 0x400 becomes 0x40000800. A
  // UTF-16 piece stores the offset unchanged.
  const std::uint32_t fc = compressed ? (std::uint32_t(kTextAt) * 2) | 0x40000000u : std::uint32_t(kTextAt);
  // Two boundary positions, 0 and `chars`, then one 8-byte descriptor that holds fc and prm: 16
  // bytes. The tag byte and the four-byte length in front make the Clx 21 bytes.
  const std::string plc = le32(0) + le32(chars) + le16(0) + le32(fc) + le16(prm);
  const std::string clx = std::string(1, '\x02') + le32(std::uint32_t(plc.size())) + plc;
  b.table = clx;
  // Offset and length of the Clx within the table stream. The failure tests overwrite these two
  // fields to misplace or shorten it.
  put32(b.word, 418, 0);
  put32(b.word, 422, std::uint32_t(clx.size()));
  return b;
}

std::string utf16(std::u16string s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

std::string markdown_of(const std::string& file) { return parchy_convert_bytes(file, "x.doc").markdown; }

// Compares the whole Markdown text, so a change in spacing or note order fails too: the endnote is
// numbered after both footnotes, as [^3].
TEST(DocReader, LibreOfficeFile) {
  std::ifstream in(std::string(PARCHY_TESTDATA) + "/doc/rich.doc", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(bytes.empty());
  const auto out = parchy_convert_bytes(bytes, "rich.doc");
  EXPECT_EQ(out.markdown,
            "# 第一章 概述\n\n"
            "这是一段**加粗**、*斜体*和~~删除~~的文字 with **bold** and *italic* words，另见[示例网站]"
            "(https://example.com/page)。[^1]\n\n"
            "## 1.1 Lists\n\n- Apples\n  - Red delicious\n  - Fuji\n- Bananas\n\n"
            "1. First step\n2. Second step\n   - a. Sub step\n3. Third step\n\n"
            "### 1.1.1 Table\n\n"
            "| Name | Count | Note |\n|---|---|---|\n| 甲 | 12 | first row |\n| merged across two |  | last |\n\n"
            "> A quoted line of text.\n\n"
            "```\nint main() {\n  return 0;\n}\n```\n\n"
            "Picture: ![](images/image_0.png) end.\n\n"
            "Last paragraph with the call `main()`, the formula E = mc² and 中文结尾。[^2][^3]\n\n"
            "[^1]: 第一条脚注的内容。\n\n[^2]: Second note.\n\n[^3]: An endnote.\n");
  // Stops the test when the count differs, because images[0] would not exist. A PNG begins with
  // byte 0x89, which puts its letters at 1 to 3.
  ASSERT_EQ(out.images.size(), 1u);
  EXPECT_EQ(out.images[0].bytes.substr(1, 3), "PNG");
}

TEST(DocReader, ContainerAndHeaderFailures) {
  // The compound-file cases below are copies of this readable file with one aspect damaged, so a
  // failing case points at one check.
  Built ok = one_piece(utf16(u"Hi\r"), 3, false);
  std::string swapped = ok.word;
  // put16 stored 0xA5EC as the bytes EC A5; exchanged, they read back as 0xECA5.
  swapped[0] = '\xA5';
  swapped[1] = '\xEC';
  std::string encrypted = ok.word;
  put16(encrypted, 10, 0x0100);
  std::string clx_outside = ok.word;
  put32(clx_outside, 418, 4096);
  std::string empty_plc = ok.word;
  // A table of n pieces takes 12n + 4 bytes, so 8 bytes hold no piece. The Clx length drops from
  // 21 to 13 to match.
  const std::string tiny = std::string(1, '\x02') + le32(8) + std::string(8, '\0');
  put32(empty_plc, 422, std::uint32_t(tiny.size()));
  struct Case {
    const char* name;
    std::string file;
    DocumentError::Kind kind;
    const char* detail;
  } cases[] = {
      {"no compound file", "plain text", DocumentError::Kind::Malformed, "not an OLE2 compound file"},
      {"magic in the wrong byte order", testing::make_cfb_streams({{"WordDocument", swapped}, {"0Table", ok.table}}),
       DocumentError::Kind::Malformed, "invalid FIB magic"},
      {"encrypted", testing::make_cfb_streams({{"WordDocument", encrypted}, {"0Table", ok.table}}),
       DocumentError::Kind::Encrypted, ""},
      {"Clx past the table stream", testing::make_cfb_streams({{"WordDocument", clx_outside}, {"0Table", ok.table}}),
       DocumentError::Kind::Malformed, "Clx out of bounds"},
      {"piece table of one CP", testing::make_cfb_streams({{"WordDocument", empty_plc}, {"0Table", tiny}}),
       DocumentError::Kind::Malformed, "empty piece table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_doc(c.file);
      ADD_FAILURE() << "read";
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(e.detail().find(c.detail), std::string::npos) << e.detail();
    }
  }
}

TEST(DocReader, TextPiecesAndCodePages) {
  // "中文" in GBK and in Big5, stored as 8-bit pieces under a Chinese language id.
  const std::string gbk = "\xD6\xD0\xCE\xC4\r", big5 = "\xA4\xA4\xA4\xE5\r";
  // Positions in an 8-bit piece are bytes, so two double-byte characters and the paragraph mark
  // make 5. The language id decides the code page: 0x0804 reads the bytes as GBK, 0x0404 as Big5.
  Built simplified = one_piece(gbk, 5, true, 0, 0x0804);
  Built traditional = one_piece(big5, 5, true, 0, 0x0404);
  Built russian = one_piece("\xCF\xF0\xE8\xE2\xE5\xF2\r", 7, true, 0, 0x0419);
  // Tab, non-breaking hyphen and a line break; the bold Prm of the piece (sprm 85, value 1).
  Built marks = one_piece(utf16(u"a\tb\x1E" u"c\x0B" u"d\r"), 8, false, std::uint16_t((85 << 1) | (1 << 8)));
  // Flag 0x0200 names "1Table", which is missing: "0Table" is read.
  Built other_table = one_piece(utf16(u"Fallback\r"), 9, false);
  put16(other_table.word, 10, 0x0200);
  // No piece table: the 8-bit text between fcMin and fcMac.
  std::string bare(300, '\0');
  // 300 bytes end before the Clx fields at 418 and 422. The replacement swaps six bytes for six,
  // which keeps the text at 100 up to 106, as the fields at 24 and 28 say.
  put16(bare, 0, 0xA5EC);
  bare.replace(100, 6, "Old\rX\r");
  put32(bare, 24, 100);
  put32(bare, 28, 106);
  put32(bare, 76, 6);
  struct Case {
    const char* name;
    std::string file;
    std::string markdown;
  } cases[] = {
      {"GBK", testing::make_cfb_streams({{"WordDocument", simplified.word}, {"0Table", simplified.table}}),
       "中文\n"},
      {"Big5", testing::make_cfb_streams({{"WordDocument", traditional.word}, {"0Table", traditional.table}}),
       "中文\n"},
      {"Windows-1251", testing::make_cfb_streams({{"WordDocument", russian.word}, {"0Table", russian.table}}),
       "Привет\n"},
      {"marks and piece modifiers", testing::make_cfb_streams({{"WordDocument", marks.word}, {"0Table", marks.table}}),
       "**a b-c**\\\n**d**\n"},
      {"the other table stream",
       testing::make_cfb_streams({{"WordDocument", other_table.word}, {"0Table", other_table.table}}), "Fallback\n"},
      {"no piece table", testing::make_cfb_streams({{"WordDocument", bare}}), "Old\n\nX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markdown_of(c.file), c.markdown);
  }
}

// A HYPERLINK field and a field that is not one, in a piece of UTF-16 text.
TEST(DocReader, FieldsBecomeLinksOrTheirResult) {
  // 0x13 opens a field, 0x14 separates its instruction from its result and 0x15 closes it. The
  // literal is split before the 7 because a hex escape takes in following hex digits: \x147 would
  // be one character.
  const std::u16string text =
      u"See \x13 HYPERLINK \"https://example.org/a\" \x14site\x15 and \x13 PAGEREF _Toc1 \\h \x14" u"7\x15.\r";
  Built b = one_piece(utf16(text), std::uint32_t(text.size()), false);
  EXPECT_EQ(markdown_of(testing::make_cfb_streams({{"WordDocument", b.word}, {"0Table", b.table}})),
            "See [site](https://example.org/a) and 7.\n");
}

}  // namespace
}  // namespace parchy
