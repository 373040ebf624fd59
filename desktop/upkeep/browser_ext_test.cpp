/*
 * Checks the page's state functions on hand-built answers, and the revoke and reconnect path by
 * running the varo program. Two tests walk tables of inputs through extension_read and
 * clip_status_row; elsewhere one ExtPack or PairedList is carried through a sequence of calls, so
 * a step relies on the state left by those before it and the order matters. Display texts are
 * compared literally, so rewording one in browser_ext.cpp means changing it here as well.
 */
#include "desktop/upkeep/browser_ext.h"

#include <gtest/gtest.h>

#include "desktop/cli/answer_calls.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

using cli::RunError;

TEST(BrowserExtPack, AnswersAndOnePreparationAtATime) {
  // `previous` is nullptr where no value should come out, which covers both a JSON null and a
  // missing key. The second row also carries an unknown key `x`, which must be ignored and not
  // refused.
  struct Case {
    const char* answer;
    bool ok;
    const char* previous;
  } cases[] = {
      {R"({"dir":"/d/chromium","version":"1.2.0","previous":null})", true, nullptr},
      {R"({"dir":"/d/chromium","version":"1.2.0","previous":"1.1.0","x":1})", true, "1.1.0"},
      {R"({"dir":"/d/chromium","version":"1.2.0"})", true, nullptr},
      {R"({"version":"1.2.0"})", false, nullptr},
      {R"({"dir":"/d"})", false, nullptr},
      {R"({"dir":3,"version":"1"})", false, nullptr},
      {R"({"dir":"/d","version":"1","previous":2})", false, nullptr},
      {R"([1])", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = extension_read(c.answer);
    // A mismatch has to end the test here, because the lines below read error() or value()
    // according to which side is present.
    ASSERT_EQ(r.ok(), c.ok) << c.answer;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, RunError::Kind::Shape);
      continue;
    }
    EXPECT_EQ(r.value().previous.has_value(), c.previous != nullptr) << c.answer;
  }
  ExtPack e;
  EXPECT_TRUE(ext_pack_start(e));
  EXPECT_FALSE(ext_pack_start(e)) << "a second click while preparing starts nothing";
  std::string line;
  // Row 1 is picked for its previous version 1.1.0 against 1.2.0, which makes the reload hint
  // below appear. Later, row 0 gives none because its previous is null. Reordering the table
  // breaks both.
  auto reveal = ext_pack_finish(e, extension_read(cases[1].answer), line);
  EXPECT_EQ(reveal, "/d/chromium");
  EXPECT_EQ(e.state, ExtPack::State::Ready);
  EXPECT_EQ(ext_pack_button(e), (std::pair<std::string, bool>{"在资源管理器中显示", true}));
  EXPECT_EQ(ext_reload_hint(e.ready), "插件已更新到 1.2.0，到扩展页点一下 varo 的「重新加载」。");
  EXPECT_EQ(ext_pack_line(e)->tone, "muted");
  // Versions told apart by letter case alone are another version.
  EXPECT_TRUE(ext_reload_hint(Extension{"/d", "1.2.0-RC", "1.2.0-rc"}));
  EXPECT_FALSE(ext_reload_hint(extension_read(cases[0].answer).value()));
  // A new preparation drops the old folder at once; a failure shows its text.
  e.manual_open = true;
  // The pack is Ready at this point. Only Preparing blocks a start, so a finished pack can be
  // prepared again.
  EXPECT_TRUE(ext_pack_start(e));
  EXPECT_TRUE(e.ready.dir.empty());
  EXPECT_TRUE(e.manual_open) << "preparing again keeps the manual part open";
  EXPECT_EQ(ext_pack_button(e), (std::pair<std::string, bool>{"正在准备…", false}));
  // The bare RunError converts to a failed Result, so no command has to run into a real timeout.
  reveal = ext_pack_finish(e, RunError::simple(RunError::Kind::Timeout), line);
  EXPECT_FALSE(reveal);
  EXPECT_EQ(e.failure, "等待超时，已停止，请重试");
  EXPECT_EQ(ext_pack_button(e).first, "准备插件");
  EXPECT_EQ(ext_pack_line(e)->text, "没准备成：等待超时，已停止，请重试");
  // rfind with position 0 tests for a prefix. The detail after it comes from run_error_detail and
  // is left open here.
  EXPECT_EQ(line.rfind("插件没准备成：", 0), 0u);
}

