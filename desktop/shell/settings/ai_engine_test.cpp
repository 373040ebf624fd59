/*
 * Drives the engine section as a plain value, running no real command: a test sets up a state,
 * calls a start step, hands a made-up answer to the matching apply step and looks at what the
 * state or the card then says. The generation or ticket that a start returns ties the answer to
 * it, so the tests keep it and pass it back. A switch goes through start, apply, re-read and then
 * the check it asked for, all on one section, so the order of the calls within a test matters.
 */
#include "desktop/shell/settings/ai_engine.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::settings {
namespace {

// The numbers stand in kind order (scan, audio, ai), so the last one decides the main engine.
// Everything else keeps its default: not busy, local engine unknown, no check made.
EngineSection with(std::array<uint8_t, 3> choices) {
  EngineSection e;
  e.choices = choices;
  return e;
}

TEST(EngineSection, SummaryLines) {
  // The choices are still 255, so read() is false; setting busy is what turns "nothing to show"
  // into the reading line.
  EngineSection unread;
  EXPECT_FALSE(engine_summary(unread, Policy::Allowed));
  unread.busy = true;
  EXPECT_EQ(*engine_summary(unread, Policy::Allowed), "正在读取你选的引擎…");
  struct Case {
    std::array<uint8_t, 3> choices;  // scan, audio, ai
    Policy policy;
    const char* line;
  } cases[] = {
      {{2, 3, 0}, Policy::Allowed, "正在用：云端引擎 · 录音优先本地"},
      {{1, 1, 0}, Policy::Allowed, "正在用：云端引擎 · 扫描件、录音用本地引擎"},
      {{1, 1, 1}, Policy::LocalOnly, "正在用：本地引擎 · 仅本地处理"},
      {{0, 0, 0}, Policy::Unknown, "正在用：云端引擎"},
  };
  // A kind is named only when it departs from the main engine: {2, 3, 0} gives the cloud plus
  // recordings on 3, while the scans' 2 (ask) adds nothing. In {1, 1, 0} both kinds go to the
  // local engine and share one phrase.
  for (const auto& c : cases) EXPECT_EQ(*engine_summary(with(c.choices), c.policy), c.line);
}

TEST(EngineSection, CardsBeforeAndAfterTheFirstRead) {
  EngineSection e;
  // main_side() already answers cloud for the unread 255, so a card's selection cannot rest on it
  // alone; neither side may look chosen before a read.
  for (uint8_t side : {kLocal, kCloud}) {
    auto c = engine_card(e, side, Policy::Allowed);
    EXPECT_FALSE(c.selected);
    EXPECT_TRUE(c.detect_shown);
  }
  e = with({1, 1, 1});
  auto cloud = engine_card(e, kCloud, Policy::LocalOnly);
  EXPECT_EQ(cloud.status, "已设为仅本地处理，不使用云端");
  EXPECT_FALSE(cloud.detect_shown);
  auto local = engine_card(e, kLocal, Policy::LocalOnly);
  EXPECT_TRUE(local.selected);
  EXPECT_EQ(local.status, "未检测");
  // Not installed: the way out is the download.
  e.local_found = 0;
  e.local_installed = false;
  local = engine_card(e, kLocal, Policy::Allowed);
  EXPECT_EQ(local.status, "未安装kestrel");
  EXPECT_EQ(local.tone, Tone::Warn);
  EXPECT_EQ(local.way_out_label, "下载kestrel");
}

TEST(EngineSection, SwitchConfirmsRunsAndChecksTheNewEngine) {
  auto e = with({0, 0, 0});
  e.local_found = 0;
  e.local_installed = false;
  // The engine already in use opens nothing; the cloud is refused when the
  // library keeps everything here.
  engine_card_click(e, kCloud, Policy::Allowed);
  EXPECT_EQ(e.switch_target, kNoSide);
  // The local engine is made the main one first, so the click on the cloud does name the other
  // engine and only the policy can refuse it.
  e.choices = {1, 1, 1};
  engine_card_click(e, kCloud, Policy::LocalOnly);
  EXPECT_EQ(e.switch_target, kNoSide);
  e.choices = {0, 0, 0};
  engine_card_click(e, kLocal, Policy::Allowed);
  ASSERT_EQ(e.switch_target, kLocal);
  auto texts = engine_switch_texts(e);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->first, "即将改用本地引擎，扫描件、录音和 AI 翻译、摘要、优化都会用它。");
  EXPECT_EQ(texts->second, "kestrel还没装，装好之前本地引擎用不了。");
  auto run = engine_switch_start(e, Policy::Allowed);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first, (std::vector<std::string>{"engine", "use", "kestrel", "--json"}));
  EXPECT_TRUE(e.busy);
  EXPECT_FALSE(engine_switch_start(e, Policy::Allowed));  // nothing waits any more
  // An older answer changes nothing; the current one sets all three.
  engine_switch_apply(e, run->second - 1, kLocal, std::nullopt);
  EXPECT_TRUE(e.busy);
  engine_switch_apply(e, run->second, kLocal, std::nullopt);
  EXPECT_EQ(e.choices, (std::array<uint8_t, 3>{1, 1, 1}));
  EXPECT_FALSE(e.busy);
  // The re-read, then the check of the new engine.
  auto gen = engine_reload_start(e);
  ASSERT_TRUE(gen);
  // The answer turns local_installed to true but leaves local_found false: installed, yet not
  // answering. With the stopped check further down, that makes the way out opening the engine,
  // where the same section offered the download before.
  engine_status_apply(e, *gen,
                      std::string(R"({"default":"kestrel","recognize":"kestrel","transcribe":"kestrel",)"
                                  R"("local_found":false,"local_installed":true,"config_error":null})"),
                      "");
  EXPECT_EQ(e.local_found, 0);
  // The finished switch left its side as a request; the first call takes it away, so one switch
  // leads to one check.
  EXPECT_EQ(engine_requested_check(e, Policy::Allowed), kLocal);
  EXPECT_EQ(engine_requested_check(e, Policy::Allowed), std::nullopt);  // asked once
  auto check = engine_check_start(e, kLocal);
  EXPECT_EQ(check.first, (std::vector<std::string>{"engine", "check", "kestrel", "--json"}));
  engine_check_apply(e, kLocal, check.second, std::string(R"({"engine":"kestrel","state":"stopped"})"));
  EXPECT_EQ(engine_card(e, kLocal, Policy::Allowed).status, "kestrel已安装，还没打开");
  EXPECT_EQ(engine_card(e, kLocal, Policy::Allowed).way_out_label, "打开kestrel");
}

