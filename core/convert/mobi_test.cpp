/*
 * Builds small Mobipocket books in memory, converts them and compares the Markdown, title,
 * pictures or exact error text with fixed expectations. A test fills a BookLayout, build lays its
 * records out behind a Palm database header, and mobi_bytes_to_markdown reads the result. Link
 * targets inside the books are byte positions in the decoded text, so the tests compute them from
 * string sizes and write them with a fixed width. Two record decoders, for trailing entries and
 * PalmDOC, are also called directly, and one test reads a real AZW3 file from the source tree.
 */
#include "core/convert/mobi.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "libs/platform/files.h"
#include "testing/error_of.h"

namespace varo {
namespace {

// Big-endian, as the Palm and MOBI fields are. The cast to char drops bits above the low 16, so
// be16(0x1234) gives the bytes 12 34 and a larger value is cut without notice.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// PalmDOC with literals only: bytes 0x01-0x08 and 0x80-0xFF go behind a
// one-byte literal marker.
std::string palmdoc_literal(std::string_view text) {
  // "é" (C3 A9) becomes 01 C3 01 A9. Bytes such as '<' or letters already stand for themselves in
  // PalmDOC and pass unchanged.
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 1 && c <= 8) || c >= 0x80) out += '\x01';
    out += ch;
  }
  return out;
}

// The defaults describe a valid PalmDOC book without encryption or trailing entries, so a test
// sets just what it is about.
struct BookLayout {
  std::string name = "TEST";
  std::string type = "BOOKMOBI";
  // The tests use 1 for plain text, 2 for PalmDOC and 17480 for HUFF/CDIC. build does not compress
  // anything, so text_records must already be in the chosen form.
  std::uint16_t compression = 2;
  std::uint16_t encryption = 0;
  std::uint16_t trailing = 0;
  // An empty string leaves the EXTH entry out, and the title then has to come from the name stored
  // in record 0.
  std::string title503 = "书名";
  std::vector<std::string> text_records;
  std::vector<std::string> images;
  std::vector<std::string> huff;  // the HUFF record and its CDIC records
  // Replaces the first entries of the offset table while the record bodies stay where they are,
  // which yields a damaged table over intact data.
  std::vector<std::uint32_t> offsets_override;
};

