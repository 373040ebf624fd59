// The compiled processor against citeproc-js, the reference: on every request
// it takes, it must give citeproc-js's output byte for byte.
#include "libs/kiv-cite/native/csl_native.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"

namespace kiv::cite::native {
namespace {

using json = nlohmann::json;

// A library like a researcher's: a third Chinese (names whole, as the caller
// hands them over), seven item types, one to five authors, some editions,
// DOIs, web pages with access dates, and a few of each name shape.
std::vector<json> generated_library(int n, unsigned seed, int years = 35) {
  std::mt19937 rng(seed);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> types = {"article-journal", "book",   "chapter", "paper-conference",
                                          "thesis",          "report", "webpage"};
  const std::vector<std::string> families = {"Smith",   "Garcia", "Müller", "Okafor", "Tanaka",
                                             "Ivanova", "Brown",  "Rossi",  "Nguyen", "Dubois"};
  const std::vector<std::string> givens = {"John", "Maria", "Jürgen",    "Ada",
                                           "Ken",  "Olga",  "John Paul", "Luca"};
  const std::vector<std::string> zh = {"张伟", "王芳", "李娜", "赵敏", "陈静", "刘磊", "杨晓明", "黄建国"};
  std::vector<json> out;
  for (int i = 0; i < n; ++i) {
    bool chinese = i % 3 == 0;
    std::string type = types[rng() % types.size()];
    json it = {{"id", "K" + std::to_string(i)}, {"type", type}};
    json authors = json::array();
    int count = 1 + static_cast<int>(rng() % 5);
    for (int a = 0; a < count; ++a) {
      if (chinese)
        authors.push_back({{"literal", pick(zh)}});
      else if (i % 17 == 5 && a == 0)
        authors.push_back({{"literal", "World Health Organization"}});
      else if (i % 19 == 7)
        authors.push_back({{"family", pick(families)}});
      else
        authors.push_back({{"family", pick(families)}, {"given", pick(givens)}});
    }
    if (i % 23 == 11)
      it["editor"] = authors;  // no author: the editor stands in
    else
      it["author"] = authors;
    it["title"] =
        chinese ? "版面分析研究之" + std::to_string(i) : "A study of text mining, part " + std::to_string(i);
    it["issued"] = {{"date-parts", {{1990 + static_cast<int>(rng() % years)}}}};
    if (type == "article-journal" || type == "paper-conference" || type == "chapter") {
      it["container-title"] = chinese ? "情报学报" : "Library Review";
      int first = 1 + static_cast<int>(rng() % 300);
      int last = first + 5 + static_cast<int>(rng() % 30);
      it["page"] =
          std::to_string(first) + "-" +
          std::to_string(i % 5 == 0 && first >= 100 && last / 100 == first / 100 ? last % 100 : last);
    }
    if (type == "article-journal") {
      it["volume"] = std::to_string(1 + rng() % 40);
      it["issue"] = std::to_string(1 + rng() % 12);
    }
    if (type == "chapter" && i % 4 == 1)
      it["editor"] = json::array({{{"family", "Rossi"}, {"given", "Ken"}}});
    if (type != "article-journal" && type != "webpage") {
      it["publisher"] = chinese ? "科学出版社" : "Example Press";
      it["publisher-place"] = chinese ? "北京" : "London";
    }
    if (type == "book" && rng() % 3 == 0) it["edition"] = std::to_string(2 + rng() % 4);
    if (type == "book" && i % 11 == 2)
      it["translator"] = json::array({{{"family", "Brown"}, {"given", "Ada"}}});
    if (type == "webpage") {
      it["URL"] = "https://example.org/page/" + std::to_string(i);
      it["accessed"] = {
          {"date-parts", {{2025, 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)}}}};
    }
    if (type == "report" && i % 2) it["number"] = std::to_string(100 + i);
    if (i % 4 == 0) it["DOI"] = "10.1000/ex." + std::to_string(i);
    out.push_back(std::move(it));
  }
  return out;
}

struct Answer {
  std::vector<std::string> citations;
  std::vector<std::pair<std::string, std::string>> bibliography;
};

Request request(const std::string& style, const std::optional<std::string>& locale,
                const std::vector<json>& items, bool all) {
  Request q;
  q.style = style;
  q.locale = locale;
  for (const auto& it : items) q.items.push_back(it.dump());
  // Every other item cited, one twice; the rest only when all are wanted.
  for (std::size_t i = 0; i < items.size(); i += 2) q.cited.push_back(items[i]["id"]);
  if (!items.empty()) q.cited.push_back(items[0]["id"]);
  q.all = all;
  return q;
}

Answer reference(const Request& q) {
  json req;
  req["style"] = q.style;
  // A processor of its own for every request: citeproc-js keeps names
  // from earlier runs in its registry.
  static int fresh = 0;
  req["styleKey"] = std::to_string(std::hash<std::string>{}(q.style)) + "#" + std::to_string(++fresh);
  req["items"] = json::array();
  for (const auto& t : q.items) req["items"].push_back(json::parse(t));
  req["cited"] = q.cited;
  req["all"] = q.all;
  req["bibliography"] = true;
  req["citations"] = q.citations;
  if (q.locale) req["locale"] = *q.locale;
  json res = json::parse(engine::shared_engine().call("varoFormat", req.dump()));
  Answer r;
  for (const auto& c : res["citations"]) r.citations.push_back(c.get<std::string>());
  for (const auto& b : res["bibliography"]) r.bibliography.emplace_back(b["id"], b["html"]);
  return r;
}

Answer native_run(const Response& a) {
  Answer r;
  r.citations = a.citations;
  for (const auto& b : a.bibliography) r.bibliography.emplace_back(b.id, b.html);
  return r;
}

// The style text the program hands over (after its own rewrites).
std::string builtin_text(const char* id) { return style_load_builtin(*builtin_style_by_name(id)).text; }

// Compares entry by entry, so that a failure shows the first entry that differs.
void expect_same(const Answer& ours, const Answer& ref) {
  ASSERT_EQ(ours.citations.size(), ref.citations.size());
  for (std::size_t i = 0; i < ours.citations.size(); ++i) EXPECT_EQ(ours.citations[i], ref.citations[i]) << i;
  ASSERT_EQ(ours.bibliography.size(), ref.bibliography.size());
  for (std::size_t i = 0; i < ours.bibliography.size(); ++i) {
    EXPECT_EQ(ours.bibliography[i].first, ref.bibliography[i].first) << i;
    EXPECT_EQ(ours.bibliography[i].second, ref.bibliography[i].second) << i;
    if (ours.bibliography[i] != ref.bibliography[i]) break;
  }
}

TEST(NativeCsl, TakesTheNumericNationalStyleAndMatchesTheReferenceOnEveryEntry) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  auto items = generated_library(240, 37);
  struct Case {
    std::optional<std::string> locale;
    bool all;
  };
  for (const Case& k : {Case{"zh-CN", true}, Case{"en-US", true}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(k.locale.value_or("(style default)"));
    Request q = request(builtin_text("gbt7714-2025"), k.locale, items, k.all);
    auto [answer, why] = format(q, engine::default_locales_dir());
    ASSERT_TRUE(answer) << why.reason;
    expect_same(native_run(*answer), reference(q));
  }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// Fields citeproc-js rewrites (rich text, quotes, particles, ranges) are
// declined, item by item; the caller's combined path then gives citeproc-js's
// output, the same as with the compiled processor switched off.
TEST(NativeCsl, DeclinesFieldsItDoesNotReproduceAndTheCombinedPathStaysTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  struct Case {
    const char* what;
    const char* key;
    json value;
  };
  const std::vector<Case> cases = {
      {"markup in a title", "title", "On <i>Homo sapiens</i>"},
      {"straight quotes", "title", "The \"reading\" order"},
      {"a quote opened by an apostrophe", "title", "The 'reading' order"},
      {"a tag", "title", "A <b>bold</b> claim"},
      {"doubled spaces", "title", "Two  spaces"},
      {"a superscript letter", "title", "Nº 5 and 1ª"},
      {"a name particle", "author", json::array({{{"family", "van Gogh"}, {"given", "Vincent"}}})},
      {"a given name in initials", "author", json::array({{{"family", "Smith"}, {"given", "J. P."}}})},
      {"a date range", "issued", {{"date-parts", {{2001}, {2003}}}}},
      {"a season", "issued", {{"date-parts", {{2001}}}, {"season", 2}}},
      {"a volume range", "volume", "3-4"},
      {"a page list", "page", "5, 9"},
      {"a DOI link", "DOI", "https://doi.org/10.1/x"},
  };
  const std::string style = builtin_text("gbt7714-2025");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    json item = {{"id", "A"},
                 {"type", "article-journal"},
                 {"author", json::array({{{"family", "Smith"}, {"given", "Ann"}}})},
                 {"title", "A title"},
                 {"container-title", "Library Review"},
                 {"issued", {{"date-parts", {{2001}}}}}};
    Request base = request(style, "en-US", {item}, true);
    ASSERT_TRUE(format(base, engine::default_locales_dir()).first);  // the unchanged item is taken
    item[k.key] = k.value;
    Request q = request(style, "en-US", {item}, true);
    EXPECT_FALSE(format(q, engine::default_locales_dir()).first);

    CiteLibrary lib = csl_json_read(json::array({item}).dump());
    LoadedStyle loaded = style_load_text(style);
    FormatOptions on, off;
    on.locale = off.locale = "en-US";
    off.native = false;
    CiteOutput a = bibliography_format(lib, loaded, {"A"}, true, on);
    CiteOutput b = bibliography_format(lib, loaded, {"A"}, true, off);
    ASSERT_EQ(a.bibliography.size(), 1u);
    ASSERT_EQ(b.bibliography.size(), 1u);
    EXPECT_EQ(a.bibliography[0].runs, b.bibliography[0].runs);
  }
}

// The whole formatting run, runs and labels included, is the same through
// either processor where the compiled one takes the library.
TEST(NativeCsl, FormattedLibraryIsTheSameThroughEitherProcessor) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  auto items = generated_library(90, 7);
  CiteLibrary lib = csl_json_read(json(items).dump());
  std::vector<std::string> keys;
  for (const auto& it : lib.items) keys.push_back(it.id);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("gbt7714-2025"));
  for (const char* locale : {"zh-CN", "en-US"}) {
    SCOPED_TRACE(locale);
    FormatOptions on;
    on.locale = locale;
    on.western = western_ids(lib);
    FormatOptions off = on;
    off.native = false;
    CiteOutput a = bibliography_format(lib, style, keys, true, on);
    CiteOutput b = bibliography_format(lib, style, keys, true, off);
    EXPECT_TRUE(a.native);
    EXPECT_FALSE(b.native);
    ASSERT_EQ(a.bibliography.size(), b.bibliography.size());
    for (std::size_t i = 0; i < a.bibliography.size(); ++i) {
      EXPECT_EQ(a.bibliography[i].id, b.bibliography[i].id) << i;
      EXPECT_EQ(a.bibliography[i].label, b.bibliography[i].label) << i;
      EXPECT_EQ(a.bibliography[i].runs, b.bibliography[i].runs) << i;
    }
    EXPECT_EQ(a.citations, b.citations);
  }
}

}  // namespace
}  // namespace kiv::cite::native
namespace kiv::cite::native {
namespace {

// Single APA entries (the common case of citing one paper), and a list of
// cited and uncited entries, which citeproc-js registers in two steps.
TEST(NativeCsl, TakesSingleApaEntriesAndMatchesTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  auto items = generated_library(70, 37);
  const std::string style = builtin_text("apa");
  int taken = 0;
  for (const char* locale : {"en-US", "zh-CN"})
    for (const auto& it : items) {
      SCOPED_TRACE(std::string(locale) + " " + it.dump());
      Request q = request(style, locale, {it}, true);
      auto [answer, declined] = format(q, engine::default_locales_dir());
      if (!answer) continue;
      ++taken;
      Answer a = native_run(*answer), b = reference(q);
      expect_same(a, b);
      if (a.bibliography != b.bibliography || a.citations != b.citations) break;
    }
  EXPECT_GE(taken, 130);  // all but the odd name shapes

  // Cited and uncited entries together, the entries that have odd name
  // shapes left out.
  std::vector<json> plain;
  for (const auto& it : items)
    if (format(request(style, "en-US", {it}, true), engine::default_locales_dir()).first) plain.push_back(it);
  Request many = request(style, "en-US", plain, true);
  auto [answer, declined] = format(many, engine::default_locales_dir());
  ASSERT_TRUE(answer) << declined.reason;
  expect_same(native_run(*answer), reference(many));
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// Volumes and editions as the national style's rules for BibTeX libraries
// write them ("第 3 卷", "v.3", "2nd ed.") print as they are; ranges and
// lists are left to citeproc-js.
TEST(NativeCsl, NumberVariablesInWordsMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  struct Case {
    const char* key;
    const char* value;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"volume", "第 3 卷", true},
      {"volume", "v.3", true},
      {"edition", "2nd ed.", true},
      {"edition", "第2版", true},
      {"edition", "Revised edition", true},
      {"volume", "Suppl. 2", true},
      {"edition", "2", true},
      {"volume", "3-4", false},
      {"edition", "2nd", false},
  };
  std::vector<json> items;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.key) + " " + k.value);
    json it = {{"id", "I"},
               {"type", "book"},
               {"author", json::array({{{"family", "Smith"}, {"given", "Ann"}}})},
               {"title", "T"},
               {"publisher", "P"},
               {"issued", {{"date-parts", {{2000}}}}},
               {k.key, k.value}};
    Request q = request(builtin_text("gbt7714-2025"), "zh-CN", {it}, true);
    auto [answer, declined] = format(q, engine::default_locales_dir());
    EXPECT_EQ(answer.has_value(), k.taken) << declined.reason;
    if (answer) expect_same(native_run(*answer), reference(q));
  }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// Odd values in any field (numbers, lists, objects, empty texts, nulls):
