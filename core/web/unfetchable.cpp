/*
 * Looks up a host and path in a fixed table of page kinds and renders the advice text for the kind
 * found. The host is normalised and the path lower-cased once, then the rows are tried from top to
 * bottom and the first match decides. The message function runs that same lookup and uses the enum
 * value as an index into the texts, so the order of the enum and of the texts must stay in step.
 * Nothing is requested over the network and no state is kept between calls.
 */
#include "core/web/unfetchable.h"

#include <fmt/format.h>
#include <array>

#include "core/items/text_util.h"
#include "core/items/url_parts.h"

namespace varo {
namespace {

using Site = UnfetchableKind;

// Which paths of a host are meant: every path, those under a prefix, or
// those holding a given segment anywhere ("/status/" of a post).
enum class PathRule { Any, Prefix, Segment };

struct Row {
  std::string_view domain;  // empty: any host
  PathRule rule;
  // Its form depends on the rule: a Prefix starts with a slash, a Segment is the bare word without
  // slashes, and Any ignores it. A Prefix must not be empty, since its last character is read. An
  // upper-case letter here would never match, as the path is lower-cased first.
  std::string_view path;  // lower case
  Site site;
};

// Order matters where rows overlap. The login rows without a domain stand before xiaohongshu.com,
// so "/login" there is reported as a login page; vimeo.com stands above them, so "/login" there is
// still reported as a video page. A new row has to be placed with this in mind.
constexpr std::array kRows = {
    // Shared AI conversations: drawn by scripts after a login check.
    Row{"chatgpt.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"chat.openai.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"claude.ai", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"gemini.google.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"g.co", PathRule::Prefix, "/gemini/share/", Site::AiShare},
    Row{"grok.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"poe.com", PathRule::Prefix, "/s/", Site::AiShare},
    Row{"chat.deepseek.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"kimi.moonshot.cn", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"kimi.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"doubao.com", PathRule::Prefix, "/thread/", Site::AiShare},
    Row{"yiyan.baidu.com", PathRule::Prefix, "/share/", Site::AiShare},
    Row{"tongyi.aliyun.com", PathRule::Prefix, "/qianwen/share", Site::AiShare},
    // Posts on X (Twitter).
    Row{"x.com", PathRule::Segment, "status", Site::XPost},
    Row{"twitter.com", PathRule::Segment, "status", Site::XPost},
    // App stores.
    Row{"apps.apple.com", PathRule::Any, "", Site::AppStore},
    Row{"itunes.apple.com", PathRule::Any, "", Site::AppStore},
    Row{"play.google.com", PathRule::Prefix, "/store/apps/", Site::AppStore},
    Row{"apps.microsoft.com", PathRule::Any, "", Site::AppStore},
    Row{"appgallery.huawei.com", PathRule::Any, "", Site::AppStore},
    Row{"app.mi.com", PathRule::Any, "", Site::AppStore},
    // Video pages.
    Row{"youtube.com", PathRule::Prefix, "/watch", Site::Video},
    Row{"youtube.com", PathRule::Prefix, "/shorts/", Site::Video},
    Row{"youtube.com", PathRule::Prefix, "/live/", Site::Video},
    Row{"youtu.be", PathRule::Any, "", Site::Video},
    Row{"bilibili.com", PathRule::Prefix, "/video/", Site::Video},
    Row{"b23.tv", PathRule::Any, "", Site::Video},
    Row{"douyin.com", PathRule::Prefix, "/video/", Site::Video},
    Row{"v.douyin.com", PathRule::Any, "", Site::Video},
    Row{"tiktok.com", PathRule::Segment, "video", Site::Video},
    Row{"ixigua.com", PathRule::Any, "", Site::Video},
    Row{"v.qq.com", PathRule::Any, "", Site::Video},
    Row{"v.youku.com", PathRule::Any, "", Site::Video},
    Row{"iqiyi.com", PathRule::Prefix, "/v_", Site::Video},
    Row{"vimeo.com", PathRule::Any, "", Site::Video},
    // Login pages that a shared link often lands on.
    Row{"accounts.google.com", PathRule::Any, "", Site::Login},
    Row{"login.microsoftonline.com", PathRule::Any, "", Site::Login},
    Row{"login.live.com", PathRule::Any, "", Site::Login},
    Row{"passport.weibo.com", PathRule::Any, "", Site::Login},
    Row{"passport.baidu.com", PathRule::Any, "", Site::Login},
    Row{"passport.bilibili.com", PathRule::Any, "", Site::Login},
    Row{"", PathRule::Prefix, "/login", Site::Login},
    Row{"", PathRule::Prefix, "/signin", Site::Login},
    Row{"", PathRule::Prefix, "/sign-in", Site::Login},
    Row{"", PathRule::Prefix, "/sign_in", Site::Login},
    Row{"", PathRule::Prefix, "/account/login", Site::Login},
    Row{"", PathRule::Prefix, "/accounts/login", Site::Login},
    Row{"", PathRule::Prefix, "/user/login", Site::Login},
    // WeChat official-account articles.
    Row{"mp.weixin.qq.com", PathRule::Any, "", Site::WeChat},
    // Xiaohongshu notes and their short links.
    Row{"xiaohongshu.com", PathRule::Any, "", Site::Xiaohongshu},
    Row{"xhslink.com", PathRule::Any, "", Site::Xiaohongshu},
    // Housing listings.
    Row{"lianjia.com", PathRule::Any, "", Site::Housing},
    Row{"ke.com", PathRule::Any, "", Site::Housing},
    Row{"anjuke.com", PathRule::Any, "", Site::Housing},
    Row{"fang.com", PathRule::Any, "", Site::Housing},
    Row{"5i5j.com", PathRule::Any, "", Site::Housing},
    Row{"zillow.com", PathRule::Any, "", Site::Housing},
};

// One text per kind of site, in the order of `Site`; "{}" is the host.
constexpr std::array<std::string_view, 8> kTexts = {
    "AI 对话的分享页（{}）要在浏览器里运行脚本、常常还要登录才显示内容，无法从外部抓取。"
    "建议：在浏览器打开这段对话，复制内容另存为 .md / .txt 文件，或将页面另存为 PDF，再转换该文件",
    "X（Twitter）的帖子页（{}）要登录并由脚本加载，无法从外部抓取。"
    "建议：在浏览器打开帖子，将页面另存为 PDF，或复制正文另存为 .txt 文件，再转换该文件",
    "应用商店页面（{}）的内容由脚本加载，无法从外部抓取。"
    "建议：如需保留其中的介绍，在浏览器打开后将页面另存为 PDF，再转换该文件",
    "视频页面（{}）的内容是视频本身，网页里没有可抓取的正文。"
    "建议：有音视频文件时直接转换该文件（转写成文字）；只要页面文字时，在浏览器打开后另存为 "
    "PDF，再转换该文件",
    "这是登录页面（{}），抓到的只会是登录框，不是要保存的内容。"
    "建议：在浏览器登录后打开要保存的页面，将它另存为 PDF 或 HTML，再转换该文件",
    "微信公众号文章（{}）会拦下微信和浏览器以外的访问，无法从外部抓取。"
    "建议：在微信里点文章右上角「…」选「在浏览器打开」，将页面另存为 PDF 或 HTML，再转换该文件",
    "小红书笔记（{}）要在 App 里或登录后的网页上才能看，外部抓取只会拿到登录页。"
    "建议：在浏览器登录后打开笔记，将页面另存为 PDF，或复制笔记文字另存为 .txt 文件，再转换该文件",
    "房源页面（{}）有访问保护，外部抓取会被拦下。建议：在浏览器打开房源，将页面另存为 PDF，再转换该文件",
};

// Expects a path already in lower case and without a query; the domain has been compared by the
// caller.
bool path_matches(const Row& row, const std::string& path) {
  switch (row.rule) {
    case PathRule::Any:
      return true;
    case PathRule::Prefix:
      // rfind with position 0 tests only the start of the path. After that the prefix must end at
      // a segment border: for "/watch", the path "/watchlist" has 'l' at index 6 and fails, while
      // "/watch" itself and "/watch/x" pass. A prefix ending in '/' or '_' is taken as it is, so
      // "/v_" accepts "/v_abc".
      if (path.rfind(row.path, 0) != 0) return false;
      // "/login" means the segment, not "/login-tips".
      return row.path.back() == '/' || row.path.back() == '_' || path.size() == row.path.size() ||
             path[row.path.size()] == '/';
    case PathRule::Segment:
      // Both slashes are required: "/jack/status/20" matches, "/jack/status" does not, and neither
      // does "/jack/statuses/20".
      return path.find("/" + std::string(row.path) + "/") != std::string::npos;
  }
  // The enumerators all return above; this only gives the function a value on the remaining path.
  return false;
}

}  // namespace

std::optional<UnfetchableKind> unfetchable_site_kind(std::string_view host_text, std::string_view path_text) {
  const std::string host = items::host_norm(host_text);
  // Must come before the loop: rows without a domain match any host, so an empty host with
  // "/login" would otherwise be reported as a login page.
  if (host.empty()) return std::nullopt;
  const std::string path = items::ascii_lower(path_text);
  // An empty domain is tested apart because host_on_domain answers false for one; without that
  // test the general login rows would never match.
  for (const auto& row : kRows)
    if ((row.domain.empty() || items::host_on_domain(host, row.domain)) && path_matches(row, path))
      return row.site;
  return std::nullopt;
}

std::optional<std::string> unfetchable_site_message(std::string_view host_text, std::string_view path_text) {
  const auto kind = unfetchable_site_kind(host_text, path_text);
  if (!kind) return std::nullopt;
  // The text is picked at run time, so fmt::runtime is needed where fmt checks format strings
  // during compilation. AiShare is index 0 and Housing 7, matching the eight texts; a new kind
  // needs its text at the same position. The host is normalised again so that the message shows
  // the form that was matched.
  return fmt::format(fmt::runtime(kTexts[size_t(*kind)]), items::host_norm(host_text));
}

}  // namespace varo