// A Mobipocket book as the published layout describes it.
std::string build(const BookLayout& s) {
  std::string exth;
  // An EXTH entry's length counts its own 8-byte head: the 6 bytes of the default title give 14.
  if (!s.title503.empty())
    exth = be32(503) + be32(8 + static_cast<std::uint32_t>(s.title503.size())) + s.title503;
  const std::string exth_block =
      "EXTH" + be32(12 + static_cast<std::uint32_t>(exth.size())) + be32(exth.empty() ? 0 : 1) + exth;
  // The MOBI header starts 16 bytes into record 0. The replacements below therefore write record
  // offsets as "offset - 16", and the last one, 242 - 16 = 226, still ends inside the 232 bytes.
  // replace keeps the size only because each value has exactly the width it overwrites.
  const std::uint32_t mobi_len = 232;
  std::string rec0 = be16(s.compression) + be16(0) + be32(0) +
                     be16(static_cast<unsigned>(s.text_records.size())) + be16(4096) + be16(s.encryption) +
                     be16(0);
  std::string mobi(mobi_len, '\0');
  mobi.replace(0, 4, "MOBI");
  mobi.replace(4, 4, be32(mobi_len));
  mobi.replace(28 - 16, 4, be32(65001));
  mobi.replace(36 - 16, 4, be32(6));
  // The name follows the EXTH block: with the default title the block takes 12 + 14 = 26 bytes, so
  // the name lies at 16 + 232 + 26 = 274. The length written next must match the "Name" appended
  // to rec0.
  const std::uint32_t name_off = 16 + mobi_len + static_cast<std::uint32_t>(exth_block.size());
  mobi.replace(84 - 16, 4, be32(name_off));
  mobi.replace(88 - 16, 4, be32(4));
  // Record numbers depend on the order records are pushed below: record 0, text, images, then HUFF
  // and CDIC. Changing that order means changing the first-image and HUFF indexes here too.
  mobi.replace(108 - 16, 4, be32(1 + static_cast<std::uint32_t>(s.text_records.size())));
  mobi.replace(112 - 16, 4, be32(1 + static_cast<std::uint32_t>(s.text_records.size() + s.images.size())));
  mobi.replace(116 - 16, 4, be32(static_cast<std::uint32_t>(s.huff.size())));
  mobi.replace(128 - 16, 4, be32(0x40));
  mobi.replace(242 - 16, 2, be16(s.trailing));
  rec0 += mobi + exth_block + "Name";
  std::vector<std::string> records{rec0};
  for (const auto& t : s.text_records) records.push_back(t);
  for (const auto& i : s.images) records.push_back(i);
  for (const auto& h : s.huff) records.push_back(h);
  std::string head = s.name;
  head.resize(32, '\0');
  head +=
      std::string(4 + 24, '\0') + s.type + std::string(8, '\0') + be16(static_cast<unsigned>(records.size()));
  // head holds 78 bytes here (32 + 28 + 8 + 8 + 2). Each table entry adds 8 and two zero bytes
  // follow the table, so with three records the first body starts at 78 + 24 + 2 = 104.
  std::uint32_t off = static_cast<std::uint32_t>(head.size() + 8 * records.size() + 2);
  for (std::size_t i = 0; i < records.size(); ++i) {
    head += be32(i < s.offsets_override.size() ? s.offsets_override[i] : off) +
            be32(static_cast<std::uint32_t>(i));
    off += static_cast<std::uint32_t>(records[i].size());
  }
  head += std::string(2, '\0');
  for (const auto& r : records) head += r;
  return head;
}

// The eight-byte PNG signature and filler, not a picture that could be shown. The tests compare
// bytes and the file name, so no image data is needed.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

std::string sample_html() {
  std::string toc =
      "<html><body><p>目录</p><blockquote><a filepos=FP1>第一章</a></blockquote><p><a filepos=FP2>第二章 "
      "&amp; 尾声</a></p><mbp:pagebreak/>";
  std::string ch1 =
      "<h2>第一章</h2><p>正文一，<b>粗体</b>。</p><p><img recindex=\"00001\" /></p><mbp:pagebreak/>";
  std::string ch2 = "<h2>Other</h2><p>正文二</p>";
  // v may have at most ten digits; with more, 10 - s.size() would wrap around to a huge count.
  auto pad = [](std::size_t v) {
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
  };
  // The placeholders have the width of the numbers that replace them.
  std::string all = toc + ch1 + ch2;
  // Each three-character placeholder grows to ten digits, 7 bytes more, and there are two of them.
  // The finished contents page is thus toc.size() + 14 = 156 bytes long, which is where chapter
  // one begins; chapter two begins ch1.size() later.
  const std::size_t fp1 = toc.size() + 2 * 7;
  all = toc + ch1 + ch2;
  std::string t = toc;
  t.replace(t.find("FP1"), 3, pad(fp1));
  t.replace(t.find("FP2"), 3, pad(fp1 + ch1.size()));
  return t + ch1 + ch2;
}

TEST(Mobi, BookConvertsWithChaptersAndPictures) {
  BookLayout book;
  const std::string html = sample_html();
  // The cut at byte 200 falls inside the "</b>" of chapter one, so the expected bold text appears
  // only if the records are joined before the HTML is parsed.
  book.text_records = {palmdoc_literal(html.substr(0, 200)), palmdoc_literal(html.substr(200))};
  book.images = {kPng};
  const ReaderOutput r = mobi_bytes_to_markdown(build(book), "stem");
  EXPECT_EQ(r.title, std::optional<std::string>("书名"));
  EXPECT_EQ(r.format, "mobi");
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_EQ(r.assets[0].name, "images/1.png");
  EXPECT_EQ(r.assets[0].data, kPng);
  // The contents link inside a blockquote gives a level 2 heading and the one outside gives level
  // 1. Chapter one's own h2 repeats its title and is not printed twice, while "Other" differs from
  // the chapter title and stays. The contents page itself leaves no text.
  EXPECT_EQ(r.markdown,
            "## 第一章\n\n正文一，**粗体**。\n\n![](images/1.png)\n\n<!-- page break -->\n\n# 第二章 & "
            "尾声\n\n## Other\n\n正文二\n")
      << r.markdown;
}

