/*
 * Pins the size, order and exact matching of the type table, along with the CSL types that several
 * rows share.
 */
#include "core/items/item_types.h"

#include <gtest/gtest.h>

#include "core/schema/item_schema.h"

namespace varo::items {
namespace {

TEST(ItemTypes, TableLookups) {
  EXPECT_EQ(item_type_table().size(), 37u);
  EXPECT_EQ(item_type_table().front().zotero, "artwork");
  EXPECT_EQ(item_type_table().back().zotero, "webpage");
  ASSERT_TRUE(item_type_by_zotero("artwork"));
  ASSERT_TRUE(item_type_by_zotero("webpage"));
  EXPECT_FALSE(item_type_by_zotero("Webpage"));
  EXPECT_FALSE(item_type_by_zotero("document "));
  auto doc = item_type_by_zotero("document");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->csl, "document");
  EXPECT_EQ(doc->label, "文档");
  // The schema has no type called document, so code that looks types up there must be ready for
  // null even when this table knows the name.
  EXPECT_EQ(schema::item_schema_find_type("document"), nullptr);
  for (const char* t : {"email", "instantMessage", "letter"})
    EXPECT_EQ(item_type_by_zotero(t)->csl, "personal_communication") << t;
  for (const char* t : {"film", "videoRecording"})
    EXPECT_EQ(item_type_by_zotero(t)->csl, "motion_picture") << t;
  for (const char* t : {"podcast", "radioBroadcast", "tvBroadcast"})
    EXPECT_EQ(item_type_by_zotero(t)->csl, "broadcast") << t;
  // The comparison is strict, so a duplicate name fails as well as a misplaced one.
  for (size_t i = 1; i < item_type_table().size(); ++i)
    EXPECT_LT(item_type_table()[i - 1].zotero, item_type_table()[i].zotero) << "kept sorted";
}

}  // namespace
}  // namespace varo::items
