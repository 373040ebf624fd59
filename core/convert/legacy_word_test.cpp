/*
 * Builds .doc files byte by byte and sends them through document_dispatch, so the choice between
 * the two readers is tested along with the parsing. Successful cases compare the Markdown after
 * the front matter; failing ones compare both ends of the error message. The text helpers are then
 * checked directly on short strings.
 */
#include "core/convert/legacy_word.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/convert/front_matter.h"
#include "core/error/kinds.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// Copies in host byte order, so the fixtures assume a little-endian machine. The string must
// already reach past the offset.
void put16(std::string& s, std::size_t off, std::uint16_t v) { std::memcpy(&s[off], &v, 2); }
void put32(std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); }

// A Word 97 WordDocument stream whose main story is `ccp` characters, with
// its Clx at offset 0 of the table stream.
std::string word_stream(std::uint32_t ccp, std::uint32_t lcb_clx) {
  // Fields not set below stay zero: byte 11 then selects 0Table, and there is no plain text range
  // to fall back on.
  std::string w(2048, '\0');
  put16(w, 0, 0xA5EC);
  // Any value from 101 up takes the path through the variable-length header.
  put16(w, 2, 193);
  put16(w, 32, 14);            // csw
  put16(w, 34 + 28, 22);       // cslw
  put32(w, 64 + 12, ccp);      // ccpText
  put16(w, 152, 0x5D);         // cbRgFcLcb
  // The reader takes a zero offset for a missing Clx, so the table stream starts with eight filler
  // bytes.
  put32(w, 152 + 2 + 264, 8);  // fcClx
  put32(w, 152 + 2 + 268, lcb_clx);
  return w;
}

