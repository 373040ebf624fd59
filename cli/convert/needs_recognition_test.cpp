/*
 * Runs needs_recognition_followup over the same two inputs with five different checks: one that
 * accepts, one that declines and three that throw. Each round captures standard error in a stream
 * and events through a sink, then compares the returned inputs, the notice, the warnings and the
 * failed total. The event sink is global to the process, so it is set and reset within each round.
 */
#include "cli/convert/needs_recognition.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/work/events.h"

namespace varo::cli::convert {
namespace {

// Wrapped by Error::of, these two types give errors that carry a code; the plain Error in the last
// case goes down the branch without one.
struct AskEveryTime {
  std::string message() const { return "扫描件设成了每次问我"; }
  const char* code() const { return "engine_choice_required"; }
};
struct PolicyRefusal {
  std::string message() const { return "处理策略不允许上传"; }
  const char* code() const { return "policy_refused"; }
};

TEST(NeedsRecognition, DecidesOnceForTheWholeList) {
  struct Case {
    const char* name;
    LocalOcrCheck check;
    size_t to_local;
    std::string reason;   // of every warning; none when the local engine takes them
    std::string message;  // part of every warning
    std::string notice;   // part of standard error
  };
  const std::vector<Case> cases = {
      {"local engine", [] { return true; }, 2, "", "",
       "↗️  2 个文件提取不出可用文本，用本地引擎识别（零计费）…"},
      {"cloud needed", [] { return false; }, 0, "needs_ocr", "识别需要走云端、按量计费，未自动进行",
       "⚠ 2 个文件提取不出可用文本（扫描件 / 字体编码损坏）。\n   识别它们需要走云端"},
      {"ask every time", []() -> bool { throw Error::of(AskEveryTime{}); }, 0, "needs_ocr",
       "扫描件设成了「每次问我」", "⚠ 2 个文件提取不出可用文本；扫描件设成了「每次问我」"},
      {"refusal", []() -> bool { throw Error::of(PolicyRefusal{}); }, 0, "policy_refused",
       "提取不出可用文本，需要识别：处理策略不允许上传", "⚠ 2 个文件需要识别：处理策略不允许上传"},
      {"failed decision", []() -> bool { throw Error("引擎状态读不出来"); }, 0, "",
       "但引擎判定失败：引擎状态读不出来", "⚠ 2 个文件需要识别，但引擎判定失败：引擎状态读不出来"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err, events;
    RunEvents ev(out, err, false, true);
    events_set_sink([&](std::string_view l) { events << l << '\n'; });
    PreparedInput a{"a.pdf", "a.pdf", {}, "convert.pdf-local", 10, EngineDecision::None};
    PreparedInput b{"b.pdf", "b.pdf", {}, "convert.pdf-local", 10, EngineDecision::None};
    // The second label differs from its path, so the warning check below shows that labels are
    // reported and not paths.
    auto local = needs_recognition_followup(ev, {a, b}, {"a.pdf", "https://x.test/b.pdf"}, c.check, false);
    const RunTotals totals = ev.totals();
    // The sink refers to this round's `events` stream. It goes before the first ASSERT, which
    // leaves the test on failure and would otherwise leave the sink pointing at a destroyed
    // stream.
    events_reset_for_tests();

    ASSERT_EQ(local.size(), c.to_local);
    for (const auto& in : local) {
      EXPECT_EQ(in.stage, "convert.pdf-cloud");
      EXPECT_EQ(in.engine, EngineDecision::Local);
    }
    EXPECT_NE(err.str().find(c.notice), std::string::npos) << err.str();
    std::vector<nlohmann::json> warnings;
    std::istringstream lines(events.str());
    for (std::string l; std::getline(lines, l);)
      if (auto j = nlohmann::json::parse(l); j["type"] == "warning") warnings.push_back(j);
    // Accepted inputs have not failed yet: no warning and nothing added to the total.
    if (c.to_local) {
      EXPECT_TRUE(warnings.empty()) << events.str();
      EXPECT_EQ(totals.failed, 0u);
      continue;
    }
    ASSERT_EQ(warnings.size(), 2u) << events.str();
    EXPECT_EQ(warnings[1]["input"], "https://x.test/b.pdf");
    for (const auto& w : warnings) {
      EXPECT_EQ(w["reason"], c.reason);
      EXPECT_NE(w["message"].get<std::string>().find(c.message), std::string::npos) << w.dump();
    }
    EXPECT_EQ(totals.failed, 2u);
  }
}

}  // namespace
}  // namespace varo::cli::convert
