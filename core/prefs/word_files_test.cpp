// Word files in and out (txt, csv, tsv, JSON) and the merge into a table.
#include <gtest/gtest.h>

#include <functional>

#include "core/error/error.h"
#include "core/prefs/word_files.h"

namespace {
using namespace varo::prefs;

// The one time given to readers and merges; entries stamped "old" instead show whether a merge
// touched them.
const std::string kNow = "2025-03-01T08:15:30Z";

WordFileImport read(WordFileFormat f, const std::string& text) { return read_word_file(f, text, kNow); }

// Returns the message of a refusal and "" for an accepted text, so comparing with a non-empty
// message also fails when nothing is thrown. An exception of another type passes through and fails
// the test.
std::string word_files_failure(WordFileFormat f, const std::string& text) {
  try {
    read(f, text);
  } catch (const varo::Error& e) {
    return e.message();
  }
  return "";
}

TEST(WordFiles, CsvHeaderAndSimpleForms) {
  // "Term" with a capital still counts as a header, so the first line yields no entry, and the
  // part after the dot becomes the language.
  auto h = read(WordFileFormat::Csv, "Term,translations.en\n知识库,knowledge base\n");
  ASSERT_EQ(h.entries.size(), 1u);
  EXPECT_EQ(h.entries[0].translations,
            (std::vector<std::pair<std::string, std::string>>{{"en", "knowledge base"}}));
  EXPECT_EQ(h.entries[0].source, "file_import");

  // Without a header the cells count by position. Two cells split by an ASCII comma are term and
  // translation, two split by a full-width comma are term and category, and longer rows are term,
  // translation, category.
  auto simple =
      read(WordFileFormat::Csv, "知识库,knowledge base\n知识库，术语\n# c\n// c\n知识库,kb,术语,x\n");
  ASSERT_EQ(simple.entries.size(), 3u);
  EXPECT_EQ(simple.entries[0].translations[0].second, "knowledge base");
  EXPECT_EQ(simple.entries[1].category, "术语");
  EXPECT_TRUE(simple.entries[1].translations.empty());
  EXPECT_EQ(simple.entries[2].category, "术语");
  EXPECT_EQ(simple.warnings, (std::vector<std::string>{"第 5 行多出 1 格，没用上"}));

  // The byte order mark has to go before the header is matched, or the first column would not read
  // as "term". The quoted note keeps its outer spaces.
  auto bom = read(WordFileFormat::Csv, "\xEF\xBB\xBFterm,note\n词,\" 见上文 \"\n");
  ASSERT_EQ(bom.entries.size(), 1u);
  EXPECT_EQ(bom.entries[0].term, "词");
  EXPECT_EQ(bom.entries[0].note, " 见上文 ");

  // Three tab-separated cells already bring a warning, while the CSV row above used three and was
  // warned only about its fourth.
  auto tsv = read(WordFileFormat::Tsv, "甲\tA\tx\n");
  EXPECT_EQ(tsv.entries[0].translations[0].second, "A");
  EXPECT_EQ(tsv.warnings.size(), 1u);
}

TEST(WordFiles, CsvHeaderRefusalsAndCellRules) {
  // A column named twice refuses the whole file instead of letting one of the two win.
  EXPECT_EQ(word_files_failure(WordFileFormat::Csv, "term,translations.en,translations.en\n"),
            "表头里「translations.en」出现了两次");
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest of it open.
  EXPECT_EQ(
      word_files_failure(WordFileFormat::Csv, "term,translation.en\n").rfind("表头里有不认识的列「translation.en」", 0),
      0u);
  EXPECT_EQ(word_files_failure(WordFileFormat::Csv, "term,\"a\n"), "读不出表头");

  // Row by row: 0, -3 and 2.5 fall back to frequency 1 with a warning, the empty cell in row d
  // falls back silently, and "+7" is accepted. YES, 是 and 1 read as true, "no" as a plain false,
  // and "maybe" as false with a warning.
  auto r = read(WordFileFormat::Csv,
                "term,frequency,no_translate,category,aliases\n"
                "a,0,YES, 人名 ,x| y |x\n"
                "b,-3,是,,\n"
                "c,2.5,1,,\n"
                "d,,maybe,,\n"
                "e,+7,no,,\n");
  ASSERT_EQ(r.entries.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.entries[i].frequency, 1u) << i;
  EXPECT_EQ(r.entries[4].frequency, 7u);
  EXPECT_TRUE(r.entries[0].no_translate);
  EXPECT_TRUE(r.entries[1].no_translate);
  EXPECT_TRUE(r.entries[2].no_translate);
  EXPECT_FALSE(r.entries[3].no_translate);
  EXPECT_EQ(r.entries[0].category, "人名");
  // "x| y |x" splits into three parts, is trimmed to x, y, x, and loses the later x.
  EXPECT_EQ(r.entries[0].aliases, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "第 2 行的频次「0」不是正整数，按 1 记", "第 3 行的频次「-3」不是正整数，按 1 记",
                "第 4 行的频次「2.5」不是正整数，按 1 记", "第 5 行的「maybe」看不出是是还是否，按否记"}));
}

