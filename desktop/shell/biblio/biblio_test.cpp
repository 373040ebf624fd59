/*
 * Drives the record, patch, panel, locate, citation and state functions with literal JSON answers
 * and plain values, so no `varo` process or window is needed. The sample answer `kShow` feeds the
 * record, patch and panel cases, and the state cases load it through `load_settle`. Those state
 * cases play the caller's part: they take a number from a begin call, hand it to the matching
 * settle call with an answer or a failure text, and check what changed in `State`.
 */
#include "desktop/shell/biblio/biblio.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::biblio {
namespace {

// What `varo item show --json` answers for a journal article.
const char* kShow = R"({"authors":["林知远","王一","Smith, J.","Doe, A."],
  "item":{"csl":{"title":"量子导论","container-title":"物理学报","DOI":"10.1/x","URL":"https://x.org/a"},
          "type":"journalArticle"},
  "type_label":"期刊文章","year":2024,
  "zotero_notes":[{"title":"读后记","md":"# 读后记\n\n要点","attachment_title":"a.pdf"},{"title":"第二条","md":"x"}]})";

TEST(BiblioRecord, ReadsTheItemAnswer) {
  Record r = record_read(kShow);
  EXPECT_EQ(r.type, "journalArticle");
  EXPECT_EQ(r.type_label, "期刊文章");
  EXPECT_EQ(r.authors.size(), 4u);
  EXPECT_EQ(r.year, 2024u);
  // Indexes into `fields` follow the order of `kFields`: 0 title, 1 container-title, 2 publisher,
  // 3 DOI, 4 ISBN, 5 URL. Reordering that table moves the numbers used throughout these tests.
  EXPECT_EQ(r.fields[0], "量子导论");
  EXPECT_EQ(r.fields[1], "物理学报");
  EXPECT_FALSE(r.fields[2]);  // no publisher
  EXPECT_EQ(r.fields[5], "https://x.org/a");
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], (Note{"读后记", "a.pdf", "# 读后记\n\n要点"}));
  // The second note has no `attachment_title`; it reads as an empty string and the note is kept.
  EXPECT_EQ(r.notes[1].attachment, "");
  EXPECT_THROW(record_read(R"({"error":{"message":"x"}})"), std::runtime_error);
  // nlohmann's parse error is not a std::runtime_error, so text that is not JSON passes here only
  // if the reader turns that error into its own.
  EXPECT_THROW(record_read("not json"), std::runtime_error);
  // A year of null reads as none.
  EXPECT_FALSE(record_read(R"({"item":{"csl":{}},"year":null})").year);
}

TEST(BiblioRecord, AuthorsSplitAtEitherSemicolon) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"张三 ; 李四 ；  Smith, J. ", {"张三", "李四", "Smith, J."}},
      {"张三;;李四", {"张三", "李四"}},
      {"张三；；李四；", {"张三", "李四"}},
      {"", {}},
      {" ； ", {}},
      {"\u3000王五\u3000", {"王五"}},
      {"甲；乙; ;丙", {"甲", "乙", "丙"}},
      {"  单独一个  ", {"单独一个"}},
  };
  // The full-width semicolon and the U+3000 space take three bytes each in UTF-8, so they have to
  // be matched as whole sequences; cutting at single bytes would damage the names around them.
  for (const auto& c : cases) EXPECT_EQ(list_value_split(c.in), c.out) << c.in;
}