// never a failure, and where the compiled processor takes the item, the
// reference's output.
TEST(NativeCsl, OddFieldValuesAreDeclinedOrMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  auto items = generated_library(60, 11);
  const std::vector<json> odd = {json(7),
                                 json(2.5),
                                 json(""),
                                 json(nullptr),
                                 json::array(),
                                 json(true),
                                 json::object(),
                                 json("  x "),
                                 json::array({1, 2}),
                                 json({{"date-parts", json::array()}}),
                                 json({{"literal", 3}})};
  std::mt19937 rng(5);
  int taken = 0;
  for (const char* style : {"gbt7714-2025", "apa"})
    for (auto it : items) {
      std::vector<std::string> keys;
      for (auto f = it.begin(); f != it.end(); ++f)
        if (f.key() != "id" && f.key() != "type") keys.push_back(f.key());
      const std::string key = keys[rng() % keys.size()];
      it[key] = odd[rng() % odd.size()];
      SCOPED_TRACE(it.dump());
      Request q = request(builtin_text(style), "zh-CN", {it}, true);
      auto [answer, declined] = format(q, engine::default_locales_dir());
      if (!answer) continue;
      ++taken;
      Answer ref;
      try {
        ref = reference(q);
      } catch (const CiteFailure& e) {
        ADD_FAILURE() << "taken, but the reference fails: " << e.what();
        continue;
      }
      expect_same(native_run(*answer), ref);
    }
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// Ampersands, angle brackets standing apart and apostrophes after a letter
// come out as citeproc-js writes them (escaped, typographic).
TEST(NativeCsl, AmpersandsAndApostrophesMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  std::vector<json> items = {
      {{"id", "A"},
       {"type", "book"},
       {"author", json::array({{{"family", "O'Brien"}, {"given", "Ann"}}})},
       {"title", "What's new & old"},
       {"publisher", "Smith & Sons"},
       {"issued", {{"date-parts", {{2000}}}}}},
      {{"id", "B"},
       {"type", "article-journal"},
       {"author", json::array({{{"literal", "Barnes & Noble"}}})},
       {"title", "When A < B > C"},
       {"container-title", "Readers' Review"},
       {"issued", {{"date-parts", {{2001}}}}}},
  };
  for (const char* style : {"gbt7714-2025", "apa"})
    for (const auto& it : items) {
      SCOPED_TRACE(std::string(style) + " " + it.dump());
      Request q = request(builtin_text(style), "en-US", {it}, true);
      auto [answer, declined] = format(q, engine::default_locales_dir());
      ASSERT_TRUE(answer) << declined.reason;
      expect_same(native_run(*answer), reference(q));
    }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// IEEE: quoted titles (a following comma goes inside the quotes under
// English terms), an italic et-al element, the style's own date forms.
TEST(NativeCsl, IeeeEntriesMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  auto items = generated_library(60, 37);
  const std::string style = builtin_text("ieee");
  int taken = 0;
  for (const char* locale : {"en-US", "zh-CN"})
    for (const auto& it : items) {
      SCOPED_TRACE(std::string(locale) + " " + it.dump());
      Request q = request(style, locale, {it}, true);
      auto [answer, declined] = format(q, engine::default_locales_dir());
      if (!answer) continue;
      ++taken;
      Answer a = native_run(*answer), b = reference(q);
      expect_same(a, b);
      if (a.bibliography != b.bibliography || a.citations != b.citations) break;
    }
  EXPECT_GE(taken, 30);  // short container titles and some page forms are declined
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// Every entry cited and only the entries shown, as the library's listings
// and `item cite` ask: APA sorts them and adds year suffixes where
// citations would read alike.
// With citations, as an export asks: one for each entry, the first twice.
Request list_request(const std::string& style, const std::optional<std::string>& locale,
                     const std::vector<json>& items, bool citations = false) {
  Request q;
  q.style = style;
  q.locale = locale;
  for (const auto& it : items) {
    q.items.push_back(it.dump());
    q.cited.push_back(it["id"]);
  }
  if (citations && !items.empty()) q.cited.push_back(items[0]["id"]);
  q.citations = citations;
  return q;
}

// A year followed by a suffix letter, behind the date's marker or inside it.
bool year_suffixed(const std::string& html) {
  for (std::size_t at = html.find("\xEE\x80\xB2"); at != std::string::npos;
       at = html.find("\xEE\x80\xB2", at + 1))
    if ((at + 4 < html.size() && html[at + 3] >= 'a' && html[at + 3] <= 'z' &&
         !std::isalpha(static_cast<unsigned char>(html[at + 4]))) ||
        (at >= 2 && html[at - 1] >= 'a' && html[at - 1] <= 'z' &&
         std::isdigit(static_cast<unsigned char>(html[at - 2]))))
      return true;
  return false;
}

TEST(NativeCsl, SortedApaListsWithYearSuffixesMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  const std::string style = builtin_text("apa");
  // Few years, so that many citations read alike.
  for (int n : {60, 300}) {
    // The entries the compiled processor takes one at a time (odd name
    // shapes are left to citeproc-js).
    std::vector<json> items;
    for (const auto& it : generated_library(n, 37 + n, n / 60 + 2))
      if (format(list_request(style, "en-US", {it}), engine::default_locales_dir()).first)
        items.push_back(it);
    ASSERT_GT(items.size(), static_cast<std::size_t>(n) * 3 / 4);
    for (const char* locale : {"en-US", "zh-CN"})
      for (int shape = 0; shape < 3; ++shape) {
        // Every entry cited, with citations, or every other cited and all shown.
        bool citations = shape > 0;
        SCOPED_TRACE(std::to_string(n) + " " + locale + " shape " + std::to_string(shape));
        Request q =
            shape == 2 ? request(style, locale, items, true) : list_request(style, locale, items, citations);
        auto [answer, why] = format(q, engine::default_locales_dir());
        ASSERT_TRUE(answer) << why.reason;
        expect_same(native_run(*answer), reference(q));
        // The case this is about: entries moved, and suffixes given.
        int moved = 0, suffixed = 0;
        for (std::size_t i = 0; i < answer->bibliography.size(); ++i) {
          moved += answer->bibliography[i].id != items[i]["id"];
          suffixed += year_suffixed(answer->bibliography[i].html);
        }
        EXPECT_GT(moved, n / 2);
        EXPECT_GE(suffixed, 2);
      }
  }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

json person(const char* family, const char* given) { return {{"family", family}, {"given", given}}; }

// Citations that read alike, one case each: what is added to tell them
// apart (names, initials or a year suffix) decides the entries' dates.
TEST(NativeCsl, AmbiguousApaCitationsGetTheReferenceYearSuffixes) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  struct Work {
    json names;
    int year;  // 0: undated
    const char* title;
    const char* role = "author";
  };
  struct Case {
    const char* what;
    std::vector<Work> works;
  };
  const json smith = person("Smith", "John"), smith_k = person("Smith", "Ken"),
             smith_j = person("Smith", "Jürgen");
  const json jones = person("Jones", "Ada"), brown = person("Brown", "Pat"), lee = person("Lee", "Anh");
  const std::vector<Case> cases = {
      {"one author, one year, two works", {{{smith}, 2020, "Beta"}, {{smith}, 2020, "Alpha"}}},
      {"same family, other initials", {{{smith}, 2020, "A"}, {{smith_k}, 2020, "B"}}},
      {"same family, same initials", {{{smith}, 2020, "A"}, {{smith_j}, 2020, "B"}, {{smith_k}, 2021, "C"}}},
      {"et al. told apart by the second name",
       {{{smith, jones, brown}, 2020, "A"}, {{smith, lee, brown}, 2020, "B"}}},
      {"et al. alike to the last name",
       {{{smith, jones, brown}, 2020, "B"}, {{smith, jones, brown}, 2020, "A"}}},
      {"two alike, one told apart",
       {{{smith, jones, brown}, 2020, "C"},
        {{smith, jones, brown}, 2020, "B"},
        {{smith, lee, brown}, 2020, "A"}}},
      {"longer lists first by length",
       {{{smith, jones, brown, lee}, 2020, "A"},
        {{smith, jones, brown}, 2020, "B"},
        {{smith, jones}, 2020, "C"}}},
      {"two authors alike",
       {{{smith, jones}, 2019, "Z"}, {{smith, jones}, 2019, "Y"}, {{smith, jones}, 2019, "X"}}},
      {"Chinese names alike",
       {{{{{"literal", "张伟"}}}, 2020, "乙"},
        {{{{"literal", "张伟"}}}, 2020, "甲"},
        {{{{"literal", "王芳"}}}, 2020, "丙"}}},
      {"editors standing in", {{{smith}, 2020, "B", "editor"}, {{smith}, 2020, "A"}}},
      {"undated", {{{smith}, 0, "B"}, {{smith}, 0, "A"}, {{smith}, 2020, "C"}}},
      {"initials and names together",
       {{{smith, jones, brown}, 2020, "A"},
        {{smith_k, jones, brown}, 2020, "B"},
        {{smith, lee, brown}, 2020, "C"},
        {{smith, jones, brown}, 2020, "D"}}},
  };
  const std::string style = builtin_text("apa");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<json> items;
    for (const auto& w : k.works) {
      json it = {{"id", "W" + std::to_string(items.size())},
                 {"type", "book"},
                 {"title", w.title},
                 {"publisher", "Example Press"}};
      if (!w.names.empty()) it[w.role] = w.names;
      if (w.year) it["issued"] = {{"date-parts", {{w.year}}}};
      items.push_back(it);
    }
    for (const char* locale : {"en-US", "zh-CN"})
      for (int shape = 0; shape < 4; ++shape) {
        // Entries cited, cited with citations, none cited and all shown, or
        // every other cited with citations and all shown.
        SCOPED_TRACE(shape == 0   ? "entries only"
                     : shape == 1 ? "with citations"
                     : shape == 2 ? "all uncited"
                                  : "cited and uncited");
        Request q =
            shape == 3 ? request(style, locale, items, true) : list_request(style, locale, items, shape == 1);
        if (shape == 2) {
          q.cited.clear();
          q.all = true;
        }
        auto [answer, why] = format(q, engine::default_locales_dir());
        ASSERT_TRUE(answer) << why.reason;
        expect_same(native_run(*answer), reference(q));
      }
  }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// A library shaped like the citation bench's: a third Chinese with family
// and given names apart, seven item types, one to five authors, 35 years.
std::vector<json> bench_like_library(int n, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> types = {"article-journal", "book",   "chapter", "paper-conference",
                                          "thesis",          "report", "webpage"};
  const std::vector<std::string> families = {"Smith",   "Garcia", "Müller", "Okafor", "Tanaka",
                                             "Ivanova", "Brown",  "Rossi",  "Nguyen", "Dubois"};
  const std::vector<std::string> givens = {"John", "Maria", "Jürgen", "Ada", "Ken",
                                           "Olga", "Pat",   "Luca",   "Anh", "Claire"};
  const std::vector<std::string> zh_families = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴"};
  const std::vector<std::string> zh_givens = {"伟", "芳", "娜", "敏", "静", "磊", "强", "洋", "晓明", "建国"};
  std::vector<json> out;
  for (int i = 0; i < n; ++i) {
    bool zh = i % 3 == 0;
    std::string type = pick(types);
    json authors = json::array();
    for (int a = 0, count = 1 + static_cast<int>(rng() % 5); a < count; ++a)
      authors.push_back(zh ? json{{"family", pick(zh_families)}, {"given", pick(zh_givens)}}
                           : json{{"family", pick(families)}, {"given", pick(givens)}});
    char id[16];
    std::snprintf(id, sizeof id, "E%04d", i);
    json it = {{"id", id}, {"type", type}, {"author", authors}};
    it["title"] =
        zh ? "文本挖掘研究之" + std::to_string(i) : "A study of text mining, part " + std::to_string(i);
    it["language"] = zh ? "zh-CN" : "en-US";
    it["issued"] = {{"date-parts", {{1990 + static_cast<int>(rng() % 35)}}}};
    if (type == "article-journal" || type == "paper-conference" || type == "chapter") {
      it["container-title"] = zh ? "情报学报" : "Library Review";
      int first = 1 + static_cast<int>(rng() % 300);
      it["page"] = std::to_string(first) + "-" + std::to_string(first + 5 + static_cast<int>(rng() % 26));
    }
    if (type == "article-journal") {
      it["volume"] = std::to_string(1 + rng() % 40);
      it["issue"] = std::to_string(1 + rng() % 12);
    }
    if (type != "article-journal" && type != "webpage") {
      it["publisher"] = zh ? "科学出版社" : "Example Press";
      it["publisher-place"] = zh ? "北京" : "London";
    }
    if (type == "book" && rng() % 10 < 3) it["edition"] = std::to_string(2 + rng() % 4);
    if (type == "webpage") {
      it["URL"] = "https://example.org/page/" + std::to_string(i);
      it["accessed"] = {
          {"date-parts", {{2025, 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)}}}};
    }
    if (i % 4 == 0) it["DOI"] = "10.1000/ex." + std::to_string(i);
    out.push_back(std::move(it));
  }
  return out;
}

// The whole formatting run of a bench-sized APA list, as `item cite` makes
// it and as an export makes it with its citations: the compiled processor
// takes it, and every entry, its place, its runs and every citation are
// those citeproc-js gives.
TEST(NativeCsl, BenchSizedApaListIsTheSameThroughEitherProcessor) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  CiteLibrary lib = csl_json_read(json(bench_like_library(500, 37)).dump());
  std::vector<std::string> keys;
  for (const auto& it : lib.items) keys.push_back(it.id);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  for (const char* locale : {"en-US", "zh-CN"})
    for (bool citations : {false, true}) {
      SCOPED_TRACE(std::string(locale) + (citations ? " with citations" : ""));
      FormatOptions on;
      on.locale = locale;
      on.western = western_ids(lib);
      on.citations = citations;
      FormatOptions off = on;
      off.native = false;
      CiteOutput a = bibliography_format(lib, style, keys, false, on);
      CiteOutput b = bibliography_format(lib, style, keys, false, off);
      EXPECT_TRUE(a.native);
      ASSERT_EQ(a.bibliography.size(), b.bibliography.size());
      for (std::size_t i = 0; i < a.bibliography.size(); ++i) {
        EXPECT_EQ(a.bibliography[i].id, b.bibliography[i].id) << i;
        EXPECT_EQ(a.bibliography[i].runs, b.bibliography[i].runs) << i;
        if (a.bibliography[i].id != b.bibliography[i].id) break;
      }
      EXPECT_EQ(a.citations.size(), citations ? keys.size() : 0u);
      EXPECT_EQ(a.citations, b.citations);
    }
}

}  // namespace
}  // namespace kiv::cite::native

