/*
 * Checks that a record survives the way from file to ItemRecord and back. One test compares texts
 * byte for byte, others look at which members become typed and which stay in extra, and at what is
 * written after a caller sets a typed member over a misfit. The last test writes broken inputs
 * into a temporary folder and checks the state, problem and empty record that item_record_read
 * returns for each.
 */
#include "core/items/item_file.h"

#include <gtest/gtest.h>

#include "core/items/item_record.h"
#include "libs/platform/files.h"

namespace varo::items {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Texts in the form the library writes: read and written back, each must
// come out byte for byte as it went in.
TEST(ItemFile, RecordsComeBackByteForByte) {
  const char* texts[] = {
      // A fresh record as the library makes it.
      R"({
  "added": "2026-12-19T08:00:00Z",
  "csl": {
    "title": "深度学习综述"
  },
  "id": "ABCD2345",
  "modified": "2026-12-19T08:00:00Z",
  "schema": "varo.item/1",
  "type": "journalArticle"
}
)",
      // Every typed member, with unknown members beside them at each level.
      R"({
  "added": "2024-03-05T08:09:10Z",
  "collections": [
    "COLL0001",
    "COLL0002"
  ],
  "convert_failed": {
    "at": 3,
    "code": "ocr"
  },
  "csl": {
    "author": [
      {
        "family": "张",
        "given": "三"
      }
    ],
    "issued": {
      "date-parts": [
        [
          2024,
          3
        ]
      ]
    },
    "title": "论文 \"引号\" \\ 与 \u0001 控制符 😀"
  },
  "id": "ABCD2345",
  "ids": {
    "arxiv": "2401.00001",
    "doi": "10.1000/xyz",
    "isbn": [
      "9787111111111"
    ],
    "pmid": "123"
  },
  "modified": "2024-03-05T08:09:10Z",
  "provenance": {
    "from": "zotero"
  },
  "relations": {
    "dc:relation": []
  },
  "schema": "varo.item/1",
  "tags": [
    {
      "tag": "AI"
    },
    {
      "tag": "综述",
      "type": 1
    }
  ],
  "type": "journalArticle",
  "zotero": {
    "library": "u"
  }
}
)",
      // Number forms: integers, negative, unsigned past the signed range,
      // fractions, exponents and a whole number written as a fraction.
      R"({
  "csl": {
    "number-of-pages": 12
  },
  "extra": {
    "big": 18446744073709551615,
    "exp": 1e+30,
    "frac": 0.1,
    "neg": -3,
    "whole": 1.0
  },
  "id": "ABCD2345"
}
)",
      // Known members of the wrong shape are kept as they are.
      R"({
  "added": 20240305,
  "collections": [
    "A",
    1
  ],
  "csl": "not an object",
  "id": 12,
  "ids": [
    "10.1000/xyz"
  ],
  "modified": null,
  "relations": [],
  "schema": false,
  "tags": [
    {
      "name": "no tag member"
    }
  ],
  "type": {
    "zotero": "book"
  },
  "zotero": "u"
}
)",
      // Members of the right shape holding wrong shapes inside.
      R"({
  "ids": {
    "arxiv": 1,
    "doi": null,
    "isbn": "9787111111111"
  },
  "tags": [
    {
      "tag": "a"
    },
    "b"
  ]
}
)",
      "{}\n",
  };
  platform::TempDir dir;
  int n = 0;
  for (const char* text : texts) {
    // Each text gets its own file, r1.json, r2.json and so on, so no case reads what another one
    // wrote.
    const fs::path p = dir.path() / ("r" + std::to_string(++n) + ".json");
    platform::write_replace_unsynced(p, text);
    ItemRecordRead read = item_record_read(p);
    // Stops the test at a failed read and prints the text with the problem; comparing an empty
    // record would only add noise.
    ASSERT_TRUE(read.ok()) << text << read.problem;
    // This is the comparison that guards number forms. JSON values 1 and 1.0 compare equal in the
    // library, so the tree comparison below would not notice "whole" losing its fraction.
    EXPECT_EQ(item_record_text(read.record), text);
    EXPECT_EQ(item_record_to_json(read.record), json::parse(text)) << text;
  }
}