TEST(EngineSection, SeparateChoicesOfScansAndRecordings) {
  auto e = with({2, 3, 0});
  auto b = engine_choice_buttons(e, 0, Policy::LocalOnly);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].id, "engine-scan-cloud");
  EXPECT_FALSE(b[0].enabled);
  EXPECT_EQ(b[0].tooltip, "已设为仅本地处理，不使用云端");
  // The buttons are not in the order of the choice numbers: index 2 is prefer local (choice 3) and
  // index 3 is ask (choice 2). The scans' choice of 2 therefore selects b[3].
  EXPECT_EQ(b[2].id, "engine-scan-prefer-local");
  EXPECT_TRUE(b[3].selected);  // ask
  EXPECT_EQ(engine_choice_buttons(e, 1, Policy::Allowed)[2].id, "engine-audio-prefer-local");
  // The choice already made starts nothing; another runs engine use --for.
  EXPECT_FALSE(engine_kind_start(e, 1, 3, Policy::Allowed));
  auto run = engine_kind_start(e, 1, 1, Policy::Allowed);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first, (std::vector<std::string>{"engine", "use", "kestrel", "--for", "audio", "--json"}));
  // While the change runs the row shows no answer at all: the old choice 3 is not selected, nor is
  // the 1 just asked for.
  for (const auto& x : engine_choice_buttons(e, 1, Policy::Allowed)) EXPECT_FALSE(x.selected || x.enabled);
  // A failure stays in its row.
  engine_kind_apply(e, run->second, 1, 1, std::string("没改成"));
  EXPECT_EQ(e.message_kind, 1);
  EXPECT_EQ(*e.message, "没改成");
  // The same request can start again only because the failed apply released the section and did
  // not record choice 1; otherwise it would be refused as busy or as already chosen.
  run = engine_kind_start(e, 1, 1, Policy::Allowed);
  engine_kind_apply(e, run->second, 1, 1, std::nullopt);
  EXPECT_EQ(e.choices[1], 1);
  EXPECT_FALSE(e.message);
}