// Ten-digit positions, so the text keeps its length when they are filled in.
std::string pos10(std::size_t v) {
  const std::string s = std::to_string(v);
  return std::string(10 - s.size(), '0') + s;
}

TEST(Mobi, ContentsClustersLevelsAndRepeatedHeadings) {
  const std::string p0 = "<h1>Preface</h1><p>intro</p>";
  std::string toc =
      "<blockquote><blockquote><blockquote><a "
      "filepos=XXXXXXXXXX>Two</a></blockquote></blockquote></blockquote>"
      "<blockquote><a filepos=YYYYYYYYYY>Three</a></blockquote>";
  // The 1100 letters put a long distance between the contents links and the later link back to
  // chapter two, so that the last link is seen as ordinary text rather than part of the contents.
  const std::string ch2 = "<h2>two!</h2><p>" + std::string(1100, 'a') + "</p>";
  const std::string ch3 = "<h2>Three?</h2><p>c</p>";
  std::string back = "<p><a filepos=XXXXXXXXXX>Two</a></p>";
  // The sizes can be taken before the positions are filled in, because placeholder and number are
  // both ten characters wide.
  const std::size_t x = p0.size() + toc.size();
  const std::size_t y = x + ch2.size();
  for (std::string* t : {&toc, &back}) {
    if (auto k = t->find("XXXXXXXXXX"); k != std::string::npos) t->replace(k, 10, pos10(x));
    if (auto k = t->find("YYYYYYYYYY"); k != std::string::npos) t->replace(k, 10, pos10(y));
  }
  BookLayout book;
  book.compression = 1;
  book.text_records = {p0 + toc + ch2 + ch3 + back};
  const ReaderOutput r = mobi_bytes_to_markdown(build(book), "s");
  // "Two", three blockquotes deep, comes out at level 1 and "Three", one deep, at level 2. The h2
  // "two!" stays below the level 1 title although it differs just in case and punctuation, whereas
  // "Three?" is absorbed by the level 2 title. The preface before the first chapter is not in the
  // output.
  EXPECT_EQ(r.markdown, "# Two\n\n## two!\n\n" + std::string(1100, 'a') +
                            "\n\n<!-- page break -->\n\n## Three\n\nc\n\nTwo\n")
      << r.markdown;
}

// Books made by calibre: headings as bold paragraphs in a font size that
// gives their level, repeating the chapter title; note references and their
// back links are links into the book too, but name no chapter.
TEST(Mobi, CalibreHeadingsAndNoteLinks) {
  std::string toc = "<p><a filepos=XXXXXXXXXX>第一章 概述</a></p><p><a filepos=YYYYYYYYYY>1.1 列表</a></p>";
  std::string ch1 =
      "<p><font size=\"7\"><b>第一章 概述</b></font></p><p>正文<sup><small><a "
      "filepos=NNNNNNNNNN>1</a></small></sup>。</p>";
  std::string ch2 =
      "<p><font size=\"6\"><b>1.1 列表</b></font></p><p>列表文字</p><p>脚注的内容。<a "
      "filepos=BBBBBBBBBB>↩︎</a></p>";
  const std::size_t x = toc.size();
  const std::size_t y = x + ch1.size();
  toc.replace(toc.find("XXXXXXXXXX"), 10, pos10(x));
  toc.replace(toc.find("YYYYYYYYYY"), 10, pos10(y));
  // The note reference points at the note paragraph in chapter two and the back link at the sup
  // element in chapter one. Both are valid positions in the book, so a wrong target cannot be what
  // keeps them from becoming chapters.
  ch1.replace(ch1.find("NNNNNNNNNN"), 10, pos10(y + ch2.find("<p>脚注")));
  ch2.replace(ch2.find("BBBBBBBBBB"), 10, pos10(x + ch1.find("<sup>")));
  BookLayout book;
  book.compression = 1;
  book.text_records = {toc + ch1 + ch2};
  const ReaderOutput r = mobi_bytes_to_markdown(build(book), "s");
  // Both contents links sit at the same depth, so the levels follow the font sizes: 7 gives "#"
  // and 6 gives "##".
  EXPECT_EQ(r.markdown,
            "# 第一章 概述\n\n正文<sup>1</sup>。\n\n<!-- page break -->\n\n## 1.1 "
            "列表\n\n列表文字\n\n脚注的内容。↩︎\n")
      << r.markdown;
}

