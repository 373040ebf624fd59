/*
 * Checks which addresses are refused for clipping and which pass, by host and path alone, without
 * loading a page. One table drives the test: each row gives an address and either the start of the
 * expected refusal or nullptr, and the loop asks unclippable_page_check about each in turn.
 */
#include "core/siterule/unclippable.h"

#include <gtest/gtest.h>

namespace varo::siterule {
namespace {

TEST(UnclippablePage, KnownShellsAreRefusedAndTheirNeighboursPass) {
  struct Case {
    const char* host;
    const char* path;
    const char* refusal_begins;  // nullptr: clippable
  };
  // Many refused addresses stand beside a near miss on the same host, such as /login and
  // /login-tips, so a match that grows too wide fails here. An empty host passes.
  const Case cases[] = {
      {"chatgpt.com", "/share/6761-abcd", "这是 AI 对话的分享页"},
      {"chatgpt.com", "/c/6761-abcd", nullptr},            // the user's own chat: not a share
      {"chatgpt.com", "/shared-thing", nullptr},           // whole segments only
      {"CLAUDE.AI.", "/share/x", "这是 AI 对话的分享页"},  // case and trailing dot
      {"gemini.google.com", "/share/abc", "这是 AI 对话的分享页"},
      {"g.co", "/gemini/share/abc", "这是 AI 对话的分享页"},
      {"g.co", "/kgs/abc", nullptr},
      {"apps.apple.com", "/cn/app/id123", "这是应用商店的应用页"},
      {"play.google.com", "/store/apps/details", "这是应用商店的应用页"},
      {"play.google.com", "/books/reader", nullptr},
      {"www.youtube.com", "/watch", "这是视频播放页"},
      {"m.youtube.com", "/shorts/abc", "这是视频播放页"},
      {"www.youtube.com", "/@channel/about", nullptr},
      {"youtu.be", "/abc", "这是视频播放页"},
      {"www.bilibili.com", "/video/BV1xx", "这是视频播放页"},
      {"www.bilibili.com", "/read/cv123", nullptr},  // an article: clippable
      {"accounts.google.com", "/ServiceLogin", "这是登录或跳转页"},
      {"example.org", "/login", "这是登录或跳转页"},
      {"example.org", "/login-tips", nullptr},
      // Not fetchable from outside, but the browser has the whole page.
      {"mp.weixin.qq.com", "/s/abc", nullptr},
      {"x.com", "/someone/status/1", nullptr},
      {"www.xiaohongshu.com", "/explore/abc", nullptr},
      {"evilyoutube.com", "/watch", nullptr},  // not a name under the site
      {"youtube.com.evil.example", "/watch", nullptr},
      {"example.org", "/share/x", nullptr},
      {"", "/share/x", nullptr},
  };
  for (const auto& c : cases) {
    // Adds the address to any failure message in this round, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.host) + c.path);
    const auto got = unclippable_page_check(c.host, c.path);
    if (!c.refusal_begins) {
      // The streamed text is evaluated only on failure, when a value is there to read.
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->rfind(c.refusal_begins, 0), 0u) << *got;
    // Each refusal must also offer advice on what to do instead.
    EXPECT_NE(got->find("建议："), std::string::npos) << *got;
  }
}

}  // namespace
}  // namespace varo::siterule
