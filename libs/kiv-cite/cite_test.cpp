/*
 * Exercises the library's public functions, from small text tests up to a .bib file read,
 * formatted by the engine and turned into Typst markup. Expected values are largely exact strings,
 * so a change in spacing, punctuation or the merging of runs shows up here. The tests share no
 * fixture and build their own input; the one that writes a file uses a temporary folder of its
 * own. Tests that depend on the installed CSL styles or the engine skip themselves when these are
 * absent, so a passing run may not have covered them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"

namespace kiv::cite {
namespace {

using json = nlohmann::json;

// Drops links and formatting, so checks made through it cover wording only; run boundaries and
// styles need checks of their own.
std::string joined(const std::vector<CiteRun>& runs) {
  std::string t;
  for (const auto& r : runs) t += r.text;
  return t;
}

// The first run is plain with characters that HTML must escape; the second is linked, bold and
// italic. The "it'sT" in the results shows that runs are joined with no separator, while the label
// is followed by one space.
TEST(Renderers, TextAndHtmlOfEntries) {
  CiteEntry e{"k",
              {{"A & <b> \"q\" it's", std::nullopt, false, false, false},
               {"T", std::string("https://x.org/?a=1&b=\"2\""), true, true, false}},
              std::string("[1]")};
  EXPECT_EQ(cite_entry_text(e), "[1] A & <b> \"q\" it'sT");
  EXPECT_EQ(cite_entry_html(e),
            "[1] A &amp; &lt;b&gt; &quot;q&quot; it's<a "
            "href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\"><b><i>T</i></b></a>");
  // With neither label nor runs the text is empty, without a stray space.
  CiteEntry bare{"k", {}, std::nullopt};
  EXPECT_EQ(cite_entry_text(bare), "");
  EXPECT_EQ(cite_entry_html(CiteEntry{"k", {{"x", std::nullopt, false, false, true}}, std::nullopt}),
            "<sup>x</sup>");
}

// The rows follow the order of decisions in entry_is_western. "zhx" is not "zh" plus a subtag, so
// it counts as Western despite its Chinese name and title. The blank tag trims to nothing and
// hands over to name and title. Without a tag, "1984" fails for want of a Latin letter in the
// title, and "Smith 2nd" fails at the digit in the name.
TEST(ScriptTests, LanguageNameAndTitleDecideWestern) {
  struct Case {
    std::optional<std::string> lang, name, title;
    bool western;
  } cases[] = {
      {"zh-CN", "Smith John", "Title", false},
      {"ZH_tw", std::nullopt, std::nullopt, false},
      {"chi", "Smith", "T", false},
      {"zhx", "张 三", "中文", true},
      {"ja", "Smith", "T", false},
      {"Korean", "Smith", "T", false},
      {"en", "张 三", "中文", true},
      {"de-DE", std::nullopt, std::nullopt, true},
      {"und", std::nullopt, std::nullopt, true},
      {"  ", "Smith John", "A title", true},
      {std::nullopt, "张 三", "A title", false},
      {std::nullopt, "Smith John", "A 中 title", false},
      {std::nullopt, "Smith John", "1984", false},
      {std::nullopt, std::nullopt, "A title", false},
      {std::nullopt, "O'Brien-Smith, J.", "Title", true},
      {std::nullopt, "Müller Jürgen", "Title", true},
      {std::nullopt, "Smith 2nd", "Title", false},
      {std::nullopt, "Иванов Иван", "Title", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_is_western(c.lang, c.name, c.title), c.western)
        << c.lang.value_or("-") << " / " << c.name.value_or("-") << " / " << c.title.value_or("-");
  EXPECT_TRUE(has_cjk("あ"));
  EXPECT_TRUE(has_cjk("한"));
  EXPECT_FALSE(has_cjk("abc"));
  EXPECT_TRUE(apa_names_equal(" World Health Organization ", "world health organization"));
  // Only outer white space and ASCII case are ignored; an abbreviation is not matched with its
  // long form.
  EXPECT_FALSE(apa_names_equal("WHO", "World Health Organization"));
}

// Rejections come from different rules: "2020" has nothing around the year, "20201a" has five
// digits in a row, "2020a 2" has a later digit, and "2019." has a period right after the year.
// "2001年" passes because the character after the year is none of the refused separators.
TEST(YearText, AcceptsYearsWithExtraTextOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> year;
  } cases[] = {{"2020a", "2020"},         {"[2019]", "2019"},       {"c 1998", "1998"},
               {"2001年", "2001"},        {"2020", std::nullopt},   {"1998-2005", std::nullopt},
               {"2019/20", std::nullopt}, {"2019.", std::nullopt},  {"98a", std::nullopt},
               {"20201a", std::nullopt},  {"2020a 2", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(bib_year_from_text(c.text), c.year) << c.text;
}

TEST(Runs, EngineHtmlBecomesMergedRunsWithLabel) {
  // A left-margin label, a names element with an et-al term, a link and
  // a normal-style span inside italics.
  std::string html =
      "  <div class=\"csl-entry\">\n    <div class=\"csl-left-margin\">[1]</div><div "
      "class=\"csl-right-inline\">"
      "\xEE\x80\xB0Nauthor\xEE\x80\xB1Smith J, Doe J, Roe R, 等\xEE\x80\xB2. <i>A <span "
      "style=\"font-style:normal;\">B</span></i>"
      "&#38; <a href=\"https://d.org/1\">https://d.org/1</a></div>\n  </div>\n";
  // The (family, given) pairs of the three persons written in the html above, under the variable
  // named in its marker.
  NameTable names{{"author", {{"Smith", "J"}, {"Doe", "J"}, {"Roe", "R"}}}};
  // The switches are western, apa and full_names, in that order. With western on, 等 is expected to
  // become "et al" and to share the period already in the html, not to double it.
  auto western = cite_runs_from_engine(html, RunSwitches{true, false, false}, names);
  EXPECT_EQ(western.label, "[1]");
  EXPECT_EQ(joined(western.runs), "Smith J, Doe J, Roe R, et al. A B& https://d.org/1");
  // Four runs: the plain text up to "et al. ", the italic "A ", then "B& ", then the link. "B" is
  // set upright by its span, so it has the same format as the "& " after it and merges with it.
  ASSERT_EQ(western.runs.size(), 4u);
  EXPECT_TRUE(western.runs[1].italic);
  EXPECT_EQ(western.runs[1].text, "A ");
  EXPECT_FALSE(western.runs[2].italic);
  EXPECT_EQ(western.runs[3].link, "https://d.org/1");
  // The same html with all switches off keeps 等 as the engine wrote it.
  auto chinese = cite_runs_from_engine(html, RunSwitches{}, names);
  EXPECT_NE(joined(chinese.runs).find("Roe R, 等."), std::string::npos);
}

TEST(Runs, FinishMergesDropsEmptyAndFinalisesMarker) {
  // U+E000 (\xEE\x80\x80) is the et-al marker. One stands before a run that begins with a period,
  // the other at the very end.
  std::vector<CiteRun> runs = {{"a", {}, true, false, false},
                               {"", {}, false, false, false},
                               {"b\xEE\x80\x80", {}, true, false, false},
                               {". c", {}, false, false, false},
                               {"\xEE\x80\x80", {}, false, true, false}};
  auto out = cite_runs_finish(runs, true);
  // "a" and "b" merge once the empty run between them is gone. The first marker becomes "et al"
  // because ". c" brings the period; the last has nothing after it and becomes "et al." with its
  // own.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "abet al");
  EXPECT_EQ(out[1].text, ". c");
  EXPECT_EQ(out[2].text, "et al.");
}

TEST(Runs, ApaAmpersandOnlyBetweenChineseNamesAndCommaSpaceBeforeEtAl) {
  // A marked stretch opens with U+E030, names its variable up to U+E031 and closes with U+E032.
  // With apa on, the ampersand between the two Chinese names goes but their comma stays.
  std::string html = "\xEE\x80\xB0Nauthor\xEE\x80\xB1张三, &#38; 李四\xEE\x80\xB2";
  auto zh =
      cite_runs_from_engine(html, RunSwitches{false, true, false}, NameTable{{"author", {{"张", "三"}}}});
  EXPECT_EQ(joined(zh.runs), "张三, 李四");
  // Same switches, Latin names: here the ampersand must survive.
  std::string en = "\xEE\x80\xB0Nauthor\xEE\x80\xB1Smith, J., &#38; Doe, J.\xEE\x80\xB2";
  auto lat =
      cite_runs_from_engine(en, RunSwitches{false, true, false}, NameTable{{"author", {{"Smith", "J"}}}});
  EXPECT_EQ(joined(lat.runs), "Smith, J., & Doe, J.");
  // After a full-width comma the space before 等 is dropped, even with no switches set and no names
  // given.
  std::string comma = "\xEE\x80\xB0Nauthor\xEE\x80\xB1张三，李四， 等\xEE\x80\xB2";
  EXPECT_EQ(joined(cite_runs_from_engine(comma, {}, {}).runs), "张三，李四，等");
}

TEST(Runs, YearTextReplacesTheYearInTheDateOnly) {
  // The literal is split because a hex escape takes every hex digit after it: "\xB0D" and
  // "\xB12020" would each be read as one escape. Keep the breaks when editing.
  std::string html =
      "Smith (\xEE\x80\xB0"
      "Dissued\xEE\x80\xB1"
      "2020\xEE\x80\xB2). Vol 2020.";
  // Only the 2020 inside the date marker takes the written year text; the one in "Vol 2020" lies
  // outside it and stays.
  EXPECT_EQ(joined(cite_runs_from_engine(html, {}, {}, std::string("2020a")).runs),
            "Smith (2020a). Vol 2020.");
  // A date with month and day keeps its own text, since the written year stands for a bare year
  // only.
  std::string full =
      "(\xEE\x80\xB0"
      "Dissued\xEE\x80\xB1"
      "2020-05-01\xEE\x80\xB2)";
  EXPECT_EQ(joined(cite_runs_from_engine(full, {}, {}, std::string("2020a")).runs), "(2020-05-01)");
}

TEST(Catalogue, MatchLevelsAndBuiltinNames) {
  std::string q = catalog_normalise("GB/T 7714");
  EXPECT_EQ(q, "gbt7714");
  // Lower levels are closer matches. Here 0 is the whole text, 1 its beginning, 2 the start of a
  // later word as in "Norsk APA-manual", and 3 the inside of a word as in "Capacity".
  EXPECT_EQ(catalog_match_level(q, "gbt7714"), 0);
  EXPECT_EQ(catalog_match_level(q, "GB/T 7714—2025 顺序编码制"), 1);
  EXPECT_EQ(catalog_match_level("apa", "Norsk APA-manual"), 2);
  EXPECT_EQ(catalog_match_level("apa", "Capacity"), 3);
  EXPECT_EQ(catalog_match_level("apa", ""), std::nullopt);
  EXPECT_EQ(catalog_match_level(catalog_normalise("1078-8956"), "10788956"), 0);
  EXPECT_EQ(builtin_style_by_name(" Gb-T-7714-2025 ")->id, "gbt7714-2025");
  EXPECT_EQ(builtin_style_by_name("GB/T 7714—2025 顺序编码制")->id, "gbt7714-2025");
  // The display name is written with an em dash, so the same words with a hyphen find nothing.
  EXPECT_FALSE(builtin_style_by_name("GB/T 7714-2025 顺序编码制"));
  EXPECT_EQ(builtin_style_by_name("MLA")->id, "mla");
  // A style's long CSL name is not a built-in name; style_resolve accepts it, as the next test
  // shows.
  EXPECT_FALSE(builtin_style_by_name("china-national-standard-gb-t-7714-2025-numeric"));
  // Only the suffix is returned. 12 and 113 take "th" although they end in 2 and 3, while 22 takes
  // "nd".
  EXPECT_EQ(english_ordinal(1) + english_ordinal(12) + english_ordinal(22) + english_ordinal(113),
            "stthndth");
}

TEST(Catalogue, ResolvesStylesAndJournalsOfTheInstalledCollection) {
  if (!std::filesystem::exists(default_styles_dir())) GTEST_SKIP() << "CSL styles not installed";
  const Catalog& c = catalog();
  auto gbt = style_resolve(c, "china-national-standard-gb-t-7714-2025-numeric");
  ASSERT_EQ(gbt.kind, StyleLookup::style);
  EXPECT_EQ(gbt.row, 0u);
  auto mla = style_resolve(c, "Modern-Language-Association");
  EXPECT_EQ(c.styles[mla.row].id, "mla");
  // A journal's row indexes c.journals, not c.styles, so its kind must be checked first;
  // style_lookup_row then leads to the style it is set in.
  auto j = style_resolve(c, "2d-materials");
  ASSERT_EQ(j.kind, StyleLookup::journal);
  EXPECT_EQ(style_lookup_row(c, j).id, "institute-of-physics-numeric");
  EXPECT_EQ(style_resolve(c, "  ").kind, StyleLookup::none);
  auto hits = catalog_search(c, "apa");
  // ASSERT ends the test here, so hits[0] below is not read from an empty list.
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(c.styles[hits[0].row].id, "apa");
  // A query of punctuation alone gives no hits instead of matching every row.
  EXPECT_TRUE(catalog_search(c, "--").empty());
  auto issn = catalog_search(c, "20531583");
  ASSERT_FALSE(issn.empty());
  EXPECT_TRUE(issn[0].journal);
  EXPECT_EQ(issn[0].level, 0);
}

TEST(StyleLoading, RefusalsAndTheSubstitutePass) {
  EXPECT_THROW(style_load_text("not xml"), CiteFailure);
  // The message is compared as well as the type, hence try and catch; FAIL() reports the case
  // where nothing is thrown.
  try {
    style_load_text(R"(<style xmlns="http://purl.org/net/xbiblio/csl" version="1.0"><info><title>J</title>
      <link href="http://www.zotero.org/styles/nature" rel="independent-parent"/></info></style>)");
    FAIL();
  } catch (const CiteFailure& e) {
    EXPECT_STREQ(e.what(), "这份参考文献样式只是指向别的样式的别名，用不了");
  }
  // The editor names sit inside a group within substitute and have no options of their own, while
  // the translator brings its own name element. The "no date" term is filed under the locale's
  // "de", not under the style's default "de-DE".
  LoadedStyle s =
      style_load_text(R"(<style xmlns="http://purl.org/net/xbiblio/csl" version="1.0" default-locale="de-DE">
  <info><title>T</title></info>
  <locale xml:lang="de"><terms><term name="no date" form="short">o. J.</term></terms></locale>
  <citation><layout><names variable="author" delimiter="; "><name form="short" and="symbol"/>
    <substitute><group><names variable="editor"/></group><names variable="translator"><name form="long"/></names></substitute>
  </names></layout></citation>
  <bibliography><layout><text variable="title"/></layout></bibliography></style>)");
  EXPECT_EQ(s.default_locale, "de-DE");
  EXPECT_TRUE(s.has_bibliography);
  EXPECT_EQ(s.no_date_terms.at("de"), "o. J.");
  // The shorthand editor names inherit the name options; the translator keeps its own.
  EXPECT_NE(s.text.find("<names variable=\"editor\" delimiter=\"; \">"), std::string::npos) << s.text;
  EXPECT_NE(s.text.find("<name form=\"long\" />"), std::string::npos) << s.text;
}

// Item numbers in the messages count from 1, so a missing id in the second item reports 2. The
// last bad case shows that ids are compared as text: "1" and the number 1 are duplicates.
TEST(CslJson, ShapesDatesDuplicatesNamesAndDois) {
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {{"{}", "CSL-JSON 读不出（要一个条目数组）"},
             {"[1]", "CSL-JSON 读不出（要一个条目数组）"},
             {R"([{"id":"a","type":"book"},{"type":"book"}])", "CSL-JSON 第 2 条缺 id 或 type"},
             {R"([{"id":[{"family":"x"}],"type":"book"}])", "CSL-JSON 第 1 条缺 id 或 type"},
             {R"([{"id":"a","type":"book","issued":{"date-parts":[[]]}}])",
              "CSL-JSON 第 1 条的 issued 读不出日期（年份是空的）"},
             {R"([{"id":"1","type":"book"},{"id":1,"type":"book"}])", "CSL-JSON 里 id「1」出现了不止一次"}};
  for (const auto& b : bad) {
    try {
      csl_json_read(b.text);
      ADD_FAILURE() << b.text;
    } catch (const CiteFailure& e) {
      EXPECT_STREQ(e.what(), b.message) << b.text;
    }
  }
  // An empty array is a valid library with no items.
  EXPECT_TRUE(csl_json_read("[]").items.empty());
  auto lib = csl_json_read(R"([{"id":12,"type":"book","issued":{"date-parts":[[2019,3],[2020,5]]},
    "author":[{"family":"Ministry of Health"},{"family":"World Health Organization"},{"family":"van Dijk","given":"J."}],
    "DOI":" https://doi.org/10.1000/xyz"}])");
  ASSERT_EQ(lib.items.size(), 1u);
  EXPECT_EQ(lib.items[0].id, "12");
  json it = json::parse(lib.items[0].json);
  // Of the range from 2019-3 to 2020-5 only the start is kept.
  EXPECT_EQ(it["issued"]["date-parts"], json::parse("[[2019,3]]"));
  // Neither of the first two authors has a given name, yet only the one with a lower-case word
  // inside becomes a literal; the other stays a family name.
  EXPECT_EQ(it["author"][0], json::parse(R"({"literal":"Ministry of Health"})"));
  EXPECT_EQ(it["author"][1]["family"], "World Health Organization");
  EXPECT_EQ(it["author"][2]["family"], "van Dijk");
  EXPECT_EQ(it["DOI"], "10.1000/xyz");
  // The link and the "doi:" prefix are both removed, whatever their case and the spaces between
  // them.
  EXPECT_EQ(doi_normalize("  HTTPS:// dx.DOI.org/ doi: 10.1/a"), "10.1/a");
  // With no DOI inside, the input comes back untouched, outer spaces included.
  EXPECT_EQ(doi_normalize(" https://example.org/page "), " https://example.org/page ");
}

TEST(BibFiles, PathCheckBibtexAndYaml) {
  EXPECT_EQ(bib_path_check("refs.BIB"), "bib");
  EXPECT_EQ(bib_path_check("a/refs.yaml"), "yaml");
  // std::filesystem takes ".bib" as a file name without an extension, so it is refused like
  // "refs".
  for (const char* bad : {"refs.json", "refs.txt", ".bib", "refs"})
    EXPECT_THROW(bib_path_check(bad), CiteFailure) << bad;

  // The text starts with two byte order marks, which must both be skipped. The journal uses a
  // string macro built with "#", and b2 has no year or book title of its own, only a crossref to
  // a1.
  CiteLibrary lib = bibtex_read(
      "\xEF\xBB\xBF\xEF\xBB\xBF@string{jt = \"Journal of \" # \"Tests\"}\n"
      "@Article{a1, author = {M{\\\"u}ller, J{\\\"u}rgen and {World Health Organization}},\n"
      "  title = {On {DNA}}, journal = jt, year = {2019a}, pages = {12--15}, eid = {e12345},\n"
      "  langid = {chinese}, doi = {https://doi.org/10.1/x}}\n"
      "@inproceedings{b2, author = \"Vincent van Gogh\", crossref = {a1}, title = {Child}}\n");
  ASSERT_EQ(lib.items.size(), 2u);
  EXPECT_EQ(lib.raw_years.at("a1"), "2019a");
  // Inherited through crossref, so the written year is recorded for the child too.
  EXPECT_EQ(lib.raw_years.at("b2"), "2019a");
  json a = json::parse(lib.items[0].json);
  EXPECT_EQ(a["type"], "article-journal");
  EXPECT_EQ(a["author"][0]["family"], "Müller");
  EXPECT_EQ(a["author"][0]["given"], "Jürgen");
  EXPECT_EQ(a["author"][1]["literal"], "World Health Organization");
  EXPECT_EQ(a["container-title"], "Journal of Tests");
  // The item holds the plain number 2019; the "a" survives only in raw_years.
  EXPECT_EQ(a["issued"]["date-parts"], json::parse("[[2019]]"));
  EXPECT_EQ(a["page"], "12-15");
  EXPECT_EQ(a["number"], "e12345");
  EXPECT_EQ(a["language"], "zh");
  EXPECT_EQ(a["DOI"], "10.1/x");
  json b = json::parse(lib.items[1].json);
  EXPECT_EQ(b["author"][0]["non-dropping-particle"], "van");
  // The parent's title becomes the container title of the child, with its protecting braces
  // removed.
  EXPECT_EQ(b["container-title"], "On DNA");
  try {
    bibtex_read("@book{x, title = {open");
    FAIL();
  } catch (const CiteFailure& e) {
    // rfind at position 0 tests for a prefix, leaving the rest of the message free to change.
    EXPECT_EQ(std::string(e.what()).rfind("BibTeX 读不出：", 0), 0u) << e.what();
  }

  CiteLibrary y = yaml_bib_read(R"(
art:
  type: article
  title: Reading rooms
  author: ["Doe, Jane"]
  date: 2021-03
  page-range: 1-9
  url: {value: "https://ex.org/a", date: 2022-01-02}
  serial-number: {doi: "doi:10.2/y"}
  parent: {type: periodical, title: Library Notes, volume: 4}
gogh:
  type: thesis
  title: Letters
  author: {name: Gogh, prefix: van}
  organization: Some University
)");
  ASSERT_EQ(y.items.size(), 2u);
  json ya = json::parse(y.items[0].json);
  EXPECT_EQ(ya["type"], "article-journal");
  EXPECT_EQ(ya["container-title"], "Library Notes");
  // Volume 4 is a number in the YAML, found under parent, and comes out as text on the item
  // itself.
  EXPECT_EQ(ya["volume"], "4");
  EXPECT_EQ(ya["DOI"], "10.2/y");
  EXPECT_EQ(ya["issued"]["date-parts"], json::parse("[[2021,3]]"));
  json yg = json::parse(y.items[1].json);
  // The YAML reader joins the prefix to the family name, whereas the BibTeX reader above stores
  // "van" as a separate particle.
  EXPECT_EQ(yg["author"][0]["family"], "van Gogh");
  EXPECT_EQ(yg["publisher"], "Some University");
  // The top level must be a mapping of keys to entries, so a list is refused.
  EXPECT_THROW(yaml_bib_read("- a\n- b\n"), CiteFailure);
}

TEST(BibFiles, BibtexLibraryFormatsWithYearTextAndGbtRules) {
  if (!engine::engine_available() || !std::filesystem::exists(default_styles_dir())) GTEST_SKIP();
  // The process id in the folder name keeps test runs going on at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("kivcite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is read below.
  std::ofstream(dir / "refs.bib")
      << "@book{en, author = {Doe, Jane}, title = {Rooms}, edition = {Second Edition},\n"
         "  volume = {3}, publisher = {Press}, address = {London}, year = {2020a}}\n"
         "@book{zh, author = {张三}, title = {书名}, edition = {Second Edition}, volume = {3},\n"
         "  publisher = {科学出版社}, address = {北京}, year = {2019}, language = {zh}}\n";
  BibStyleConfig cfg{style_load_builtin(*builtin_style_by_name("gbt7714-2025-author-date")), std::nullopt,
                     false, false};
  Bibliography b = kiv_cite_bibliography(dir / "refs.bib", cfg, {"en", "zh"}, false);
  // Removed before the checks, because a failing ASSERT leaves the function and would skip any
  // later clean-up.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(b.heading, "参考文献");
  ASSERT_EQ(b.entries.size(), 2u);
  std::string en, zh;
  // Entries are told apart by id, so the test does not depend on the order the style sorts them
  // in.
  for (const auto& e : b.entries) (e.id == "en" ? en : zh) = cite_entry_text(e);
  EXPECT_NE(en.find("2020a"), std::string::npos) << en;
  // Both entries say "Second Edition" and volume 3. The English one must read "2nd ed." and "v.3",
  // the Chinese one must give its volume in Chinese.
  EXPECT_NE(en.find("2nd ed."), std::string::npos) << en;
  EXPECT_NE(en.find("v.3"), std::string::npos) << en;
  EXPECT_NE(zh.find("第 3 卷"), std::string::npos) << zh;
  EXPECT_NE(joined(b.citations["en"]).find("2020a"), std::string::npos) << joined(b.citations["en"]);

  TypstBibliography t = typst_bibliography(b, {"en", "zh"});
  EXPECT_EQ(t.markup.rfind("\n#pagebreak(weak: true)\n#[\n#set par(first-line-indent: "
                           "0pt)\n#heading(numbering: none)[参考文献]\n",
                           0),
            0u);
  // These entries have no label, so they are set as paragraphs with a hanging indent; the grid is
  // for labelled ones.
  EXPECT_NE(t.markup.find("#par(hanging-indent: 2em)[#metadata(none) <orav-ref-1>#("), std::string::npos)
      << t.markup;
  EXPECT_EQ(t.citations["en"].rfind("#link(<orav-ref-", 0), 0u);
}

// A caret is wrapped in #text("^"). Before "(" and at the end of the text a zero-width space
// follows, because Typst would take a parenthesis directly after the call as more arguments; "^2"
// needs none.
TEST(Typst, EscapingAndGrid) {
  EXPECT_EQ(typst_escape_text("a#b_c\\d % ^(x) ^2"),
            "a\\#b\\_c\\\\d % #text(\"^\")\xE2\x80\x8B(x) #text(\"^\")2");
  EXPECT_EQ(typst_escape_text("^"), "#text(\"^\")\xE2\x80\x8B");
  Bibliography b;
  b.heading = "References";
  b.english = true;
  // One labelled entry is enough to lay out the whole list as a grid. Entry b has neither label
  // nor runs and still fills both cells with empty strings, which keeps the columns aligned.
  b.entries = {CiteEntry{"a", {{"A", {}, true, false, false}}, std::string("[1]")},
               CiteEntry{"b", {}, std::nullopt}};
  // "zz" has no entry to point at, so its citation is expected as plain text without a link.
  b.citations["zz"] = {{"[9]", {}, false, false, false}};
  auto t = typst_bibliography(b, {});
  EXPECT_NE(t.markup.find("#set text(lang: \"en\")\n#heading(numbering: none)[References]\n#grid("),
            std::string::npos);
  EXPECT_NE(t.markup.find("  [#metadata(none) <orav-ref-1>#(\"[1]\")], [#(emph(\"A\"))],\n"),
            std::string::npos)
      << t.markup;
  EXPECT_NE(t.markup.find("  [#metadata(none) <orav-ref-2>#(\"\")], [#(\"\")],\n)\n]\n"), std::string::npos)
      << t.markup;
  EXPECT_EQ(t.citations["zz"], "#(\"[9]\")");
  // An empty list still gets its page break and heading, but no grid; english is off, so no
  // language is set either.
  Bibliography empty;
  empty.heading = "参考文献";
  EXPECT_EQ(typst_bibliography(empty, {}).markup,
            "\n#pagebreak(weak: true)\n#[\n#set par(first-line-indent: 0pt)\n#heading(numbering: "
            "none)[参考文献]\n]\n");
}

// A marker or heading indented by a tab or four spaces is Markdown code and stays as written. A
// fence ends only at the same character repeated at least as often: in the last case neither three
// backticks nor tildes close the four, but five do, so only the final marker is replaced.
TEST(PdfPrepass, TocMarkersNotocHeadingsAndFences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  [[TOC]]\n", "<!-- toc -->\n"},
      {"\t[[toc]]\n", "\t[[toc]]\n"},
      {"```\n[[toc]]\n```\n", "```\n[[toc]]\n```\n"},
      {"## Preface {-}\n", "## Preface {.notoc}\n"},
      {"## Preface {-}\r\n", "## Preface {.notoc}\r\n"},
      {"##Preface {-}\n", "##Preface {-}\n"},
      {"    ## Preface {-}\n", "    ## Preface {-}\n"},
      {"````\n```\n~~~\n[[toc]]\n`````\n[[toc]]", "````\n```\n~~~\n[[toc]]\n`````\n<!-- toc -->"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_markdown_prepass(c.in), c.out) << c.in;
  // The brackets make each call visible: "a" and "c" are passed separately with their line ends,
  // and the fenced lines are never passed.
  std::string (*conv)(const std::string&) = +[](const std::string& s) { return "[" + s + "]"; };
  EXPECT_EQ(pdf_markdown_prepass("a\n```\nb\n```\nc\n", conv), "[a\n]```\nb\n```\n[c\n]");
}

}  // namespace
}  // namespace kiv::cite