// KF8 (AZW3): pictures as kindle:embed references, links inside the book as
// kindle:pos, the style sheet flow after the HTML.
TEST(Mobi, Kf8ReferencesAndStyleFlow) {
  BookLayout book;
  book.compression = 1;
  book.text_records = {
      "<html><head></head><body><p>正文，<a href=\"kindle:pos:fid:0001:off:0000000000\">见第二章</a>。</p>"
      "<p><img src=\"kindle:embed:0001?mime=image/png\"/></p></body></html>"
      "p.calibre { margin: 0 } .calibre1 { display: block; font-size: 1em }"};
  const std::size_t html_end = book.text_records[0].find("p.calibre");
  // The flow table: the HTML, then the style sheet.
  const std::string fdst = "FDST" + be32(12) + be32(2) + be32(0) +
                           be32(static_cast<std::uint32_t>(html_end)) +
                           be32(static_cast<std::uint32_t>(html_end)) +
                           be32(static_cast<std::uint32_t>(book.text_records[0].size()));
  // The table travels as the record after the picture. Expecting a single asset below also shows
  // that it is not taken for a picture.
  book.images = {kPng, fdst};
  const ReaderOutput r = mobi_bytes_to_markdown(build(book), "s");
  EXPECT_EQ(r.markdown, "正文，见第二章。\n\n![](images/1.png)\n") << r.markdown;
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_EQ(r.assets[0].data, kPng);
}

// The same written by calibre from pandoc's EPUB of the markup source.
TEST(Mobi, CalibreAzw3Book) {
  const std::string bytes = platform::read_file(std::filesystem::path(VARO_CORE_SOURCE_DIR) /
                                                "convert/testdata/markup/calibre.azw3");
  const ReaderOutput r = mobi_bytes_to_markdown(bytes, "calibre");
  // Fragments are checked instead of the whole text: headings at three levels, a nested list item,
  // a table row, a picture, a formula and a note. The second loop makes sure that no style sheet
  // text or kindle: reference is left.
  for (const char* want : {"# 第一章 概述\n", "## 1.1 列表\n", "### 1.1.1 表格\n", "  - 红富士\n",
                           "| 苹果 | 3 |", "![](images/1.png)", "行内公式 $E=mc^2$。", "脚注的内容。"})
    EXPECT_NE(r.markdown.find(want), std::string::npos) << want << "\n" << r.markdown;
  for (const char* gone : {"@page", "calibre1", "kindle:"})
    EXPECT_EQ(r.markdown.find(gone), std::string::npos) << gone << "\n" << r.markdown;
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_TRUE(r.assets[0].data.starts_with("\x89PNG"));
}

TEST(Mobi, FallbacksAndTitle) {
  BookLayout book;
  book.title503.clear();
  book.compression = 1;
  book.text_records = {"<p>Only text</p>"};
  const ReaderOutput r = mobi_bytes_to_markdown(build(book), "stem");
  // With no EXTH title, the name in record 0 is preferred to the stem passed by the caller.
  EXPECT_EQ(r.title, std::optional<std::string>("Name"));
  EXPECT_EQ(r.markdown, "Only text\n");
}

