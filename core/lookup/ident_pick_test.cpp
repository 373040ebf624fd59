/*
 * Checks which identifier is picked for a lookup, the stamp a fetch leaves, and which ISBN cache
 * files are accepted. The pick and the cache run through tables whose rows pair an input with its
 * expected outcome, and a failure prints the row's index or ISBN. The cache test writes real files
 * to a temporary directory but passes in a fixed time, so ages do not depend on the day it runs.
 */
#include "core/lookup/ident_pick.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/lookup/isbn.h"
#include "libs/platform/files.h"

namespace varo::lookup {
namespace {

using json = nlohmann::json;
using items::IdentKind;

TEST(IdentPick, RequestedKindThenDoiArxivIsbnAndNoIsbnForPages) {
  // The list starts with an entry that does not parse, followed by a hyphenated one, so picking
  // 9780262033848 proves both the skipping and the removal of hyphens.
  const json all =
      json::parse(R"({"doi":"10.1000/ABC","arxiv":"2101.00001","isbn":["bad","978-0-262-03384-8"]})");
  const json isbn_only = json::parse(R"({"isbn":["9780262033848"]})");
  const json arxiv_isbn = json::parse(R"({"arxiv":"2101.00001v2","isbn":["9780262033848"]})");
  // Each value fails differently: a number in place of text, a text that does not parse, and a
  // valid ISBN given as plain text instead of a list.
  const json broken = json::parse(R"({"doi":5,"arxiv":"not an id","isbn":"9780262033848"})");
  struct Case {
    // A reference, so the JSON must live as long as the table. The json::array() temporary in the
    // last row does, because brace initialisation of the aggregate extends its life.
    const json& ids;
    std::optional<IdentKind> requested;
    std::optional<std::string> via;
    std::optional<IdentKind> want;
  } cases[] = {
      {all, std::nullopt, std::nullopt, IdentKind::Doi},
      {all, IdentKind::Isbn, std::nullopt, IdentKind::Isbn},
      {all, IdentKind::Arxiv, "url", IdentKind::Arxiv},
      {arxiv_isbn, std::nullopt, std::nullopt, IdentKind::Arxiv},
      {arxiv_isbn, IdentKind::Doi, std::nullopt, IdentKind::Arxiv},  // falls through to any
      {isbn_only, std::nullopt, std::nullopt, IdentKind::Isbn},
      {isbn_only, std::nullopt, "url", std::nullopt},  // a page is not looked up by its ISBN
      {isbn_only, IdentKind::Doi, "url", std::nullopt},
      {isbn_only, IdentKind::Isbn, "url", IdentKind::Isbn},
      {isbn_only, std::nullopt, "openlibrary", IdentKind::Isbn},
      {broken, std::nullopt, std::nullopt, std::nullopt},
      {json::array(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto got = lookup_ident_pick(c.ids, c.requested, c.via);
    EXPECT_EQ(got ? std::optional<IdentKind>(got->kind) : std::nullopt, c.want) << i;
  }
  EXPECT_EQ(ids_ident_of_kind(all, IdentKind::Isbn)->value, "9780262033848");  // the first that parses
  EXPECT_EQ(ids_ident_of_kind(all, IdentKind::Doi)->value, "10.1000/ABC");
}

TEST(IdentPick, FetchedStampCarriesTheLocalDay) {
  // 23:30 UTC plus two hours is 01:30 on 1 April, so the accessed day moves on while "at" keeps
  // the UTC text.
  auto s = fetched_stamp("crossref", "2024-03-31T23:30:00Z", 2 * 3600);
  EXPECT_EQ(fetched_provenance_json(s), (json{{"via", "crossref"}, {"at", "2024-03-31T23:30:00Z"}}));
  ASSERT_TRUE(s.accessed);
  EXPECT_EQ(local_day_csl(*s.accessed), (json{{"date-parts", {{2024, 4, 1}}}}));
  // One hour behind UTC it is 22:30, still 31 March.
  EXPECT_EQ(fetched_stamp("loc", "2024-03-31T23:30:00Z", -3600).accessed, (items::LocalDay{2024, 3, 31}));
  // An unreadable time is recorded as given but yields no day.
  auto bad = fetched_stamp("loc", "yesterday", 0);
  EXPECT_EQ(fetched_provenance_json(bad)["at"], "yesterday");
  EXPECT_FALSE(bad.accessed);
}

TEST(IsbnCache, PathsAgeSourceAndCompleteness) {
  platform::TempDir dir;
  EXPECT_EQ(isbn_cache_path(dir.path(), "9780262033848"), dir.path() / "9780262033848.json");
  // The ISBN becomes a file name, so an empty text, a letter, a path step or a blank inside gives
  // no path.
  for (const char* bad : {"", "978026203384X", "../9780262033848", "97802620 3848"})
    EXPECT_FALSE(isbn_cache_path(dir.path(), bad)) << bad;

  const int64_t now = 1'700'000'000;
  const json full_csl = json::parse(
      R"({"title":"Introduction to Algorithms","author":[{"family":"Cormen"}],"publisher":"MIT Press",
          "issued":{"date-parts":[[2009]]}})");
  auto put = [&](const std::string& isbn, const json& v) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(dir.path() / (isbn + ".json")) << v.dump();
  };
  // 2592000 seconds are 30 days: an entry exactly that old is used, one a second older is not, and
  // one stamped 500 seconds ahead of now still is. Other rows are turned down for the via
  // "crossref", for a time that is not a number, or for a CSL object holding only a title.
  struct Case {
    const char* isbn;
    json file;
    bool used;
  } cases[] = {
      {"9780262033848", {{"fetched", now - 2592000}, {"via", "loc"}, {"csl", full_csl}}, true},
      {"9780262033849", {{"fetched", now - 2592001}, {"via", "loc"}, {"csl", full_csl}}, false},
      {"9780262033850", {{"fetched", now + 500}, {"via", "openlibrary"}, {"csl", full_csl}}, true},
      {"9780262033851", {{"fetched", now}, {"via", "crossref"}, {"csl", full_csl}}, false},
      {"9780262033852", {{"fetched", "recent"}, {"via", "loc"}, {"csl", full_csl}}, false},
      {"9780262033853", {{"fetched", now}, {"via", "loc"}, {"csl", {{"title", "Only a title"}}}}, false},
      // An East Asian ISBN is taken from the cache only as the East Asian source gave it.
      {"9787111111111", {{"fetched", now}, {"via", "openlibrary"}, {"csl", full_csl}}, false},
      {"9787111111112", {{"fetched", now}, {"via", "douban"}, {"csl", full_csl}}, true},
  };
  for (const auto& c : cases) {
    put(c.isbn, c.file);
    auto r = isbn_cache_read(dir.path(), c.isbn, now);
    EXPECT_EQ(r.has_value(), c.used) << c.isbn;
    if (r) {
      EXPECT_EQ(*r->csl, full_csl) << c.isbn;
    }
  }
  // Broken JSON reads as no entry, the same as an absent file.
  std::ofstream(dir.path() / "9780262033860.json") << "{not json";
  EXPECT_FALSE(isbn_cache_read(dir.path(), "9780262033860", now));
  EXPECT_FALSE(isbn_cache_read(dir.path(), "9780262033861", now));  // no file
}

}  // namespace
}  // namespace varo::lookup
