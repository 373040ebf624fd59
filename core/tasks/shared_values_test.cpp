/*
 * Exercises small helpers with literal inputs: a table of named strings, text and path predicates,
 * JSON member readers, URL building and page image files. Each test calls the helpers directly and
 * compares the returned values. The named values are set and read through free functions with no
 * handle, so they are state shared across calls. Disk is touched only under a temporary directory.
 */
#include "core/tasks/shared_values.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"

namespace varo {
namespace {
using nlohmann::json;

TEST(SharedValues, NamedValuesKeepTheLatest) {
  named_value_set("a", "1");
  named_value_set("b", "2");
  named_value_set("a", "3");
  EXPECT_EQ(lookup_table_string("a"), "3");
  EXPECT_EQ(lookup_table_string("b"), "2");
  // A name that was not set gives nullopt rather than an empty string, so "c" must stay unset.
  EXPECT_EQ(lookup_table_string("c"), std::nullopt);
}

TEST(SharedValues, SmallTextForms) {
  EXPECT_EQ(export_list_stem("papers.list"), "papers");
  // The bare suffix is accepted with an empty stem, which differs from the nullopt for a wrong
  // case or a suffix that is not last.
  EXPECT_EQ(export_list_stem(".list"), "");
  EXPECT_EQ(export_list_stem("papers.LIST"), std::nullopt);
  EXPECT_EQ(export_list_stem("papers.list.txt"), std::nullopt);
  // There is nothing before index 0, so the answer is false even though the text starts with a
  // slash.
  EXPECT_FALSE(after_path_separator("/abs", 0));
  // The index names the character after the separator: in "dir/file" the slash is at 3, so 4 is
  // true and 3 is false.
  EXPECT_TRUE(after_path_separator("dir/file", 4));
  EXPECT_TRUE(after_path_separator("dir\\file", 4));
  EXPECT_FALSE(after_path_separator("dir/file", 3));
  EXPECT_EQ(text_or_none(std::nullopt), "none");
  EXPECT_EQ(text_or_none(std::string()), "");
  EXPECT_EQ(search_engine_entry("g", "d", {"x"}).namespaces.size(), 1u);
}

TEST(SharedValues, JsonMembers) {
  json o = {{"t", "   "}, {"n", 5}, {"authors", {{{"x", 1}}, {{"name", " 王五 "}}}}};
  // Blank text counts as absent here, while the raw reader returns the three spaces.
  EXPECT_EQ(json_member_text(o, "t"), std::nullopt);
  EXPECT_EQ(json_member_raw_text(o, "t"), "   ");
  EXPECT_EQ(json_member_text(o, "n"), std::nullopt);
  // The first author has no name and is passed over; the second one's name comes back trimmed.
  EXPECT_EQ(json_first_name(o, "authors"), "王五");
  EXPECT_EQ(json_first_name(o, "t"), std::nullopt);
  EXPECT_TRUE(json_body_if_json("Application/JSON; charset=utf-8", R"({"a":1})"));
  EXPECT_FALSE(json_body_if_json("text/plain", R"({"a":1})"));
  EXPECT_FALSE(json_body_if_json("application/json", "{broken"));
}

TEST(SharedValues, UrlSegments) {
  EXPECT_EQ(url_with_segments("https://x.org/api/", {"isbn", "9780306406157"}),
            "https://x.org/api/isbn/9780306406157");
  // Dot segments are dropped, a slash inside a segment is escaped, and the query stays behind the
  // new path.
  EXPECT_EQ(url_with_segments("https://x.org/api?q=1", {".", "..", "a/b"}), "https://x.org/api/a%2Fb?q=1");
  // The slash in the trailing text remains a separator, unlike one inside a listed segment.
  EXPECT_EQ(url_with_segments("https://x.org/", {"a"}, std::string("b/c")), "https://x.org/a/b/c");
  EXPECT_EQ(url_with_segments("not an address", {"a"}), std::nullopt);
  EXPECT_EQ(url_with_segments("mailto:a@b.c", {"a"}), std::nullopt);
}

TEST(SharedValues, IdentifiersFromJson) {
  auto ids = identifiers_from_json({{"doi", "https://doi.org/10.1000/xyz123"}});
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].kind, items::IdentKind::Doi);
  EXPECT_TRUE(identifiers_from_json(json::object()).empty());
}

TEST(SharedValues, PageImages) {
  EXPECT_EQ(page_image_name(7, std::nullopt, "png"), "page-0007.png");
  // Four digits is a minimum width, so larger page numbers are not cut.
  EXPECT_EQ(page_image_name(12345, std::nullopt, "png"), "page-12345.png");
  EXPECT_EQ(page_image_name(1, 150, "png"), "page-0001-150dpi.png");
  platform::TempDir dir;
  page_image_write(dir.path() / "out" / "page-0001.png", "PNG");
  EXPECT_EQ(platform::read_file(dir.path() / "out" / "page-0001.png"), "PNG");
  // A single entry shows that the write left no temporary file beside the image.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(kind_is_pdf_or_image("a.PDF"));
  EXPECT_TRUE(kind_is_pdf_or_image("b.jpeg"));
  EXPECT_FALSE(kind_is_pdf_or_image("c.md"));
}

}  // namespace
}  // namespace varo
