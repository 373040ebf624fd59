/*
 * Tests the item schema on two levels. The reader tests feed short TOML snippets to a single read
 * function and look for a piece of the error text; the schema tests take the embedded texts, make
 * small edits and compare the messages of the whole check, so their wording and order count. Two
 * helpers carry the second kind: replace_once makes the edit and check runs it with the untouched
 * texts for the other files. The remaining tests cover the lookups, the shared schema instance and
 * the CSL variable helpers.
 */
#include "core/schema/item_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/schema/csl_vars.h"

namespace varo::schema {
namespace {

using Msgs = std::vector<std::string>;

// Runs the full schema check and returns its messages; an empty result means the texts passed. An
// empty argument stands for the embedded text, so a test changes only the file it is about. An
// empty file itself cannot be tried through this helper.
Msgs check(std::string fields, std::string types = "", std::string sections = "", std::string structs = "") {
  auto t = embedded_schema_texts();
  auto r = toml_deserialize_own(fields.empty() ? std::string(t.fields) : fields,
                                types.empty() ? std::string(t.types) : types,
                                sections.empty() ? std::string(t.sections) : sections,
                                structs.empty() ? std::string(t.structs) : structs);
  if (auto* m = std::get_if<Msgs>(&r)) return *m;
  return {};
}

// Edits the first match only, so from has to include enough context, usually the id line, to hit
// the intended entry. When the embedded text no longer contains it, the test is marked failed and
// the text comes back unchanged.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  // Needed because EXPECT_NE does not stop the test, and replace throws when its position is npos.
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// Pins the totals of the embedded schema, so adding or removing an entry means changing these
// numbers as well.
TEST(ItemSchema, EmbeddedTextsPassTheirCheck) {
  auto t = embedded_schema_texts();
  auto r = toml_deserialize_own(t.fields, t.types, t.sections, t.structs);
  // The streamed part is evaluated only when the assertion fails, at which point r holds the
  // messages and std::get is valid.
  ASSERT_TRUE(std::holds_alternative<MasterSchema>(r)) << std::get<Msgs>(r).front();
  const auto& s = item_schema();
  EXPECT_EQ(s.schema_version, "1.4");
  EXPECT_EQ(s.zotero_schema_revision, 45u);
  EXPECT_EQ(s.fields.size(), 85u);
  EXPECT_EQ(s.types.size(), 28u);
  EXPECT_EQ(s.sections.size(), 4u);
  EXPECT_EQ(s.structs.size(), 2u);
  int core = 0, many = 0;
  for (const auto& f : s.fields) {
    // A bool adds 0 or 1, so each sum counts the fields that meet the condition.
    core += f.storage == Storage::Core;
    many += f.many;
  }
  EXPECT_EQ(core, 70);
  EXPECT_EQ(many, 23);
  const Field* perf = item_schema_find_field("performer");
  ASSERT_NE(perf, nullptr);
  EXPECT_EQ(perf->zotero.text(), "creator:castMember");
  EXPECT_EQ(perf->since, "1.3");
  // Lookups are case-sensitive, so the capital letter alone makes this one miss.
  EXPECT_EQ(item_schema_find_field("Title"), nullptr);
  EXPECT_EQ(item_schema_find_type("document"), nullptr);
  ASSERT_NE(item_schema_find_type("book"), nullptr);
}

TEST(ItemSchema, FieldRuleFailuresAreCollected) {
  auto t = embedded_schema_texts();
  std::string f(t.fields);
  // The pattern spans three lines so that it matches the editor entry and not another name field.
  // Dropping the last line leaves many at its default, which is not allowed for a person's name.
  auto lacking_many =
      replace_once(f, "id = \"editor\"\nvalue = \"name\"\nmany = true", "id = \"editor\"\nvalue = \"name\"");
  EXPECT_EQ(check(lacking_many), Msgs{"字段「editor」是人名，必须 many = true"});

  auto reserved = replace_once(f, "yaml = \"archive\"", "yaml = \"source\"");
  EXPECT_EQ(check(reserved), Msgs{"字段「archive」的 YAML 键「source」留给引擎写，不能用"});

  // Starts from the text that already lacks many, so two different fields are wrong at once. Two
  // messages show that the check goes on after the first broken rule.
  auto both = replace_once(lacking_many, "yaml = \"archive\"", "yaml = \"source\"");
  EXPECT_EQ(check(both).size(), 2u);

  // Three steps around the schema version 1.4: "1.5" is later and refused, "1.4" is equal and
  // passes, and "1" fails on its form because the minor part is missing.
  auto later = replace_once(f, "id = \"committee\"\nsince = \"1.2\"", "id = \"committee\"\nsince = \"1.5\"");
  EXPECT_EQ(check(later), Msgs{"字段「committee」的 since「1.5」晚于 schema_version「1.4」"});
  auto same = replace_once(f, "id = \"committee\"\nsince = \"1.2\"", "id = \"committee\"\nsince = \"1.4\"");
  EXPECT_TRUE(check(same).empty());
  auto bare = replace_once(f, "id = \"committee\"\nsince = \"1.2\"", "id = \"committee\"\nsince = \"1\"");
  EXPECT_EQ(check(bare), Msgs{"字段「committee」的 since「1」要写成「主.次」"});
}

// The yaml edit is reported when it stands alone, as the field rule test shows. Here it stays
// silent, so a malformed schema_version ends the check before the field rules run.
TEST(ItemSchema, VersionFailureIsTheOnlyMessage) {
  auto t = embedded_schema_texts();
  std::string f =
      replace_once(std::string(t.fields), "schema_version = \"1.4\"", "schema_version = \"1.4.1\"");
  f = replace_once(f, "yaml = \"archive\"", "yaml = \"source\"");
  EXPECT_EQ(check(f), Msgs{"schema_version「1.4.1」要写成「主.次」"});
}

// Two files are unreadable at once and both are reported, fields.toml first. A reading failure in
// one file must not hide the other.
TEST(ItemSchema, ReadingFailuresNameTheirFile) {
  auto t = embedded_schema_texts();
  std::string f = replace_once(std::string(t.fields), "zotero = \"native:title\"", "zotero = \"\"");
  // The id is an integer where a string is needed, which is enough to make the second text fail.
  auto msgs = check(f, "[[type]]\nid = 1\n");
  ASSERT_EQ(msgs.size(), 2u);
  // Only the start is compared, because the line number that follows depends on where the entry
  // sits in the embedded text.
  EXPECT_EQ(msgs[0].rfind("fields.toml：TOML parse error at line", 0), 0u) << msgs[0];
  // The Zotero target grammar has no empty form: an empty text is an unknown target.
  EXPECT_NE(msgs[0].find("认不得的 Zotero 去向「」"), std::string::npos) << msgs[0];
  EXPECT_EQ(msgs[1].rfind("types.toml：", 0), 0u);
}

// Covers what the record layer reports by itself: missing, unknown and wrongly typed keys, unknown
// enum words and short arrays. Only a fragment is matched, so the position text around it may
// change.
TEST(SchemaFileReaders, RecordLayerMessages) {
  struct Case {
    const char* text;
    const char* needle;
  };
  const Case cases[] = {
      {"", "missing field `struct`"},
      {"[[struct]]\nid = \"a\"\nmembers = [{ id = \"x\", value = \"date\" }]",
       "unknown variant `date`, expected one of `text`, `int`, `decimal`, `datetime`"},
      {"[[struct]]\nid = \"a\"\nmembers = [{ id = \"x\" }]", "missing field `value`"},
      {"[[struct]]\nid = \"a\"\nmembers = [{ id = \"x\", value = \"text\", optional = \"yes\" }]",
       "invalid type: string \"yes\", expected a boolean"},
      {"other = 1", "unknown field `other`, expected `struct`"},
      {"[[struct]]\nid = \"a\"\nmembers = [[\"x\"]]",
       "invalid length 1, expected struct Member with 4 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_structs_file(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    EXPECT_NE(std::get<std::string>(r).find(c.needle), std::string::npos) << std::get<std::string>(r);
  }
  // Mixes both notations in one list. In the array form "int" reaches value because it stands
  // second; the keyed member leaves out both flags and must get false for them.
  auto ok = read_structs_file(
      "[[struct]]\nid = \"a\"\nmembers = [[\"x\", \"int\"], { id = \"y\", value = \"text\" }]");
  ASSERT_TRUE(std::holds_alternative<StructsFile>(ok));
  const auto& m = std::get<StructsFile>(ok).structs[0].members;
  EXPECT_EQ(m[0].value, MemberValue::Int);
  EXPECT_FALSE(m[1].optional);
  EXPECT_FALSE(m[1].engine);
}

TEST(SchemaFileReaders, FieldGrammar) {
  // Supplies every required key except value, zotero and yaml, which each case adds. Leaving one
  // of these out of a case tests the missing key message.
  auto field = [](const std::string& extra) {
    return "schema_version = \"1.4\"\nzotero_schema_revision = 45\n[[field]]\nid = \"x\"\nlabel = \"X\"\n"
           "storage = \"core\"\ncsl = \"x\"\n" +
           extra;
  };
  struct Case {
    std::string extra;
    std::string needle;  // empty: reads
  };
  // The last case is the one that reads. It shows that a struct name is not resolved at this stage
  // and that "None" with a capital is an ordinary name, not the word for no mapping.
  const Case cases[] = {
      {"value = \"ident:ISBN\"\nzotero = \"extra\"\nyaml = \"none\"", "认不得的标识种类「ISBN」"},
      {"value = \"ident:\"\nzotero = \"extra\"\nyaml = \"none\"", "认不得的标识种类「」"},
      {"value = \"struct:\"\nzotero = \"extra\"\nyaml = \"none\"", "认不得的值类型「struct:」"},
      {"value = \"Text\"\nzotero = \"extra\"\nyaml = \"none\"", "认不得的值类型「Text」"},
      {"value = \"text\"\nzotero = \"native:abstract-note\"\nyaml = \"none\"",
       "Zotero 名字「abstract-note」只能是字母数字"},
      {"value = \"text\"\nzotero = \"Extra\"\nyaml = \"none\"", "认不得的 Zotero 去向「Extra」"},
      {"value = \"text\"\nzotero = \"extra\"\nyaml = \"\"", "映射不能是空串（没有就写 \"none\"）"},
      {"value = \"text\"\nzotero = \"extra\"", "missing field `yaml`"},
      {"value = \"struct:anything\"\nzotero = \"creator:castMember\"\nyaml = \"None\"", ""},
  };
  for (const auto& c : cases) {
    auto r = read_fields_file(field(c.extra));
    if (c.needle.empty()) {
      ASSERT_TRUE(std::holds_alternative<FieldsFile>(r)) << std::get<std::string>(r);
      const auto& f = std::get<FieldsFile>(r).field[0];
      // Neither status nor since appears in the snippet, so these two lines check the defaults of
      // Field.
      EXPECT_EQ(f.status, FieldStatus::Active);
      EXPECT_EQ(f.since, "1.0");
      EXPECT_EQ(f.yaml, std::optional<std::string>("None"));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.extra;
      EXPECT_NE(std::get<std::string>(r).find(c.needle), std::string::npos) << std::get<std::string>(r);
    }
  }
  // 4294967296 is 2^32, one more than the largest u32, so the revision is refused instead of
  // wrapping to 0.
  auto rev = read_fields_file("schema_version = \"1.4\"\nzotero_schema_revision = 4294967296\nfield = []");
  EXPECT_NE(std::get<std::string>(rev).find("invalid value: integer `4294967296`, expected u32"),
            std::string::npos);
}

TEST(ItemSchema, TypeRules) {
  auto t = embedded_schema_texts();
  std::string types(t.types);
  // Move the heading-less body section of `book` before another one.
  auto moved = replace_once(types, "  { id = \"toc\", level = \"soft\" },\n  { id = \"body\" },",
                            "  { id = \"body\" },\n  { id = \"toc\", level = \"soft\" },");
  EXPECT_EQ(check("", moved),
            Msgs{"类型「book」的节「body」没有小标题，要排在最后（不然后面的节会被当成它的正文）"});
  // A type without creators reports the primary count 0 and the missing contributor.
  std::string minimal = std::string(types) +
                        "\n[[type]]\nid = \"email\"\nzotero_fields = [\"title\"]\nzotero_creators = []\n"
                        "fields = [{ id = \"title\", level = \"hard\" }]\ncreators = []\nsections = []\n";
  // One faulty type breaks two rules, and both are reported in this order. The count comes first,
  // then the missing contributor.
  EXPECT_EQ(check("", minimal), (Msgs{"类型「email」要恰有一个主作者类型，现在有 0 个",
                                      "类型「email」的作者类型里没有 contributor"}));
  // The type lists the Zotero field subject, which none of its fields maps to, and has two fields
  // that map to title and url, which it does not list. Coverage is checked in both directions,
  // giving one message for the first and two for the second.
  std::string cover =
      std::string(types) +
      "\n[[type]]\nid = \"email\"\nzotero_fields = [\"subject\"]\nzotero_creators = [\"contributor\"]\n"
      "fields = [{ id = \"title\", level = \"hard\" }, { id = \"URL\" }]\n"
      "creators = [{ id = \"contributor\", primary = true }]\nsections = []\n";
  EXPECT_EQ(check("", cover),
            (Msgs{"类型「email」：Zotero 字段 subject 没有对应的 varo 字段",
                  "类型「email」：映射到的 Zotero 字段 title 不在 Zotero 第 45 版这种类型里",
                  "类型「email」：映射到的 Zotero 字段 url 不在 Zotero 第 45 版这种类型里"}));
  // No field is hard here, only the creator, and the type still passes.
  std::string creator_hard =
      std::string(types) +
      "\n[[type]]\nid = \"email\"\nzotero_fields = [\"url\"]\nzotero_creators = [\"contributor\"]\n"
      "fields = [{ id = \"URL\" }]\n"
      "creators = [{ id = \"contributor\", primary = true, level = \"hard\" }]\nsections = []\n";
  EXPECT_TRUE(check("", creator_hard).empty());
}

// The same Zotero name can lead to different fields depending on the type: series gives
// journal-series for a journal article but collection-title for a book, where the article uses
// seriesTitle for the latter.
TEST(ItemSchema, ZoteroIndexFollowsTypeMappings) {
  const ZoteroSlot* s = zotero_field_slot("journalArticle", "seriesTitle");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->field->id, "collection-title");
  s = zotero_field_slot("journalArticle", "series");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->field->id, "journal-series");
  EXPECT_FALSE(s->in_csl);
  s = zotero_field_slot("book", "series");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->field->id, "collection-title");
  s = zotero_creator_slot("patent", "inventor");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->field->id, "author");
  // Slots are found by Zotero's type name. "document" has slots although no schema type carries
  // that id.
  EXPECT_EQ(zotero_field_slot("document", "university"), nullptr);
  ASSERT_NE(zotero_field_slot("document", "publisher"), nullptr);
}

