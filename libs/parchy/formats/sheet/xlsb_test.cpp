/*
 * Builds small binary workbooks and raw record bytes in memory and checks what the reader makes of
 * them. One test runs a whole package through conversion to Markdown, another feeds hand-written
 * bytes to the record splitter, and the last checks the number and error-text helpers alone. The
 * tests share no state, so they can run in any order.
 */
#include "libs/parchy/formats/sheet/xlsb.h"

#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/testing/xlsb_builder.h"

namespace parchy {
namespace {

using namespace parchy::testing;

// A binary workbook given to the office front door converts like any
// workbook: one table per sheet with cells, under the sheet's name.
TEST(BinaryWorkbook, ThroughTheFrontDoor) {
  // Row 0 holds shared string 0, which is "a", and the inline text "b"; row 1 holds the double 1.5
  // and a boolean.
  const std::string sheet1 = row(0) + brec(7, cell_head(0) + le32(0)) + brec(6, cell_head(1) + wide("b")) +
                             row(1) + brec(5, cell_head(0) + le_double(1.5)) + brec(4, cell_head(1) + le8(1));
  // The chart sheet has no cells, so it must leave neither a table nor a heading. The RK value (5
  // << 2) | 2 is 22: bit 1 marks an integer kept in the upper 30 bits, giving 5.
  const std::string book =
      make_xlsb({{"One", "worksheet", sheet1},
                 {"Chart", "chartsheet", ""},
                 {"Two", "worksheet", row(0) + brec(2, cell_head(0) + le32((5u << 2) | 2))}},
                {"a"});
  const ConvertedOffice out = parchy_convert_bytes(book, "book.xlsb");
  // A one-row sheet gets an empty header row, as in the XML workbook path.
  EXPECT_EQ(out.markdown, "## One\n\n| a | b |\n|---|---|\n| 1.5 | true |\n\n## Two\n\n|  |\n|---|\n| 5 |\n");
  EXPECT_TRUE(out.images.empty());
}

TEST(BinaryWorkbook, RecordFraming) {
  struct Case {
    const char* name;
    std::string part;
    std::size_t records;
    std::uint32_t type;
    std::string body;
    std::string error;
  };
  // Types and sizes carry seven bits per byte, low bits first: 9C 01 is 0x1C + (1 << 7) = 156.
  // Parts with a zero byte need the explicit length, or the string would end there.
  const std::vector<Case> cases = {
      {"empty part", "", 0, 0, "", ""},
      {"two-byte type, one-byte size", std::string("\x9C\x01\x02xy", 5), 1, 156, "xy", ""},
      {"second type byte's top bit dropped", std::string("\x80\xFF\x00", 3), 1, 0x3F80, "", ""},
      {"four size bytes", std::string("\x01\x80\x80\x80\x00", 5), 1, 1, "", ""},
      {"size past four bytes", std::string("\x01\x80\x80\x80\x80", 5), 0, 0, "",
       "malformed document: record size runs past four bytes"},
      {"type cut short", "\x9C", 0, 0, "", "malformed document: truncated record header"},
      {"size cut short", "\x01\x80", 0, 0, "", "malformed document: truncated record header"},
      {"body runs past the end", "\x01\x05xy", 0, 0, "",
       "malformed document: record payload runs past the part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const auto recs = xlsb_records(c.part);
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "");
      ASSERT_EQ(recs.size(), c.records);
      if (!recs.empty()) {
        EXPECT_EQ(recs[0].type, c.type);
        EXPECT_EQ(recs[0].body, c.body);
      }
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(BinaryWorkbook, NumbersAndErrors) {
  EXPECT_EQ(sheet_rk_value(0x3FF00000u), 1.0);
  EXPECT_EQ(sheet_rk_value(0x3FF00001u), 0.01);
  EXPECT_EQ(sheet_rk_value(0x00000192u), 100.0);
  EXPECT_EQ(sheet_rk_value(0xFFFFFFFEu), -1.0);
  EXPECT_STREQ(sheet_error_text(0x2B), "#GETTING_DATA");
  EXPECT_STREQ(sheet_error_text(0x01), "");
  EXPECT_EQ(xlsb_number_text(1e20), "100000000000000000000");
  EXPECT_EQ(xlsb_number_text(-0.125), "-0.125");
  EXPECT_EQ(xlsb_number_text(3), "3");
}

}  // namespace
}  // namespace parchy
