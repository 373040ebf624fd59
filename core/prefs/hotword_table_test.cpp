// Hot-word table files, saved preference records and the store that keeps a
// table and its legacy record in step.
#include <gtest/gtest.h>

#include <fstream>

#include "core/error/kinds.h"
#include "core/prefs/hotword_store.h"
#include "core/prefs/hotword_table.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_kinds.h"
#include "core/prefs/pref_record.h"
#include "libs/platform/files.h"

namespace {
namespace fs = std::filesystem;
using namespace varo::prefs;

// The result may point into the error, so a temporary is only read within the same expression;
// longer use needs a named error.
const varo::PrefError* pref_of(const varo::Error& e) { return e.find<varo::PrefError>(); }

// Returns a copy of the caught error for further checks. Exceptions that are not varo::Error pass
// through and fail the test in gtest.
template <class Fn>
varo::Error failure(Fn&& fn) {
  try {
    fn();
  } catch (const varo::Error& e) {
    return e;
  }
  // Records the failure without ending the test, so a value still has to be returned.
  ADD_FAILURE() << "no error";
  return varo::Error("none");
}

TEST(HotwordTable, FormatAndContentChecks) {
  struct Case {
    const char* text;
    const char* message;  // empty: accepted
    const char* rule;
  };
  // The rows cover the format check first and validation after it. The last row is accepted
  // because terms are compared with case.
  const Case cases[] = {
      {R"({"format":3,"name":"a","entries":[]})", "这份热词表是更新版本的 varo 存的，请升级到最新版再打开",
       "newer_format"},
      {R"({"format":1,"name":"a","entries":[]})", "不认识的热词表格式：1", ""},
      {R"({"format":"2","name":"a","entries":[]})", "不认识的热词表格式：\"2\"", ""},
      {R"({"name":"a","entries":[]})", "不认识的热词表格式：（没写）", ""},
      {R"({"format":2,"name":" ","entries":[]})", "名字为空", ""},
      {R"({"format":2,"name":"a","entries":[{"term":"x"},{"term":"x "}]})", "第 2 条的词「x 」首尾带空白",
       ""},
      {R"({"format":2,"name":"a","entries":[{"term":"x"},{"term":"x"}]})", "第 2 条「x」与前面的词重复", ""},
      {R"({"format":2,"name":"a","entries":[{"term":""}]})", "第 1 条的词是空的", ""},
      {R"({"format":2,"name":"a","entries":[{"term":"X"},{"term":"x"}]})", "", ""},
  };
  for (const auto& c : cases) {
    if (!*c.message) {
      EXPECT_NO_THROW(hotwords_parse(c.text, "s")) << c.text;
      continue;
    }
    auto e = failure([&] { hotwords_parse(c.text, "s"); });
    // Stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(pref_of(e), nullptr) << c.text;
    EXPECT_EQ(pref_of(e)->text, c.message) << c.text;
    EXPECT_EQ(pref_of(e)->rule, c.rule) << c.text;
    EXPECT_EQ(pref_code_of(e), kInvalid);
  }
  // Only the prefix is compared, because the rest of the message comes from the JSON parser.
  auto bad = failure([] { hotwords_parse("{", "s"); });
  EXPECT_EQ(pref_of(bad)->text.rfind("不是合法的热词表 JSON：", 0), 0u);
  // The format is valid, so the repeated `name` gets past the format check and is refused by the
  // record reader, which gives the content prefix.
  auto dup = failure([] { hotwords_parse(R"({"format":2,"name":"a","name":"b","entries":[]})", "s"); });
  EXPECT_EQ(pref_of(dup)->text.rfind("热词表内容不对：", 0), 0u);
}

TEST(HotwordTable, DefaultsOmittedFieldsAndRoundTrip) {
  auto t = hotwords_parse(
      R"({"format":2,"name":"表","entries":[{"term":"甲","translations":{"en":"A","ja":"甲"}}]})",
      "from-file");
  // The slug comes from the argument; the JSON holds none.
  EXPECT_EQ(t.slug, "from-file");
  EXPECT_TRUE(t.active);
  EXPECT_FALSE(t.starred);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].frequency, 1u);
  EXPECT_EQ(t.entries[0].translations[1].first, "ja");
  std::string text = hotwords_to_json(t);
  // Compares exact bytes, which fixes the key order and shows that `starred` and `active` are
  // written at their defaults while frequency 1 is left out.
  EXPECT_EQ(
      text,
      R"({"format":2,"name":"表","starred":false,"active":true,"entries":[{"term":"甲","translations":{"en":"A","ja":"甲"}}]})");
  t.entries[0].frequency = 3;
  // Must be compact JSON: parsing serialises the value again, so added spaces would make the
  // equality below fail.
  t.entries[0].extra = R"({"k":[1,2]})";
  auto back = hotwords_parse(hotwords_to_json(t), "from-file");
  EXPECT_EQ(back, t);
}

