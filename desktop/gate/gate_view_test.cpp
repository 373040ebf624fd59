/*
 * Checks the card's content as plain data, with phases and updater states built by hand and no
 * gate running. Cards are flattened to strings by `ids` and `texts`, so each table row can state a
 * card's lines and buttons as two expected strings. Separate tests cover date parsing and the
 * update notice.
 */
#include "desktop/gate/gate_view.h"

#include <gtest/gtest.h>

namespace varo_desktop::gate {
namespace {

using K = Phase::Kind;

// One entry per button and a bar after each row, so the waiting card gives `login=登录 / 注册(off)(…)
// cancel=取消 | `; a card without rows gives an empty string.
std::string ids(const GateCard& c) {
  std::string s;
  for (const auto& row : c.rows) {
    for (const auto& b : row)
      s += b.id + "=" + b.label + (b.enabled ? "" : "(off)") + (b.loading ? "(…)" : "") + " ";
    s += "| ";
  }
  return s;
}

// Covers `lines` alone; the hint below the buttons, kept in `after`, is not compared.
std::string texts(const GateCard& c) {
  std::string s;
  for (const auto& l : c.lines) s += l.text + "\n";
  return s;
}

Phase phase(K k) {
  Phase p;
  p.kind = k;
  return p;
}

TEST(GateView, DatesInChinese) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // `2026-01-02T10:00:00Z` also splits into three parts, but the third holds characters that are
  // not digits and fails. One plus sign is accepted per part, though not without digits after it.
  // 4294967295 is the largest unsigned 32-bit value, so one more is refused.
  const Case cases[] = {{"2026-01-02", "2026 年 1 月 2 日"},
                        {"+2026-+1-09", "2026 年 1 月 9 日"},
                        {"2026-13-01", std::nullopt},
                        {"2026-00-01", std::nullopt},
                        {"2026-01-32", std::nullopt},
                        {"2026-01", std::nullopt},
                        {"2026-01-02T10:00:00Z", std::nullopt},
                        {"2026--02", std::nullopt},
                        {"+-01-02", std::nullopt},
                        {"2024-02-31", "2024 年 2 月 31 日"},  // the day is not held to the month
                        {"2024-03-05 ", std::nullopt},
                        {"2024-03-05-01", std::nullopt},
                        {"4294967295-3-5", "4294967295 年 3 月 5 日"},
                        {"4294967296-3-5", std::nullopt},
                        {"2024-+0000000003-05", "2024 年 3 月 5 日"}};
  for (const auto& c : cases) EXPECT_EQ(date_cn(c.in), c.out) << c.in;
}

TEST(GateView, EveryPhaseWithItsTextsAndButtons) {
  // A default updater has nothing to announce, which keeps the update notice out of each card
  // below.
  updater::Updater u;
  struct Case {
    std::string name;
    Phase p;
    std::string lines, buttons;
    bool footnote;
  };
  Phase failed = phase(K::CheckFailed);
  failed.message = "等待超时，已停止，请重试";
  Phase rejected = phase(K::SignedOut);
  rejected.rejected = true;
  // Copied from `rejected`, so both fields are set and the expected text shows that the notice
  // wins.
  Phase noticed = rejected;
  noticed.notice = "等待授权超时，请重新登录。";
  Phase waiting = phase(K::SigningIn);
  Phase coded = waiting;
  // The complete address is present, yet the card is expected to print the plain one beside the
  // code.
  coded.verification =
      Verification{"https://id.example/device", "VARO-7", "https://id.example/device?code=VARO-7"};
  Phase legacy = phase(K::LegacyChoice);
  legacy.legacy = {12, "2026-03-04"};
  Phase legacy_running = legacy;
  legacy_running.choice = Choice::Decline;
  // With zero documents the date must not appear, although one is given.
  legacy_running.legacy = {0, "2026-03-04"};
  const Case cases[] = {
      {"checking", phase(K::Checking), "正在确认登录状态…\n", "", true},
      {"signing out", phase(K::SigningOut), "正在退出…\n", "", false},
      {"failed", failed, "登录状态未确认：等待超时，已停止，请重试\n",
       "retry=重试 check-failed-logout=退出登录 | ", false},
      {"signed out", phase(K::SignedOut), "", "login=登录 / 注册 | ", true},
      {"rejected", rejected, "登录已失效，请重新登录。\n", "login=登录 / 注册 | ", false},
      {"notice", noticed, "等待授权超时，请重新登录。\n", "login=重新登录 | ", false},
      {"waiting", waiting, "", "login=登录 / 注册(off)(…) cancel=取消 | ", true},
      {"coded", coded,
       "已在浏览器打开授权页面，请在那里确认。\n授权码 "
       "VARO-7：和浏览器页面上的一致，再点确认。\n浏览器没有打开？请访问 "
       "https://id.example/device，输入上面的授权码。\n",
       "reopen=重新打开浏览器 cancel=取消 | ", true},
      {"legacy", legacy,
       "这个库是你的吗？\n这台电脑上有一个以前登录时留下的库：12 份素材，最后在 2026 年 3 月 4 "
       "日改过。是你的就接回来；不是的话，它原样留在这台电脑上，不会删。\n",
       "legacy-mine=是我的，接回来 legacy-not-mine=不是我的 | ", false},
      {"legacy empty, running", legacy_running,
       "这个库是你的吗？\n这台电脑上有一个以前登录时留下的空库。是你的就接回来；不是的话，它原样留在这台电脑"
       "上，不会删。\n",
       "legacy-mine=是我的，接回来(off) legacy-not-mine=不是我的(off)(…) | ", false},
  };
  for (const auto& c : cases) {
    auto card = gate_card(c.p, u);
    ASSERT_TRUE(card) << c.name;
    EXPECT_EQ(texts(*card), c.lines) << c.name;
    EXPECT_EQ(ids(*card), c.buttons) << c.name;
    EXPECT_EQ(card->footnote, c.footnote) << c.name;
    EXPECT_EQ(card->features.empty(), c.p.kind == K::LegacyChoice) << c.name;
    EXPECT_FALSE(card->update_notice) << c.name;
  }
  EXPECT_FALSE(gate_card(phase(K::LibraryOpen), u)) << "the shell is drawn instead";
  EXPECT_EQ(gate_card(phase(K::Checking), u)->features[0], "拖进来就转成 Markdown，认得 100 种格式");
}

TEST(GateView, TheUpdateNoticeUntilItsVersionIsDismissed) {
  updater::Updater u;
  u.state = updater::UpdaterState::with_version(updater::UpdaterState::Kind::Blocked, "1.4.0");
  u.state.error = updater::UpdateError::of(updater::UpdateError::Kind::NotSelfUpdating);
  EXPECT_EQ(gate_card(phase(K::SignedOut), u)->update_notice,
            "varo 有新版本 v1.4.0，但这份不能自动更新：请到官网下载新版安装");
  // Dismissal is tied to one version: dismissing 1.4.0 hides its own notice, and 1.5.0 brings the
  // notice back, here on the earlier library's question card, which carries it too.
  u.dismissed_version = "1.4.0";
  EXPECT_FALSE(gate_card(phase(K::SignedOut), u)->update_notice);
  u.state.version = "1.5.0";
  EXPECT_TRUE(gate_card(phase(K::LegacyChoice), u)->update_notice);
}

}  // namespace
}  // namespace varo_desktop::gate
