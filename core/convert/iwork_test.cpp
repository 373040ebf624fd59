/*
 * Tests the iWork reader from the bottom up: Snappy blocks, IWA chunks, archive objects, protobuf
 * fields, string harvesting, plist titles, then whole packages. The lower tests feed hand-built
 * bytes to one decoder at a time. The fixture tests zip such bytes into a temporary package,
 * convert it and compare the Markdown, title and format. Helpers such as chunk, iwa, archives,
 * storage and note_ref come from test_iwa and build the nested layers from the inside out.
 */
#include "core/convert/iwork.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/convert/test_iwa.h"
#include "core/error/error.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/process.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using parchy::testing::Parts;

using namespace test_iwa;

// Gives a test its own directory, created before the body runs and removed with its contents
// afterwards.
class Iwork : public ::testing::Test {
 protected:
  // The process id and test name together keep parallel runs apart. The initializer runs while the
  // fixture is constructed, when gtest already has a current test to name.
  fs::path dir_ =
      fs::temp_directory_path() / ("varo-iwork-" + std::to_string(platform::current_pid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is handed to a converter.
  fs::path file(const Parts& parts, const std::string& name) {
    std::ofstream(dir_ / name, std::ios::binary) << parchy::testing::make_zip(parts);
    return dir_ / name;
  }
  // Turns the outcome into a string to search: the message of a document error, or "converted"
  // when nothing was thrown. Another exception type passes through and fails the test.
  template <class F>
  std::string error(F&& f, const fs::path& p) {
    try {
      f(p);
    } catch (const Error& e) {
      return e.message();
    }
    return "converted";
  }
};

TEST(Snappy, BlocksDecode) {
  struct Case {
    const char* what;
    std::string block;
    std::string want;  // empty: fails
  };
  // A literal tag holds the length minus one in its upper six bits, so \x04 announces 2 bytes,
  // \x08 announces 3 and \x10 announces 5. The one-byte-offset copy tag (2 << 2) | 1 means length
  // 2 + 4 = 6, the two-byte-offset tag (2 << 2) | 2 means length 2 + 1 = 3.
  const std::vector<Case> cases = {
      {"literal", snappy_literals("hello"), "hello"},
      {"long literal with a two-byte length", snappy_literals(std::string(300, 'x')), std::string(300, 'x')},
      // "ab" then copy 1-byte offset: len 6, offset 2 -> "abababab"
      {"overlapping copy",
       varint(8) +
           "\x04"
           "ab" +
           std::string{char((2 << 2) | 1), 2},
       "abababab"},
      {"two-byte offset copy",
       varint(6) +
           "\x08"
           "abc" +
           std::string{char((2 << 2) | 2), 3, 0},
       "abcabc"},
      {"copy before any output", varint(4) + std::string{char(1), 1}, ""},
      {"offset past the output",
       varint(6) +
           std::string("\x00"
                       "a",
                       2) +
           std::string{char(1), 2},
       ""},
      {"more output than declared",
       varint(2) + "\x08"
                   "abc",
       ""},
      {"less output than declared",
       varint(9) + "\x08"
                   "abc",
       ""},
      {"literal past the block",
       varint(5) + "\x10"
                   "ab",
       ""},
      {"unreadable length", "\xFF\xFF\xFF\xFF\xFF\xFF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop because the decoder appends: output left by one case would spoil
    // the next.
    std::string out, error;
    const bool ok = snappy_block_decode(c.block, out, kIwaOutputLimit, error);
    EXPECT_EQ(ok, !c.want.empty()) << error;
    if (ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(Iwa, ChunksDecode) {
  std::string out, error;
  // An unknown chunk type is skipped, a stored one kept, stray trailing bytes ignored.
  EXPECT_TRUE(iwa_chunks_decode(chunk(2, "zzz") + chunk(1, "plain") + iwa("-snappy") + "ab", out, error))
      << error;
  EXPECT_EQ(out, "plain-snappy");

  EXPECT_FALSE(iwa_chunks_decode(chunk(1, "abc") + std::string("\x01\x10\x00\x00xy", 6), out, error));
  // The first chunk takes 4 header and 3 payload bytes, the second header ends at 7 + 4 = 11. The
  // reported offset is therefore where the payload would start, with 2 of its 16 bytes present.
  EXPECT_EQ(error, "IWA chunk 越界: offset=11 len=16 data_len=13");

  // Two blocks declaring more than the cap together fail on the second, before decoding it.
  const std::string big = varint(40000000) + "junk";
  EXPECT_FALSE(iwa_chunks_decode(chunk(0, snappy_literals("x")) + chunk(0, big) + chunk(0, big), out, error));
  EXPECT_NE(error.find("Snappy 解压失败"), std::string::npos) << error;
  const std::string huge = varint(kIwaOutputLimit);
  EXPECT_FALSE(iwa_chunks_decode(chunk(0, snappy_literals("x")) + chunk(0, huge), out, error));
  // The declared size equals the limit, so the refusal comes from the one byte "x" already
  // produced: 1 + 67108864 is over.
  EXPECT_EQ(error, "IWA 解压声明 67108864 字节超过 67108864 上限");
}

TEST(Iwa, ObjectsFieldsAndReferences) {
  const std::string stream = archives({{5, 2001, storage({"第一段"})}, {6, 7, note_ref(5)}});
  // A third archive whose message claims more bytes than remain is not taken.
  const std::string info = vfield(1, 9) + bfield(2, vfield(1, 2001) + vfield(3, 1000));
  // The header is complete and announces 1000 payload bytes, but 5 follow.
  const std::string cut = varint(info.size()) + info + "short";
  const IwaParse p = iwa_objects_parse(stream + cut);
  ASSERT_EQ(p.objects.size(), 2u);
  EXPECT_EQ(p.objects[0].archive_id, 5u);
  EXPECT_EQ(p.objects[0].type, 2001u);
  EXPECT_EQ(storage_text_strings(p.objects[0].payload), std::vector<std::string>{"第一段"});
  // The stop position is the start of the cut archive, not the point inside it where the bytes ran
  // out.
  EXPECT_EQ(p.stop, stream.size());

  const auto refs = proto_refs_collect(proto_fields_read(p.objects[1].payload));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (std::pair<std::uint32_t, std::uint64_t>{1, 5}));

  // Fixed-width fields are stepped over; an unknown wire type ends the message.
  const std::string message =
      vfield(1, 300) + "\x11" + std::string(8, 'x') + bfield(2, "ab") + "\x0B" + vfield(4, 1);
  // Tag 0x11 is field 2 with wire type 1, eight bytes that yield no entry. Tag 0x0B is wire type
  // 3, which ends the reading, so field 4 behind it is not reported.
  const auto fields = proto_fields_read(message);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].value, 300u);
  EXPECT_EQ(fields[1].bytes, "ab");
  // A varint longer than ten bytes is unreadable.
  EXPECT_TRUE(proto_fields_read(std::string(11, '\x80') + "\x01").empty());
}

TEST(Iwa, StringHarvest) {
  // Control bytes make a readable string a nested message too; bytes that
  // are not UTF-8 (a varint of 200) only a nested message.
  const std::string nested = bfield(2, "inner text ok!") + vfield(3, 1);
  const std::string msg = bfield(1, "  outer text ") + bfield(2, "ab") + bfield(3, "---") +
                          bfield(4, nested) + bfield(5, vfield(1, 200) + bfield(2, "deep")) +
                          bfield(6, "数据");
  // The outer string is trimmed, two ASCII letters and a run of dashes are dropped, while two
  // Chinese characters are kept. Field 4 shows up twice: first as its raw bytes, then as the
  // string inside it.
  EXPECT_EQ(proto_strings_harvest(msg),
            (std::vector<std::string>{"outer text", nested, "inner text ok!", "deep", "数据"}));
  // Nesting is followed to a fixed depth only.
  auto wrapped = [](int levels) {
    // The varint 200 encodes as C8 01, which is not UTF-8, so a wrapper can be read as a message
    // but not as a string.
    std::string m = bfield(1, "bottom");
    for (int i = 0; i < levels; ++i) m = bfield(1, vfield(1, 200) + m);
    return m;
  };
  EXPECT_EQ(proto_strings_harvest(wrapped(20)), std::vector<std::string>{"bottom"});
  EXPECT_TRUE(proto_strings_harvest(wrapped(40)).empty());
  // EF BF BC is U+FFFC, the placeholder for an embedded object. The literal is split because the
  // "b" would otherwise be read as another hex digit of \xBC.
  EXPECT_EQ(iwork_text_clean(" a\xEF\xBF\xBC"
                             "b "),
            "ab");
}

TEST(Iwa, PlistTitle) {
  EXPECT_EQ(iwork_plist_title("<dict>\n  <key>Title</key>\n\n  <string>季度计划</string>\n</dict>"),
            "季度计划");
  EXPECT_EQ(iwork_plist_title("<key>author</key>\n<string>x</string>\n<key>title</key>\n<string>T</string>"),
            "T");
  EXPECT_FALSE(iwork_plist_title("<key>title</key>\n<integer>1</integer>"));
  // A binary property list gives no title rather than an error.
  EXPECT_FALSE(iwork_plist_title("bplist00\x01\x02"));
}

TEST_F(Iwork, PagesDocument) {
  const std::string doc =
      archives({{1, 2001,
                 storage({"季度计划\n第一部分说明文字，内容较多。\nOverview\noverview\nSummary.\n"
                          "One two three four five six seven eight nine ten\n"
                          "One two three four five six seven eight nine ten eleven\n共享的文字。"})}});
  // The first string repeats text of the main document and must appear once, in the body; the
  // other one lands under the annotations heading.
  const std::string other = archives({{2, 2001, storage({"共享的文字。", "评论：需要再核对"})}});
  const std::string comments = archives({{12, 6006, bfield(1, "另一条意见")}});
  // The broken entry declares 5 bytes and then holds an invalid block. It is passed over while the
  // other entries still convert.
  const Parts parts = {{"Index/Document.iwa", iwa(doc)},
                       {"Index/Annotation.iwa", iwa(other)},
                       {"Index/Broken.iwa", chunk(0, "\x05\xFF")},
                       {"Index/Comments.iwa", iwa(comments)}};
  // Without text storages an entry's objects are harvested one by one; read
  // as a single message the archive framing would hide this text.
  ASSERT_TRUE(proto_strings_harvest(comments).empty());
  const auto out = pages_to_markdown(file(parts, "a.pages"));
  // Pins the heading rules for short lines: "Overview" is a heading, but "overview" in lower case,
  // "Summary." with its full stop and a line of eleven words are paragraphs. Ten words still make
  // a heading.
  EXPECT_EQ(out.markdown,
            "# 季度计划\n\n第一部分说明文字，内容较多。\n\n## Overview\n\noverview\n\nSummary.\n\n"
            "## One two three four five six seven eight nine ten\n\n"
            "One two three four five six seven eight nine ten eleven\n\n共享的文字。\n\n## "
            "批注\n\n评论：需要再核对\n\n另一条意见\n");
  EXPECT_EQ(out.title, "季度计划");
  EXPECT_EQ(out.format, "pages");

  // The package's own title wins; the heading stays.
  const auto titled =
      pages_to_markdown(file({{"Index/Document.iwa", iwa(doc)},
                              {"Metadata/Properties.plist", "<key>Title</key>\n<string>元数据标题</string>"}},
                             "b.pages"));
  EXPECT_EQ(titled.title, "元数据标题");
  EXPECT_TRUE(titled.markdown.starts_with("# 季度计划\n"));
}

TEST_F(Iwork, KeynoteSlides) {
  auto slide = [](std::vector<Obj> objs) { return iwa(archives(objs)); };
  const Parts parts = {
      {"Index/Slide-10.iwa", slide({{1, 2001, storage({"最后一页"})}})},
      {"Index/Slide-2.iwa", slide({{1, 2001, storage({"标题页"})},
                                   {2, 2001, storage({"要点一", "标题页"})},
                                   {3, 2001, storage({"备注第一行\n备注第二行\n\n第二段备注"})},
                                   {4, 50, note_ref(3)}})},
      {"Index/Slide-3.iwa", slide({{1, 30, vfield(1, 1)}})},
      {"Index/Slide-4.iwa", slide({{7, 2001, storage({"只有备注"})}, {8, 51, note_ref(7)}})},
      {"Index/MasterSlide-1.iwa", slide({{1, 2001, storage({"母版文字"})}})},
  };
  const auto out = keynote_to_markdown(file(parts, "a.key"));
  // Slide numbers are counted, not taken from entry names: Slide-10 becomes slide 1, Slide-3 has
  // no text and uses up no number, so Slide-4 becomes slide 3. The master slide is left out, the
  // repeated title is dropped, and storages named by a note reference become quoted notes.
  EXPECT_EQ(out.markdown,
            "# Slide 1: 最后一页\n\n<!-- page break -->\n\n# Slide 2: 标题页\n\n要点一\n\n"
            "> 演讲备注：\n>\n> 备注第一行\n> 备注第二行\n>\n> 第二段备注\n\n<!-- page break -->\n\n"
            "# Slide 3\n\n> 演讲备注：\n>\n> 只有备注\n");
  EXPECT_EQ(out.format, "key");
  EXPECT_FALSE(out.title);
}

TEST_F(Iwork, NumbersSheets) {
  const Parts parts = {
      // Harvested as whole streams: written here as plain messages.
      {"Index/Tables/DataList.iwa",
       iwa(bfield(1, "华东地区") + bfield(2, "ab") + bfield(3, "华东地区") + bfield(4, "销售额"))},
      {"Index/CalculationEngine.iwa", iwa(bfield(1, "销售额") + bfield(2, "Sheet 1"))},
      {"Metadata/DocumentIdentifier", " 1234-ABCD \n"},
  };
  const auto out = numbers_to_markdown(file(parts, "a.numbers"));
  // A string is listed once over both sections, so the one the calculation engine shares with the
  // table data is missing from the second list.
  EXPECT_EQ(out.markdown, "# 表格数据\n\n- 华东地区\n- 销售额\n\n# 文档信息\n\n- Sheet 1\n");
  EXPECT_EQ(out.title, "1234-ABCD");
  EXPECT_EQ(out.format, "numbers");

  // Archive-framed objects are harvested one by one: scanned as a single
  // message, the framing in front would hide this object's text.
  const std::string framed = archives({{12, 6006, bfield(1, "西北地区")}});
  ASSERT_TRUE(proto_strings_harvest(framed).empty());
  const auto tiles = numbers_to_markdown(file({{"Index/Tables/Tile.iwa", iwa(framed)}}, "b.numbers"));
  EXPECT_EQ(tiles.markdown, "# 表格数据\n\n- 西北地区\n");
}

TEST_F(Iwork, BrokenPackages) {
  struct Case {
    const char* what;
    Parts parts;
    std::string want;
  };
  // Entry names are matched with their case, so ".IWA" does not count. In the second package one
  // entry has a readable first chunk, yet its next header claims 65535 bytes, so the entry as a
  // whole counts as undecodable.
  const std::vector<Case> cases = {
      {"no IWA entry",
       {{"Index/Document.IWA", "x"}},
       "未在 ZIP 内找到任何 .iwa 文件，可能不是有效的 Keynote 演示"},
      {"no entry decodes",
       {{"Index/Slide.iwa", chunk(0, "\x05\xFF\xFF")},
        {"Index/Document.iwa", chunk(1, "ab") + std::string("\x00\xFF\xFF\x00", 4)}},
       "检测到 Keynote 演示 加密保护，varo 不解锁。请用 Keynote 打开后"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error(keynote_to_markdown, file(c.parts, "a.key")).find(c.want), std::string::npos)
        << error(keynote_to_markdown, file(c.parts, "a.key"));
  }
  // An existing file that is no ZIP and a path that does not exist must be told apart by their
  // messages.
  std::ofstream(dir_ / "plain.pages") << "not a zip";
  EXPECT_NE(error(pages_to_markdown, dir_ / "plain.pages").find("打开 iWork ZIP 失败: "), std::string::npos);
  EXPECT_NE(error(numbers_to_markdown, dir_ / "missing.numbers").find("读取 .numbers 文件失败: "),
            std::string::npos);
}

}  // namespace
}  // namespace varo