namespace kiv::cite::native {
namespace {

// The national author-date style leaves the year suffix to the processor,
// which puts it after the first year shown.
TEST(NativeCsl, AuthorDateNationalStyleListsMatchTheReference) {
  if (!engine::engine_available()) GTEST_SKIP() << "citeproc-js not built in";
  const std::string style = builtin_text("gbt7714-2025-author-date");
  std::vector<json> items;
  for (const auto& it : generated_library(200, 71, 4))
    if (format(list_request(style, "zh-CN", {it}), engine::default_locales_dir()).first) items.push_back(it);
  ASSERT_GT(items.size(), 150u);
  // One entry at a time, cited twice: under English terms "et al." closes
  // the names outside a macro, whose period citeproc-js keeps inside the
  // names (declined), and nothing taken differs.
  for (const char* locale : {"zh-CN", "en-US"}) {
    int taken = 0;
    for (const auto& it : items) {
      Request q = request(style, locale, {it}, true);
      auto [answer, why] = format(q, engine::default_locales_dir());
      if (!answer) continue;
      ++taken;
      SCOPED_TRACE(std::string(locale) + " " + it.dump());
      expect_same(native_run(*answer), reference(q));
    }
    EXPECT_GE(taken, 40) << locale;
  }
  // Lists, entries alone (their citations are left to citeproc-js: "et al."
  // as above, or a delimiter before "和" once names are added).
  for (const char* locale : {"zh-CN", "en-US"}) {
    SCOPED_TRACE(locale);
    Request q = list_request(style, locale, items);
    auto [answer, why] = format(q, engine::default_locales_dir());
    ASSERT_TRUE(answer) << why.reason;
    expect_same(native_run(*answer), reference(q));
    int suffixed = 0;
    for (const auto& b : answer->bibliography) suffixed += year_suffixed(b.html);
    EXPECT_GE(suffixed, 2);
  }
}

}  // namespace
}  // namespace kiv::cite::native