TEST(ItemFile, TypedMembersAreReadAndWrongShapesStayInExtra) {
  // Mixes members that fit with ones the typed record has no place for: "pmid" in ids, "type" in a
  // tag and "convert_failed" at the top.
  const json j = json::parse(R"({
    "id": "ABCD2345", "type": "book", "csl": {"title": "书", "page": 3},
    "ids": {"doi": "10.1/x", "isbn": ["1", "2"], "pmid": "9"},
    "tags": [{"tag": "综述", "type": 1}], "collections": ["C1"],
    "added": "2024-01-01T00:00:00Z", "convert_failed": {"code": "x"}})");
  ItemRecord r = item_record_from_json(j);
  EXPECT_EQ(r.id, "ABCD2345");
  EXPECT_EQ(r.type, "book");
  EXPECT_EQ(r.csl_text("title"), "书");
  EXPECT_EQ(r.csl_text("page"), std::nullopt) << "a number is not a text";
  EXPECT_EQ(r.csl_text("absent"), std::nullopt);
  ASSERT_TRUE(r.ids);
  EXPECT_EQ(r.ids->doi, "10.1/x");
  EXPECT_EQ(r.ids->arxiv, std::nullopt);
  EXPECT_EQ(r.ids->isbn, (std::vector<std::string>{"1", "2"}));
  // Exact equality also shows that doi and isbn were taken out of extra and not just copied from
  // it.
  EXPECT_EQ(r.ids->extra, (json{{"pmid", "9"}}));
  ASSERT_TRUE(r.tags);
  ASSERT_EQ(r.tags->size(), 1u);
  EXPECT_EQ((*r.tags)[0].tag, "综述");
  EXPECT_EQ((*r.tags)[0].extra, (json{{"type", 1}}));
  EXPECT_EQ(r.collections, (std::vector<std::string>{"C1"}));
  EXPECT_EQ(r.added, "2024-01-01T00:00:00Z");
  EXPECT_EQ(r.modified, std::nullopt);
  EXPECT_EQ(r.schema, std::nullopt);
  // Had a typed member been left behind, this would fail, so one comparison covers the removal of
  // the seven known members in the input.
  EXPECT_EQ(r.extra, (json{{"convert_failed", {{"code", "x"}}}}));
  ASSERT_NE(r.extra_member("convert_failed"), nullptr);
  EXPECT_EQ(r.extra_member("id"), nullptr);

  // An empty array is no object, so csl stays untyped here as well; the three misfits have to turn
  // up unchanged in extra.
  const ItemRecord odd = item_record_from_json(json::parse(R"({"id": 7, "tags": "x", "csl": []})"));
  EXPECT_EQ(odd.id, std::nullopt);
  EXPECT_EQ(odd.tags, std::nullopt);
  EXPECT_EQ(odd.csl, std::nullopt);
  EXPECT_EQ(odd.extra, (json{{"id", 7}, {"tags", "x"}, {"csl", json::array()}}));

  EXPECT_EQ(item_record_from_json(json::array({1, 2})), ItemRecord{}) << "not an object: nothing";
}

TEST(ItemFile, ASetMemberIsWrittenOverTheWrongShapeItReplaces) {
  // id and csl start out in extra because 7 and "x" have the wrong shape. Setting the typed
  // members afterwards leaves both names in two places, and the written object must hold the new
  // values, with "note" untouched.
  ItemRecord r = item_record_from_json(json::parse(R"({"id": 7, "csl": "x", "note": "留着"})"));
  r.id = "ABCD2345";
  r.csl = json{{"title", "新"}};
  const json out = item_record_to_json(r);
  EXPECT_EQ(out, (json{{"id", "ABCD2345"}, {"csl", {{"title", "新"}}}, {"note", "留着"}}));
  // A fresh record written through the typed form is the record itself.
  const json fresh = item_record_new("ABCD2345", "document", "2026-12-19T08:00:00Z");
  EXPECT_EQ(item_record_to_json(item_record_from_json(fresh)), fresh);
}

TEST(ItemFile, TellsEachWayAReadEnds) {
  platform::TempDir dir;
  const fs::path d = dir.path();
  // Three ways to be corrupt: JSON that breaks off, valid JSON that is an array, and a string
  // holding the byte 0xFF, which never occurs in UTF-8.
  platform::write_replace_unsynced(d / "not-json.json", R"({"id": )");
  platform::write_replace_unsynced(d / "array.json", "[]");
  platform::write_replace_unsynced(d / "bad-utf8.json", "{\"id\": \"\xFF\"}");
  // A folder exists but cannot be read as a file, so it has to come out as unreadable and not as
  // missing.
  fs::create_directory(d / "folder.json");
  struct Case {
    const char* name;
    records::RecordState want;
  };
  const Case cases[] = {
      {"absent.json", records::RecordState::Missing},   {"folder.json", records::RecordState::Unreadable},
      {"not-json.json", records::RecordState::Corrupt}, {"array.json", records::RecordState::Corrupt},
      {"bad-utf8.json", records::RecordState::Corrupt},
  };
  for (const auto& c : cases) {
    ItemRecordRead r = item_record_read(d / c.name);
    EXPECT_EQ(r.state, c.want) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
    // Missing is the one failing state without a problem text; the others must explain themselves.
    EXPECT_EQ(r.problem.empty(), c.want == records::RecordState::Missing) << c.name;
    EXPECT_EQ(r.record, ItemRecord{}) << c.name << ": nothing is read from a record that is not sound";
  }
}

}  // namespace
}  // namespace varo::items
