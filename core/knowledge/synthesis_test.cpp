/*
 * Checks the citing and key helpers on small hand-made inputs: how text splits into tokens, at
 * which token shares a point keeps, changes or loses its card, and how links and batch keys come
 * out. Landing a card is not exercised here.
 */
#include "core/knowledge/synthesis.h"

#include <gtest/gtest.h>

#include <utility>

namespace varo::knowledge {
namespace {

std::vector<std::pair<std::string, bool>> tokens(std::string_view text) {
  std::vector<std::pair<std::string, bool>> out;
  cite_tokens(text, [&](const std::string& t, bool s) { out.emplace_back(t, s); });
  return out;
}

TEST(SynthesisCite, Tokens) {
  using T = std::vector<std::pair<std::string, bool>>;
  // The pair 工智 spans the space, which does not end an ideograph run; the letter in the next case
  // does, leaving two lone ideographs.
  EXPECT_EQ(tokens("人工 智能"), (T{{"人工", true}, {"工智", true}, {"智能", true}}));
  EXPECT_EQ(tokens("中a文"), (T{{"中", true}, {"a", false}, {"文", true}}));
  EXPECT_EQ(tokens("AI 5G api ok Ai"),
            (T{{"ai", true}, {"5g", true}, {"api", true}, {"ok", false}, {"ai", false}}));
  EXPECT_EQ(collapse_whitespace("  a\tb\n\nc  "), "a b c");
}

TEST(SynthesisCite, Thresholds) {
  // Ten distinct tokens t0..t9; card sets hold the first k of them.
  std::string point;
  for (int i = 0; i < 10; ++i) point += "tok" + std::to_string(i) + " ";
  auto first = [](int k) {
    std::set<std::string> s;
    for (int i = 0; i < k; ++i) s.insert("tok" + std::to_string(i));
    return s;
  };
  // Only the number of hits matters to the score, so last(3) gives 0.3 just as first(3) would.
  auto last = [](int k) {
    std::set<std::string> s;
    for (int i = 10 - k; i < 10; ++i) s.insert("tok" + std::to_string(i));
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::set<std::string>> sets;
    std::optional<size_t> want;
  };
  // The declared card is index 0 throughout. In the last case 0.5 against 0.7 is a gap of 0.2,
  // below the 0.3 needed to leave the declared card.
  const Case cases[] = {
      {"declared 3/10 against 6/10: a lead of exactly the keep margin moves it", {last(3), first(6)}, 1},
      {"best 9/10 over runner-up 7/10 takes it", {last(3), first(9), first(7)}, 1},
      {"best 9/10 over runner-up 8/10 does not", {last(3), first(9), first(8)}, 0},
      {"declared 2/10, other 5.9/10: unsourced", {last(2), first(5)}, std::nullopt},
      {"declared supports and nobody beats it by much", {first(5), first(7)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(key_point_cite(point, 0, c.sets), c.want) << c.name;
  // Both words are short and lower-case, so no significant token remains, and that is tested
  // before the rule for short points.
  EXPECT_EQ(key_point_cite("ok go !", 0, {first(10)}), std::nullopt);
  EXPECT_EQ(key_point_cite("学习", 0, {{}}), std::optional<size_t>(0));  // one token: kept unchecked
}

TEST(SynthesisCite, LinksAndKeys) {
  EXPECT_EQ(card_link_text("a\\b [c]", "/lib/cards/术语卡/x<y>.md", "/lib/cards/综述卡"),
            "[a\\\\b \\[c\\]](<../术语卡/x%3Cy%3E.md>)");
  SynthCard a{"c1", "term", "甲", "/l/cards/a.md", "", "正文一", false};
  SynthCard b{"c2", "basic", "乙", "/l/cards/b.md", "", "正文二", false};
  EXPECT_EQ(synth_batch_key("主题", {a, b}), synth_batch_key("主题", {b, a}));
  EXPECT_NE(synth_batch_key("主题", {a, b}), synth_batch_key("别的主题", {a, b}));
  SynthCard edited = b;
  edited.markdown += "改";
  EXPECT_NE(synth_batch_key("主题", {a, b}), synth_batch_key("主题", {a, edited}));
  EXPECT_EQ(synth_batch_key("主题", {a, b}).size(), 64u);
}

}  // namespace
}  // namespace varo::knowledge