TEST(WordFiles, JsonReading) {
  auto r = read(WordFileFormat::Json,
                R"({"library":{"id":" L1 ","name":"云表"},"words":[)"
                R"({"term":" 甲 ","aliases":["甲",3,"","甲"],"frequency":0,"metadata":{}},)"
                R"({"id":"w2","term":"乙","source":"cloud","metadata":{"a":1},"frequency":9}]})");
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].term, "甲");
  // An alias equal to its own term is kept; only its repeat is dropped.
  EXPECT_EQ(r.entries[0].aliases, (std::vector<std::string>{"甲"}));
  EXPECT_EQ(r.entries[0].frequency, 1u);
  EXPECT_EQ(r.entries[0].source, "batch_import");
  // An empty metadata object leaves no extra data behind.
  EXPECT_FALSE(r.entries[0].extra.has_value());
  ASSERT_EQ(r.notes.size(), 1u);
  // The count of 2 covers the number 3 and the empty string. The repeated "甲" is dropped without
  // being counted.
  EXPECT_EQ(import_note_text(r.notes[0]), "「甲」的别名里有 2 个不是文字或是空的，没带过来");
  // The word's "id" lands in origin_id, and a source stated in the file is kept; the first word
  // states none and gets "batch_import".
  EXPECT_EQ(r.entries[1].origin_id, "w2");
  EXPECT_EQ(r.entries[1].source, "cloud");
  EXPECT_EQ(r.entries[1].frequency, 9u);
  ASSERT_TRUE(r.head.has_value());
  // The library id keeps its outer spaces, although terms are trimmed.
  EXPECT_EQ(r.head->id, " L1 ");
  // An empty word list with no library beside it is refused, not read as an empty table.
  EXPECT_EQ(word_files_failure(WordFileFormat::Json, R"({"words":[]})").rfind("不是 varo 的热词表 JSON", 0), 0u);
}

// Each entry carries something a format can lose: outer spaces in a translation, "|" inside an
// alias, languages in a different order (ja before en), and a term that looks like a comment line.
// The star belongs to the table, not to an entry.
HotwordLibrary sample() {
  HotwordLibrary t;
  t.name = "样表";
  auto a = hotword_entry_new("甲", "manual", kNow);
  a.translations = {{"en", " A "}, {"ja", "甲"}};
  a.aliases = {"x|y"};
  a.note = "备注, 带逗号";
  a.frequency = 3;
  auto b = hotword_entry_new("乙", "manual", kNow);
  b.translations = {{"ja", "乙"}, {"en", "B"}};
  b.no_translate = true;
  auto c = hotword_entry_new("# 注释", "manual", kNow);
  t.entries = {a, b, c};
  t.starred = true;
  return t;
}

