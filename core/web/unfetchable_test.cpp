/*
 * Feeds tables of hosts and paths through the domain comparison and through the message lookup
 * built on it. The first test fixes where a domain begins inside a host name; the second checks
 * which pages get a message, that it names the host, and that it offers a way out.
 */
#include "core/web/unfetchable.h"

#include "core/items/url_parts.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

// A suffix counts only at a dot: "make.com" ends in "ke.com" but is another domain, while
// "bj.ke.com" belongs to it. Case and a trailing dot are ignored, and an empty string on either
// side gives false.
TEST(HostOnDomain, ComparesWholeLabels) {
  const struct {
    const char* host;
    const char* domain;
    bool on;
  } cases[] = {
      {"mp.weixin.qq.com", "mp.weixin.qq.com", true},
      {"MP.WEIXIN.QQ.COM.", "mp.weixin.qq.com", true},
      {"a.mp.weixin.qq.com", "mp.weixin.qq.com", true},
      {"evilweixin.qq.com", "weixin.qq.com", false},
      {"evilweixin.qq.com.attacker", "weixin.qq.com", false},
      {"mp.weixin.qq.com.attacker", "mp.weixin.qq.com", false},
      {"make.com", "ke.com", false},
      {"bj.ke.com", "ke.com", true},
      {"com", "ke.com", false},
      {"", "ke.com", false},
      {"ke.com", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(items::host_on_domain(c.host, c.domain), c.on) << c.host << " " << c.domain;
}

// Near misses stand beside the hits: "/watchlist" against "/watch", "/loginhelp" against "/login",
// and the parent "weixin.qq.com" against "mp.weixin.qq.com".
TEST(UnfetchableSite, KnownPagesGetTheirAdviceOthersNothing) {
  const struct {
    const char* host;
    const char* path;
    const char* starts;  // nullptr: no message
  } cases[] = {
      {"chatgpt.com", "/share/67ab", "AI 对话的分享页（chatgpt.com）"},
      {"claude.ai", "/share/x", "AI 对话的分享页（claude.ai）"},
      {"chatgpt.com", "/", nullptr},
      {"twitter.com", "/jack/status/20", "X（Twitter）的帖子页（twitter.com）"},
      {"x.com", "/home", nullptr},
      {"apps.apple.com", "/cn/app/id1", "应用商店页面（apps.apple.com）"},
      {"play.google.com", "/store/apps/details", "应用商店页面（play.google.com）"},
      {"play.google.com", "/books", nullptr},
      {"www.bilibili.com", "/video/BV1", "视频页面（www.bilibili.com）"},
      {"m.youtube.com", "/watch", "视频页面（m.youtube.com）"},
      {"www.youtube.com", "/watchlist", nullptr},
      {"www.tiktok.com", "/@a/video/1", "视频页面（www.tiktok.com）"},
      {"accounts.google.com", "/ServiceLogin", "这是登录页面（accounts.google.com）"},
      {"www.zhihu.com", "/signin", "这是登录页面（www.zhihu.com）"},
      {"example.com", "/user/login/", "这是登录页面（example.com）"},
      {"example.com", "/loginhelp", nullptr},
      {"mp.weixin.qq.com", "/s/AbC", "微信公众号文章（mp.weixin.qq.com）"},
      {"weixin.qq.com", "/", nullptr},
      {"www.xiaohongshu.com", "/explore/1", "小红书笔记（www.xiaohongshu.com）"},
      {"xhslink.com", "/a/1", "小红书笔记（xhslink.com）"},
      {"bj.lianjia.com", "/ershoufang/1.html", "房源页面（bj.lianjia.com）"},
      {"make.com", "/", nullptr},
      {"example.com", "/a", nullptr},
      {"", "/login", nullptr},
  };
  for (const auto& c : cases) {
    auto message = unfetchable_site_message(c.host, c.path);
    // Stops the test on a mismatch. Past this line a message exists exactly when `starts` is set,
    // so the comparison below is not handed a null pointer.
    ASSERT_EQ(message.has_value(), c.starts != nullptr) << c.host << c.path;
    if (!message) continue;
    // Position 0 means the text begins with the expected words, host included.
    EXPECT_EQ(message->rfind(c.starts, 0), 0u) << *message;
    // Every text says what to do instead.
    EXPECT_NE(message->find("建议："), std::string::npos) << *message;
  }
}

}  // namespace
}  // namespace varo
