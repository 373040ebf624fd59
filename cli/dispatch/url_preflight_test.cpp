#include "cli/dispatch/url_preflight.h"

#include <gtest/gtest.h>

namespace varo::cli {
namespace {

const std::string kLocal =
    "）。说明：varo 服务器无法访问您本机或私网内的内容。建议：请将该页面另存为 HTML / PDF "
    "后用「上传文件」入口上传";

TEST(UrlPreflightTest, RefusalsAndPasses) {
  struct Case {
    std::string input;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {" \n\t ", "URL 为空。建议：请粘贴一个完整的 https:// 链接"},
      {"  JavaScript:alert(1)",
       "javascript: 类 链接当前不支持抓取。建议：这是浏览器内执行的脚本片段，当前不支持直接抓取"},
      {"file:///home/a.html",
       "file:// 本地文件 链接当前不支持抓取。建议：请使用「上传文件」入口直接上传文件"},
      {"about:blank", "about: 浏览器内部 链接当前不支持抓取。建议：浏览器内部页无法被外部访问"},
      {"hello", "无法解析的 URL：hello。建议：请检查链接格式是否完整（应以 http:// 或 https:// 开头）"},
      {"ws://example.com/socket", "不支持的 URL scheme「ws」。建议：请提供 http:// 或 https:// 链接"},
      {"http://127.0.0.1:8080/x", "暂时无法访问本机 / 私网地址（127.0.0.1" + kLocal},
      {"http://[::1]/", "暂时无法访问本机 / 私网地址（[::1]" + kLocal},
      {"https://printer.local/status", "暂时无法访问本机 / 私网地址（printer.local" + kLocal},
      {"http://10.2.3.4/", "暂时无法访问本机 / 私网地址（10.2.3.4" + kLocal},
      {"http://localhost./", "暂时无法访问本机 / 私网地址（localhost." + kLocal},
      {"http://user:pw@192.168.1.1:81/a", "暂时无法访问本机 / 私网地址（192.168.1.1" + kLocal},
      {"https://example.com/a?b=c", std::nullopt},
      {"  https://93.184.216.34/  ", std::nullopt},
      {"https://[2606:4700::1111]/", std::nullopt},
      // Hosts are read as a browser reads them.
      {"http://2130706433/", "暂时无法访问本机 / 私网地址（127.0.0.1" + kLocal},
      {"http://0x7f.1/a", "暂时无法访问本机 / 私网地址（127.0.0.1" + kLocal},
      {"http://017700000001/", "暂时无法访问本机 / 私网地址（127.0.0.1" + kLocal},
      {"http://127.0.0.%31/", "暂时无法访问本机 / 私网地址（127.0.0.1" + kLocal},
      {"http://LocalHost/", "暂时无法访问本机 / 私网地址（localhost" + kLocal},
      {"http://[0:0:0:0:0:0:0:1]/", "暂时无法访问本机 / 私网地址（[::1]" + kLocal},
      // IPv6 forms that carry a private or loopback IPv4 address.
      {"http://[::ffff:10.0.0.1]/", "暂时无法访问本机 / 私网地址（[::ffff:10.0.0.1]" + kLocal},
      {"http://[64:ff9b::a00:1]/", "暂时无法访问本机 / 私网地址（[64:ff9b::a00:1]" + kLocal},
      {"http://[2002:c0a8:101::]/x", "暂时无法访问本机 / 私网地址（[2002:c0a8:101::]" + kLocal},
      {"http://[2001:0:1::1]/", "暂时无法访问本机 / 私网地址（[2001:0:1::1]" + kLocal},
      {"https://[2002:808:808::]/", std::nullopt},
      {"http://1.2.3.4.5/",
       "无法解析的 URL：http://1.2.3.4.5/。建议：请检查链接格式是否完整（应以 http:// 或 https:// 开头）"},
      {"http://256.1.1.1/",
       "无法解析的 URL：http://256.1.1.1/。建议：请检查链接格式是否完整（应以 http:// 或 https:// 开头）"},
      {"https://example.com./", std::nullopt},
      {"https://v2.example/", std::nullopt},
      // Unicode blanks around a pasted address.
      {"\u3000https://example.com/\u2003\u2029", std::nullopt},
      {"\u2002\u00a0\u205f", "URL 为空。建议：请粘贴一个完整的 https:// 链接"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_preflight(c.input), c.refusal) << c.input;
}

TEST(UrlPreflightTest, AddressRules) {
  struct Case {
    std::string ip;
    bool is_public;
  };
  const std::vector<Case> cases = {
      {"93.184.216.34", true},    {"10.1.2.3", false},
      {"[::1]", false},           {"::ffff:192.168.0.1", false},
      {"::7f00:1", false},        {"64:ff9b::7f00:1", false},
      {"2002:c0a8:101::", false}, {"2002:808:808::", true},
      {"2606:4700::1111", true},  {"fd00::1", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ip_text_public(c.ip), c.is_public) << c.ip;
  EXPECT_TRUE(host_is_local("[64:ff9b::a00:1]"));
  EXPECT_FALSE(host_is_local("example.com"));
}

TEST(UrlPreflightTest, SitesThatCannotBeFetchedFromOutside) {
  const std::string wechat = "微信公众号文章（mp.weixin.qq.com）";
  struct Case {
    std::string input;
    std::optional<std::string> starts;  // the refusal's beginning
  };
  const std::vector<Case> cases = {
      {"https://mp.weixin.qq.com/s/AbC", wechat},
      // Pasted without its scheme: the site's advice, not the parse text.
      {"mp.weixin.qq.com/s/AbC", wechat},
      {"  MP.Weixin.QQ.com./s?__biz=1", wechat},
      {"evilweixin.qq.com.attacker/s/x", "无法解析的 URL：evilweixin.qq.com.attacker/s/x。"},
      {"https://evilweixin.qq.com.attacker/s/x", std::nullopt},
      {"x.com/jack/status/20", "X（Twitter）的帖子页（x.com）"},
      {"https://example.com/login?next=/a", "这是登录页面（example.com）"},
      {"https://example.com/blog/login-tips", std::nullopt},
      // The local refusal comes first.
      {"http://localhost/login", "暂时无法访问本机 / 私网地址（localhost）"},
      {"https://www.youtube.com\\watch?v=1", "视频页面（www.youtube.com）"},
      {"https://www.youtube.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto refusal = url_preflight(c.input);
    ASSERT_EQ(refusal.has_value(), c.starts.has_value()) << c.input << " " << refusal.value_or("-");
    if (c.starts) {
      EXPECT_EQ(refusal->rfind(*c.starts, 0), 0u) << c.input << " " << *refusal;
    }
  }
}

}  // namespace
}  // namespace varo::cli
