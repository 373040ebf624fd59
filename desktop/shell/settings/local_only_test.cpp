/*
 * Treats the switch as a function of its inputs alone. The table cases start from a loaded policy
 * with a known library and nothing running, and change at most one field, so a failing case points
 * to that field. They cover how the halves are drawn and which clicks run; the other tests cover
 * the lines under the switch and the count of cloud work.
 */
#include "desktop/shell/settings/local_only.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::settings {
namespace {

using P = LocalOnlyInputs::Policy;

// location_known is false by default, which would disable both halves and refuse every click, so
// it is set here.
LocalOnlyInputs loaded(bool local) {
  LocalOnlyInputs in;
  in.policy = P::Loaded;
  in.local_only = local;
  in.location_known = true;
  return in;
}

// Which half is drawn chosen and which can be clicked, state by state.
TEST(LocalOnlyCard, SwitchFollowsThePolicyAndWhatHoldsIt) {
  struct Case {
    const char* what;
    LocalOnlyInputs in;
    bool on_sel, off_sel, usable;
  };
  // Takes the inputs by value and returns the changed copy, so a case can be written in one
  // expression.
  auto with = [](LocalOnlyInputs in, auto f) {
    f(in);
    return in;
  };
  // Two kinds of hold differ here: a policy not loaded or a change running clears both selections,
  // while a busy engine or an unknown library keeps the selection and only stops clicks.
  Case cases[] = {
      {"allow cloud", loaded(false), false, true, true},
      {"local only", loaded(true), true, false, true},
      {"not loaded", with(loaded(true), [](auto& i) { i.policy = P::NotLoaded; }), false, false, false},
      {"change running", with(loaded(true), [](auto& i) { i.pending = true; }), false, false, false},
      {"unreadable reads as on", with(loaded(false), [](auto& i) { i.policy = P::Unreadable; }), true, false,
       true},
      {"engine busy", with(loaded(false), [](auto& i) { i.engine_busy = true; }), false, true, false},
      {"no library", with(loaded(false), [](auto& i) { i.location_known = false; }), false, true, false},
  };
  for (const auto& c : cases) {
    auto card = local_only_card(c.in);
    EXPECT_EQ(card.on.id, "local-only-on");
    EXPECT_EQ(card.on.label, "开");
    EXPECT_EQ(card.off.id, "local-only-off");
    EXPECT_EQ(card.off.label, "关");
    EXPECT_EQ(card.on.selected, c.on_sel) << c.what;
    EXPECT_EQ(card.off.selected, c.off_sel) << c.what;
    EXPECT_EQ(card.on.enabled, c.usable) << c.what;
    EXPECT_EQ(card.off.enabled, c.usable) << c.what;
  }
}

TEST(LocalOnlyCard, LinesUnderTheSwitch) {
  auto in = loaded(true);
  EXPECT_TRUE(local_only_card(in).notes.empty()) << "no cloud work queued: no count line";
  in.cloud_count = 3;
  EXPECT_EQ(local_only_card(in).notes,
            std::vector<std::string>{"已经交给云端的 3 项会照常做完、照常计费；之后的不再上传。"});
  in.local_only = false;
  EXPECT_TRUE(local_only_card(in).notes.empty()) << "cloud allowed: nothing to warn of";
  // local_only is still false, so the unreadable policy alone brings the note; the count goes to 0
  // to keep the cloud line out of the list.
  in.policy = P::Unreadable;
  in.cloud_count = 0;
  EXPECT_EQ(local_only_card(in).notes,
            std::vector<std::string>{"设置无法读取，暂按仅本地处理；点「开」重新写入。"});
  in.error = "没能改处理方式";
  EXPECT_EQ(local_only_card(in).error, in.error);
}

TEST(LocalOnlyCard, WhichClicksStartAChange) {
  struct Case {
    const char* what;
    LocalOnlyInputs in;
    bool want, runs;
  };
  // These three ask for true against a loaded false, a real change, so only the one blocking field
  // can explain the refusal.
  auto pending = loaded(false);
  pending.pending = true;
  auto busy = loaded(false);
  busy.engine_busy = true;
  auto nolib = loaded(false);
  nolib.location_known = false;
  // local_only stays true, so asking for true would be refused if the policy were loaded; it runs
  // because it is unreadable.
  auto unreadable = loaded(true);
  unreadable.policy = P::Unreadable;
  auto failed = loaded(false);
  failed.policy = P::NotLoaded;
  Case cases[] = {
      {"switch on", loaded(false), true, true},
      {"switch off", loaded(true), false, true},
      {"same value", loaded(true), true, false},
      {"a load still running", pending, true, false},
      {"engine check running", busy, true, false},
      {"no library", nolib, true, false},
      {"unreadable: the same value is written again", unreadable, true, true},
      {"after a failed load", failed, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(local_only_set_wanted(c.in, c.want), c.runs) << c.what;
}

TEST(LocalOnlyCard, CloudCountTakesRunningCloudWorkOnly) {
  // The first and last entries count; the others are local, not running and undecided.
  EXPECT_EQ(feeder_cloud_count({{true, 1}, {true, 0}, {false, 1}, {true, 2}, {true, 1}}), 2u);
  EXPECT_EQ(feeder_cloud_count({}), 0u);
}

}  // namespace
}  // namespace varo_desktop::shell::settings
