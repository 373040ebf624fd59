/*
 * Checks find_zones against small texts, one construct or near miss at a time, by comparing the
 * protected substrings rather than offsets. A last test mixes constructs and checks order and
 * overlap.
 */
#include "core/lint/zones.h"

#include <gtest/gtest.h>

#include <string>

namespace varo::lint {
namespace {

// The protected texts of `text`, in order.
std::vector<std::string> zone_texts(const std::string& text) {
  std::vector<std::string> out;
  // Cutting by start and end - start relies on the end being exclusive.
  for (const Zone& z : find_zones(text)) out.push_back(text.substr(z.start, z.end - z.start));
  return out;
}

TEST(LintZones, RecognisesEachConstruct) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> zones;
  };
  // An empty list means that nothing is protected; such rows pin the near misses of the construct
  // named beside them.
  const Case cases[] = {
      {"front matter", "---\ntitle: x\n---\nprose", {"---\ntitle: x\n---\n"}},
      {"four hyphens are no front matter", "----\ntitle: x\n---\nprose", {}},
      {"long fence keeps short fence inside",
       "````\na\n```\nb\n```` `\nafter",
       {"````\na\n```\nb\n```` `\n"}},
      {"unclosed fence runs to the end", "x\n```\ncode", {"```\ncode"}},
      {"fence on the last line protects nothing", "x\n```", {}},
      {"double backtick span", "a ``x ` y\nz`` b", {"``x ` y\nz``"}},
      {"single backtick span stops at line feed", "a `x\ny` b", {}},
      {"link destination with parentheses", "[a](b(c)d) e", {"](b(c)d)"}},
      {"space before destination", "[a] (b)", {}},
      {"money is no math", "$5 and $6", {}},
      {"math pairs", "$$x$$ and $y$", {"$$x$$", "$y$"}},
      {"tag with quoted >", "<a title=\"x>y\">t", {"<a title=\"x>y\">"}},
      {"less-than and space", "a < b >", {}},
      {"html comment", "a <!-- c --> b", {"<!-- c -->"}},
      {"web address takes Chinese", "见https://a.b/路径。后", {"https://a.b/路径"}},
      {"web address unmatched paren", "(see https://a.b/x) y", {"https://a.b/x"}},
      {"web address final dot", "go www.a.b/c.", {"www.a.b/c"}},
      {"http after letter", "xhttp://a.b", {}},
      {"line starting with bracket", "[x] not a def\nlater [y]: z", {"[x] not a def"}},
      {"indented code in a quote", "text\n\n>     code\n", {">     code"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_texts(c.text), c.zones) << c.name;
}

TEST(LintZones, SortedAndDisjoint) {
  // The backticks after the address are not at a line start, so they form a code span across the
  // line feed, not a fence.
  const std::string text = "---\na: 1\n---\n`x` [l](u) $m$ <b> https://e.f ```\n```\n    code\n";
  auto zones = find_zones(text);
  // Without this check an empty result would pass, as the loop below would not run.
  ASSERT_FALSE(zones.empty());
  // Equal offsets are allowed: zones may touch, since the end is exclusive.
  for (size_t i = 1; i < zones.size(); ++i) EXPECT_LE(zones[i - 1].end, zones[i].start);
}

}  // namespace
}  // namespace varo::lint
