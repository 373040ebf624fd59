/*
 * Checks item records in memory, item folders read from disk, and the helpers for keys,
 * identifiers and front matter. Most record tests start from the same valid record and change a
 * member or two, while the read tests write files into a temporary folder, locate it and read it,
 * so the location code runs as well. Many problem texts are compared in full, so rewording a
 * message breaks these tests.
 */
#include "core/items/item_record.h"
#include "core/items/item_load.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "core/items/front_matter.h"
#include "libs/platform/files.h"

namespace varo::items {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The base record must pass with no problems, or the table's cases gain extra messages. Its two
// times use different offsets, so both Z and +08:00 have to be accepted.
json valid_record() {
  return json{{"schema", "varo.item/1"},
              {"id", "23456789"},
              {"type", "book"},
              {"csl", {{"title", "T"}}},
              {"added", "2024-05-01T08:00:00Z"},
              {"modified", "2024-05-01T08:00:00+08:00"}};
}

// Each call changes a fresh record, so one case can't affect the next.
std::vector<std::string> problems_with(const std::function<void(json&)>& change) {
  json r = valid_record();
  change(r);
  return item_record_validate(r);
}

TEST(ItemRecordValidate, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(item_record_validate(valid_record()), V{});
  struct Case {
    std::function<void(json&)> change;
    V want;
  };
  const Case cases[] = {
      {[](json& r) { r["type"] = "Book"; }, {"type 不是已知的条目类型：Some(\"Book\")"}},
      {[](json& r) { r.erase("type"); }, {"type 不是已知的条目类型：None"}},
      {[](json& r) { r["type"] = "a\"b\n"; }, {"type 不是已知的条目类型：Some(\"a\\\"b\\n\")"}},
      {[](json& r) { r["schema"] = "varo.item/2"; }, {"schema 必须是 varo.item/1"}},
      {[](json& r) { r["id"] = "2345678O"; },
       {"id 必须是 8 位条目键（字母表 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ）"}},
      {[](json& r) { r["csl"] = "x"; }, {"csl 必须是对象"}},
      {[](json& r) {
         // Month 13 is refused while 21 in the next case passes, so the month check isn't a plain
         // 1 to 12 range.
         r["csl"]["issued"] = {{"date-parts", {{2020, 13}}}};
       },
       {"csl.issued 的形状不对"}},
      {[](json& r) {
         r["csl"]["issued"] = {{"date-parts", {{2020, 21}}}};
       },
       {}},
      {[](json& r) {
         // 30 February passes because the day isn't checked against the length of its month.
         r["csl"]["issued"] = {{"date-parts", {{2020, 2, 30}}}};
       },
       {}},
      {[](json& r) {
         // The explicit array calls matter: nlohmann would turn a braced pair of strings into an
         // object with the key 2020. Date parts given as text pass, even with a leading zero.
         r["csl"]["issued"] = {{"date-parts", json::array({json::array({"2020", "02"})})}};
       },
       {}},
      {[](json& r) {
         r["csl"]["issued"] = {{"raw", "spring"}};
       },
       {}},
      {[](json& r) {
         r["csl"]["issued"] = {{"date-parts", {{2020}, {2021}, {2022}}}};
       },
       {"csl.issued 的形状不对"}},
      {[](json& r) {
         // The second entry has a role but no name, and that one entry makes the whole list fail.
         r["csl"]["author"] = {{{"family", "A"}}, {{"role", "x"}}};
       },
       {"csl.author 的形状不对"}},
      {[](json& r) { r["csl"]["page"] = 12; }, {}},
      {[](json& r) { r["csl"]["page"] = json::array(); }, {"csl.page 的形状不对"}},
      {[](json& r) { r["csl"]["custom"] = "x"; }, {"csl.custom 的形状不对"}},
      {[](json& r) { r["ids"] = json::array(); }, {"ids 必须是对象"}},
      {[](json& r) {
         r["ids"] = {{"isbn", "978"}};
       },
       {"ids.isbn 必须是字符串数组"}},
      {[](json& r) { r["collections"] = {1}; }, {"collections 必须是字符串数组"}},
      {[](json& r) {
         r["tags"] = {{{"tag", 1}}, "x"};
       },
       {"tags 必须是 [{\"tag\": \"…\"}] 数组"}},
      {[](json& r) { r["added"] = "yesterday"; }, {"added 必须是 RFC 3339 时间"}},
  };
  // The whole list is compared, so a change that sets off a second message fails too.
  for (const auto& c : cases) EXPECT_EQ(problems_with(c.change), c.want);
}

TEST(ItemKey, EncodingAndStability) {
  EXPECT_EQ(item_key_encode(0), "22222222");
  EXPECT_EQ(item_key_encode(1), "22222223");
  // A key is a base 33 number padded to eight digits with 2, the digit for zero. 33 is one 33 and
  // no units, so it ends in 3 and then 2.
  EXPECT_EQ(item_key_encode(33), "22222232");
  uint64_t max = 1;
  for (int i = 0; i < 8; ++i) max *= 33;
  // 33 to the power 8 is 1406408618241, one more than eight digits can hold, so it wraps round to
  // the key of 0.
  EXPECT_EQ(item_key_encode(max), "22222222");
  EXPECT_EQ(item_key_encode(max - 1), "ZZZZZZZZ");
  auto a = item_key_from_text("2024-05-01/Paper", 0);
  EXPECT_TRUE(is_item_key(a));
  EXPECT_EQ(a, item_key_from_text("2024-05-01/Paper", 0));
  EXPECT_NE(a, item_key_from_text("2024-05-01/Paper", 1));
  EXPECT_NE(a, item_key_from_text("2024-05-01/Paper2", 0));
  EXPECT_FALSE(is_item_key("2222222"));
  EXPECT_FALSE(is_item_key("2222222O"));
}

TEST(ItemCslSet, CreatesOrKeeps) {
  json r = json::object();
  item_csl_set(r, "title", "x");
  EXPECT_EQ(r["csl"]["title"], "x");
  // A csl value that isn't an object is left alone, not replaced, so validation can still report
  // it.
  json bad = {{"csl", "text"}};
  item_csl_set(bad, "title", "x");
  EXPECT_EQ(bad, json({{"csl", "text"}}));
}

// A temporary library with one item folder. Keep tmp declared before folder, whose initializer
// uses it. There is no .varo folder here, so item_store_locate can't accept the folder by its
// position: write Page.md or item.json before calling loc(), or it throws.
struct ItemDir {
  platform::TempDir tmp;
  fs::path folder = tmp.path() / "lib" / "docs" / "2024-05-01" / "Page";
  ItemDir() { fs::create_directories(folder); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  ItemLocation loc() { return item_store_locate(folder); }
};

TEST(ItemJsonRead, ProblemsAndLanguage) {
  ItemDir d;
  json r = valid_record();
  r["csl"]["language"] = "English";
  r["csl"]["zotero-only"] = "x";
  r["csl"]["type"] = "book";
  d.write("item.json", r.dump());
  auto item = item_json_read(d.loc());
  EXPECT_TRUE(item.from_item_json);
  ASSERT_TRUE(item.source_text);
  // The language problem comes last although its key sorts before zotero-only, so the order of the
  // messages isn't simply the order of the keys.
  EXPECT_EQ(item.problems, (std::vector<std::string>{
                               "csl.zotero-only 不是 CSL 变量，原样保留（Zotero 独有字段宜放 zotero.fields）",
                               "csl.language「English」应写成 en，原样保留"}));
  EXPECT_EQ(item.record.csl_text("language"), "English");

  r["csl"].erase("zotero-only");
  r["csl"]["language"] = "Elvish";
  d.write("item.json", r.dump());
  EXPECT_EQ(item_json_read(d.loc()).problems,
            std::vector<std::string>{"csl.language「Elvish」认不出是哪种语言，原样保留"});
  r["csl"]["language"] = "en";
  d.write("item.json", r.dump());
  EXPECT_TRUE(item_json_read(d.loc()).problems.empty());
}

TEST(ItemJsonRead, FileLevelErrors) {
  ItemDir d;
  auto message = [&]() -> std::string {
    try {
      item_json_read(d.loc());
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  };
  d.write("item.json", "[]");
  EXPECT_NE(message().find(" 不是 JSON 对象"), std::string::npos);
  d.write("item.json", "{oops");
  EXPECT_NE(message().find(" 读不懂"), std::string::npos);
  // The byte 0xff can't occur in UTF-8, so this is reported as unreadable text, with another
  // message than the broken JSON above.
  d.write("item.json", std::string("{\"a\": \"\xff\"}"));
  EXPECT_EQ(message().rfind("读不出 ", 0), 0u);
}

TEST(ItemJsonRead, SeedFromBody) {
  ItemDir d;
  d.write("Page.md",
          "---\nsource: url\nsource_url: https://example.com/a\nlanguage: 中文\ntitle: 一页\n---\n正文\n");
  platform::FakeClock clock;
  // Without item.json the record is seeded from the body. Two reads must agree on the id, which
  // comes from the path below docs, 2024-05-01/Page, with salt 0.
  auto a = item_json_read(d.loc(), clock);
  auto b = item_json_read(d.loc(), clock);
  EXPECT_FALSE(a.from_item_json);
  EXPECT_FALSE(a.source_text);
  EXPECT_EQ(a.record.type, "webpage");
  EXPECT_EQ(a.record.csl_text("URL"), "https://example.com/a");
  EXPECT_EQ(a.record.csl_text("language"), "zh");
  EXPECT_EQ(a.record.csl_text("title"), "一页");
  EXPECT_EQ(a.record.id, b.record.id);
  EXPECT_EQ(a.record.id, item_key_from_text("2024-05-01/Page", 0));
  EXPECT_EQ(a.record.added, "2023-11-14T22:13:20Z");
  EXPECT_TRUE(item_record_validate(item_record_to_json(a.record)).empty());

  d.write("Page.md", "no front matter\n");
  auto c = item_json_read(d.loc(), clock);
  EXPECT_EQ(c.record.type, "document");
  EXPECT_EQ(c.record.csl_text("title"), "Page");
}

TEST(IdentSets, OtherFormsAndOrder) {
  json r = valid_record();
  r["csl"]["DOI"] = "10.48550/arXiv.2101.00001";
  auto ids = item_ident_set(r);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], (Ident{"10.48550/arXiv.2101.00001", IdentKind::Doi}));
  EXPECT_EQ(ids[1], (Ident{"2101.00001", IdentKind::Arxiv}));

