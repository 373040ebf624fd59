/*
 * Exercises citation formatting from end to end. CSL JSON goes through csl_json_read into a
 * CiteLibrary, a built-in or inline style becomes a LoadedStyle, and bibliography_format combines
 * the two with the cited keys, a flag that adds uncited entries, and a FormatOptions. The result
 * holds an ordered bibliography and a map of citation runs by key, which cite_entry_text and
 * text_of flatten to plain strings for comparison. Tests that format start with
 * FORMAT_NEED_ENGINE, while the GbtRules tests call the rule functions directly and need no
 * engine. The last two tests send several requests through one style to check that no request
 * changes the answer to a later one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"

namespace kiv::cite {
namespace {

// This has to stay a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper it would leave only the helper and the test would run on. It expands to two separate if
// statements, so use it as a statement of its own, not as the body of an unbraced if.
#define FORMAT_NEED_ENGINE()                                                    \
  if (!engine::engine_available()) GTEST_SKIP() << "built without citeproc-js"; \
  if (!std::filesystem::exists(default_styles_dir())) GTEST_SKIP() << "CSL styles not installed"

// Shared by several tests, so a change here reaches all of them. The first entry has four authors,
// enough for one style to shorten the list and another to print it whole, and it is the only one
// with a URL. It has no language field, while the second is marked zh-CN. The stored order is
// smith, then zhang, which lets tests tell citing order from library order.
const char* kItems = R"([
 {"id":"smith","type":"article-journal","title":"The art of testing","author":[{"family":"Smith","given":"John"},{"family":"Doe","given":"Jane"},{"family":"Roe","given":"Rick"},{"family":"Poe","given":"Pat"}],
  "container-title":"Journal of Tests","volume":"12","issue":"3","page":"12-34","issued":{"date-parts":[[2020]]},"URL":"https://example.org/a","accessed":{"date-parts":[[2021,1,2]]}},
 {"id":"zhang","type":"book","title":"中文书名","author":[{"family":"张","given":"三"},{"family":"李","given":"四"}],"publisher":"科学出版社","publisher-place":"北京","issued":{"date-parts":[[2019]]},"language":"zh-CN"}
])";

// Joins the text of the runs and drops their styling and links, so a citation can be compared
// whatever way it was split into runs.
std::string text_of(const std::vector<CiteRun>& runs) {
  std::string t;
  for (const auto& r : runs) t += r.text;
  return t;
}

TEST(Format, GbtMixedListUsesEtAlForWesternAndFullChineseNames) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("gbt7714-2025"));
  FormatOptions opts;
  opts.western = western_ids(lib);
  // The entry counts as western although it carries no language field; the one marked zh-CN stays
  // out of the set.
  EXPECT_EQ(opts.western, std::set<std::string>{"smith"});
  // Citing zhang first reverses the library order, so the labels checked below, [1] for zhang and
  // [2] for smith, can only come from the order of citing.
  CiteOutput out = bibliography_format(lib, style, {"zhang", "smith"}, false, opts);
  ASSERT_EQ(out.bibliography.size(), 2u);
  EXPECT_EQ(out.bibliography[0].id, "zhang");
  EXPECT_EQ(out.bibliography[0].label, "[1]");
  std::string zh = cite_entry_text(out.bibliography[0]);
  std::string en = cite_entry_text(out.bibliography[1]);
  // A search, not an equality test, because cite_entry_text puts the label and a space before the
  // entry text.
  EXPECT_NE(zh.find("张三, 李四. 中文书名[M]. 北京: 科学出版社, 2019."), std::string::npos) << zh;
  EXPECT_NE(en.find("et al."), std::string::npos) << en;
  // The shortened western list must end in the Latin form only; the Chinese equivalent may not
  // appear anywhere in that entry.
  EXPECT_EQ(en.find("等"), std::string::npos) << en;
  EXPECT_NE(en.find("12-34"), std::string::npos) << en;
  EXPECT_EQ(text_of(out.citations["smith"]), "[2]");
  EXPECT_TRUE(out.citations["smith"][0].superscript);
}

TEST(Format, ApaDropsAmpersandBetweenChineseNamesAndPrintsFullNamesInCitations) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  opts.western = western_ids(lib);
  CiteOutput out = bibliography_format(lib, style, {"smith", "zhang"}, false, opts);
  ASSERT_EQ(out.bibliography.size(), 2u);
  std::string en = cite_entry_text(out.bibliography[0]);
  std::string zh = cite_entry_text(out.bibliography[1]);
  // All four authors are printed here, so the ampersand stands before the last of them. The
  // Chinese entry is formatted in the same call and must have none, which shows that the choice is
  // made per entry and not per list.
  EXPECT_NE(en.find("& Poe, P."), std::string::npos) << en;
  EXPECT_EQ(zh.find("&"), std::string::npos) << zh;
  EXPECT_NE(zh.find("张三, 李四"), std::string::npos) << zh;
  EXPECT_NE(text_of(out.citations["zhang"]).find("张三"), std::string::npos)
      << text_of(out.citations["zhang"]);
  // Journal title and volume are italic runs.
  bool italic = false;
  // && binds tighter than |=, so a run counts only if it is italic and also holds the journal
  // title. An italic run elsewhere in the entry does not satisfy the check.
  for (const auto& r : out.bibliography[0].runs)
    italic |= r.italic && r.text.find("Journal of Tests") != std::string::npos;
  EXPECT_TRUE(italic);
}

TEST(Format, ArticleUrlsFollowTheSwitch) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  // Both values are set explicitly, so the test does not depend on the default of the option. The
  // negative check looks for the bare host, which also catches a URL printed in another form,
  // while the positive one wants the full address.
  opts.print_article_urls = false;
  auto without = bibliography_format(lib, style, {"smith"}, false, opts);
  EXPECT_EQ(cite_entry_text(without.bibliography[0]).find("example.org"), std::string::npos);
  opts.print_article_urls = true;
  auto with = bibliography_format(lib, style, {"smith"}, false, opts);
  EXPECT_NE(cite_entry_text(with.bibliography[0]).find("https://example.org/a"), std::string::npos);
  // The link is kept on its run.
  bool linked = false;
  // The visible text alone would not show whether the address is still a link, so the optional on
  // the runs is checked separately.
  for (const auto& r : with.bibliography[0].runs) linked |= r.link.has_value();
  EXPECT_TRUE(linked);
}

TEST(Format, MissingKeysAndAllEntries) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("gbt7714-2025"));
  // A plain try block, because the message matters as well as the type. It must name every missing
  // key in citing order and leave out smith, which exists. FAIL returns from the test, so nothing
  // below runs if no exception comes.
  try {
    bibliography_format(lib, style, {"a", "smith", "b"}, false, {});
    FAIL() << "expected a failure";
  } catch (const CiteFailure& e) {
    EXPECT_STREQ(e.what(), "正文引用了 [@a]、[@b]，但文献库里没有这几条");
  }
  // No cited keys with the flag off is a valid request: it gives an empty result, not a failure.
  auto none = bibliography_format(lib, style, {}, false, {});
  EXPECT_TRUE(none.bibliography.empty());
  EXPECT_TRUE(none.citations.empty());
  // The flag adds the uncited smith after the cited zhang, although smith comes first in the
  // library. Only cited keys get a citation, so two bibliography entries go with one citation.
  auto all = bibliography_format(lib, style, {"zhang"}, true, {});
  ASSERT_EQ(all.bibliography.size(), 2u);
  EXPECT_EQ(all.bibliography[0].label, "[1]");
  EXPECT_EQ(all.bibliography[0].id, "zhang");
  EXPECT_EQ(all.citations.size(), 1u);
}

TEST(Format, StyleWithoutBibliographyIsRefused) {
  FORMAT_NEED_ENGINE();
  LoadedStyle style = style_load_text(R"(<?xml version="1.0"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>x</title><id>x</id></info>
  <citation><layout><text variable="title"/></layout></citation>
</style>)");
  EXPECT_FALSE(style.has_bibliography);
  // The key list is empty and the flag is off, a request that gives an empty result with a
  // complete style. The refusal therefore depends on the style and not on there being something to
  // print.
  EXPECT_THROW(bibliography_format(csl_json_read(kItems), style, {}, false, {}), CiteFailure);
}

// No locale file for the style's language: its own terms over the English
// ones, instead of a failure.
TEST(Format, StyleLanguageWithoutLocaleFileFallsBackToEnglish) {
  FORMAT_NEED_ENGINE();
  // The csl delimiter on the raw string is needed: suffix=")" contains a parenthesis followed by a
  // quote, which would end a plain raw string in the middle of the style.
  LoadedStyle style = style_load_text(R"csl(<?xml version="1.0"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0" default-locale="gx">
  <info><title>x</title><id>x</id></info>
  <locale xml:lang="gx"><terms><term name="editor">edxitor</term></terms></locale>
  <citation><layout><text variable="title"/></layout></citation>
  <bibliography><layout><group delimiter=" + ">
    <names variable="editor"><name/><label prefix=" (" suffix=")"/></names>
    <names variable="translator"><name/><label prefix=" (" suffix=")"/></names>
  </group></layout></bibliography>
</style>)csl");
  CiteLibrary lib = csl_json_read(R"([{"id":"e","type":"book","title":"T",
    "editor":[{"family":"Doe","given":"John"}],"translator":[{"family":"Roe","given":"Jane"}]}])");
  auto out = bibliography_format(lib, style, {"e"}, false, {});
  ASSERT_EQ(out.bibliography.size(), 1u);
  // Each half shows one source of terms. "edxitor" exists only in the style's own gx locale, and
  // "translator" is not defined there, so it has to come from the English terms. The " + " is the
  // group delimiter.
  EXPECT_EQ(cite_entry_text(out.bibliography[0]), "John Doe (edxitor) + Jane Roe (translator)");
}

// Attributes the processor has no handler for, on the root element or as a
// formatting value, are passed over; the rest of the style still applies.
TEST(Format, StylesWithAttributesTheProcessorDoesNotKnowStillFormat) {
  FORMAT_NEED_ENGINE();
  // what labels failure messages, root is spliced into the attributes of the style element, and
  // title becomes the first element of the bibliography layout. All rows share one expected
  // output, so a new row must still print an italic title followed by the year.
  struct Case {
    const char* what;
    const char* root;
    const char* title;
  } cases[] = {
      {"namespace declaration", R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")",
       R"(<text variable="title" font-style="italic"/>)"},
      {"unknown root option", R"(related="true")", R"(<text variable="title" font-style="italic"/>)"},
      {"unknown formatting value", "", R"(<text variable="title" font-style="italic" font-weight="heavy"/>)"},
  };
  CiteLibrary lib =
      csl_json_read(R"([{"id":"t","type":"book","title":"Tides","issued":{"date-parts":[[2001]]}}])");
  for (const auto& c : cases) {
    // The leading std::string makes the first + a string concatenation, since two character
    // pointers can't be added. The fixed text before c.root ends in a space, so an empty root
    // still gives well-formed XML.
    std::string csl =
        std::string(R"(<?xml version="1.0"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0" )") +
        c.root + R"(>
  <info><title>x</title><id>x</id></info>
  <citation><layout><text variable="title"/></layout></citation>
  <bibliography><layout suffix="."><group delimiter=", ">)" +
        c.title + R"(<date variable="issued"><date-part name="year"/></date></group></layout></bibliography>
</style>)";
    CiteOutput out;
    // Loading and formatting sit in one guarded statement, so a style rejected at either step is
    // reported with its case name. The result is declared outside because the macro wraps its
    // statement in a block.
    ASSERT_NO_THROW(out = bibliography_format(lib, style_load_text(csl), {"t"}, false, {})) << c.what;
    ASSERT_EQ(out.bibliography.size(), 1u) << c.what;
    EXPECT_EQ(cite_entry_text(out.bibliography[0]), "Tides, 2001.") << c.what;
    // Stops the test before runs[0] is read from an empty vector.
    ASSERT_FALSE(out.bibliography[0].runs.empty()) << c.what;
    EXPECT_TRUE(out.bibliography[0].runs[0].italic) << c.what;
    // For the row with font-weight "heavy" this shows that the unknown value is dropped and not
    // taken as bold, while the italic on the same element survives.
    EXPECT_FALSE(out.bibliography[0].runs[0].bold) << c.what;
  }
}

// Under Chinese terms an English book's numbered edition keeps the English
// term; a Chinese one keeps the Chinese term, and English terms are untouched.
TEST(Format, WesternEditionsKeepTheEnglishTermUnderChineseTerms) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(R"([
 {"id":"en","type":"book","title":"Notes from the Reading Room","author":[{"family":"Doe","given":"Jane"}],
  "publisher":"Example Press","issued":{"date-parts":[[2023]]},"edition":"2","language":"en-US"},
 {"id":"zh","type":"book","title":"资料室札记","author":[{"family":"张","given":"三"}],
  "publisher":"科学出版社","issued":{"date-parts":[[2022]]},"edition":"3","language":"zh-CN"}])");
  LoadedStyle apa = style_load_builtin(*builtin_style_by_name("apa"));
  for (const char* locale : {"zh-CN", "en-US"}) {
    FormatOptions opts;
    opts.locale = locale;
    opts.western = western_ids(lib);
    // Citations are switched off, so the map checked at the end of the loop must be empty although
    // two keys are cited.
    opts.citations = false;
    CiteOutput out = bibliography_format(lib, apa, {"en", "zh"}, false, opts);
    ASSERT_EQ(out.bibliography.size(), 2u) << locale;
    std::map<std::string, std::string> text;
    // Entries are looked up by id because the style decides their order in the list.
    for (const auto& e : out.bibliography) text[e.id] = cite_entry_text(e);
    EXPECT_NE(text["en"].find("Notes from the Reading Room (2nd ed.)."), std::string::npos)
        << locale << text["en"];
    EXPECT_EQ(text["en"].find("本"), std::string::npos) << locale << text["en"];
    // The Chinese entry is checked only under Chinese terms; the English entry must read the same
    // under both locales.
    if (std::string(locale) == "zh-CN") {
      EXPECT_NE(text["zh"].find("(3 本)"), std::string::npos) << text["zh"];
    }
    EXPECT_TRUE(out.citations.empty()) << locale;
  }
}

// A long list formatted in parts on other threads comes out exactly as in
// one piece; a style that disambiguates is formatted in one piece.
TEST(Format, LongListsInPartsMatchOnePiece) {
  FORMAT_NEED_ENGINE();
  std::string items = "[";
  const char* families[] = {"Smith", "张", "Garcia", "王", "Okafor"};
  // Script, type, author and year vary on different cycles, so neighbouring entries differ. For i
  // = 6 the entry is Chinese (6 % 3 == 0), an article, by 张 (6 % 5 == 1), dated 1996; for i = 7 it
  // is an English-titled book by Garcia, dated 1997. The comma is written before every item but
  // the first to keep the array valid JSON.
  for (int i = 0; i < 420; ++i) {
    bool zh = i % 3 == 0;
    items += std::string(i ? "," : "") + R"({"id":"k)" + std::to_string(i) + R"(","type":")" +
             (i % 2 ? "book" : "article-journal") + R"(","title":")" + (zh ? "题名" : "Title ") +
             std::to_string(i) + R"(","author":[{"family":")" + families[i % 5] + R"(","given":")" +
             (zh ? "三" : "Ann") + R"("}],"container-title":"J","page":"1-9","issued":{"date-parts":[[)" +
             std::to_string(1990 + i % 30) + "]]}" + (zh ? R"(,"language":"zh-CN")" : "") + "}";
  }
  items += "]";
  CiteLibrary lib = csl_json_read(items);
  std::vector<std::string> keys;
  for (const auto& it : lib.items) keys.push_back(it.id);
  for (const char* id : {"gbt7714-2025", "apa"}) {
    LoadedStyle style = style_load_builtin(*builtin_style_by_name(id));
    FormatOptions one;
    one.western = western_ids(lib);
    one.native = false;  // the parts are a path of the reference processor
    // Copied from the first set of options, so the parallel settings are the only difference
    // between the two calls.
    FormatOptions parts = one;
    std::size_t calls = 0, threads = 0;
    // Three ways are offered but only two are used, since 420 entries give two parts of at least
    // 200 and not three.
    parts.parallel.ways = 3;
    // Calls body once for each index from 0 to n - 1, each on its own thread, and returns only
    // after all of them have been joined. The counters are changed on the calling thread alone, so
    // they need no lock.
    parts.parallel.run = [&](std::size_t n, const std::function<void(std::size_t)>& body) {
      ++calls;
      std::vector<std::thread> pool;
      for (std::size_t k = 0; k < n; ++k) pool.emplace_back(body, k);
      threads += pool.size();
      for (auto& t : pool) t.join();
    };
    CiteOutput a = bibliography_format(lib, style, keys, false, one);
    CiteOutput b = bibliography_format(lib, style, keys, false, parts);
    // The author-date style must not call the runner at all, and the numbered one calls it once
    // for the whole list. Both counters are declared inside the loop and start from zero for each
    // style.
    EXPECT_EQ(calls, std::string(id) == "apa" ? 0u : 1u) << id;
    if (calls) {
      EXPECT_EQ(threads, 2u) << id;  // 420 entries: two parts of at least 200
    }
    ASSERT_EQ(a.bibliography.size(), 420u) << id;
    ASSERT_EQ(b.bibliography.size(), a.bibliography.size()) << id;
    for (std::size_t i = 0; i < a.bibliography.size(); ++i) {
      EXPECT_EQ(b.bibliography[i].id, a.bibliography[i].id) << id << " " << i;
      // Numbering has to run on across parts: a second part that started again at [1] would fail
      // here.
      EXPECT_EQ(b.bibliography[i].label, a.bibliography[i].label) << id << " " << i;
      EXPECT_EQ(b.bibliography[i].runs, a.bibliography[i].runs) << id << " " << i;
    }
    ASSERT_EQ(b.citations.size(), a.citations.size()) << id;
    // operator[] gives an empty value for a key that is absent, which then differs from the
    // expected runs. With the equal sizes asserted above, this also rules out extra keys.
    for (const auto& [k, runs] : a.citations) EXPECT_EQ(b.citations[k], runs) << id << " " << k;
  }
}

// Sorted by author: a work by one author before the same author's joint
// works, and "Dale" before "Dalebout", whatever the citing order.
TEST(Format, AuthorSortPutsShorterNameListsFirst) {
  FORMAT_NEED_ENGINE();
  LoadedStyle style = style_load_text(R"csl(<?xml version="1.0"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>x</title><id>x</id></info>
  <macro name="author"><names variable="author"><name name-as-sort-order="all" and="text"/></names></macro>
  <citation><layout><text macro="author"/></layout></citation>
  <bibliography><sort><key macro="author"/></sort><layout><text macro="author"/></layout></bibliography>
</style>)csl");
  CiteLibrary lib = csl_json_read(R"([
    {"id":"pair","type":"book","author":[{"family":"Dale","given":"John"},{"family":"Roe","given":"Jane"}]},
    {"id":"bout","type":"book","author":[{"family":"Dalebout","given":"Alan"}]},
    {"id":"one","type":"book","author":[{"family":"Dale","given":"John"}]}])");
  // Cited as pair, bout, one, which is not the expected order, so the sort key has to do the work.
  // If spaces and commas were ignored, "Dalebout" could land before "Dale, John", because b comes
  // before J.
  auto out = bibliography_format(lib, style, {"pair", "bout", "one"}, false, {});
  std::vector<std::string> order;
  for (const auto& b : out.bibliography) order.push_back(b.id + ": " + cite_entry_text(b));
  EXPECT_EQ(order, (std::vector<std::string>{"one: Dale, John", "pair: Dale, John and Roe, Jane",
                                             "bout: Dalebout, Alan"}));
}

}  // namespace
}  // namespace kiv::cite

namespace kiv::cite {
namespace {

// Only a dash with a digit on both sides changes. In the first entry "12–" ends one run and "15"
// starts the next, so the rule has to look across the run boundary. "–3" has no digit before it,
// "4–a" has a letter after it, and "9–" ends the entry, so all three stay. The dash in "1914–1918"
// is between digits but belongs to the stored title.
TEST(GbtRules, RangeDashesOutsideTitlesBecomeHyphens) {
  CiteLibrary lib = csl_json_read(R"([{"id":"w","type":"book","title":"War 1914–1918"},
    {"id":"x","type":"book","title":"Other Title"}])");
  auto run = [](std::string s) { return CiteRun{std::move(s), std::nullopt, false, false, false}; };
  std::vector<CiteEntry> bib = {
      CiteEntry{"w", {run("War 1914–1918. 12–"), run("15, –3, 4–a, 9–")}, std::string("[1]")},
      CiteEntry{"x", {run("OTHER TITLE. 12–15")}, std::nullopt},
      CiteEntry{"none", {run("1998–2005")}, std::nullopt}};
  gbt_range_hyphens(bib, lib);
  EXPECT_EQ(cite_entry_text(bib[0]), "[1] War 1914–1918. 12-15, –3, 4–a, 9–");
  // The replacement is made inside the run that held the dash; the text is not moved between runs.
  EXPECT_EQ(bib[0].runs[0].text, "War 1914–1918. 12-");
  // The title is printed differently from the stored text: nothing changes.
  EXPECT_EQ(cite_entry_text(bib[1]), "OTHER TITLE. 12–15");
  // This id is not in the library, so there is no title to protect and the range is changed.
  EXPECT_EQ(cite_entry_text(bib[2]), "1998-2005");
}

TEST(GbtRules, EditionsAndVolumesOfLibraryEntries) {
  CiteLibrary lib = csl_json_read(R"([
    {"id":"en","type":"book","title":"Rooms","author":[{"family":"Doe","given":"Jane"}],"edition":"Second Edition","volume":"3"},
    {"id":"en21","type":"book","title":"Rooms","author":[{"family":"Doe","given":"Jane"}],"edition":"21"},
    {"id":"zh","type":"book","title":"书","author":[{"family":"张","given":"三"}],"edition":"Second Edition","volume":"3"},
    {"id":"ban","type":"book","title":"书","edition":"2版"},
    {"id":"art","type":"article-journal","title":"Paper","author":[{"family":"Doe","given":"J"}],"volume":"3"}])");
  // The items are read from JSON here, so the flag is set by hand before the localizing step.
  lib.from_entries = true;
  auto out = gbt_localize_entries(lib);
  ASSERT_TRUE(out);
  std::map<std::string, std::string> by;
  for (const auto& it : out->items) by[it.id] = it.json;
  // The same input comes out by the language of the entry: "Second Edition" becomes the text "2nd
  // ed." for Doe but the bare number 2 for 张, and volume "3" becomes "v.3" or "第 3 卷". A plain
  // "21" gets the ending st, an edition already written as "2版" is kept, and the journal article
  // keeps its volume unchanged. The searches rely on JSON written without spaces after the colons.
  EXPECT_NE(by["en"].find("\"edition\":\"2nd ed.\""), std::string::npos) << by["en"];
  EXPECT_NE(by["en"].find("\"volume\":\"v.3\""), std::string::npos);
  EXPECT_NE(by["en21"].find("\"edition\":\"21st ed.\""), std::string::npos);
  EXPECT_NE(by["zh"].find("\"edition\":2"), std::string::npos) << by["zh"];
  EXPECT_NE(by["zh"].find("\"volume\":\"第 3 卷\""), std::string::npos);
  EXPECT_NE(by["ban"].find("\"edition\":\"2版\""), std::string::npos);
  EXPECT_NE(by["art"].find("\"volume\":\"3\""), std::string::npos);
}

TEST(ApaRules, PublisherAuthorsReportsArticlesAndUndatedLetters) {
  FORMAT_NEED_ENGINE();
  CiteLibrary lib = csl_json_read(R"([
    {"id":"who","type":"report","title":"Health","author":[{"literal":"World Health Organization"}],
     "publisher":" world health organization ","number":"12","issued":{"date-parts":[[2020]]}},
    {"id":"zebra","type":"book","title":"The Zebra Book","issued":{"date-parts":[[2001]]}},
    {"id":"yak","type":"book","title":"Yak","publisher":"Yak Press","issued":{"date-parts":[[2002]]}},
    {"id":"beta","type":"book","title":"Beta","author":[{"family":"Roe","given":"Ann"}]},
    {"id":"alpha","type":"book","title":"Alpha","author":[{"family":"Roe","given":"Ann"}]},
    {"id":"solo","type":"book","title":"Solo","author":[{"family":"Poe","given":"Bo"}]}])");
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  opts.locale = "en-US";
  CiteOutput out =
      bibliography_format(lib, style, {"who", "zebra", "yak", "beta", "alpha", "solo"}, false, opts);
  std::map<std::string, std::string> text;
  std::vector<std::string> order;
  for (const auto& e : out.bibliography) {
    text[e.id] = cite_entry_text(e);
    order.push_back(e.id);
  }
  // The organisation is named once; the report is labelled as one.
  EXPECT_EQ(text["who"].find("World Health Organization", 10), std::string::npos) << text["who"];
  EXPECT_NE(text["who"].find("Report"), std::string::npos) << text["who"];
  // "The Zebra Book" files under Z, after "Yak".
  auto pos = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  // zebra is cited before yak, so the reversed order comes from sorting. With "The" counted, T
  // would sort before Y and the check would fail.
  EXPECT_GT(pos("zebra"), pos("yak"));
  // Undated works of one author get n.d.-a / n.d.-b by title; a lone one none.
  EXPECT_NE(text["alpha"].find("n.d.-a"), std::string::npos) << text["alpha"];
  EXPECT_NE(text["beta"].find("n.d.-b"), std::string::npos) << text["beta"];
  EXPECT_EQ(text["solo"].find("n.d.-"), std::string::npos) << text["solo"];
  std::string cite_beta;
  for (const auto& r : out.citations["beta"]) cite_beta += r.text;
  // The letter in the text has to agree with the one in the list, or a reader could not tell the
  // two works apart.
  EXPECT_NE(cite_beta.find("n.d.-b"), std::string::npos) << cite_beta;
}

}  // namespace
// A process that formats more than once (the service, the tests) must give each request the answer it
// would give alone: the processor kept for the style may not remember the names of earlier requests.
TEST(Format, ARequestDoesNotSeeTheNamesOfEarlierOnes) {
  FORMAT_NEED_ENGINE();
  const char* both = R"([{"id":"a","type":"book","title":"One","author":[{"family":"Brown","given":"James"},)"
                     R"({"family":"Müller","given":"Eva"}],"issued":{"date-parts":[[2000]]}},)"
                     R"({"id":"b","type":"book","title":"Two","author":[{"family":"Brown","given":"Kate"}],)"
                     R"("issued":{"date-parts":[[2001]]}}])";
  const char* alone =
      R"([{"id":"a","type":"book","title":"One","author":[{"family":"Brown","given":"James"},)"
      R"({"family":"Müller","given":"Eva"}],"issued":{"date-parts":[[2000]]}}])";
  // One LoadedStyle serves every call below, which is what lets a processor be reused between
  // them.
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  opts.native = false;  // the kept processor belongs to the reference path
  // Formats one request and returns the citation text for a single key. opts is captured by
  // reference, and its western set is rebuilt on each call because the ids belong to the library
  // just read.
  auto cite_text = [&](const char* items, const std::string& key, std::vector<std::string> cited) {
    CiteLibrary lib = csl_json_read(items);
    opts.western = western_ids(lib);
    CiteOutput out = bibliography_format(lib, style, cited, cited.size() > 1, opts);
    std::string text;
    for (const auto& r : out.citations[key]) text += r.text;
    return text;
  };
  // This first answer is the baseline for the later comparisons. With a single Brown no initial is
  // needed; adding Kate Brown brings in "J.", and that initial must be gone when the first request
  // is repeated.
  const std::string first = cite_text(alone, "a", {"a"});
  EXPECT_EQ(first.find("J."), std::string::npos) << first;
  const std::string with_other_brown = cite_text(both, "a", {"a", "b"});
  EXPECT_NE(with_other_brown.find("J."), std::string::npos)
      << "two Browns are told apart: " << with_other_brown;
  EXPECT_EQ(cite_text(alone, "a", {"a"}), first) << "the same request after another one";
  // The same keys naming other works (a library edited, another library).
  const char* swapped =
      R"([{"id":"b","type":"book","title":"One","author":[{"family":"Brown","given":"James"},)"
      R"({"family":"Müller","given":"Eva"}],"issued":{"date-parts":[[2000]]}},)"
      R"({"id":"a","type":"book","title":"Two","author":[{"family":"Brown","given":"Kate"}],)"
      R"("issued":{"date-parts":[[2001]]}}])";
  (void)cite_text(swapped, "a", {"a", "b"});
  // In the swapped library the key a stood for Kate Brown's book. Names remembered by key would
  // show up here as a different citation.
  EXPECT_EQ(cite_text(alone, "a", {"a"}), first) << "after the keys named other works";
}

}  // namespace kiv::cite

namespace kiv::cite {
namespace {

// A service formats one request after another with the processor it keeps:
// every answer is the one a processor of its own would give, whatever came
// before (other libraries with the same family names, the same keys naming
// other works, uncited entries, lists that needed initials or suffixes).
TEST(Format, RequestsInARowMatchAFreshProcessorEach) {
  FORMAT_NEED_ENGINE();
  using json = nlohmann::json;
  // Builds one CSL item. A year of 2000 becomes "issued":{"date-parts":[[2000]]}, the nested array
  // form that the JSON strings in the other tests use.
  auto book = [](const char* id, const char* family, const char* given, int year, const char* title) {
    return json{{"id", id},
                {"type", "book"},
                {"title", title},
                {"author", json::array({{{"family", family}, {"given", given}}})},
                {"issued", {{"date-parts", {{year}}}}}};
  };
  // One call to bibliography_format: the library as JSON, the cited keys in order, and whether
  // uncited entries are listed too.
  struct Request {
    json items;
    std::vector<std::string> cited;
    bool all;
  };
  // a and c share author and year, so together they need year suffixes; b adds a second Brown,
  // which calls for initials; d differs in both given name and year.
  const json a = book("a", "Brown", "James", 2000, "One"), b = book("b", "Brown", "Kate", 2000, "Two"),
             c = book("c", "Brown", "James", 2000, "Three"), d = book("d", "Brown", "Lena", 2001, "Four");
  // The request with a alone comes back after each kind of disturbance, so a leftover initial,
  // suffix or name would show there. The order of the rows is therefore part of the test.
  // json::array is written out so that a one-item list stays an array.
  const std::vector<Request> sequence = {
      {json::array({a, b, c, d}), {"a", "b", "c", "d"}, false},  // initials and suffixes
      {json::array({a}), {"a"}, false},
      {json::array({a, b}), {"a"}, true},  // the other Brown uncited
      {json::array({a}), {"a"}, false},
      {json::array({book("a", "Brown", "Kate", 2000, "Two"), book("b", "Brown", "James", 2000, "One")}),
       {"a", "b"},
       false},  // the same keys, other works
      {json::array({a, c}), {"c", "a"}, false},
      {json::array({a}), {"a"}, false},
      {json::array({d, book("e", "Brown", "Lena", 2001, "Five")}), {"e"}, true},
      {json::array({d}), {"d"}, false},
  };
  const LoadedStyle kept = style_load_builtin(*builtin_style_by_name("apa"));
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = sequence[i];
    CiteLibrary lib = csl_json_read(r.items.dump());
    FormatOptions opts;
    opts.native = false;  // the kept processor is citeproc-js's
    opts.locale = "en-US";
    opts.western = western_ids(lib);
    // A style text of its own gives a processor of its own.
    LoadedStyle fresh = kept;
    // A trailing XML comment changes the text of the style but not its meaning, and the index
    // makes it different in every round, so no round can pick up the processor of an earlier one.
    fresh.text += "<!-- " + std::to_string(i) + " -->";
    CiteOutput got = bibliography_format(lib, kept, r.cited, r.all, opts);
    CiteOutput want = bibliography_format(lib, fresh, r.cited, r.all, opts);
    EXPECT_EQ(got.citations, want.citations);
    // Asserted, not just expected, because the loop below uses one index for both lists.
    ASSERT_EQ(got.bibliography.size(), want.bibliography.size());
    for (std::size_t e = 0; e < got.bibliography.size(); ++e) {
      EXPECT_EQ(got.bibliography[e].id, want.bibliography[e].id) << e;
      EXPECT_EQ(got.bibliography[e].runs, want.bibliography[e].runs) << e;
    }
  }
}

}  // namespace
}  // namespace kiv::cite
