#include "desktop/shell_answers.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

TEST(LibraryMode, AnswersAppliedInOrder) {
  LibraryModePage page;
  page.latest_request = 2;
  page.pending = true;
  EXPECT_TRUE(library_mode_answer(page, 1, std::string("allow-cloud")).empty());
  EXPECT_TRUE(page.pending) << "an older answer is dropped";

  EXPECT_TRUE(library_mode_answer(page, 2, std::string("allow-cloud")).empty());
  EXPECT_FALSE(page.pending);
  EXPECT_TRUE(library_mode_allows_cloud(page));

  auto lines = library_mode_answer(page, 2, UnreadableMode{"{\"mode\":7}"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "库的处理方式读不懂（先按只在本机）：{\"mode\":7}");
  EXPECT_FALSE(library_mode_allows_cloud(page));
  EXPECT_FALSE(page.error);

  lines = library_mode_answer(page, 2, cli::RunError::simple(cli::RunError::Kind::Cancelled));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("库的处理方式没读到：Cancelled", 0), 0u);
  EXPECT_FALSE(page.mode);
  ASSERT_TRUE(page.error);
  EXPECT_FALSE(page.error->empty());
}

TEST(SigninPoll, CodeOnceThenResultOrDeadWorker) {
  SigninChannel ch;
  SigninState st;
  ch.send(DeviceCode{"https://example.org/device", "https://example.org/device?c=AB", "AB"});
  ch.send(DeviceCode{"https://example.org/other", std::nullopt, "CD"});
  auto fx = signin_progress_poll(st, ch);
  EXPECT_EQ(fx.open_url, "https://example.org/device?c=AB");
  EXPECT_EQ(st.code->user_code, "AB");
  EXPECT_FALSE(fx.result);

  ch.send(SigninResult{true, ""});
  ch.close();
  auto done = signin_progress_poll(st, ch);
  ASSERT_TRUE(done.result);
  EXPECT_TRUE(done.result->ok);

  SigninChannel dead;
  SigninState st2;
  dead.send(DeviceCode{"https://example.org/device", std::nullopt, "EF"});
  dead.close();
  auto d = signin_progress_poll(st2, dead);
  EXPECT_EQ(d.open_url, "https://example.org/device");
  ASSERT_TRUE(d.result);
  EXPECT_FALSE(d.result->ok);
  EXPECT_EQ(d.result->message, "后台登录线程意外结束");
  EXPECT_FALSE(signin_progress_poll(st2, dead).result) << "the gate hears it once";
}

}  // namespace
}  // namespace varo_desktop