TEST(EngineSection, AskIsSettledOncePerVisit) {
  struct Case {
    std::array<uint8_t, 3> choices;
    Policy policy;
    // Empty means that no settling may start.
    std::vector<std::vector<std::string>> runs;
  } cases[] = {
      {{2, 0, 1}, Policy::Allowed, {{"engine", "use", "kestrel", "--for", "scan", "--json", "--no-start"}}},
      {{2, 2, 0},
       Policy::LocalOnly,
       {{"engine", "use", "kestrel", "--for", "scan", "--json", "--no-start"},
        {"engine", "use", "kestrel", "--for", "audio", "--json", "--no-start"}}},
      {{0, 2, 0}, Policy::Allowed, {{"engine", "use", "cloud", "--for", "audio", "--json", "--no-start"}}},
      {{2, 2, 0}, Policy::Unknown, {}},  // the policy is not known yet
      {{0, 1, 0}, Policy::Allowed, {}},  // nothing asks
  };
  // The main engine and the policy pick the target: {2, 0, 1} has the local engine as main, so
  // scans go to kestrel. {2, 2, 0} has the cloud as main, yet LocalOnly sends both kinds to
  // kestrel, scans first.
  for (const auto& c : cases) {
    auto e = with(c.choices);
    auto run = engine_settle_start(e, c.policy);
    EXPECT_EQ(run.has_value(), !c.runs.empty());
    if (!run) continue;
    EXPECT_EQ(run->first, c.runs);
    EXPECT_TRUE(e.busy && e.busy_reload);
    EXPECT_TRUE(engine_settle_done(e, run->second));
    EXPECT_FALSE(e.busy);
    // Not twice in the same visit, even when a read still shows 每次问我.
    EXPECT_FALSE(engine_settle_start(e, c.policy));
  }
}

TEST(EngineSection, FailedReadsAndChecks) {
  EngineSection e;
  auto gen = engine_reload_start(e);
  // Valid JSON without "default" still counts as a failed read: the choices stay 255 and the
  // message names the missing field.
  engine_status_apply(e, *gen, std::string(R"({"local_found":true})"), "");
  EXPECT_FALSE(e.read());
  EXPECT_EQ(*e.message, "engine status 结果里没有 default");
  gen = engine_reload_start(e);
  // With no answer at all, the message is the failure text handed in.
  engine_status_apply(e, *gen, std::nullopt, "超时了");
  EXPECT_EQ(*e.message, "超时了");
  // A check answer about the other engine fails the check; a late one is dropped.
  auto c = engine_check_start(e, kCloud);
  engine_check_apply(e, kCloud, c.second, std::string(R"({"engine":"kestrel","state":"connected"})"));
  EXPECT_EQ(e.checks[kCloud].state, 3);
  auto late = engine_check_start(e, kCloud);
  // Starting a re-read voids the check under way. The late answer is well formed and names the
  // right engine, yet the state ends at 0, not 1 or 2.
  engine_reload_start(e);
  engine_check_apply(e, kCloud, late.second, std::string(R"({"engine":"cloud","state":"connected"})"));
  EXPECT_EQ(e.checks[kCloud].state, 0);
}

}  // namespace
}  // namespace varo_desktop::shell::settings
