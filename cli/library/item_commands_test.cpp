/*
 * Checks `item show` and `item types` by calling the author-name helper in process and running the
 * commands through VaroEnv. The test library holds one document without a record file and one with
 * it. The first is shown as JSON and as text, and after each run its folder is checked for an
 * item.json that showing must not create.
 */
#include "cli/library/item_commands.h"

#include <gtest/gtest.h>

#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(ItemShow, AuthorNamesFollowTheirScript) {
  // Six entries give five names: the Chinese name joins family and given without a space, the
  // Latin one puts the given name first, and the empty entry is dropped.
  const json record = json::parse(R"({"csl":{"author":[
      {"family":"王","given":"小明"},{"family":"Smith","given":"Ann"},{"given":"Plato"},
      {"literal":"联合国"},{"family":"Kim"},{}]}})");
  EXPECT_EQ(item_author_names(record),
            (std::vector<std::string>{"王小明", "Ann Smith", "Plato", "联合国", "Kim"}));
  EXPECT_TRUE(item_author_names(json::object()).empty());
}

TEST(ItemShowEndToEnd, RecordFileOrDerivedRecordAndTypes) {
  library::testing::TestLibrary lib;
  const fs::path derived = lib.doc("2024-03-01", "Notes", "---\ntitle: 田野笔记\n---\n正文");
  // "fooType" is not in the type table, so the JSON label falls back to the raw word while the
  // text output says the type is unknown. The first note begins with a newline, so its title has
  // to come from the first line that has text.
  const fs::path kept = lib.doc(
      "2024-03-02", "Paper", "---\ntitle: A paper\n---\nbody",
      R"({"schema":"varo.item/1","id":"AAAA2222","type":"fooType","csl":{"title":"A paper",)"
      R"("author":[{"family":"Li","given":"Si"}],"issued":{"date-parts":[[2021]]}},)"
      R"("zotero":{"notes":[{"key":"N1","md":"\nFirst line\nmore"},{"key":"N2","md":"On a file","attachment":"A1"}]}})");
  testing::VaroEnv env;

  auto d = env.run({"item", "show", derived.string(), "--json"});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  auto dj = json::parse(d.out);
  EXPECT_EQ(dj["persisted"], false);
  EXPECT_TRUE(dj["path"].is_null());
  EXPECT_EQ(dj["md"], derived.string());
  EXPECT_EQ(dj["zotero_notes"], json::array());
  EXPECT_FALSE(fs::exists(derived.parent_path() / "item.json"));
  auto dh = env.run({"item", "show", derived.parent_path().string()});
  EXPECT_NE(dh.out.find("田野笔记\n"), std::string::npos) << dh.out;
  EXPECT_NE(dh.out.find("（还没有 item.json：这是按文档推出来的，第一次修改时写下）"), std::string::npos)
      << dh.out;
  EXPECT_FALSE(fs::exists(derived.parent_path() / "item.json"));

  auto k = env.run({"item", "show", kept.string(), "--json"});
  ASSERT_EQ(k.exit_code, 0) << k.err;
  auto kj = json::parse(k.out);
  EXPECT_EQ(kj["persisted"], true);
  EXPECT_EQ(kj["type_label"], "fooType");
  EXPECT_EQ(kj["authors"], json::array({"Si Li"}));
  EXPECT_EQ(kj["year"], 2021);
  // The stored csl has no id; the view takes it from the record's own id.
  EXPECT_EQ(kj["item"]["csl"]["id"], "AAAA2222");
  ASSERT_EQ(kj["zotero_notes"].size(), 2u);
  EXPECT_EQ(kj["zotero_notes"][0]["title"], "First line");
  auto kh = env.run({"item", "show", kept.string()});
  EXPECT_NE(kh.out.find("类型  （未知类型）\n键    AAAA2222\n"), std::string::npos) << kh.out;
  EXPECT_NE(kh.out.find("Zotero 笔记 2 条：\n  · First line\n  · On a file（附件 A1 上的）\n"),
            std::string::npos)
      << kh.out;

  auto missing = env.run({"item", "show", (lib.docs() / "nothing.md").string()});
  EXPECT_NE(missing.exit_code, 0);

  auto types = env.run({"item", "types", "--json"});
  ASSERT_EQ(types.exit_code, 0) << types.err;
  auto tj = json::parse(types.out)["types"];
  ASSERT_EQ(tj.size(), 37u);
  EXPECT_EQ(tj[0]["type"], "artwork");
  EXPECT_EQ(tj[36]["label"], "网页");
  auto text = env.run({"item", "types"});
  // One line per type, matching the 37 rows of the JSON list.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 37);
  // Types sharing a citation type are listed each on its own.
  for (const char* line : {"email  电子邮件\n", "instantMessage  即时消息\n", "letter  信件\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace varo::cli