TEST(LegacyWord, Conversions) {
  platform::TempDir dir;
  platform::FakeClock clock;
  // Piece 1: 8-bit text with a field and four paragraph marks; piece 2:
  // UTF-16; a third piece past the main story (a footnote) is left out.
  const std::string eight = "A \x13LINK \x14site\x15\r\r\r\r";
  const std::u16string sixteen = u"世界";
  // The story is 18 + 2 = 20 characters. The Clx takes 45 bytes: tag, length, four positions and
  // three descriptors.
  std::string w = word_stream(std::uint32_t(eight.size() + sixteen.size()), 1 + 4 + 16 + 24);
  // The three texts lie well past the header fields, the last of which ends at 426.
  std::memcpy(&w[1024], eight.data(), eight.size());
  std::memcpy(&w[1100], sixteen.data(), 2 * sixteen.size());
  std::memcpy(&w[1200], "note", 4);
  std::string clx = std::string(8, '\0') + "\x02" + std::string(4, '\0');
  std::string plc(16 + 24, '\0');
  // The positions are 0, 18, 20 and 24, so the third piece starts exactly where the main story
  // ends and has to be skipped.
  const std::uint32_t cps[] = {0, std::uint32_t(eight.size()), std::uint32_t(eight.size() + 2),
                               std::uint32_t(eight.size() + 6)};
  for (int i = 0; i < 4; ++i) put32(plc, 4 * i, cps[i]);
  // The offset field sits two bytes into each descriptor. It is doubled and flagged for 8-bit
  // text, while the UTF-16 piece below stores 1100 unchanged.
  put32(plc, 16 + 2, (1024u * 2) | 0x40000000u);
  put32(plc, 24 + 2, 1100);
  put32(plc, 32 + 2, (1200u * 2) | 0x40000000u);
  clx += plc;
  // The footnote's length makes the story total cover the third piece.
  put32(w, 64 + 16, 4);

  const std::string docx = parchy::testing::make_zip(
      {{"[Content_Types].xml", parchy::testing::content_types()},
       {"_rels/.rels", parchy::testing::package_rels()},
       {"word/document.xml",
        parchy::testing::docx_document("<w:p><w:r><w:t>From a package</w:t></w:r></w:p>")}});
  // Only the signature is valid, so opening the container fails and the scan takes over. The words
  // start at 300, past the 256 bytes it skips, and the two-byte run "ab" is too short to be kept.
  std::string damaged(300, '\0');
  std::memcpy(damaged.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  damaged +=
      "Readable words here\x01"
      "ab\x01";
  std::string bad_magic = word_stream(0, 0);
  put16(bad_magic, 0, 0x1234);
  std::string short_fib = word_stream(0, 0);
  // At 100 bytes the stream still covers ccpText, which ends at 80, but not the count at 152, so
  // exactly that check fails.
  short_fib.resize(100);

  const std::string both = "文档转换错误: 这份 .doc 两条解析路径都失败了。\n  主路径（parchy）：";
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;   // expected Markdown after the front matter
    std::string error;  // or the start and the end of the message
    std::string error_end;
  };
  const std::vector<Case> cases = {
      {"a package named .doc", docx, "\nFrom a package\n", "", ""},
      {"piece table", parchy::testing::make_cfb_streams({{"WordDocument", w}, {"0Table", clx}}),
       "\nA LINK site\n\n世界\n", "", ""},
      {"byte scan of a damaged container", damaged, "\nReadable words here\n", "", ""},
      {"plain text", "just text in a .doc file", "", both,
       "兜底路径（自研 OLE2）：.doc 头部缺失：不是合法 OLE 容器"},
      {"no WordDocument stream", parchy::testing::make_cfb_streams({{"Workbook", "x"}}), "", both,
       "兜底路径（自研 OLE2）：打开 stream /WordDocument 失败: 没有这个流"},
      {"wrong magic", parchy::testing::make_cfb_streams({{"WordDocument", bad_magic}}), "", both,
       "DOC magic number 不匹配: 0x1234，期望 0xA5EC"},
      {"FIB cut short", parchy::testing::make_cfb_streams({{"WordDocument", short_fib}}, true), "", both,
       "兜底路径（自研 OLE2）：FIB 缺 cbRgFcLcb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.path() / "old.doc";
    platform::write_replace(p, c.bytes);
    try {
      const ConvertedDoc doc = document_dispatch(p, InputKind::of(InputKindCode::Doc), &clock);
      EXPECT_EQ(doc.format, "doc");
      EXPECT_EQ(front_matter_body(doc.markdown), c.body);
      // Catches a case that was meant to fail but converted.
      EXPECT_TRUE(c.error.empty());
    } catch (const Error& e) {
      ASSERT_FALSE(c.error.empty()) << e.message();
      // Only the two ends are compared, because the office reader's own reason stands between
      // them.
      EXPECT_TRUE(e.message().starts_with(c.error)) << e.message();
      EXPECT_TRUE(e.message().ends_with(c.error_end)) << e.message();
      ASSERT_NE(e.find<CoreError>(), nullptr);
      EXPECT_EQ(e.find<CoreError>()->variant, CoreError::Variant::Document);
    }
  }
}

TEST(LegacyWord, TextHelpers) {
  // Four carriage returns shrink to two line feeds, and the trailing spaces go only after the
  // control byte before them. The literal is split since "\x07c" would be read as one longer
  // escape.
  EXPECT_EQ(doc_clean_text("\x01x\x13y\x14z\x15\x0bline\x07"
                           "cell\r\r\r\rnext\x02  "),
            "xyz\nline\tcell\n\nnext");
  EXPECT_EQ(doc_text_to_markdown("  one \n\n\n two\n"), "one\n\ntwo\n");
  // Runs of one or two printable bytes are never picked up.
  EXPECT_EQ(doc_byte_scan(std::string(256, 'z') + "ab\x01"
                                                  "cde\x02"
                                                  "x"),
            "cde");
  // The 256 leading letters are printable but never scanned, which leaves a run of two and so
  // nothing to return.
  EXPECT_THROW(doc_byte_scan(std::string(256, 'z') + "ab\x01"), Error);
}

}  // namespace
}  // namespace varo
