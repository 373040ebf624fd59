/*
 * Checks when a material without a body is opened again and which listing is asked for to find
 * out. Rows are built by hand and given to the pick, so neither the program nor a library is
 * needed. The second test covers the arguments, the folder name and the error for an answer
 * without `docs`.
 */
#include "desktop/shell/view/doc_recheck.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// The nested optional tells three states apart: outer empty is no failure, inner empty is a
// failure without a reason, and a string is a failure with that reason.
records::Doc recheck_row(const char* path, bool body, bool converting,
                         std::optional<std::optional<std::string>> failed = std::nullopt) {
  records::Doc d;
  d.path = path;
  d.has_body = body;
  d.converting = converting;
  if (failed) d.convert_failed = records::Failed{*failed};
  return d;
}

TEST(DocRecheck, AFreshRowOfAnotherStateReopens) {
  const auto opened = recheck_row("a/x.md", false, true);
  // A material opened after its conversion failed, for the rows where only the reason can differ.
  const auto failed_opened = recheck_row("a/x.md", false, false, std::optional<std::string>("ocr"));
  // In "failed with a reason" the converting flag stays as it was, so the failure alone must
  // trigger the reopening. In "opened with a body" the flag does differ, yet nothing reopens,
  // because a material with a body is not looked at again.
  struct Case {
    const char* what;
    records::Doc opened;
    std::vector<records::Doc> rows;
    bool reopens;
  } cases[] = {
      {"converted meanwhile",
       opened,
       {recheck_row("a/y.md", true, false), recheck_row("a/x.md", true, false)},
       true},
      {"still the same", opened, {recheck_row("a/x.md", false, true)}, false},
      {"failed without a reason",
       opened,
       {recheck_row("a/x.md", false, false, std::optional<std::string>())},
       true},
      {"failed with a reason",
       opened,
       {recheck_row("a/x.md", false, true, std::optional<std::string>("stopped"))},
       true},
      {"another reason",
       failed_opened,
       {recheck_row("a/x.md", false, false, std::optional<std::string>("stopped"))},
       true},
      {"the same reason",
       failed_opened,
       {recheck_row("a/x.md", false, false, std::optional<std::string>("ocr"))},
       false},
      {"not among the rows", opened, {recheck_row("a/other.md", true, false)}, false},
      {"no rows", opened, {}, false},
      {"opened with a body", recheck_row("a/x.md", true, false), {recheck_row("a/x.md", true, true)}, false},
  };
  for (const auto& c : cases) {
    auto r = doc_recheck_pick(c.opened, c.rows);
    EXPECT_EQ(r.has_value(), c.reopens) << c.what;
    // The path matters in the first case, where a row of another material with a body comes first
    // and must be skipped.
    if (r) {
      EXPECT_EQ(r->path, c.opened.path) << c.what;
    }
  }
  EXPECT_FALSE(doc_recheck_wanted(std::nullopt));
  EXPECT_FALSE(doc_recheck_wanted(recheck_row("", false, true)));
  EXPECT_TRUE(doc_recheck_wanted(opened));
}

TEST(DocRecheck, TheListingOfTheFolderOrTheWholeLibrary) {
  EXPECT_EQ(
      doc_recheck_args("/l", "a/b"),
      (std::vector<std::string>{"library", "list", "/l", "--sort", "imported", "--group", "none", "--page",
                                "1", "--per-page", "500", "--cached", "--folder", "a/b", "--json"}));
  // For a material at the top level the option is left out altogether, not passed with an empty
  // value.
  auto top = doc_recheck_args("/l", "");
  EXPECT_EQ(std::find(top.begin(), top.end(), "--folder"), top.end());
  // Without a folder of its own the record takes the parent of its path; once `folder` is set,
  // that wins over the path.
  auto d = recheck_row("2024/05/x.md", false, true);
  EXPECT_EQ(doc_recheck_folder(d), "2024/05");
  d.folder = "读过";
  EXPECT_EQ(doc_recheck_folder(d), "读过");
  EXPECT_EQ(doc_recheck_folder(recheck_row("x.md", false, true)), "");
  // This is valid JSON without `docs`, so it must throw and not pass for an empty listing.
  EXPECT_THROW(doc_recheck_rows(R"({"rows":[]})"), records::ReadError);
}

}  // namespace
}  // namespace varo_desktop::shell::view