TEST(WordFiles, WritingEachFormatAndReadingBack) {
  HotwordLibrary t = sample();
  auto txt = write_word_file(WordFileFormat::Txt, t);
  // The header counts the words written, 2, not the 3 entries held, because "# 注释" is skipped.
  EXPECT_EQ(txt.text, "# varo 热词表「样表」（共 2 个词）；每行一个词\n甲\n乙\n");
  EXPECT_EQ(txt.skipped, (std::vector<std::string>{"# 注释"}));
  // Skipped lists whole entries, omitted lists kinds of data. Category, tags, context and
  // pronunciation do not appear here, and sample() fills none of them.
  EXPECT_EQ(txt.omitted, (std::vector<std::string>{"译名", "别名", "备注", "频次", "标记", "星标"}));

  auto csv = write_word_file(WordFileFormat::Csv, t);
  // Each language in use gets its own column; the other columns are written even when no entry
  // fills them, as with tags.
  EXPECT_EQ(csv.text.substr(0, csv.text.find('\n')),
            "term,translations.en,translations.ja,aliases,tags,category,note,context,pronunciation,frequency,"
            "no_translate,case_sensitive");
  EXPECT_NE(csv.text.find("\"备注, 带逗号\""), std::string::npos);
  // The third notice arises because 乙 holds ja before en while the header has en first.
  EXPECT_EQ(csv.lossy, (std::vector<std::string>{"「甲」的译名「 A 」首尾有空白，读回来会去掉",
                                                 "「甲」的别名「x|y」里有「|」，读回来会被拆开",
                                                 "「乙」的译名顺序与表头不同，读回来会按表头的顺序排"}));
  // All three entries return, "# 注释" too, so under a header such a row is not lost as a comment.
  auto back = read(WordFileFormat::Csv, csv.text);
  ASSERT_EQ(back.entries.size(), 3u);
  EXPECT_EQ(back.entries[0].note, "备注, 带逗号");
  EXPECT_EQ(back.entries[0].frequency, 3u);
  EXPECT_TRUE(back.entries[1].no_translate);
  EXPECT_TRUE(back.warnings.empty());

  auto js = write_word_file(WordFileFormat::Json, t);
  EXPECT_EQ(js.omitted, (std::vector<std::string>{"星标"}));
  auto jback = read(WordFileFormat::Json, js.text);
  ASSERT_EQ(jback.entries.size(), 3u);
  // Pairs are compared in order and with their spaces, so " A " and ja before en both survive
  // JSON, unlike CSV.
  EXPECT_EQ(jback.entries[0].translations, t.entries[0].translations);
  EXPECT_EQ(jback.entries[0].aliases, t.entries[0].aliases);
  EXPECT_EQ(jback.head->name, "样表");

  HotwordLibrary empty;
  empty.name = "空";
  // With no words the body is one empty line after the header, hence two line breaks at the end.
  EXPECT_EQ(write_word_file(WordFileFormat::Txt, empty).text,
            "# varo 热词表「空」（共 0 个词）；每行一个词\n\n");
  std::string header_only = write_word_file(WordFileFormat::Csv, empty).text;
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), '\n'), 1);
}

TEST(WordFiles, MergeKeepsLocalFillsMissingAndReportsEach) {
  HotwordLibrary t;
  t.name = "表";
  auto a = hotword_entry_new("甲", "manual", "old");
  a.note = "本机";
  t.entries = {a};
  std::vector<HotwordEntry> in;
  auto x = hotword_entry_new("甲", "file_import", kNow);
  x.note = "文件";
  x.translations = {{"en", "A"}};
  in.push_back(x);
  in.push_back(hotword_entry_new("  ", "file_import", kNow));
  in.push_back(hotword_entry_new("乙", "file_import", kNow));
  in.push_back(hotword_entry_new("乙", "file_import", kNow));
  in.push_back(hotword_entry_new("a\nb", "file_import", kNow));
  std::vector<ImportNote> notes;
  // There is one outcome per incoming entry in the same order, so out[i] speaks of in[i].
  auto out = hotwords_import_merge(t, in, kNow, notes);
  ASSERT_EQ(out.size(), 5u);
  // A conflict outranks a fill: the missing translations were taken over, yet the kind is
  // KeptLocal because the notes differ.
  EXPECT_EQ(out[0].kind, EntryOutcome::KeptLocal);
  EXPECT_EQ(out[0].filled, (std::vector<std::string>{"translations"}));
  ASSERT_EQ(out[0].conflicts.size(), 1u);
  EXPECT_EQ(out[0].conflicts[0].field, "note");
  EXPECT_EQ(out[0].conflicts[0].local, "本机");
  EXPECT_EQ(out[1].reason, "empty_term");
  EXPECT_EQ(out[2].kind, EntryOutcome::Added);
  EXPECT_EQ(out[3].kind, EntryOutcome::Repeated);
  EXPECT_EQ(out[4].reason, "line_break");
  EXPECT_EQ(t.entries[0].note, "本机");
  // The filled translations changed the entry, so its stamp moves from "old" to the import time.
  EXPECT_EQ(t.entries[0].updated_at, kNow);
  EXPECT_EQ(t.entries.size(), 2u);

  HotwordLibrary full;
  // A table at its limit refuses the new term but still takes the category for "w0", as filling an
  // existing entry needs no extra room.
  for (size_t i = 0; i < kEntryLimit; ++i)
    full.entries.push_back(hotword_entry_new("w" + std::to_string(i), "m", ""));
  auto more = hotword_entry_new("w0", "f", kNow);
  more.category = "术语";
  auto res = hotwords_import_merge(full, {hotword_entry_new("新", "f", kNow), more}, kNow, notes);
  EXPECT_EQ(res[0].reason, "library_full");
  EXPECT_EQ(res[1].kind, EntryOutcome::Filled);
}

