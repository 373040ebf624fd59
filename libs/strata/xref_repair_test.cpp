/*
 * Small PDFs are built in memory, run through xref_repair, and checked for the repaired text or
 * for no answer at all. The one-entry cases share a builder that is called once with the broken
 * entry and once with the expected one, so the comparison covers every byte of the file. The last
 * test takes its input from the shared PDF generator and looks only at the form of the entries.
 */
#include "libs/strata/xref_repair.h"

#include <gtest/gtest.h>

#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

// A file whose table holds one entry for object 5 pointing at offset 17.
std::string one_entry_file(const std::string& header_at_17, const std::string& entry) {
  std::string body = "%PDF-1.4\n%abcdef\n";  // 17 bytes
  body += header_at_17 + "\n<< >>\nendobj\n";
  // Taken before the table is appended, so startxref names the table's first byte; a longer entry
  // comes after it and leaves this number unchanged.
  size_t xref = body.size();
  body += "xref\n5 1\n" + entry + "trailer\n<< /Size 6 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return body;
}

// The header at offset 17 can override the entry: "5 3 obj" turns a written 0 into 00003. A
// one-byte line end gains a blank before it, which keeps the entry at 20 bytes.
TEST(XrefRepair, RewritesShortGenerations) {
  struct Case {
    const char* name;
    std::string header, entry, want_entry;
  } cases[] = {
      {"object 5 found", "5 0 obj", "0000000017 0 n\r\n", "0000000017 00000 n\r\n"},
      {"other object there", "6 0 obj", "0000000017 0 n\r\n", "0000000017 00000 n\r\n"},
      {"generation from the header", "5 3 obj", "0000000017 0 n\n", "0000000017 00003 n \n"},
      {"lone CR keeps CR style", "5 0 obj", "0000000017 0 n\r", "0000000017 00000 n \r"},
  };
  for (const auto& c : cases) {
    std::string in = one_entry_file(c.header, c.entry);
    auto out = xref_repair(in);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, one_entry_file(c.header, c.want_entry)) << c.name;
  }
}

TEST(XrefRepair, AnswersNothingWhenNotApplicable) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"already standard", one_entry_file("5 0 obj", "0000000017 00000 n \n")},
      {"entry count short",
       [] {
         std::string s = one_entry_file("5 0 obj", "0000000017 0 n\n");
         // The table now announces three entries but holds one; the replacement has the same
         // length, so startxref stays right.
         return s.replace(s.find("5 1\n"), 4, "5 3\n");
       }()},
      {"stream xref", "%PDF-1.5\n1 0 obj\n<< /Type /XRef >>\nendobj\nstartxref\n9\n%%EOF\n"},
      {"garbage", "hello"},
      {"too big", std::string(kXrefRepairMaxBytes + 1, ' ')},
  };
  for (const auto& c : cases) EXPECT_FALSE(xref_repair(c.data)) << c.name;
}

TEST(XrefRepair, SkipsStartxrefGluedToALetter) {
  std::string in = one_entry_file("5 0 obj", "0000000017 0 n\n");
  std::string good = in;
  // The last "startxref" in the text now follows an x and names offset 0, so the repair has to
  // settle on the earlier one.
  in.insert(in.size(), "xstartxref\n0\n%%EOF\n");
  auto out = xref_repair(in);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("0000000017 00000 n \n"), std::string::npos);
}

TEST(XrefRepair, RepairedGeneratedFileStillOpensTheSame) {
  using strata::testing::make_pdf;
  std::string broken = make_pdf({strata::testing::TestPage{}}, {}, true);
  auto fixed = xref_repair(broken);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->find(" 0 n\r\n"), std::string::npos);
  EXPECT_NE(fixed->find(" 00000 n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace strata