// Growth from 10 to 42001 is refused, shrinking from 42010 to 42005 is allowed although still
// above the limit, and exactly 42000 is within it.
TEST(HotwordTable, EntryLimitOnlyRefusesGrowthPastIt) {
  EXPECT_EQ(pref_of(failure([] { hotwords_check_entry_limit(10, 42001); }))->rule, "entries");
  EXPECT_NO_THROW(hotwords_check_entry_limit(42010, 42005));
  EXPECT_NO_THROW(hotwords_check_entry_limit(0, 42000));
}

TEST(HotwordTable, LegacyListWords) {
  // "#", "# 注释" and "##x" count as comments, while "#词" is a word. " 词 " is trimmed, the second 词
  // is a repeat, and the empty pieces vanish.
  auto words = hotwords_text_words("#\n# 注释\n#词\n 词 \r\n词\n\n##x");
  EXPECT_EQ(words, (std::vector<std::string>{"#词", "词"}));
}

TEST(PrefRecord, ParseAndWrite) {
  // The slug argument wins over the one in the text. The name keeps its outer blanks, though a
  // name of blanks alone is refused.
  auto p = pref_parse(R"({"name":" 甲 ","slug":"other","content":"x"})", "file-slug");
  EXPECT_EQ(p.slug, "file-slug");
  EXPECT_EQ(p.name, " 甲 ");
  EXPECT_FALSE(p.starred);
  EXPECT_EQ(pref_of(failure([] { pref_parse(R"({"name":"  ","slug":"a","content":"x"})", "a"); }))->text,
            "名字为空");
  EXPECT_EQ(pref_of(failure([] {
              pref_parse(R"({"name":"a","slug":"a"})", "a");
            }))->text.rfind("不是合法的偏好 JSON：", 0),
            0u);
  // Fixes the exact layout of the record: two-space indent, this key order and no final line
  // break.
  std::string text = pref_to_text(Pref{"n", "s", true, "c"});
  EXPECT_EQ(text, "{\n  \"name\": \"n\",\n  \"slug\": \"s\",\n  \"starred\": true,\n  \"content\": \"c\"\n}");
}

TEST(PrefKinds, NameRule) {
  struct Case {
    PrefKind kind;
    const char* name;
    int code;  // -1: accepted
  };
  // Pairs of rows mark the borders: ASCII digits are refused but full-width ones pass, and ".md"
  // is refused but ".MD" passes. Built-in names belong to a kind, so 直译 is refused for Translate
  // and allowed for Hotwords.
  const Case cases[] = {
      {PrefKind::Hotwords, "  好名字 ", -1},
      {PrefKind::Hotwords, "2024", kBadInput},
      {PrefKind::Hotwords, "２０２４", -1},
      {PrefKind::Hotwords, "List", kBadInput},
      {PrefKind::Hotwords, "@x", kBadInput},
      {PrefKind::Hotwords, "a/b", kBadInput},
      {PrefKind::Hotwords, "x.md", kBadInput},
      {PrefKind::Hotwords, "x.MD", -1},
      {PrefKind::Hotwords, "1.2", -1},
      {PrefKind::Translate, "Literal", kBuiltinName},
      {PrefKind::Translate, "直译", kBuiltinName},
      {PrefKind::Hotwords, "直译", -1},
      {PrefKind::Improve, "IMPROVE_writing_master", kBuiltinName},
      {PrefKind::Md2pdf, "经典黑", kBuiltinName},
      {PrefKind::Summarize, "mohei", -1},
      {PrefKind::Hotwords, "   ", kBadInput},
  };
  for (const auto& c : cases) {
    if (c.code < 0) {
      EXPECT_NO_THROW(name_nonempty_check(c.kind, c.name)) << c.name;
      continue;
    }
    auto e = failure([&] { name_nonempty_check(c.kind, c.name); });
    EXPECT_EQ(pref_code_of(e), c.code) << c.name;
  }
  // The check also returns the name to use, with the outer blanks removed.
  EXPECT_EQ(name_nonempty_check(PrefKind::Hotwords, "  好名字 "), "好名字");
  std::string forty(40 * 3, 'x');
  std::string cjk40, cjk41;
  // Each 字 takes three bytes in UTF-8, so 40 of them are 120 bytes; passing shows that the limit
  // counts characters.
  for (int i = 0; i < 40; ++i) cjk40 += "字";
  cjk41 = cjk40 + "字";
  EXPECT_NO_THROW(name_nonempty_check(PrefKind::Hotwords, cjk40));
  EXPECT_EQ(pref_of(failure([&] { name_nonempty_check(PrefKind::Hotwords, cjk41); }))->text,
            "名字最多 40 个字（现在 41 个）");
}