// Four threads ask for the schema and must get the same address. The vector has its full size
// beforehand and each thread writes its own element, so no lock is needed; i is captured by value
// because the loop goes on changing it.
TEST(ItemSchema, BuiltOnceAcrossThreads) {
  std::vector<const MasterSchema*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &item_schema(); });
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// Class and writability are separate questions: "custom" has a class of its own yet may not be
// written. Names are case-sensitive, so "DOI" is Standard while "doi" is Other.
TEST(CslVariables, ClassesAndWritability) {
  EXPECT_EQ(csl_variable_class("author"), CslClass::Name);
  EXPECT_EQ(csl_variable_class("issued"), CslClass::Date);
  EXPECT_EQ(csl_variable_class("DOI"), CslClass::Standard);
  EXPECT_EQ(csl_variable_class("page"), CslClass::Standard);
  EXPECT_EQ(csl_variable_class("custom"), CslClass::Custom);
  EXPECT_EQ(csl_variable_class("doi"), CslClass::Other);
  EXPECT_EQ(csl_variable_class("type"), CslClass::Other);
  for (const char* ok : {"container-title", "issued", "translator", "DOI", "available-date", "submitted"})
    EXPECT_EQ(csl_variable_writable(ok), std::optional<std::string_view>(ok)) << ok;
  for (const char* no : {"doi", "Issued", "container_title", "accessed", "type", "custom", ""})
    EXPECT_FALSE(csl_variable_writable(no)) << no;
  std::vector<std::string> list;
  // An empty place still gets the full-width colon, so the message becomes "：x".
  message_push_at(list, "", "x");
  message_push_at(list, "a", "b");
  EXPECT_EQ(list, (std::vector<std::string>{"：x", "a：b"}));
}

}  // namespace
}  // namespace varo::schema
