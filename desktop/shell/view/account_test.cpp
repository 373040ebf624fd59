/*
 * Checks the Account page's texts for sample accounts, then walks one engine section through
 * several states. The engine test changes the same object step by step, so every expectation rests
 * on the assignments above it.
 */
#include "desktop/shell/view/account.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

TEST(AccountPage, TitleAvatarAndPoints) {
  // Covers a plain name, blanks giving way to the address, an ideographic space with nothing
  // before the "@", no data at all, and an accented letter that has to be raised to É.
  struct Case {
    std::optional<std::string> name, email;
    const char* title;
    const char* avatar;
  } cases[] = {
      {"林知远", "lin@example.org", "林知远", "林"}, {"  ", "a@example.org", "a", "A"},
      {"\u3000", "@example.org", "用户", "用"},      {std::nullopt, std::nullopt, "用户", "用"},
      {"émile", std::nullopt, "émile", "É"},
  };
  for (const auto& c : cases) {
    auto t = account_title(c.name, c.email);
    EXPECT_EQ(t, c.title);
    EXPECT_EQ(avatar_text(t), c.avatar);
  }
  EXPECT_EQ(point_text(12345), "1.23");
  EXPECT_EQ(point_text(50000), "5.00");
  EXPECT_EQ(point_text(19999), "1.99");  // cut, not rounded
  EXPECT_EQ(point_text(0), "0.00");
}

TEST(AccountPage, EngineCards) {
  settings::EngineSection e;
  // Choices not read: the local card tells its check state, faint.
  auto l = account_local_engine(e);
  // A fresh section has no check result and no finding about the engine, which gives the faint
  // 未检测.
  EXPECT_EQ(l.text, "未检测");
  EXPECT_FALSE(l.current);
  EXPECT_FALSE(account_cloud_current(e, settings::Policy::Allowed));
  // Assigning the choices makes the section count as read. With the third one 0 the cloud is
  // current, and the local card reports only that the engine is missing.
  e.choices = {0, 0, 0};
  e.local_found = 0;
  e.local_installed = false;
  l = account_local_engine(e);
  EXPECT_EQ(l.text, "未安装kestrel");
  EXPECT_EQ(l.tone, settings::Tone::Faint);
  EXPECT_TRUE(account_cloud_current(e, settings::Policy::Allowed));
  EXPECT_FALSE(account_cloud_current(e, settings::Policy::LocalOnly));
  e.choices = {1, 1, 1};
  // The first two numbers are the check's state and code: a finished check with code 0, which
  // reads 已连接.
  e.checks[settings::kLocal] = {2, 0, 1};
  l = account_local_engine(e);
  EXPECT_EQ(l.text, "已连接");
  EXPECT_EQ(l.tone, settings::Tone::Ok);
  EXPECT_TRUE(l.current);
  // Code 3 alone would be faint. It warns because the choices {1,1,1} put the local engine in use.
  e.checks[settings::kLocal] = {2, 3, 1};
  EXPECT_EQ(account_local_engine(e).tone, settings::Tone::Warn);  // in use, not installed
}

}  // namespace
}  // namespace varo_desktop::shell::view