TEST(WordFiles, MergeMatchesTrimmedExactTermsAndReportsConflicts) {
  HotwordLibrary t;
  auto a = hotword_entry_new("甲", "manual", "old");
  a.category = "人名";
  auto b = hotword_entry_new("乙", "manual", "old");
  b.no_translate = true;
  b.origin_id = "lib-1";
  t.entries = {a, b};
  std::vector<HotwordEntry> in;
  auto spaced = hotword_entry_new("  甲 ", "f", kNow);  // same term, spaces around
  spaced.category = "地名";
  in.push_back(spaced);
  in.push_back(hotword_entry_new("Abc", "f", kNow));
  in.push_back(hotword_entry_new("abc", "f", kNow));  // terms are case-sensitive
  // Repeats the term of the first incoming entry, so the outcome is Repeated even though a
  // conflict is reported as well.
  auto flags = hotword_entry_new("甲", "f", kNow);
  flags.no_translate = true;
  in.push_back(flags);
  // Frequency 5 fills in because the stored 1 is the default value, and the doubled alias is
  // stored once. The differing origin_id is a conflict and makes the outcome KeptLocal.
  auto reverse = hotword_entry_new("乙", "f", kNow);  // stored true, incoming false: nothing
  reverse.origin_id = "lib-2";
  reverse.frequency = 5;
  reverse.aliases = {"B", "B"};
  in.push_back(reverse);
  std::vector<ImportNote> notes;
  auto out = hotwords_import_merge(t, in, kNow, notes);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].kind, EntryOutcome::KeptLocal);
  ASSERT_EQ(out[0].conflicts.size(), 1u);
  EXPECT_EQ(out[0].conflicts[0].field, "category");
  EXPECT_EQ(out[0].conflicts[0].local, "人名");
  EXPECT_EQ(out[0].conflicts[0].incoming, "地名");
  EXPECT_EQ(out[1].kind, EntryOutcome::Added);
  EXPECT_EQ(out[2].kind, EntryOutcome::Added);
  // The same term again in this import: repeated, with its conflict.
  EXPECT_EQ(out[3].kind, EntryOutcome::Repeated);
  ASSERT_EQ(out[3].conflicts.size(), 1u);
  EXPECT_EQ(out[3].conflicts[0].field, "no_translate");
  // A stored false is not treated as missing: an incoming true does not fill it but is reported as
  // a conflict.
  EXPECT_EQ(out[3].conflicts[0].local, "false");
  EXPECT_EQ(out[3].conflicts[0].incoming, "true");
  EXPECT_EQ(out[4].kind, EntryOutcome::KeptLocal);
  EXPECT_EQ(out[4].filled, (std::vector<std::string>{"aliases", "frequency"}));
  ASSERT_EQ(out[4].conflicts.size(), 1u);
  EXPECT_EQ(out[4].conflicts[0].field, "origin_id");
  // Two stored entries plus "Abc" and "abc".
  EXPECT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(t.entries[0].category, "人名");
  EXPECT_FALSE(t.entries[0].no_translate);
  EXPECT_EQ(t.entries[0].updated_at, "old");  // nothing of it changed
  EXPECT_EQ(t.entries[1].aliases, (std::vector<std::string>{"B"}));
  EXPECT_EQ(t.entries[1].frequency, 5u);
  EXPECT_EQ(t.entries[1].updated_at, kNow);
  EXPECT_TRUE(notes.empty());
}

TEST(WordFiles, LengthsAreCountedInUtf16Units) {
  // 26 characters outside the basic plane: 52 UTF-16 units.
  std::string astral;
  // Four bytes a character: 104 bytes in all, 26 characters, 52 units. Only the last figure fits
  // the messages expected below; counting characters would pass the limit of 50.
  for (int i = 0; i < 26; ++i) astral += "\xF0\xA0\x80\x80";
  HotwordLibrary t;
  auto e = hotword_entry_new(astral, "f", kNow);
  e.translations = {{"en", std::string(51, 'x')}, {"ja", std::string(50, 'y')}};
  std::vector<ImportNote> notes;
  auto out = hotwords_import_merge(t, {e}, kNow, notes);
  // The merge only notes excess lengths and still adds the entry, whereas hotword_entry_check
  // throws. The ja text of exactly 50 brings no note.
  EXPECT_EQ(out[0].kind, EntryOutcome::Added);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, ImportNote::TermTooLong);
  EXPECT_EQ(notes[1].kind, ImportNote::TranslationTooLong);
  EXPECT_EQ(notes[1].lang_or_field, "en");
}