TEST(Mobi, RefusedAndDamagedBooks) {
  struct Case {
    const char* name;
    BookLayout book;
    const char* message;
  };
  BookLayout topaz;
  topaz.name = "TPZ0";
  topaz.type = "XXXXXXXX";
  BookLayout wrong_type;
  wrong_type.type = "DATAMOBI";
  BookLayout drm;
  drm.encryption = 2;
  // This record would also fail to decode, so the DRM message shows that encryption is checked
  // before the text is touched.
  drm.text_records = {"\x85"};
  BookLayout lone_backref;
  lone_backref.text_records = {"ab\x85"};
  BookLayout early_backref;
  // The pair 80 18 has the payload 0x18: distance 0x18 >> 3 = 3 and length (0x18 & 7) + 3 = 3.
  // Nothing has been output yet, so there is nothing to copy from.
  early_backref.text_records = {"\x80\x18"};
  BookLayout descending;
  descending.text_records = {"a", "b"};
  // The three entries cover record 0 and both text records; 90 after 100 breaks the rising order.
  descending.offsets_override = {0, 100, 90};
  BookLayout empty;
  empty.compression = 1;
  empty.text_records = {"<p> </p>"};
  const Case cases[] = {
      {"topaz", topaz,
       "文档转换错误: 解析 .mobi 失败: this book is an Amazon Topaz book and it cannot be processed"},
      {"type", wrong_type, "文档转换错误: 解析 .mobi 失败: expected type header identifier BOOK or TEXT"},
      {"drm", drm,
       "文档转换错误: 此 .mobi 文件含 DRM 加密，varo 不解锁。请先用合法方式去除加密，如 Kindle "
       "移除设备、Amazon "
       "客户端导出，再上传"},
      {"lone backref", lone_backref,
       "文档转换错误: 解析 .mobi 正文失败: 第 1 条正文记录损坏：回指在偏移 2 缺第二个字节"},
      {"early backref", early_backref,
       "文档转换错误: 解析 .mobi 正文失败: 第 1 条正文记录损坏：回指在偏移 0 的距离 3 无效（已输出 0 字节）"},
      {"descending", descending, "文档转换错误: 解析 .mobi 失败: PDBRecords contained non-ascending offsets"},
      {"no text", empty, "文档转换错误: MOBI 解析后无可识别正文，请确认文件未损坏"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(varo::testing::error_of<Error>([&] { mobi_bytes_to_markdown(build(c.book), "s"); }), c.message)
        << c.name;
  EXPECT_EQ(varo::testing::error_of<Error>([] { mobi_bytes_to_markdown("short", "s"); }),
            "文档转换错误: 解析 .mobi 失败: Tried to read 32 byte header, only 5 bytes available");
}

// A dictionary of 8-bit codes: byte c stands for phrase 255 - c. Phrases
// are single characters (already decoded) unless `raw` gives phrase 0 as an
// undecoded byte string.
std::vector<std::string> huffman_dictionary(const std::string& alphabet, const std::string& raw = {}) {
  // The header is 24 bytes: the magic, its length, the offsets of two tables and 8 zero bytes. The
  // first table has 256 words of 4 bytes, so the second starts at 24 + 1024.
  std::string huff = "HUFF" + be32(24) + be32(24) + be32(24 + 1024) + std::string(8, '\0');
  // The low bits hold the code length 8, 0x80 marks the code as complete and 255 is the highest
  // code. The phrase number is the highest code minus the code read, hence 255 - c.
  for (int c = 0; c < 256; ++c) huff += be32((255u << 8) | 0x80u | 8u);
  for (int len = 1; len <= 32; ++len) huff += be32(0) + be32(0);
  std::string offsets;
  std::string bodies;
  for (int p = 0; p < 256; ++p) {
    // Offsets count from the end of the 16-byte CDIC header, so the first body lies behind the 256
    // two-byte offsets, at 512.
    offsets += be16(static_cast<unsigned>(512 + bodies.size()));
    if (p == 0 && !raw.empty()) {
      bodies += be16(static_cast<unsigned>(raw.size())) + raw;
    } else {
      const std::string ch =
          p < static_cast<int>(alphabet.size()) ? alphabet.substr(static_cast<std::size_t>(p), 1) : "?";
      // The top bit of the length says the phrase is plain text. The raw phrase above lacks it,
      // which makes the reader decode that phrase again.
      bodies += be16(0x8000u | static_cast<unsigned>(ch.size())) + ch;
    }
  }
  return {huff, "CDIC" + be32(16) + be32(256) + be32(8) + offsets + bodies};
}

// Text coded with that dictionary.
std::string huffman_code(const std::string& alphabet, std::string_view text) {
  std::string out;
  // '<' is phrase 0 and becomes FF. A character missing from the alphabet makes find return npos,
  // which wraps to byte 0 and so to phrase 255, a "?".
  for (char ch : text) out += static_cast<char>(255 - alphabet.find(ch));
  return out;
}

TEST(Mobi, HuffmanDictionaryBooks) {
  const std::string alphabet = "<>/p abcdefghijklmnopqrstuvwxyz";
  BookLayout book;
  book.compression = 17480;
  book.huff = huffman_dictionary(alphabet);
  book.text_records = {huffman_code(alphabet, "<p>hello</p>"), huffman_code(alphabet, "<p>world</p>")};
  EXPECT_EQ(mobi_bytes_to_markdown(build(book), "s").markdown, "hello\n\nworld\n");

  BookLayout looped = book;
  // FF is the code of phrase 0, so phrase 0 consists of a reference to itself and expanding it
  // would never end.
  looped.huff = huffman_dictionary(alphabet, std::string(1, '\xFF'));
  looped.text_records = {std::string(1, '\xFF')};
  EXPECT_EQ(
      varo::testing::error_of<Error>([&] { mobi_bytes_to_markdown(build(looped), "s"); }),
      "文档转换错误: 解析 .mobi 正文失败: 第 1 条正文记录损坏：词条 0 在展开时引用了自己（直接或间接）");

  BookLayout missing = book;
  missing.huff.clear();
  EXPECT_EQ(varo::testing::error_of<Error>([&] { mobi_bytes_to_markdown(build(missing), "s"); }),
            "文档转换错误: 解析 .mobi 正文失败: MOBI 头声明使用 HUFF 压缩，但没有 HUFF 记录");
}

TEST(Mobi, RecordDecoding) {
  // 80 13 has the payload 0x13: distance 2, length 3 + 3 = 6. The copy is longer than its distance
  // and must reread bytes it has just written, turning "ab" into "abababab". E1 then stands for a
  // space and E1 ^ 80 = 'a'.
  EXPECT_EQ(mobi_palmdoc_decode(std::string("ab\x80\x13\xE1", 5)), "abababab a");
  EXPECT_EQ(mobi_palmdoc_decode(std::string("\x02\xC3\xA9", 3)), "é");
  try {
    mobi_palmdoc_decode("\x05x");
    ADD_FAILURE();
  } catch (const MobiError& e) {
    EXPECT_EQ(e.message, "字面量段在偏移 0 声明 5 字节，越过记录末尾");
  }
  // Flags 0b11: a backward size field (3 bytes: "\x83"), then multibyte
  // overlap bytes (low bits of the byte before + 1).
  EXPECT_EQ(mobi_record_strip(std::string("text\x01zz\x83", 8), 3), "tex");
  try {
    mobi_record_strip(std::string("abcd\x01\x01\x01\x01", 8), 2);
    ADD_FAILURE();
  } catch (const MobiError& e) {
    EXPECT_EQ(e.message, "尾随数据的长度字段在末尾 4 字节内没有起始字节（最高位为 1 的字节）");
  }
}

}  // namespace
}  // namespace varo
