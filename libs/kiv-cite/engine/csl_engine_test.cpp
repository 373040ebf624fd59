#include "libs/kiv-cite/engine/csl_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::cite {
namespace {

#define NEED_ENGINE()                                                           \
  if (!engine::engine_available()) GTEST_SKIP() << "built without citeproc-js"; \
  if (!std::filesystem::exists(engine::default_locales_dir())) GTEST_SKIP() << "CSL locales not installed"

// The interpreter's array sort is replaced (the processor relies on a stable
// one); the replacement must keep every rule of the built-in it stands for.
TEST(EngineSort, KeepsTheRulesOfTheBuiltInAndIsStable) {
  NEED_ENGINE();
  engine::CslEngine e;
  // Forty records with three distinct keys: ties must keep their input order.
  std::string stable;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 40; ++i)
      if ((i * 7) % 3 == k) stable += (stable.empty() ? "" : ",") + std::to_string(i);
  struct Case {
    const char* script;
    std::string want;
  } cases[] = {
      {"[3, 1, 2].sort().join()", "1,2,3"},
      // Without a comparator values compare as strings.
      {"[10, 9, 1, 'b', 'a'].sort().join()", "1,10,9,a,b"},
      // Undefined values go last, holes after them (and disappear).
      {"(function () { var a = [3, undefined, 1, , 2]; a.sort();"
       " return a.length + ':' + a.slice(0, 3).join() + ':' + (3 in a) + (a[3] === undefined) + (4 in a); "
       "})()",
       "5:1,2,3:truetruefalse"},
      {"(function () { var a = []; for (var i = 0; i < 40; i++) a.push({k: (i * 7) % 3, n: i});"
       " a.sort(function (x, y) { return x.k - y.k; });"
       " var s = []; for (var j = 0; j < a.length; j++) s.push(a[j].n); return s.join(); })()",
       stable},
      // A comparator that says nothing useful leaves the order as it was.
      {"['b', 'c', 'a'].sort(function () { return NaN; }).join()", "b,c,a"},
      {"['b', 'c', 'a'].sort(function () { return 0; }).join()", "b,c,a"},
      {"(function () { var a = []; for (var i = 0; i < 1000; i++) a.push((i * 389) % 1000);"
       " a.sort(function (x, y) { return y - x; });"
       " for (var j = 0; j < 1000; j++) if (a[j] !== 999 - j) return 'wrong at ' + j; return 'ok'; })()",
       "ok"},
      {"(function () { var a = [2, 1]; return a.sort() === a; })()", "true"},
      {"(function () { var o = {length: 3, 0: 'c', 1: 'a', 2: 'b'}; Array.prototype.sort.call(o);"
       " return o[0] + o[1] + o[2]; })()",
       "abc"},
      {"(function () { try { [1, 2].sort(5); return 'accepted'; } catch (x) { return x.name; } })()",
       "TypeError"},
      // Arrays enumerate only their elements.
      {"(function () { var s = []; for (var k in ['x', 'y']) s.push(k); return s.join(); })()", "0,1"},
  };
  for (const auto& c : cases) EXPECT_EQ(e.call("eval", c.script), c.want) << c.script;
}

// The interpreter's own locale case functions ignore the locale.
TEST(EngineText, LocaleCaseFollowsTheLanguage) {
  NEED_ENGINE();
  engine::CslEngine e;
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"'ic and id'.toLocaleUpperCase('tr')", "\u0130C AND \u0130D"},
      {"'ic'.toLocaleUpperCase(['az-Latn-AZ', 'en'])", "\u0130C"},
      {"'ic'.toLocaleUpperCase('en-US')", "IC"},
      {"'ic'.toLocaleUpperCase()", "IC"},
      {"'ic'.toLocaleUpperCase(['en', 'tr'])", "IC"},
      {"'\u0130I'.toLocaleLowerCase('tr-TR')", "i\u0131"},
      {"'II'.toLocaleLowerCase('en')", "ii"},
      {"'stra\u00dfe'.toLocaleUpperCase('de')", "STRASSE"},
      {"(function () { try { String.prototype.toLocaleUpperCase.call(null); return 'accepted'; }"
       " catch (x) { return x.name; } })()",
       "TypeError"},
  };
  for (const auto& c : cases) EXPECT_EQ(e.call("eval", c.script), c.want) << c.script;
}