TEST(WordFiles, EntryLimitsNameTheFieldAndTheLimit) {
  auto base = [] { return hotword_entry_new("词", "f", kNow); };
  std::string astral;
  for (int i = 0; i < 26; ++i) astral += "\xF0\xA0\x80\x80";
  struct Case {
    std::function<void(HotwordEntry&)> change;
    std::string message;
  };
  // Each case spoils one thing in a fresh entry, mostly by going one past a limit. Lists are
  // counted as they stand: 51 equal aliases are 51, and 21 pairs for "en" are 21 languages. The
  // pair with an empty language and 60 letters breaks two rules and shows that the language is
  // judged before the text.
  const std::vector<Case> cases = {
      {[&](HotwordEntry& e) { e.term = astral; }, "热词最多 50 个字（现在 52 个）"},
      {[](HotwordEntry& e) { e.pronunciation = std::string(51, 'p'); }, "读音最多 50 个字（现在 51 个）"},
      {[](HotwordEntry& e) { e.category = std::string(51, 'c'); }, "分类最多 50 个字（现在 51 个）"},
      {[](HotwordEntry& e) { e.note = std::string(501, 'n'); }, "备注最多 500 个字（现在 501 个）"},
      {[](HotwordEntry& e) { e.context = std::string(501, 'c'); }, "例句最多 500 个字（现在 501 个）"},
      {[](HotwordEntry& e) { e.aliases.assign(51, "a"); }, "别名最多 50 个（现在 51 个）"},
      {[](HotwordEntry& e) { e.aliases = {std::string(51, 'a')}; }, "别名最多 50 个字（现在 51 个）"},
      {[](HotwordEntry& e) { e.tags.assign(21, "t"); }, "标签最多 20 个（现在 21 个）"},
      {[](HotwordEntry& e) { e.tags = {std::string(51, 't')}; }, "标签最多 50 个字（现在 51 个）"},
      {[](HotwordEntry& e) {
         e.translations.assign(21, {"en", "x"});
       },
       "译名的语言最多 20 个（现在 21 个）"},
      {[](HotwordEntry& e) {
         e.translations = {{"abcdefghijk", "x"}};
       },
       "译名的语言写法要 1 到 10 个字（「abcdefghijk」不合）"},
      {[](HotwordEntry& e) {
         e.translations = {{"", std::string(60, 'x')}};
       },
       "译名的语言写法要 1 到 10 个字（「」不合）"},
      {[](HotwordEntry& e) {
         e.translations = {{"en", std::string(51, 'x')}};
       },
       "译名最多 50 个字（现在 51 个）"},
      {[](HotwordEntry& e) { e.term = std::string(50, 'w'); }, ""},
  };
  for (const auto& c : cases) {
    HotwordEntry e = base();
    c.change(e);
    // Stays empty when the check does not throw, which is what the last case, a term of exactly
    // 50, expects.
    std::string got;
    try {
      hotword_entry_check(e);
    } catch (const varo::Error& err) {
      got = err.message();
    }
    EXPECT_EQ(got, c.message);
  }
}

TEST(WordFiles, TableCells) {
  // The parts are a, b, a, an empty one and c; the second a and the empty part go.
  EXPECT_EQ(cell_values(" a | b |a||c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(cell_values(" | ").empty());
  std::vector<std::string> notices;
  // The bar inside "y|z" is not escaped, so two values become a cell that reads back as three; the
  // notice is the only trace.
  EXPECT_EQ(cell_join("词", "别名", {"x", "y|z"}, notices), "x|y|z");
  EXPECT_EQ(notices, (std::vector<std::string>{"「词」的别名「y|z」里有「|」，读回来会被拆开"}));
  cell_trim_notice(notices, "词", "标签", " t");
  cell_trim_notice(notices, "词", "标签", "t");
  // One notice from the join and one for " t"; the plain "t" adds none.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], "「词」的标签「 t」首尾有空白，读回来会去掉");
  EXPECT_EQ(flag_text(true), "true");
  EXPECT_EQ(optional_text(""), std::nullopt);
  EXPECT_EQ(optional_text("x"), "x");
  // Setting a known language replaces its text in place, a new one goes to the end, an empty text
  // for an unknown one adds nothing, and an empty text for a known one removes it.
  std::vector<std::pair<std::string, std::string>> tr = {{"en", "A"}};
  translations_set(tr, "en", "B");
  translations_set(tr, "ja", "");
  translations_set(tr, "fr", "F");
  EXPECT_EQ(tr, (std::vector<std::pair<std::string, std::string>>{{"en", "B"}, {"fr", "F"}}));
  translations_set(tr, "en", "");
  EXPECT_EQ(tr, (std::vector<std::pair<std::string, std::string>>{{"fr", "F"}}));
}

}  // namespace