  json r2 = valid_record();
  // The first ISBN has ten digits and becomes 9780306406157, the same as the second, so only two
  // of the three remain. The DOI also contains the arXiv number given in ids, which is likewise
  // kept once.
  r2["csl"]["ISBN"] = "0-306-40615-2；9780306406157, 9787020002207";
  r2["ids"] = {{"arxiv", "2101.00001"}, {"doi", "10.48550/ARXIV.2101.00001"}};
  auto ids2 = item_ident_set(r2);
  ASSERT_EQ(ids2.size(), 4u);
  EXPECT_EQ(ids2[0].kind, IdentKind::Doi);
  EXPECT_EQ(ids2[0].value, "10.48550/ARXIV.2101.00001") << "the first of equal neighbours stays";
  EXPECT_EQ(ids2[1].value, "9780306406157");
  EXPECT_EQ(ids2[2].value, "9787020002207");
  EXPECT_EQ(ids2[3].kind, IdentKind::Arxiv);

  auto fm = *yaml_parse_value("doi: 10.1000/x\nsource_url: https://arxiv.org/abs/2101.00002v2\n");
  // Two front-matter values give three identifiers, so one is derived from another. The arXiv
  // number loses its v2 suffix and sorts last.
  auto ids3 = front_matter_ident_set(fm);
  ASSERT_EQ(ids3.size(), 3u);
  EXPECT_EQ(ids3[2], (Ident{"2101.00002", IdentKind::Arxiv}));
}

TEST(ItemRecordHelpers, IdsTagsAndFrontMatterFacts) {
  json ids = json::object();
  ids_add(ids, Ident{"10.1/a", IdentKind::Doi});
  ids_add(ids, Ident{"10.1/b", IdentKind::Doi});
  ids_add(ids, Ident{"9780306406157", IdentKind::Isbn});
  ids_add(ids, Ident{"9780306406157", IdentKind::Isbn});
  EXPECT_EQ(ids, json({{"doi", "10.1/a"}, {"isbn", {"9780306406157"}}}));

  // Tag texts are trimmed, entries with a blank or absent tag are skipped, and the auto flag makes
  // no difference.
  json r = {{"tags", {{{"tag", " a "}}, {{"tag", ""}}, {{"x", 1}}, {{"tag", "b"}, {"auto", true}}}}};
  EXPECT_EQ(item_tag_texts(r), (std::vector<std::string>{"a", "b"}));

  auto fm = *yaml_parse_value("pages: 12\ntitle: ' x '\nlist: [1]\nbig: 99999999999\n");
  EXPECT_EQ(front_matter_text(fm, "pages"), std::optional<std::string>("12"));
  EXPECT_EQ(front_matter_text(fm, "title"), std::optional<std::string>("x"));
  EXPECT_FALSE(front_matter_text(fm, "list"));
  EXPECT_EQ(front_matter_u32(fm, "pages"), std::optional<uint32_t>(12));
  // 99999999999 is above 4294967295, the largest uint32_t, and gives none instead of a truncated
  // number.
  EXPECT_FALSE(front_matter_u32(fm, "big"));
  EXPECT_EQ(source_kind(std::nullopt), 6);
  EXPECT_EQ(source_kind("pdf"), 0);
  EXPECT_EQ(source_kind("image"), 1);
  EXPECT_EQ(source_kind("clip"), 4);
  EXPECT_EQ(source_kind("docx"), 2);
  EXPECT_EQ(body_char_count("---\na: b\n---\n a b\n c"), 3u);
  EXPECT_EQ(timestamp_seconds("1970-01-01T00:00:01Z"), std::optional<int64_t>(1));
  EXPECT_FALSE(timestamp_seconds("1969-12-31T23:59:59Z"));
}

TEST(FrontMatter, SplitRules) {
  struct Case {
    const char* text;
    const char* yaml;  // nullptr: no block
    const char* body;
  };
  // The opening fence must start at the first character, though blanks may follow it, while the
  // closing fence may be indented and may end the text without a newline. Without a closing fence
  // there is no block. Line endings inside the YAML are kept as they are.
  const Case cases[] = {
      {"---\na: 1\n---\nbody", "a: 1\n", "body"},
      {"---\r\na: 1\r\n---\r\nbody", "a: 1\r\n", "body"},
      {"---\na: 1\n  ---  \nrest", "a: 1\n", "rest"},
      {"--- \t\na: 1\n---\nbody", "a: 1\n", "body"},
      {"---\na: 1\n---\u3000\nrest", "a: 1\n", "rest"},
      {"---x\na: 1\n---\nbody", nullptr, ""},
      {"---\na: 1\n---", "a: 1\n", ""},
      {" ---\na: 1\n---\n", nullptr, ""},
      {"---\na: 1\n", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto s = front_matter_split(c.text);
    if (!c.yaml) {
      EXPECT_FALSE(s) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->first, c.yaml);
    EXPECT_EQ(s->second, c.body);
  }
  // When the YAML doesn't parse, the body is the entire input, fences included, so no text is
  // lost.
  auto bad = front_matter_read("---\na: [\n---\nbody");
  EXPECT_FALSE(bad.front_matter);
  EXPECT_EQ(bad.body, "---\na: [\n---\nbody");
  auto ok = front_matter_read("---\ntitle: \"12\"\nn: 12\n---\nb");
  EXPECT_EQ(front_matter_str(ok, "title"), std::optional<std::string>("12"));
  // front_matter_str accepts YAML strings only, so a bare 12 gives none, whereas front_matter_text
  // above turns a number into text.
  EXPECT_FALSE(front_matter_str(ok, "n"));
}

}  // namespace
}  // namespace varo::items