// The interpreter's own comparison ignores the options the processor sorts
// with; this one honours them and keeps separators before letters.
TEST(EngineText, LocaleCompareHonoursTheSortOptions) {
  NEED_ENGINE();
  engine::CslEngine e;
  const std::string opts = "'en-US', {sensitivity: 'base', ignorePunctuation: true, numeric: true}";
  struct Case {
    std::string script;
    const char* want;
  } cases[] = {
      // One author sorts before a list that starts with that author.
      {"'doe@john@'.localeCompare('doe@john,@roe@jane@', " + opts + ")", "-1"},
      {"'doe@john,@roe@jane@'.localeCompare('doe@john@', " + opts + ")", "1"},
      {"'book 9'.localeCompare('book 10', " + opts + ")", "-1"},
      {"'a007'.localeCompare('a7', " + opts + ")", "0"},
      {"'\u201ca-b\u201d c'.localeCompare('ABC', " + opts + ")", "0"},
      {"'dale|john'.localeCompare('dalebout|alan', " + opts + ")", "-1"},
      // Chinese keeps the code-unit order.
      {"'\u5f20'.localeCompare('\u674e', " + opts + ")", "-1"},
      // Without options: equal only when the same, separators before letters.
      {"'dale|'.localeCompare('daleb', 'en-US')", "-1"},
      {"'a'.localeCompare('a')", "0"},
      {"'a '.localeCompare('a')", "1"},
      {"'A'.localeCompare('a')", "-1"},
      {"'book 9'.localeCompare('book 10')", "1"},
      {"(function () { try { String.prototype.localeCompare.call(undefined, 'a'); return 'accepted'; }"
       " catch (x) { return x.name; } })()",
       "TypeError"},
  };
  for (const auto& c : cases) EXPECT_EQ(e.call("eval", c.script), c.want) << c.script;
}

// Six works of one year by three authors cited together: the citation sort
// ties on all of them, and the year suffixes and the collapsing by author
// depend on the order the ties are left in.
const char* kTiedStyle = R"csl(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Ties</title><id>ties</id></info>
  <citation disambiguate-add-year-suffix="true" collapse="year" cite-group-delimiter=", ">
    <sort><key variable="issued"/></sort>
    <layout prefix="(" suffix=")" delimiter="; ">
      <group delimiter=", "><names variable="author"><name form="short"/></names>
        <date variable="issued"><date-part name="year"/></date></group>
    </layout>
  </citation>
</style>)csl";

std::string tied_case() {
  const char* works[][2] = {{"d1", "Day"}, {"m1", "Mian"}, {"l1", "Lee"},
                            {"d2", "Day"}, {"m2", "Mian"}, {"d3", "Day"}};
  nlohmann::json t;
  t["mode"] = "citation";
  t["csl"] = kTiedStyle;
  t["input"] = nlohmann::json::array();
  nlohmann::json cluster = nlohmann::json::array();
  for (const auto& w : works) {
    t["input"].push_back({{"id", w[0]},
                          {"type", "book"},
                          {"title", std::string("Work ") + w[0]},
                          {"author", {{{"family", w[1]}, {"given", "A."}}}},
                          {"issued", {{"date-parts", {{2005}}}}}});
    cluster.push_back({{"id", w[0]}});
  }
  t["citations"] = {{{{"citationID", "c1"}, {"citationItems", cluster}, {"properties", {{"noteIndex", 0}}}},
                     nlohmann::json::array(),
                     nlohmann::json::array()}};
  return t.dump();
}

TEST(EngineSort, TiedCitationsComeOutTheSameInEveryFreshEngine) {
  NEED_ENGINE();
  const std::string input = tied_case();
  // Grouped by author; inside a group, ties keep the order they were cited in.
  const std::string want =
      R"j({"output":">>[0] (Day, 2005a, 2005b, 2005c; Lee, 2005; Mian, 2005a, 2005b)"})j";
  // A new interpreter each time, as a new process would have.
  for (int run = 0; run < 20; ++run) {
    engine::CslEngine e;
    EXPECT_EQ(e.call("varoSuiteRun", input), want) << "run " << run;
  }
}

}  // namespace
}  // namespace kiv::cite
