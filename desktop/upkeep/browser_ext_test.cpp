#include "desktop/upkeep/browser_ext.h"

#include <gtest/gtest.h>

#include "desktop/cli/answer_calls.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

using cli::RunError;

TEST(BrowserExtPack, AnswersAndOnePreparationAtATime) {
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
  auto reveal = ext_pack_finish(e, extension_read(cases[1].answer), line);
  EXPECT_EQ(reveal, "/d/chromium");
  EXPECT_EQ(e.state, ExtPack::State::Ready);
  EXPECT_TRUE(e.steps_open);
  EXPECT_EQ(ext_reload_hint(e.ready), "插件已更新到 1.2.0，到扩展页点一下 varo 的「重新加载」。");
  EXPECT_FALSE(ext_reload_hint(extension_read(cases[0].answer).value()));
  // A new preparation drops the old folder at once; a failure shows its text.
  EXPECT_TRUE(ext_pack_start(e));
  EXPECT_TRUE(e.ready.dir.empty());
  reveal = ext_pack_finish(e, RunError::simple(RunError::Kind::Timeout), line);
  EXPECT_FALSE(reveal);
  EXPECT_EQ(e.failure, "等待超时，已停止，请重试");
  EXPECT_EQ(line.rfind("插件没准备成：", 0), 0u);
}

TEST(BrowserExtPaired, TheNewestListWinsAndRowsSayTheState) {
  PairedList p;
  auto first = paired_reload(p), second = paired_reload(p);
  EXPECT_EQ(p.state, PairedList::State::Loading);
  records::PairedBrowser chrome{"c1",          "chrome", "chrome-extension://x", 1714552200, std::nullopt,
                                "native-host", false};
  records::PairedBrowser fox{"f1", "firefox", "", 1714552200, std::nullopt, std::nullopt, true};
  EXPECT_TRUE(paired_apply(p, second, std::vector<records::PairedBrowser>{chrome, fox}));
  EXPECT_FALSE(paired_apply(p, first, std::vector<records::PairedBrowser>{}));
  ASSERT_EQ(p.browsers.size(), 2u);
  auto row = paired_row(p.browsers[0]);
  EXPECT_EQ(row.name, "Chrome");
  EXPECT_EQ(row.state, "已连上");
  EXPECT_EQ(row.detail, "2024-05-01 08:30 连上");
  EXPECT_EQ(row.action, "clip-unpair");
  row = paired_row(p.browsers[1]);
  EXPECT_EQ(row.state, "已撤销");
  EXPECT_EQ(row.action, "clip-reconnect");
  EXPECT_EQ(row.action_label, "恢复");
  // A reload keeps the loaded list on screen; a failure replaces it.
  auto third = paired_reload(p);
  EXPECT_EQ(p.state, PairedList::State::Loaded);
  paired_apply(p, third, RunError::simple(RunError::Kind::Timeout));
  EXPECT_EQ(p.state, PairedList::State::Failed);
  EXPECT_EQ(p.failure, "等待超时，已停止，请重试");
  EXPECT_EQ(pairing_edit_args("c1", false), (std::vector<std::string>{"clip", "unpair", "c1"}));
  EXPECT_EQ(pairing_edit_args("c1", true), (std::vector<std::string>{"clip", "reconnect", "c1"}));
}

// Pairs a browser the way the extension does, then revokes and reconnects
// it through the program.
TEST(BrowserExtPaired, RevokeAndReconnectThroughTheProgram) {
  varo::testing::VaroEnv env;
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
  PairedList p;
  p.edit_busy = true;
  pairing_edit_apply(p, b, false, pairing_edit(b.id, false, program));
  EXPECT_EQ(p.notice, "已撤销 Chrome，它不能再往库里收藏");
  EXPECT_FALSE(p.edit_busy);
  EXPECT_TRUE(cli::paired_browsers_query(cli::new_token(), program).value()[0].revoked);
  pairing_edit_apply(p, b, true, pairing_edit(b.id, true, program));
  EXPECT_EQ(p.notice, "已恢复 Chrome，它下次连上就能收藏");
  // The revocation is lifted: the browser pairs again when it next connects.
  for (const auto& x : cli::paired_browsers_query(cli::new_token(), program).value()) EXPECT_FALSE(x.revoked);
  ASSERT_FALSE(varo_desktop::testing::pair_browser(env).empty());
  EXPECT_EQ(cli::paired_browsers_query(cli::new_token(), program).value().size(), 1u);
  // An unknown id is refused by varo and said so.
  pairing_edit_apply(p, b, false, pairing_edit("nosuchid", false, program));
  EXPECT_EQ(p.notice->rfind("没撤销 Chrome：", 0), 0u) << *p.notice;
}

}  // namespace
}  // namespace varo_desktop::upkeep