// The patch compares meaning, not typed text: authors as split lists, year and fields after
// trimming. Order counts for authors, so swapping the first two is a change although the same four
// names remain.
TEST(BiblioPatch, OnlyWhatChangedIsWritten) {
  Record r = record_read(kShow);
  struct Case {
    const char* name;
    void (*edit)(Form&);
    bool empty;
  } cases[] = {
      {"untouched", [](Form&) {}, true},
      {"authors re-spaced with both semicolons",
       [](Form& f) { f.authors = " 林知远 ; 王一 ；Smith, J.;  Doe, A. "; }, true},
      {"year with spaces", [](Form& f) { f.year = " 2024 "; }, true},
      {"field with spaces", [](Form& f) { f.fields[1] = " 物理学报 "; }, true},
      {"author dropped", [](Form& f) { f.authors = "林知远；王一；Smith, J."; }, false},
      {"authors reordered", [](Form& f) { f.authors = "王一；林知远；Smith, J.；Doe, A."; }, false},
      {"year changed", [](Form& f) { f.year = "2023"; }, false},
      {"type changed", [](Form& f) { f.type = "book"; }, false},
      {"field cleared", [](Form& f) { f.fields[3] = ""; }, false},
  };
  for (const auto& c : cases) {
    // A fresh form for each case keeps one edit from leaking into the next.
    Form f = form_open(r);
    c.edit(f);
    EXPECT_EQ(patch_of(f, r).empty(), c.empty) << c.name;
  }
}

TEST(BiblioPatch, TheSetCallCarriesThePatch) {
  Record r = record_read(kShow);
  Form f = form_open(r);
  EXPECT_EQ(f.authors, "林知远；王一；Smith, J.；Doe, A.");
  EXPECT_EQ(f.year, "2024");
  f.type = "book";
  f.authors = " 林知远；王一 ";
  f.year = "";
  f.fields[2] = " 科学出版社 ";  // publisher added
  f.fields[3] = "";              // DOI removed
  // A cleared year and an untouched year differ in the patch: the first is an empty string and
  // gives `--year=`, the second is nullopt and gives no argument. The arguments come in a fixed
  // order, with `--merge -` last.
  SetCall c = set_call("/lib/a.md", patch_of(f, r));
  std::vector<std::string> args{"item",    "set",         "/lib/a.md",
                                "--json",  "--type=book", "--authors=林知远；王一",
                                "--year=", "--merge",     "-"};
  EXPECT_EQ(c.args, args);
  ASSERT_TRUE(c.input);
  // Compared as parsed JSON, so key order and spacing don't matter. The null for DOI is how a
  // merge patch removes a key; the unchanged title and container-title must be absent.
  EXPECT_EQ(nlohmann::json::parse(*c.input),
            nlohmann::json::parse(R"({"csl":{"publisher":"科学出版社","DOI":null}})"));
  // Nothing of the CSL fields changed: no merge, nothing on standard input.
  Form g = form_open(r);
  g.year = "1999";
  SetCall y = set_call("/lib/a.md", patch_of(g, r));
  EXPECT_EQ(y.args.back(), "--year=1999");
  EXPECT_FALSE(y.input);
}

TEST(BiblioPanel, RowsAndTheAuthorsToggle) {
  Record r = record_read(kShow);
  std::vector<Row> collapsed{{"类型", "期刊文章"},
                             {"作者", "林知远、王一、Smith, J."},
                             {"年份", "2024"},
                             {"出版物", "物理学报"},
                             {"DOI", "10.1/x"}};
  // The sample has no publisher and no ISBN, so those rows drop out, and the title and URL get
  // none. Four authors are cut to the first three, while the toggle counts all four.
  EXPECT_EQ(view_rows(r, false), collapsed);
  EXPECT_EQ(authors_toggle(r, false), "等 4 人");
  EXPECT_EQ(view_rows(r, true)[1].value, "林知远、王一、Smith, J.、Doe, A.");
  EXPECT_EQ(authors_toggle(r, true), "收起");
  // Three authors is the boundary: the collapsed row already shows everyone, so the toggle has to
  // be empty.
  r.authors.pop_back();
  EXPECT_EQ(view_rows(r, false)[1].value, "林知远、王一、Smith, J.");
  EXPECT_EQ(authors_toggle(r, false), "");
  // Title and address alone have no row; the type still has one.
  Record bare = record_read(R"({"item":{"csl":{"title":"t","URL":"u"}},"type_label":"网页"})");
  EXPECT_EQ(view_rows(bare, false), (std::vector<Row>{{"类型", "网页"}}));
  bare.type_label.clear();
  EXPECT_TRUE(view_rows(bare, false).empty());
}

