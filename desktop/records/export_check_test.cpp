/*
 * Runs hand-written answer lines through export_answer_check and compares the outcome, or the
 * exact text of the ReadError, with what is expected. The accepting and refusing tests are tables
 * of cases that all pass the same document path, so only the answer, the prefix and the format
 * vary. The other two tests cover the Failed and Skipped outcomes and the two small helpers.
 */
#include "desktop/records/export_check.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"

namespace varo_desktop::records {
namespace {

// Indices into the extension table of export_check.cpp; they must move with it.
constexpr uint8_t kPdf = 0, kDocx = 1, kHtml = 3;

TEST(ExportAnswerCheck, AcceptsTheProductOfThisDocument) {
  // The name is printed when a row fails. A prefix of nullopt stands for an export whose product
  // may have any name.
  struct Case {
    const char* name;
    const char* answer;
    std::optional<std::string> prefix;
    uint8_t format;
    const char* output;
  } cases[] = {
      {"numbered copy in the folder, separators doubled",
       R"({"input":"/lib//docs/./笔记.md","dir":"/home/u/Downloads","output":"/home/u/Downloads/笔记 (2).pdf","replaced":false})",
       "笔记", kPdf, "/home/u/Downloads/笔记 (2).pdf"},
      {"extension in capitals", R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.PDF"})",
       "笔记", kPdf, "/out/笔记.PDF"},
      {"a topic export takes any name",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/摘要.docx"})", std::nullopt, kDocx,
       "/out/摘要.docx"},
      {"null members are absent",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.html","error":null,"exists":null})",
       "笔记", kHtml, "/out/笔记.html"},
  };
  for (const auto& c : cases) {
    // The first row spells the input as "/lib//docs/./笔记.md", so it passes only if the path
    // comparison ignores doubled separators and single dots. Its "replaced" key also shows that a
    // key the reader does not list is let through.
    auto o = export_answer_check(c.answer, "/lib/docs/笔记.md", c.prefix, c.format);
    EXPECT_EQ(o.kind, ExportOutcome::Kind::Written) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
}

TEST(ExportAnswerCheck, TellsTheDocumentsOwnFailureAndTheMissingSnapshot) {
  // The blanks around the error must survive, because the check trims only to see whether anything
  // is left.
  auto failed = export_answer_check(R"({"input":"/lib/docs/笔记.md","error":" 字体缺失 "})",
                                    "/lib/docs/笔记.md", "笔记", kPdf);
  EXPECT_EQ(failed.kind, ExportOutcome::Kind::Failed);
  EXPECT_EQ(failed.text, " 字体缺失 ");  // as read
  // The skip is accepted here because the format is the stored page and no other result field is
  // set; the same answer for a PDF is refused in the next test.
  auto skipped = export_answer_check(R"({"input":"/lib/docs/笔记.md","skipped":"no_snapshot"})",
                                     "/lib/docs/笔记.md", "笔记", kExportStoredPage);
  EXPECT_EQ(skipped.kind, ExportOutcome::Kind::Skipped);
  EXPECT_EQ(skipped.text, "这一条没有存原件");
}

TEST(ExportAnswerCheck, RefusesAnswersThatDoNotFit) {
  // Spelled out in full, since the message constants of export_check.cpp sit in an unnamed
  // namespace and cannot be reached from here.
  const std::string other = "导出结果与这份正文不符", skip = "导出结果的跳过原因读不懂，或自相矛盾",
                    odd = "导出结果自相矛盾，或产物不是这一格式",
                    none = "导出结果里没有 output / exists / error";
  // The message is a std::string, so the comparison with what() goes by content; two char pointers
  // would be compared by address.
  struct Case {
    const char* name;
    const char* answer;
    std::optional<std::string> prefix;
    uint8_t format;
    std::string message;
  } cases[] = {
      {"another document", R"({"input":"/lib/docs/别的.md","dir":"/out","output":"/out/笔记.pdf"})", "笔记",
       kPdf, other},
      {"letter case of the input counts",
       R"({"input":"/LIB/docs/笔记.md","dir":"/out","output":"/out/笔记.pdf"})", "笔记", kPdf, other},
      {"product in a subfolder", R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/sub/笔记.pdf"})",
       "笔记", kPdf, odd},
      {"product named after another",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/摘要.pdf"})", "笔记", kPdf, odd},
      {"empty prefix refuses every product",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.pdf"})", "", kPdf, odd},
      {"another format", R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.html"})", "笔记",
       kPdf, odd},
      {"no extension", R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记"})", "笔记", kPdf,
       odd},
      {"only an extension", R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/.pdf"})",
       std::nullopt, kPdf, odd},
      {"no folder", R"({"input":"/lib/docs/笔记.md","output":"/out/笔记.pdf"})", "笔记", kPdf, odd},
      {"output and error",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.pdf","error":"x"})", "笔记", kPdf,
       odd},
      {"output and exists",
       R"({"input":"/lib/docs/笔记.md","dir":"/out","output":"/out/笔记.pdf","exists":"/out/笔记.pdf"})",
       "笔记", kPdf, odd},
      {"exists alone", R"({"input":"/lib/docs/笔记.md","exists":"/out/笔记.pdf"})", "笔记", kPdf, odd},
      {"error of blanks alone", R"({"input":"/lib/docs/笔记.md","error":"  "})", "笔记", kPdf, none},
      {"nothing at all", R"({"input":"/lib/docs/笔记.md"})", "笔记", kPdf, none},
      {"not a web clip", R"({"input":"/lib/docs/笔记.md","skipped":"not_web"})", "笔记", kExportStoredPage,
       skip},
      {"no snapshot for a PDF", R"({"input":"/lib/docs/笔记.md","skipped":"no_snapshot"})", "笔记", kPdf,
       skip},
      {"skip with an output",
       R"({"input":"/lib/docs/笔记.md","skipped":"no_snapshot","dir":"/out","output":"/out/笔记.html"})",
       "笔记", kExportStoredPage, skip},
      {"no input", R"({"output":"/out/笔记.pdf","dir":"/out"})", "笔记", kPdf, "missing field `input`"},
      {"input given twice", R"({"input":"/lib/docs/笔记.md","input":"/lib/docs/笔记.md","error":"x"})",
       "笔记", kPdf, "duplicate field `input`"},
      {"output of the wrong type", R"({"input":"/lib/docs/笔记.md","output":3})", "笔记", kPdf,
       "invalid type: integer `3`, expected a string"},
  };
  // Where a row breaks several rules, its message depends on the order of the checks: "skip with
  // an output" gets the skip text because skipped is looked at before output. The last three rows
  // fail while the fields are being read, so they carry the reader's text without the usual head.
  // "only an extension" passes no prefix, so the prefix test cannot be what refuses it.
  for (const auto& c : cases) {
    try {
      export_answer_check(c.answer, "/lib/docs/笔记.md", c.prefix, c.format);
      // Reached only when nothing was thrown; without it an accepted answer would let the row pass
      // unnoticed.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ReadError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(ExportAnswerCheck, StemPrefixAndExtensions) {
  EXPECT_EQ(export_stem_prefix("/lib/docs/笔记.md"), "笔记");
  // Only the last extension is cut off.
  EXPECT_EQ(export_stem_prefix("/lib/docs/a.b.md"), "a.b");
  // A path ending in a separator has no file name, which gives the empty prefix.
  EXPECT_EQ(export_stem_prefix("/lib/docs/"), "");
  // The byte 0xFF never occurs in UTF-8. The dot after it also ends the hex escape, which would
  // otherwise take in any hex digits that followed.
  EXPECT_EQ(export_stem_prefix("/lib/docs/\xff.md"), "");
  EXPECT_EQ(export_extension(4), "html");
  EXPECT_EQ(export_extension(5), "zip");
  // Index 7 is the first one past the table.
  EXPECT_EQ(export_extension(7), "");
}

}  // namespace
}  // namespace varo_desktop::records
