/*
 * Checks the aside rows as whole lists, so order, labels and dropped rows are all covered, along
 * with the rejected answers and the formatting helpers.
 */
#include "desktop/document/aside.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varo_desktop::document {
namespace {

// The front matter has no "original" or "duration", so those rows are absent, and the DOI and
// authors add none.
TEST(DocAside, InformationRows) {
  std::string answer =
      R"({"authors":["林"],"item":{"added":"2026-12-19T17:52:20Z","modified":"2026-12-20T08:01:00Z",
    "csl":{"title":"量子导论","author":[{"family":"林","given":"知远"},{"literal":"量子组"}],
           "DOI":"10.1/x","container-title":"物理学报"},"type":"article-journal"},
    "type_label":"期刊文章","year":2024,"zotero_notes":[{"title":"读后记","attachment":"a.pdf"}]})";
  auto a = doc_aside_read(answer, "source: \"/in/paper.pdf\"\nextract_method: \"pdf\"\npages: 12\n", 12345);
  std::vector<AsideRow> info{
      {"出处", "/in/paper.pdf"},        {"格式", "PDF"}, {"字数", "12,345"}, {"创建时间", "2026-12-19 17:52"},
      {"修改时间", "2026-12-20 08:01"}, {"页数", "12"}};
  EXPECT_EQ(a.info, info);
}

TEST(DocAside, SparseRecordsAndWrongAnswers) {
  // A title alone produces no row, and a count of 0 is left out rather than shown as "0".
  auto a = doc_aside_read(R"({"item":{"csl":{"title":"a"}},"year":null})", "", 0);
  EXPECT_EQ(a.info.size(), 0u);
  // Without a reading method the input's extension names the format.
  auto web = doc_aside_read(R"({"item":{"csl":{"URL":"https://a.org/x"}}})", "source: /in/Slides.PPTX\n", 0);
  // The URL replaces the source as origin, yet the extension still comes from the source: "PPTX"
  // is lowered before lookup.
  EXPECT_EQ(web.info, (std::vector<AsideRow>{{"出处", "https://a.org/x"}, {"格式", "PowerPoint"}}));
  // "[]" parses but is not an object, while the next input does not parse at all.
  EXPECT_THROW(doc_aside_read("[]", "", 0), std::runtime_error);
  EXPECT_THROW(doc_aside_read("not json", "", 0), std::runtime_error);
  EXPECT_EQ(aside_count(999), "999");
  EXPECT_EQ(aside_count(1000000), "1,000,000");
  EXPECT_EQ(aside_time("昨天"), "昨天");
}

}  // namespace
}  // namespace varo_desktop::document