TEST(BrowserExtPaired, TheNewestListWinsAndRowsSayTheState) {
  PairedList p;
  // Declarators in one statement are evaluated left to right, so `first` is 1 and `second` is 2.
  auto first = paired_reload(p), second = paired_reload(p);
  EXPECT_EQ(p.state, PairedList::State::Loading);
  records::PairedBrowser chrome{"c1",          "chrome", "chrome-extension://x", 1714552200, std::nullopt,
                                "native-host", false};
  // The final `true` is the revoked flag; this browser has a pairing time all the same, which its
  // row must not show.
  records::PairedBrowser fox{"f1", "firefox", "", 1714552200, std::nullopt, std::nullopt, true};
  EXPECT_TRUE(paired_apply(p, second, std::vector<records::PairedBrowser>{chrome, fox}));
  // The older request answers last, with an empty list. Were it accepted, the two rows checked
  // next would be gone.
  EXPECT_FALSE(paired_apply(p, first, std::vector<records::PairedBrowser>{}));
  ASSERT_EQ(p.browsers.size(), 2u);
  auto label = [](uint64_t s) { return "t" + std::to_string(s); };
  auto row = paired_row(p.browsers[0], label, false);
  EXPECT_EQ(row.name, "Chrome");
  EXPECT_EQ(row.time_line, "连上于 t1714552200 · 还没用过");
  EXPECT_EQ(row.details_label, "详情");
  EXPECT_EQ(row.origin_line, "");
  p.browsers[0].last_used = 1714552300;
  row = paired_row(p.browsers[0], label, true);
  EXPECT_EQ(row.time_line, "连上于 t1714552200 · 最后用 t1714552300");
  EXPECT_EQ(row.details_label, "收起详情");
  EXPECT_EQ(row.origin_line, "扩展来源：chrome-extension://x");
  row = paired_row(p.browsers[1], label, false);
  EXPECT_TRUE(row.revoked);
  EXPECT_EQ(row.time_line, "");
  EXPECT_EQ(row.name, "Firefox");
  // One browser that is not revoked is enough, whatever the state of the others.
  EXPECT_EQ(paired_connected(p), true);
  // One details line at a time.
  pair_details_toggle(p, "c1");
  pair_details_toggle(p, "f1");
  EXPECT_EQ(p.details_id, "f1");
  pair_details_toggle(p, "f1");
  EXPECT_FALSE(p.details_id);
  // A reload keeps the loaded list on screen; a failure replaces it.
  auto third = paired_reload(p);
  EXPECT_EQ(p.state, PairedList::State::Loaded);
  // This is the newest request, so its failure is applied. The two rows are still in `browsers`;
  // paired_connected gives nullopt below because of the state alone.
  paired_apply(p, third, RunError::simple(RunError::Kind::Timeout));
  EXPECT_EQ(p.state, PairedList::State::Failed);
  EXPECT_EQ(p.failure, "等待超时，已停止，请重试");
  EXPECT_EQ(paired_failed_text(p.failure), "连接列表未加载：等待超时，已停止，请重试");
  EXPECT_EQ(paired_connected(p), std::nullopt);
  EXPECT_EQ(pairing_edit_args("c1", false), (std::vector<std::string>{"clip", "unpair", "c1"}));
  EXPECT_EQ(pairing_edit_args("c1", true), (std::vector<std::string>{"clip", "reconnect", "c1"}));
}

