/*
 * Checks library search through the command line, plus the conversion of previews to plain text.
 * Each command test fills a fresh SearchLibrary with documents chosen so that rank, count or order
 * can be worked out by hand, then reads the JSON or the human output. The relevance order of
 * `library list` is tested here too, against the same kind of documents.
 */
#include "cli/library/search_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

TEST(KbSearch, SnippetsBecomePlainText) {
  struct Case {
    const char* html;
    const char* plain;
  } cases[] = {
      {"a <span class=\"keyword\">word</span> b", "a word b"},
      {"x &lt;tag&gt; &quot;q&quot; it&#39;s", "x <tag> \"q\" it's"},
      // One pass per entity, the ampersand last: a written entity stays one.
      {"&amp;amp; &amp;lt;", "&amp; &lt;"},
      {"1 < 2", "1 < 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_plain(c.html), c.plain) << c.html;
}

// search() puts the command and --vault in front of the caller's arguments, so tests need no
// active library. A query that starts with or contains a minus term is passed after "--", which
// ends the options.
struct SearchLibrary {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  testing::RunResult search(std::vector<std::string> args) {
    args.insert(args.begin(), {"kb", "search", "--vault", lib.root().string()});
    return env.run(args);
  }
};

// Keeps the order of the hits, so comparing the result also checks the ranking.
std::vector<std::string> titles(const json& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h["title"]);
  return out;
}

// Graph Theory comes first for its title, then Often with three mentions in a short text, then
// Once with a single one in a longer text. Excluded would match too, but contains the negated
// word.
TEST(KbSearch, RanksTitlesFirstThenByRelevance) {
  SearchLibrary l;
  l.lib.doc("2024-03-01", "Once", "graph theory appears once among many other words of this long body text");
  l.lib.doc("2024-03-02", "Often", "graph theory, graph theory and more graph theory");
  l.lib.doc("2024-03-03", "Graph Theory", "short");
  l.lib.doc("2024-03-04", "Unrelated", "nothing to see");
  l.lib.doc("2024-03-05", "Excluded", "graph theory survey");
  auto r = l.search({"--json", "--", "graph theory -survey"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = json::parse(r.out);
  EXPECT_EQ(titles(j["results"]["items"]), (std::vector<std::string>{"Graph Theory", "Often", "Once"}));
  EXPECT_EQ(j["totals"], (json{{"cards", 0}, {"chapters", 0}, {"items", 3}}));
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["query"], "graph theory -survey");
  // The terms are graph, theory and the negated survey, which is why index 2 carries the negation.
  ASSERT_EQ(j["parsed"].size(), 3u);
  EXPECT_EQ(j["parsed"][2]["negate"], true);
  EXPECT_EQ(j["index"]["state"], "ready");
  const auto& hit = j["results"]["items"][1];
  for (const char* k : {"layer", "id", "title", "preview", "score", "sourceType", "charCount", "bodyChars",
                        "createdAt", "path", "section", "file"})
    EXPECT_TRUE(hit.contains(k)) << k;
  EXPECT_EQ(hit["layer"], "item");
  EXPECT_NE(hit["preview"][0].get<std::string>().find("<span class=\"keyword\">graph</span>"),
            std::string::npos);
  // Often against Once: the order of the two body matches must show in their scores as well.
  EXPECT_GT(hit["score"].get<double>(), j["results"]["items"][2]["score"].get<double>());
  // Members print in ascending key order.
  EXPECT_LT(r.out.find("\"index\""), r.out.find("\"parsed\""));
  EXPECT_LT(r.out.find("\"parsed\""), r.out.find("\"query\""));

  // Without the negated term Excluded counts again, which makes four.
  auto people = l.search({"graph"});
  ASSERT_EQ(people.exit_code, 0) << people.err;
  EXPECT_NE(people.out.find("素材 （共 4 条）\n  《Graph Theory》"), std::string::npos) << people.out;
  // A layer without hits prints no heading.
  EXPECT_EQ(people.out.find("卡片"), std::string::npos);

  auto cards = json::parse(l.search({"--json", "--layer", "card", "graph"}).out);
  EXPECT_TRUE(cards["results"]["items"].empty());
  // Limiting the search to one layer also zeroes the totals of the others, although four documents
  // would match.
  EXPECT_EQ(cards["totals"]["items"], 0);
}

// The listing's relevance order ranks by the full-text score, not by
// import time, and reverses with --asc.
TEST(KbSearch, ListingSortsByRelevance) {
  // The document mentioned more often is also the older one, so order by time and order by
  // relevance give opposite results and cannot be confused.
  SearchLibrary l;
  l.lib.doc("2024-03-01", "Often",
            "---\ncreated: 2024-03-01T10:00:00Z\n---\ngraph theory, graph theory, graph theory");
  l.lib.doc(
      "2024-03-02", "Once",
      "---\ncreated: 2024-03-02T10:00:00Z\n---\ngraph theory once among many other words of a long body");
  l.lib.doc("2024-03-03", "None", "---\ncreated: 2024-03-03T10:00:00Z\n---\nnothing");
  // Runs the listing with the same search and different sort options, and returns only the titles.
  auto order = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"library", "list",     l.lib.root().string(),
                                     "--json",  "--search", "graph theory"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = l.env.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return titles(json::parse(r.out)["docs"]);
  };
  // The default is newest first: Once is dated a day after Often. None never appears, since it
  // lacks the terms.
  EXPECT_EQ(order({}), (std::vector<std::string>{"Once", "Often"}));
  EXPECT_EQ(order({"--sort", "relevance"}), (std::vector<std::string>{"Often", "Once"}));
  EXPECT_EQ(order({"--sort", "relevance", "--asc"}), (std::vector<std::string>{"Once", "Often"}));
}

TEST(KbSearch, LimitsEmptyQueriesAndMissingLibrary) {
  SearchLibrary l;
  // Two more than the cap of 20, so the cut can be told apart from the true total.
  for (int i = 0; i < 22; ++i) l.lib.doc("2024-03-01", "Doc" + std::to_string(i), "common word");
  auto j = json::parse(l.search({"--json", "--limit", "50", "common"}).out);
  EXPECT_EQ(j["results"]["items"].size(), 20u);
  // The limit trims the hits returned, not the count of matches.
  EXPECT_EQ(j["totals"]["items"], 22);
  EXPECT_EQ(json::parse(l.search({"--json", "--limit", "3", "common"}).out)["results"]["items"].size(), 3u);

  // Blank text has no terms, so the message says that nothing is there instead of that nothing was
  // found.
  EXPECT_EQ(l.search({"--", "   "}).out, "没有素材、卡片或专题\n");
  EXPECT_EQ(l.search({"absent"}).out, "没有搜到素材、卡片或专题\n");
  // An empty quoted phrase yields no term and matches nothing, rather than everything.
  auto quotes = json::parse(l.search({"--json", "\"\""}).out);
  EXPECT_EQ(quotes["total"], 0);
  EXPECT_TRUE(quotes["parsed"].empty());

  // Goes around search(), which would add --vault: with no active library either, the command has
  // no directory to search.
  auto none = l.env.run({"kb", "search", "x"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE((none.out + none.err).find("还没有当前库：先登录，或用 --vault 指定库目录"), std::string::npos)
      << none.out << none.err;
}

}  // namespace
}  // namespace varo::cli
