/*
 * Drives Gate with real child processes and checks the phases it reaches. The scripted tests write
 * a shell script that prints a fixed answer, hand its path to the gate through the `locate` hook,
 * start an action and poll until the task has been applied. Because a result lands only inside
 * `poll`, a test can look at the intermediate phase right after the action. The other two hooks
 * collect browser addresses and diagnostic lines. The last test runs the real program against a
 * cloud process instead.
 */
#include "desktop/gate/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/shell/test_library.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo_desktop::gate {
namespace {

namespace fs = std::filesystem;
using K = Phase::Kind;

// Polls as the window does until the running task has been applied.
void settle(Gate& g) {
  // At most 3000 rounds of 20 ms, so about a minute, before a task that never ends counts as a
  // failure.
  for (int i = 0; i < 3000 && g.task_running(); ++i) {
    g.poll();
    if (g.task_running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // ASSERT in a helper returns from the helper only; the calling test goes on with its own checks.
  ASSERT_FALSE(g.task_running());
}

// A program in place of `varo` that answers each command with a fixed text
// and exit code: the gate reads what it prints exactly as from `varo`.
struct ScriptedProgram {
  platform::TempDir dir;
  fs::path path = dir.path() / "varo";
  void answer(const std::string& out, int code = 0, const std::string& before = "") {
    std::ofstream f(path);
    // The quoted 'EOF' keeps the shell from expanding anything in the JSON. `before` runs ahead of
    // the output, and the exit code comes last, so an answer can be printed and the run still end
    // in failure.
    f << "#!/bin/sh\n" << before << "cat <<'EOF'\n" << out << "\nEOF\nexit " << code << "\n";
    // Closed before the script is run: buffered text must reach the file, and Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    fs::permissions(path, fs::perms::owner_all);
  }
};

// One scripted program with a gate wired to it. The hooks capture `this`, so `gate` is declared
// last: it is built after and destroyed before the members its hooks use.
struct Rig {
  ScriptedProgram script;
  std::vector<std::string> opened, lines;
  Gate gate{Gate::Hooks{[this] { return std::optional<fs::path>(script.path); },
                        [this](const std::string& u) { opened.push_back(u); },
                        [this](const std::string& l) { lines.push_back(l); }}};
};

// The cases fix the order of decisions: `pending` is judged even when `logged_in` is false, so an
// unknown value fails the check, while a well-formed waiting library with `logged_in` false still
// ends in SignedOut. A null `pending` counts as absent, and the extra `email` field is ignored.
TEST(GateStatus, AnswersDecideThePhase) {
  struct Case {
    std::string answer;
    K kind;
    bool rejected = false;
    std::string stderr_part = "";
  };
  const Case cases[] = {
      {R"({"logged_in": true})", K::LibraryOpen},
      {R"({"logged_in": true, "pending": null, "email": "a@b"})", K::LibraryOpen},
      {R"({"logged_in": false, "reason": "rejected"})", K::SignedOut, true},
      {R"({"logged_in": false, "reason": "expired"})", K::SignedOut, false},
      {R"({"logged_in": false, "pending": "confirm_legacy_vault", "legacy_vault": {"docs": 3}})",
       K::SignedOut},
      {R"({"logged_in": false, "pending": "move"})", K::CheckFailed, false, "认不出的 pending："},
      {R"({"logged_in": true, "pending": "confirm_legacy_vault"})", K::CheckFailed, false,
       "等确认却没给库的份数与日期"},
      {R"({"pending": null})", K::CheckFailed},
      {R"({"logged_in": "yes"})", K::CheckFailed},
      {R"({"logged_in": true, "pending": "confirm_legacy_vault", "legacy_vault": {"docs": 12, "modified": "2026-01-02"}})",
       K::LegacyChoice},
  };
  for (const auto& c : cases) {
    Rig r;
    r.script.answer(c.answer);
    r.gate.check();
    EXPECT_EQ(r.gate.phase().kind, K::Checking);
    settle(r.gate);
    EXPECT_EQ(r.gate.phase().kind, c.kind) << c.answer;
    EXPECT_EQ(r.gate.phase().rejected, c.rejected) << c.answer;
    if (c.kind == K::CheckFailed) {
      EXPECT_EQ(r.gate.phase().message, "可能版本不匹配，请将 varo 更新到最新版") << c.answer;
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_EQ(r.lines[0].rfind("确认登录状态失败：", 0), 0u);
      EXPECT_NE(r.lines[0].find(c.stderr_part), std::string::npos) << r.lines[0];
    }
    if (c.kind == K::LegacyChoice) {
      EXPECT_EQ(r.gate.phase().legacy.docs, 12u);
      EXPECT_EQ(r.gate.phase().legacy.modified, "2026-01-02");
    }
  }
}

// An answer that breaks off says where, in the reader's words.
TEST(GateStatus, AnUnreadableAnswerSaysWhereItBroke) {
  // The line break after the colon puts the cut-off `tru` on the second line, which is where the
  // reported position must point.
  auto out = status_outcome_read("{\"logged_in\":\n tru");
  ASSERT_TRUE(out.failure);
  EXPECT_EQ(out.failure->kind, cli::RunError::Kind::Shape);
  EXPECT_NE(out.failure->text.find("invalid literal"), std::string::npos) << out.failure->text;
  EXPECT_NE(out.failure->text.find(" at line 2 column "), std::string::npos) << out.failure->text;
  EXPECT_EQ(out.failure->text.find("json.exception"), std::string::npos) << out.failure->text;
}

// Two gates are used: a local one whose `locate` finds nothing, then the rig's own. The local gate
// writes into `r.lines`, so `r` has to be declared before it.
TEST(GateStatus, AMissingProgramAndSignOutFromAFailedCheck) {
  Rig r;
  Gate gate{Gate::Hooks{[] { return std::optional<fs::path>(); }, nullptr,
                        [&](const std::string& l) { r.lines.push_back(l); }}};
  gate.check();
  settle(gate);
  ASSERT_EQ(gate.phase().kind, K::CheckFailed);
  EXPECT_EQ(gate.phase().message, "varo 安装不完整，请重新安装");
  gate.sign_out();
  settle(gate);
  EXPECT_EQ(gate.phase().kind, K::CheckFailed) << "a failed sign-out returns to the question";
  EXPECT_EQ(r.lines.back().rfind("退出登录失败：", 0), 0u);

  r.script.answer(R"({"logged_in": "x"})");
  r.gate.check();
  settle(r.gate);
  ASSERT_EQ(r.gate.phase().kind, K::CheckFailed);
  r.script.answer("{}");
  r.gate.sign_out();
  EXPECT_EQ(r.gate.phase().kind, K::SigningOut);
  // Without a poll in between, the sign-out's result cannot be applied, so the task still counts
  // as running here however fast the script ends.
  r.gate.sign_out();
  r.gate.retry();
  EXPECT_EQ(r.gate.phase().kind, K::SigningOut) << "clicks while a task runs do nothing";
  settle(r.gate);
  EXPECT_EQ(r.gate.phase().kind, K::SignedOut);
  EXPECT_FALSE(r.gate.phase().notice);
}

// A run must carry exactly one result line that says `logged_in` true. None, two, or one saying
// false all give the same notice, even with exit code 0. Repeated verification lines do no harm,
// and a `legacy_owner_unknown` warning overrides a successful result.
TEST(GateSignIn, ResultLinesDecideTheEnd) {
  const std::string verify =
      R"({"type":"verification","verification_uri":"https://id.example/device","user_code":"VARO-1"})";
  struct Case {
    std::string out;
    int code;
    K kind;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {verify + "\n" + R"({"type":"result","logged_in":true})", 0, K::LibraryOpen, std::nullopt},
      {verify + "\n" + verify + "\n" +
           R"({"type":"result","logged_in":true,"pending":"confirm_legacy_vault","legacy_vault":{"docs":2}})",
       0, K::LegacyChoice, std::nullopt},
      {verify, 0, K::SignedOut, "登录未完成：可能版本不匹配，请将 varo 更新到最新版"},
      {R"({"type":"result","logged_in":false})", 0, K::SignedOut,
       "登录未完成：可能版本不匹配，请将 varo 更新到最新版"},
      {R"({"type":"result","logged_in":true})"
       "\n"
       R"({"type":"result","logged_in":true})",
       0, K::SignedOut, "登录未完成：可能版本不匹配，请将 varo 更新到最新版"},
      {R"({"type":"warning","code":"legacy_owner_unknown"})"
       "\n"
       R"({"type":"result","logged_in":true})",
       0, K::SignedOut,
       "这台电脑上有以前登录时留下的库。varo 暂时认不出它属于哪个账号，所以先不登录，库原样保留。请在 "
       "varo-meta 留言，我们帮你接回。"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.script.answer(R"({"logged_in": false})");
    r.gate.check();
    settle(r.gate);
    ASSERT_EQ(r.gate.phase().kind, K::SignedOut);
    r.script.answer(c.out, c.code);
    r.gate.sign_in();
    EXPECT_EQ(r.gate.phase().kind, K::SigningIn);
    settle(r.gate);
    EXPECT_EQ(r.gate.phase().kind, c.kind) << c.out;
    EXPECT_EQ(r.gate.phase().notice, c.notice) << c.out;
    if (c.out.find("verification") != std::string::npos && c.kind != K::LegacyChoice) {
      EXPECT_LE(r.opened.size(), 1u) << "the browser opens once";
    }
  }
}

TEST(GateSignIn, CancelEndsTheWaitingChild) {
  Rig r;
  r.script.answer(R"({"logged_in": false})");
  r.gate.check();
  settle(r.gate);
  // `before` prints the verification line and then sleeps, so the child is still waiting when it
  // is cancelled. The result line after the sleep would open the library if it were ever
  // delivered.
  r.script.answer(
      R"({"type":"result","logged_in":true})", 0,
      "echo '{\"type\":\"verification\",\"verification_uri\":\"https://id.example/d\",\"user_code\":\"C\"}'\n"
      "sleep 60\n");
  r.gate.sign_in();
  r.gate.sign_in();
  // `settle` would not do here, since the task keeps running until cancelled; this waits about ten
  // seconds at most for the verification alone.
  for (int i = 0; i < 500 && !r.gate.phase().verification; ++i) {
    r.gate.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(r.gate.phase().verification);
  EXPECT_EQ(r.opened, std::vector<std::string>{"https://id.example/d"})
      << "no complete address: the plain one";
  r.gate.cancel_sign_in();
  EXPECT_FALSE(r.gate.task_running());
  EXPECT_EQ(r.gate.phase().kind, K::SignedOut);
  EXPECT_FALSE(r.gate.phase().notice);
  EXPECT_FALSE(r.gate.poll()) << "nothing of the cancelled run arrives";
}

// The answer decides, not the button: each case clicks Claim, and the one reporting `declined`
// opens the library as well. An unrecognised answer stays on the question with an error, whereas
// `legacy_vault_changed`, despite exit code 1, moves on to the library with a text to show.
TEST(GateLegacy, AnswersToTheEarlierLibrary) {
  struct Case {
    std::string out;
    int code;
    K kind;
    std::optional<std::string> error;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"({"legacy_vault": "declined"})", 0, K::LibraryOpen, std::nullopt, {}},
      {R"({"legacy_vault": "claimed", "docs": 12})", 0, K::LibraryOpen, std::nullopt, {}},
      {R"({"ok": true})",
       0,
       K::LegacyChoice,
       "这一步没做成：可能版本不匹配，请将 varo 更新到最新版。请再选一次。",
       {}},
      {R"({"type":"error","error":{"code":"legacy_vault_changed","message":"x"}})",
       1,
       K::LibraryOpen,
       std::nullopt,
       {"这个库刚有改动，先没接回，它原样留在这台电脑上。你现在用的是新库；要接回旧库，请点「反馈问题」留言"
        "。"}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.script.answer(R"({"logged_in": true, "pending": "confirm_legacy_vault", "legacy_vault": {"docs": 1}})");
    r.gate.check();
    settle(r.gate);
    ASSERT_EQ(r.gate.phase().kind, K::LegacyChoice);
    r.script.answer(c.out, c.code);
    r.gate.legacy_choice(Choice::Claim);
    EXPECT_EQ(r.gate.phase().choice, Choice::Claim);
    settle(r.gate);
    EXPECT_EQ(r.gate.phase().kind, c.kind) << c.out;
    EXPECT_EQ(r.gate.phase().error, c.error) << c.out;
    EXPECT_EQ(r.gate.phase().library_texts, c.texts) << c.out;
    if (c.kind == K::LegacyChoice) {
      // Back to None so the card enables both buttons again for another try.
      EXPECT_EQ(r.gate.phase().choice, Choice::None);
    }
  }
}

// The real program against the cloud stand-in: the device-code sign-in
// opens the authorization page, the library opens, and a later start sees
// the account signed in.
TEST(GateSignIn, SignsInThroughTheDeviceCodeFlowOfTheStandIn) {
  varo::testing::VaroEnv env;
  varo_desktop::testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  env.env["ORAV_CLOUD_URL"] = cloud.url;
  env.env["ORAV_NO_AUTO_UPDATE"] = "1";
  // Declared ahead of both gates and so destroyed after them; the children they start depend on
  // these variables.
  varo_desktop::testing::ScopedEnv scoped(env.env);
  std::vector<std::string> opened;
  auto program = varo::testing::varo_program();
  Gate::Hooks hooks{[&] { return std::optional<fs::path>(program); },
                    [&](const std::string& u) { opened.push_back(u); }, nullptr};
  {
    // This gate lives only in the inner block, so the later one cannot inherit its phase; being
    // signed in has to come from what the program kept.
    Gate gate(hooks);
    gate.check();
    settle(gate);
    ASSERT_EQ(gate.phase().kind, K::SignedOut) << gate.phase().message;
    gate.sign_in();
    settle(gate);
    EXPECT_EQ(gate.phase().kind, K::LibraryOpen) << gate.phase().notice.value_or("");
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind(cloud.url + "/device?code=VARO-", 0), 0u) << opened[0];
  Gate later(hooks);
  later.check();
  settle(later);
  EXPECT_EQ(later.phase().kind, K::LibraryOpen);
  auto out = env.run({"auth", "logout"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  later.back_to_sign_in();
  later.check();
  settle(later);
  EXPECT_EQ(later.phase().kind, K::SignedOut);
}

}  // namespace
}  // namespace varo_desktop::gate