// Pairs a browser the way the extension does, then revokes and reconnects
// it through the program.
TEST(BrowserExtPaired, RevokeAndReconnectThroughTheProgram) {
  varo::testing::VaroEnv env;
  // Being a named local, this lasts until the test ends, so the program runs below all fall within
  // its lifetime.
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  auto origin = varo_desktop::testing::pair_browser(env);
  ASSERT_FALSE(origin.empty());
  auto list = cli::paired_browsers_query(cli::new_token(), program);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);
  auto b = list.value()[0];
  EXPECT_EQ(b.browser, "chrome");
  EXPECT_FALSE(b.revoked);
  // Filled by hand without paired_reload, so `state` stays NotLoaded; the edit functions don't
  // look at it.
  PairedList p;
  p.browsers = list.value();
  p.details_id = b.id;
  std::string line;
  ASSERT_TRUE(pairing_edit_start(p));
  EXPECT_FALSE(pairing_edit_start(p)) << "one revoke or reconnect at a time";
  // The flag is passed twice and must agree: the inner one picks the varo command, the outer one
  // the outcome text. The command has finished before the apply starts, as its result is an
  // argument.
  pairing_edit_apply(p, false, pairing_edit(b.id, false, program), line);
  EXPECT_EQ(pair_outcome_line(p)->text, "已撤销，要再用就点「重新连接」。");
  EXPECT_FALSE(p.edit_busy);
  EXPECT_FALSE(p.details_id) << "a revoke closes the details line";
  // Asks varo again because pairing_edit_apply leaves `p.browsers` as it was; the old rows there
  // would still say the browser is paired.
  EXPECT_TRUE(cli::paired_browsers_query(cli::new_token(), program).value()[0].revoked);
  ASSERT_TRUE(pairing_edit_start(p));
  EXPECT_FALSE(pair_outcome_line(p)) << "a new action clears the shown outcome";
  pairing_edit_apply(p, true, pairing_edit(b.id, true, program), line);
  EXPECT_EQ(pair_outcome_line(p)->text, "已重新连接，插件下次打开就连上。");
  EXPECT_EQ(pair_outcome_line(p)->tone, "success");
  // The revocation is lifted: the browser pairs again when it next connects.
  for (const auto& x : cli::paired_browsers_query(cli::new_token(), program).value()) EXPECT_FALSE(x.revoked);
  ASSERT_FALSE(varo_desktop::testing::pair_browser(env).empty());
  // Pairing again after the reconnect must not leave a second entry for the same browser.
  EXPECT_EQ(cli::paired_browsers_query(cli::new_token(), program).value().size(), 1u);
  // An unknown id is refused by varo and said so.
  ASSERT_TRUE(pairing_edit_start(p));
  // The failure comes from varo itself, so this follows a real command error through to both the
  // shown line and the diagnostic.
  pairing_edit_apply(p, false, pairing_edit("nosuchid", false, program), line);
  EXPECT_EQ(pair_outcome_line(p)->text.rfind("撤销未完成：", 0), 0u) << pair_outcome_line(p)->text;
  EXPECT_EQ(pair_outcome_line(p)->tone, "error");
  EXPECT_EQ(line.rfind("没撤销成：", 0), 0u);
}

TEST(BrowserExtStatus, TheServiceRowByStateAndConnection) {
  struct Case {
    ClipCase c;
    std::optional<bool> connected;
    const char* text;
    const char* tone;
    bool start, port;
  };
  // NotRunning and Stopped each appear with true, false and nullopt, since only those two cases
  // depend on the connection. The start button is expected just where it is true.
  const Case cases[] = {
      {ClipCase::NotRunning, true, "收藏服务没在运行", "idle", true, false},
      {ClipCase::NotRunning, false, "还没连上浏览器", "idle", false, false},
      {ClipCase::NotRunning, std::nullopt, "收藏服务没在运行", "idle", false, false},
      {ClipCase::Starting, false, "正在启动…", "idle", false, false},
      {ClipCase::Running, std::nullopt, "收藏服务在运行", "success", false, false},
      {ClipCase::PortTaken, true, "收藏服务的端口被其他程序占用", "warning", false, true},
      {ClipCase::Stopped, true, "收藏服务停了", "error", true, false},
      {ClipCase::Stopped, false, "还没连上浏览器", "idle", false, false},
      {ClipCase::Stopped, std::nullopt, "收藏服务停了", "error", false, false},
  };
  for (const auto& c : cases) {
    auto r = clip_status_row(c.c, c.connected);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.tone, c.tone) << c.text;
    EXPECT_EQ(r.start_button, c.start) << c.text;
    EXPECT_EQ(r.port_row, c.port) << c.text;
  }
  // Only revoked browsers: nobody is connected.
  PairedList p;
  // Without Loaded, paired_connected would return nullopt and the revoked row would never be
  // looked at.
  p.state = PairedList::State::Loaded;
  p.browsers = {records::PairedBrowser{"f1", "firefox", "", 1, std::nullopt, std::nullopt, true}};
  EXPECT_EQ(paired_connected(p), false);
  EXPECT_EQ(clip_case_of(webclip::ClipState::Failed), ClipCase::Stopped);
  // AlreadyServing has no case of its own in clip_case_of, so this pins the default branch.
  EXPECT_EQ(clip_case_of(webclip::ClipState::AlreadyServing), ClipCase::Running);
}

}  // namespace
}  // namespace varo_desktop::upkeep