// A profile folder with its "prefs/hotwords" store.
struct Store {
  platform::TempDir tmp;
  fs::path profile() const { return tmp.path() / "profile"; }
  HotwordPaths paths() const { return hotwords_paths(profile() / "prefs"); }
  fs::path folder() const { return paths().folder; }
  // The table file and the legacy record share the name slug.json and differ only by the "v2"
  // folder, so a wrong helper silently tests the other file.
  fs::path table_file(const std::string& slug) const { return folder() / "v2" / (slug + ".json"); }
  fs::path legacy_file(const std::string& slug) const { return folder() / (slug + ".json"); }
  // Binary mode keeps line breaks and byte counts exact on every platform. The temporary stream
  // closes at the end of its statement, so the data is on disk before the store reads it.
  void write(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) const { return platform::read_file(p); }
  void legacy(const std::string& slug, const std::string& name, const std::string& content) const {
    write(legacy_file(slug), pref_to_text(Pref{name, slug, false, content}));
  }
};

// Follows a legacy list through its first change: two words load in format 1, one is added, and
// three are stored in format 2. The legacy record then holds only the notice, and the next load
// finds the pair in step.
TEST(HotwordStore, LegacyOnlyIsStoredOnFirstSaveThenNoticed) {
  Store s;
  s.legacy("words", "词表", "甲\n乙\n");
  auto st = hotwords_load(s.folder(), "words");
  ASSERT_TRUE(st.legacy_only.has_value());
  EXPECT_EQ(st.table.format, 1u);
  EXPECT_EQ(st.table.entries.size(), 2u);
  EXPECT_EQ(st.table.entries[0].source, "legacy_text");
  // Opening does not write a legacy-only table.
  hotwords_open(s.paths(), "words");
  EXPECT_FALSE(fs::exists(s.table_file("words")));
  hotwords_change(s.paths(), "words", [](HotwordLibrary& t, const HotwordLoad&) {
    t.entries.push_back(hotword_entry_new("丙", "manual", "2025-01-01T00:00:00Z"));
  });
  auto stored = hotwords_read_v2(s.table_file("words"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->format, 2u);
  EXPECT_EQ(stored->entries.size(), 3u);
  EXPECT_EQ(pref_parse(s.read(s.legacy_file("words")), "words").content, kUpgradeNotice);
  EXPECT_EQ(hotwords_load(s.folder(), "words").sync, 0);
}

TEST(HotwordStore, OlderVersionEditsAreTakenOver) {
  Store s;
  s.legacy("words", "词表", "甲\n");
  // Even an empty change moves a legacy-only table into the store, which gives the older version's
  // edit below something to differ from.
  hotwords_change(s.paths(), "words", [](HotwordLibrary&, const HotwordLoad&) {});
  // An older version renames the table and writes its own word list.
  s.legacy("words", "新名", "甲\n乙\n" + std::string(kUpgradeNotice) + "\n");
  auto st = hotwords_load(s.folder(), "words");
  // Both the name and the words changed, and the code for added words is the one reported.
  EXPECT_EQ(st.sync, 3);
  EXPECT_EQ(st.table.name, "新名");
  // The notice line in the edited list is not taken as a word, so only 乙 joins 甲.
  ASSERT_EQ(st.table.entries.size(), 2u);
  EXPECT_EQ(st.table.entries[1].term, "乙");
  // A table rebuilt from the legacy list would say "legacy_text"; "manual" shows that the word was
  // added to the stored table.
  EXPECT_EQ(st.table.entries[1].source, "manual");
  auto opened = hotwords_open(s.paths(), "words");
  EXPECT_EQ(opened.entries.size(), 2u);
  EXPECT_EQ(pref_parse(s.read(s.legacy_file("words")), "words").content, kUpgradeNotice);
  EXPECT_EQ(hotwords_read_v2(s.table_file("words"))->name, "新名");
}

TEST(HotwordStore, BrokenTableFileIsSetAsideAndNewerFormatIsKept) {
  Store s;
  s.legacy("words", "词表", "甲\n");
  s.write(s.table_file("words"), "{not json");
  auto st = hotwords_load(s.folder(), "words");
  // Loading only reports the damage and falls back to the legacy words; the file is moved by
  // hotwords_open below.
  EXPECT_TRUE(st.broken);
  EXPECT_EQ(st.table.entries.size(), 1u);
  hotwords_open(s.paths(), "words");
  EXPECT_FALSE(fs::exists(s.table_file("words")));
  bool set_aside = false;
  // The name is matched by its prefix because the part after "broken-" is not fixed.
  for (const auto& e : fs::directory_iterator(s.folder() / "v2"))
    set_aside |= e.path().filename().string().rfind("words.json.broken-", 0) == 0;
  EXPECT_TRUE(set_aside);
  // The legacy record keeps its words and does not get the notice, since it is now the only
  // readable copy.
  EXPECT_EQ(pref_parse(s.read(s.legacy_file("words")), "words").content, "甲\n");

  s.legacy("newer", "新版", "甲\n");
  s.write(s.table_file("newer"), R"({"format":3,"name":"x","entries":[]})");
  // A newer format must surface as an error; treated as broken, an intact file would be set aside.
  auto e = failure([&] { hotwords_load(s.folder(), "newer"); });
  EXPECT_EQ(pref_of(e)->rule, "newer_format");
}

TEST(HotwordStore, MissingPiecesAreReported) {
  Store s;
  EXPECT_EQ(pref_code_of(failure([&] { hotwords_load(s.folder(), "none"); })), kNotFound);
  s.write(s.legacy_file("blank"), "  \n");
  EXPECT_EQ(pref_of(failure([&] { hotwords_load(s.folder(), "blank"); }))->text, "热词表文件是空的");
  // The notice without a table file means that the words exist nowhere, so the load reports
  // incomplete data and does not return an empty table.
  s.legacy("lost", "丢了", kUpgradeNotice);
  EXPECT_NE(pref_of(failure([&] { hotwords_load(s.folder(), "lost"); }))->text.find("数据不全"),
            std::string::npos);
  // A malformed slug gives kInvalid, distinct from the kNotFound of a well-formed slug without
  // files.
  EXPECT_EQ(pref_code_of(failure([&] { hotwords_load(s.folder(), "Bad_Slug"); })), kInvalid);
}

TEST(HotwordStore, CappedReader) {
  Store s;
  fs::path big = s.tmp.path() / "big.json";
  // One byte over the cap: 8,388,609 against 8,388,608.
  s.write(big, std::string(8 * 1024 * 1024 + 1, 'a'));
  EXPECT_EQ(pref_of(failure([&] { read_text_capped(big, 8 * 1024 * 1024); }))->text,
            "热词表文件太大（上限 8MB），可能放错了文件");
  fs::path exact = s.tmp.path() / "exact.json";
  // The cap is inclusive: a file of exactly that size is still read.
  s.write(exact, std::string(1024, 'a'));
  EXPECT_TRUE(read_text_capped(exact, 1024).has_value());
  fs::create_directories(s.tmp.path() / "dir.json");
  EXPECT_EQ(pref_of(failure([&] { read_text_capped(s.tmp.path() / "dir.json", 10); }))->rule, "not_a_file");
  // A missing parent folder counts as no file and does not raise an error.
  EXPECT_FALSE(read_text_capped(s.tmp.path() / "no" / "such.json", 10).has_value());
}

}  // namespace