TEST(BiblioPanel, TypeButtonAndMenuLabels) {
  Record r = record_read(kShow);
  std::vector<TypeName> types =
      types_read(R"({"types":[{"type":"book","label":"图书"},{"type":"thesis","label":""}]})");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(type_button_text(types, "book", r), "图书");
  // A listed type with an empty label falls back to its key.
  EXPECT_EQ(type_button_text(types, "thesis", r), "thesis");
  EXPECT_EQ(type_button_text(types, "journalArticle", r), "期刊文章");  // not in the list: the record's label
  // The record's label stands in only for the record's own type. "letter" is neither listed nor
  // the type of `r`, so the bare key is shown.
  EXPECT_EQ(type_button_text({}, "letter", r), "letter");
  EXPECT_EQ(type_item_label(types[1]), "thesis");
  EXPECT_THROW(types_read(R"({"x":1})"), std::runtime_error);
}

TEST(BiblioLocate, MissingNamesSayWhatTheRecordLacks) {
  // Different spellings of one name collapse into one label, as the three forms of isbn do, and
  // labels keep the order in which they first appear. A space follows 缺 only when the first label
  // is in Latin letters. When no name is recognised a general phrase is used, while an empty list
  // leaves 缺 alone.
  struct Case {
    std::vector<std::string> missing;
    const char* label;
  } cases[] = {
      {{"md:isbn", "ISBN?", "isbn"}, "豆瓣（缺 ISBN）"},
      {{"searchTerms", "title"}, "豆瓣（缺题名）"},
      {{"year", "doi"}, "豆瓣（缺年份、DOI）"},
      {{"doi", "year"}, "豆瓣（缺 DOI、年份）"},
      {{"weird?"}, "豆瓣（缺所需信息）"},
      {{"weird"}, "豆瓣（缺所需信息）"},
      {{}, "豆瓣（缺）"},
  };
  for (const auto& c : cases) EXPECT_EQ(locate_label({"豆瓣", std::nullopt, c.missing}), c.label);
  // With an address the engine's name alone, whatever it lacks.
  EXPECT_EQ(locate_label({"豆瓣", "https://x", {"doi"}}), "豆瓣");
  auto read = locate_read(
      R"({"results":[{"engine":"A","url":"https://a","missing":[]},{"engine":"B","url":null,"missing":["md:doi"]}]})");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].url, "https://a");
  EXPECT_EQ(locate_label(read[1]), "B（缺 DOI）");
  // Links without an engine are skipped; a number is no address; an answer
  // without its list is refused.
  read = locate_read(R"({"results":[{"url":"https://x"},7,{"engine":"C","url":42,"missing":["isbn",3]}]})");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].engine, "C");
  EXPECT_FALSE(read[0].url);
  // The entry 3 is not a string and is dropped without losing the "isbn" beside it.
  EXPECT_EQ(read[0].missing, (std::vector<std::string>{"isbn"}));
  EXPECT_TRUE(locate_read(R"({"results":[]})").empty());
  for (const char* bad : {R"({"hits":[]})", R"({"results":{}})", "[]", "x"}) {
    try {
      locate_read(bad);
      // Without this line an answer that is wrongly accepted would pass silently, since the check
      // on the message runs only in the catch.
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "没有 results") << bad;
    }
  }
}

TEST(BiblioCite, TheNoteNamesTheStyleAndWhatIsMissing) {
  // The note is built from parts: the style in brackets only when the answer names one, and the
  // hint to edit only when an entry lists something missing.
  struct Case {
    const char* answer;
    const char* note;
  } cases[] = {
      {R"({"text":"林. (2024).","style":{"name":"APA 第 7 版"},"entries":[{"missing":[]}]})",
       "已复制（APA 第 7 版）"},
      {R"({"text":"b. (n.d.).","style":{"name":"APA 第 7 版"},"entries":[{"missing":["author","year"]}]})",
       "已复制（APA 第 7 版）。缺作者、年份，可点「编辑」补"},
      {R"({"text":"b.","entries":[{"missing":["year"]}]})", "已复制。缺年份，可点「编辑」补"},
  };
  for (const auto& c : cases) EXPECT_EQ(citation_read(c.answer).note.text, c.note) << c.answer;
  // An empty text counts as no citation, so the clipboard is not overwritten with nothing.
  EXPECT_THROW(citation_read(R"({"text":""})"), std::runtime_error);
}

// The runs: a late answer never touches a newer state; a save with no
// change runs nothing; cancel waits for a save.
TEST(BiblioState, LoadsSavesAndCopiesKeepTheirGenerations) {
  State s;
  uint64_t first = load_begin(s, "/lib/a.md");
  uint64_t second = load_begin(s, "/lib/b.md");
  EXPECT_FALSE(load_settle(s, first, std::string(kShow), ""));
  EXPECT_EQ(s.load, State::Load::NotLoaded);
  // A failure for the current generation still settles the load and returns true; false is kept
  // for answers that come too late.
  EXPECT_TRUE(load_settle(s, second, std::nullopt, "超时"));
  EXPECT_EQ(s.load, State::Load::Failed);
  EXPECT_EQ(s.failure, "超时");
  EXPECT_FALSE(edit_start(s));  // nothing loaded to edit
  second = load_begin(s, "/lib/b.md");
  ASSERT_TRUE(load_settle(s, second, std::string(kShow), ""));

  // Unchanged save: the form closes, no call.
  ASSERT_TRUE(edit_start(s));
  // nullopt here means there was nothing to write, and the form closes.
  EXPECT_FALSE(save_begin(s));
  EXPECT_FALSE(s.form);

  ASSERT_TRUE(edit_start(s));
  EXPECT_FALSE(form_dirty(s));
  ASSERT_TRUE(form_input(s, "year", "2020"));
  EXPECT_TRUE(form_dirty(s));
  EXPECT_EQ(unsaved_name(s, "量子导论"), "量子导论");
  ASSERT_TRUE(form_input(s, "year", "2024"));  // typed back: clean again
  EXPECT_FALSE(form_dirty(s));
  ASSERT_TRUE(form_input(s, "publisher", "科学出版社"));
  EXPECT_FALSE(form_input(s, "nonsense", "x"));
  auto call = save_begin(s);
  ASSERT_TRUE(call);
  EXPECT_TRUE(s.form->saving);
  EXPECT_FALSE(form_input(s, "year", "1"));  // inputs are locked while saving
  EXPECT_FALSE(cancel(s));
  EXPECT_TRUE(s.form);
  // Also nullopt, but for another reason: a save is already running and the form stays open. A
  // caller can't tell the two apart from the return value alone.
  EXPECT_FALSE(save_begin(s));  // one save at a time
  // A failed save keeps the typing; cancel then drops it.
  ASSERT_TRUE(save_settle(s, s.doc_gen, std::nullopt, "年份要写成数字"));
  ASSERT_TRUE(s.form);
  EXPECT_FALSE(s.form->saving);
  EXPECT_EQ(s.form->save_error, "年份要写成数字");
  EXPECT_EQ(s.form->fields[2], "科学出版社");
  EXPECT_TRUE(cancel(s));
  EXPECT_FALSE(s.form);
  // A successful save shows the record varo wrote.
  ASSERT_TRUE(edit_start(s));
  form_input(s, "year", "2020");
  ASSERT_TRUE(save_begin(s));
  std::string saved = kShow;
  // "2024" occurs once in the sample, as the year, so the replacement touches nothing else.
  saved.replace(saved.find("2024"), 4, "2020");
  ASSERT_TRUE(save_settle(s, s.doc_gen, saved, ""));
  EXPECT_FALSE(s.form);
  EXPECT_EQ(s.record.year, 2020u);
  // A save answer after another document opened is not this one's.
  ASSERT_TRUE(edit_start(s));
  form_input(s, "year", "2021");
  ASSERT_TRUE(save_begin(s));
  // Taken before the next load, which raises `doc_gen`; read afterwards it would be the new
  // document's number and the late answer would look current.
  uint64_t at = s.doc_gen;
  load_begin(s, "/lib/c.md");
  EXPECT_FALSE(save_settle(s, at, saved, ""));
}

TEST(BiblioState, OneCopyAtATimeAndNoneAfterAnotherLoad) {
  State s;
  EXPECT_FALSE(cite_begin(s));  // no document
  load_begin(s, "/lib/a.md");
  auto run = cite_begin(s);
  ASSERT_TRUE(run);
  EXPECT_FALSE(cite_begin(s));  // the second click runs nothing
  auto c = cite_settle(s, *run, std::string(R"({"text":"林. (2024).","style":{"name":"APA"}})"), "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text, "林. (2024).");
  EXPECT_EQ(s.note, (CiteNote{false, "已复制（APA）"}));
  // A failure is a warning and nothing to copy.
  run = cite_begin(s);
  // Starting a copy clears the note of the previous one, so an old result isn't shown beside a
  // running copy.
  EXPECT_FALSE(s.note);
  EXPECT_FALSE(cite_settle(s, *run, std::nullopt, "没有样式"));
  EXPECT_EQ(s.note, (CiteNote{true, "引文没出来：没有样式"}));
  // A copy that lands after another document opened changes nothing.
  run = cite_begin(s);
  load_begin(s, "/lib/b.md");
  EXPECT_FALSE(cite_settle(s, *run, std::string(R"({"text":"x"})"), ""));
  EXPECT_FALSE(s.note);
}

TEST(BiblioState, ANoteOpensOnlyWhileTheListHasIt) {
  State s;
  EXPECT_FALSE(note_open(s, 0));  // nothing loaded
  auto g = load_begin(s, "/lib/a.md");
  load_settle(s, g, std::string(kShow), "");
  // The sample has notes 0 and 1, so an index equal to the count is already out of range.
  EXPECT_FALSE(note_open(s, 2));  // past the two notes
  ASSERT_TRUE(note_open(s, 1));
  ASSERT_TRUE(note_shown(s));
  EXPECT_EQ(note_shown(s)->title, "第二条");
  // The list shrank after a reload: the index no longer names a note.
  g = load_begin(s, "/lib/a.md");
  EXPECT_FALSE(note_shown(s));
  ASSERT_TRUE(note_open(s, 1) == false);  // not loaded yet
  std::string one = R"({"item":{"csl":{}},"zotero_notes":[{"title":"只一条","md":""}]})";
  load_settle(s, g, one, "");
  // Set directly because `note_open` would refuse index 1 in a list of one. It shows that
  // `note_shown` checks the index against the loaded notes itself, and that `note_close` reports
  // false when no note was visible.
  s.open_note = 1;
  EXPECT_FALSE(note_shown(s));
  EXPECT_FALSE(note_close(s));
  ASSERT_TRUE(note_open(s, 0));
  EXPECT_TRUE(note_close(s));
  EXPECT_FALSE(note_shown(s));
}

TEST(BiblioState, AReloadKeepsTheRecordInViewAndClosesTheForm) {
  State s;
  auto g = load_begin(s, "/lib/a.md");
  load_settle(s, g, std::string(kShow), "");
  edit_start(s);
  s.authors_expanded = true;
  // Loading the same path again moves the loaded record into `cached`, so the panel has something
  // to show until the answer arrives.
  load_begin(s, "/lib/a.md");
  EXPECT_FALSE(s.form);
  EXPECT_FALSE(s.authors_expanded);
  ASSERT_TRUE(s.cached);
  EXPECT_EQ(s.cached->type_label, "期刊文章");
  // The reload dropped the form, so there are no edits left to ask about.
  EXPECT_FALSE(unsaved_name(s, "x"));
  load_begin(s, "/lib/b.md");
  EXPECT_FALSE(s.cached);  // another material's record is not shown
}

}  // namespace
}  // namespace varo_desktop::shell::biblio
