/*
 * Feeds parsed event lines to the two hooks in order, starting each case from empty notes, and
 * compares what is left at the end. The order inside a case is the point of most rows: which
 * estimate or warning came first decides the result. The texts are compared in full, so they pin
 * the wording along with the rounding.
 */
#include "desktop/ai_panel/quote_hooks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace varo_desktop::ai_panel {
namespace {

using json = nlohmann::json;

TEST(QuoteHooks, TenThousandCharacterTexts) {
  struct Case {
    uint64_t chars;
    // 123456 tells the two apart: 124 thousands rounded up, 123 to the nearest. At 499 and 500 the
    // nearest form turns from "0" to "0.1". UINT64_MAX ends in 615, so both forms go up, and
    // neither may wrap around.
    const char *up, *nearest;
  } cases[] = {
      {123456, "12.4", "12.3"},
      {120000, "12", "12"},
      {15000, "1.5", "1.5"},
      {1, "0.1", "0"},
      {499, "0.1", "0"},
      {500, "0.1", "0.1"},
      {0, "0", "0"},
      {10000, "1", "1"},
      {UINT64_MAX, "1844674407370955.2", "1844674407370955.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wan_ceil(c.chars), c.up) << c.chars;
    EXPECT_EQ(wan_round(c.chars), c.nearest) << c.chars;
  }
}

TEST(QuoteHooks, AiQuoteKeepsTheFirstEstimateAndTheFirstWarning) {
  struct Case {
    const char* name;
    std::vector<const char*> events;
    // The expected output path stands for the whole estimate: it shows which of several was kept,
    // and none means that no estimate was accepted.
    std::optional<std::string> output;
    std::optional<std::string> warning;
  } cases[] = {
      {"too large with both counts",
       {R"({"type":"warning","reason":"too_large","units":123456,"max":50000})"},
       std::nullopt,
       "这份约 12.4 万字，一次最多 5 万字，可以先拆成几份再分别处理"},
      {"too large, other figures",
       {R"({"type":"warning","reason":"too_large","units":120000,"max":15000})"},
       std::nullopt,
       "这份约 12 万字，一次最多 1.5 万字，可以先拆成几份再分别处理"},
      {"too large with a max of text",
       {R"({"type":"warning","reason":"too_large","units":120000,"max":"15000"})"},
       std::nullopt,
       "这份太长了，超过了一次能处理的字数，拆小后再试"},
      {"empty, then another warning",
       {R"({"type":"warning","reason":"empty"})", R"({"type":"warning","reason":"too_large"})"},
       std::nullopt,
       "这份是空的，没有可处理的内容"},
      {"no reason", {R"({"type":"warning"})"}, std::nullopt, "读不出这份的内容"},
      {"an estimate without output is skipped",
       {R"({"type":"estimate","quote":"q0","engine":"kestrel"})",
        R"({"type":"estimate","output":"/o/a.md","quote":"q1","engine":"kestrel"})",
        R"({"type":"estimate","output":"/o/b.md","quote":"q2","engine":"kestrel"})"},
       "/o/a.md",
       std::nullopt},
      {"estimate and then a warning",
       {R"({"type":"estimate","output":"/o/a.md","exists":true})", R"({"type":"warning","reason":"odd"})"},
       "/o/a.md",
       "读不出这份的内容"},
  };
  for (const auto& c : cases) {
    AiQuoteNotes n;
    // The same notes go through all events of a case, as the hook keeps nothing between calls
    // itself.
    for (const char* e : c.events) ai_quote_hook(n, json::parse(e));
    EXPECT_EQ(n.estimate ? std::optional<std::string>(n.estimate->output) : std::nullopt, c.output) << c.name;
    EXPECT_EQ(n.warning, c.warning) << c.name;
  }
  // The reason alone is not enough; the type is checked before it.
  EXPECT_FALSE(warning_text_of(json::parse(R"({"type":"estimate","reason":"empty"})")));
}

TEST(QuoteHooks, ReconvertSumsCountedEstimatesUntilAWarning) {
  using F = ReconvertQuote::Form;
  struct Case {
    const char* name;
    std::vector<const char*> events;
    F form;
    // In the first row 3, 4.5 and 2 give 9.5 under the first unit "页", although the second
    // estimate names another. In the second row the missing figure empties the total, and the 2
    // after it does not start a new one.
    std::optional<double> units;
    std::string unit;
    std::string warning;
  } cases[] = {
      {"three estimates",
       {R"({"type":"estimate","quota":"q","units":3,"unit":"页"})",
        R"({"type":"estimate","quota":"q","units":4.5,"unit":"分钟"})",
        R"({"type":"estimate","quota":"q","units":2})"},
       F::Estimate,
       9.5,
       "页",
       ""},
      {"one without units makes the total none for good",
       {R"({"type":"estimate","quota":"q","units":3,"unit":"页"})", R"({"type":"estimate","quota":"q"})",
        R"({"type":"estimate","quota":"q","units":2})"},
       F::Estimate,
       std::nullopt,
       "页",
       ""},
      {"a warning ends it",
       {R"({"type":"estimate","quota":"q","units":3,"unit":"页"})",
        R"({"type":"estimate","quota":"q","units":1})", R"({"type":"warning","reason":"not_found"})",
        R"({"type":"estimate","quota":"q","units":7})", R"({"type":"warning","reason":"other"})"},
       F::Warning,
       std::nullopt,
       "",
       "原件已不在，库里也没有副本，无法重新转换"},
      {"null quota is not counted",
       {R"({"type":"estimate","quota":null,"units":3})", R"({"type":"estimate","units":3})"},
       F::Empty,
       std::nullopt,
       "",
       ""},
      {"a numeric unit is no unit",
       {R"({"type":"estimate","quota":"q","units":-2,"unit":5})"},
       F::Estimate,
       -2.0,
       "",
       ""},
  };
  for (const auto& c : cases) {
    ReconvertQuote q;
    for (const char* e : c.events) reconvert_quote_hook(q, json::parse(e));
    EXPECT_EQ(q.form, c.form) << c.name;
    // Exact comparison of doubles works because the figures used, such as 4.5 and 9.5, have exact
    // binary forms.
    EXPECT_EQ(q.units, c.units) << c.name;
    EXPECT_EQ(q.unit, c.unit) << c.name;
    EXPECT_EQ(q.warning, c.warning) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::ai_panel
