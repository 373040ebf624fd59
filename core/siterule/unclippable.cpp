#include "core/siterule/unclippable.h"

#include "core/items/url_parts.h"

namespace varo::siterule {
namespace {

constexpr std::string_view kAiShare =
    "这是 AI 对话的分享页，对话内容由页面脚本临时加载，收藏存不下来。建议：在对话里复制要留的内容，"
    "粘贴成笔记，或导出后再导入";
constexpr std::string_view kAppStore = "这是应用商店的应用页，没有可收藏的正文。建议：收藏应用官网上的介绍页";
constexpr std::string_view kVideo =
    "这是视频播放页，收藏只存网页里的文字和图片，视频本身存不下来。建议：要文字的话，"
    "把视频的音频导入 varo 转写";
constexpr std::string_view kSignIn =
    "这是登录或跳转页，不是要收的那一页。建议：登录完成、打开真正的页面后再收藏一次";

struct Row {
  std::string_view domain;  // the host or a name under it
  std::string_view prefix;  // path segments the page's path begins with; empty: any path
  std::string_view text;
};

// Kept short on purpose: only sites whose clipped page is certain to be
// useless. A row for a whole host refuses every path on it.
constexpr Row kRows[] = {
    {"chatgpt.com", "/share", kAiShare},
    {"chat.openai.com", "/share", kAiShare},
    {"claude.ai", "/share", kAiShare},
    {"gemini.google.com", "/share", kAiShare},
    {"g.co", "/gemini/share", kAiShare},
    {"chat.deepseek.com", "/share", kAiShare},
    {"kimi.moonshot.cn", "/share", kAiShare},
    {"kimi.com", "/share", kAiShare},
    {"doubao.com", "/thread", kAiShare},
    {"yiyan.baidu.com", "/share", kAiShare},
    {"poe.com", "/s", kAiShare},
    {"copilot.microsoft.com", "/shares", kAiShare},

    {"apps.apple.com", "", kAppStore},
    {"play.google.com", "/store/apps", kAppStore},
    {"apps.microsoft.com", "", kAppStore},

    {"youtube.com", "/watch", kVideo},
    {"youtube.com", "/shorts", kVideo},
    {"youtu.be", "", kVideo},
    {"bilibili.com", "/video", kVideo},
    {"b23.tv", "", kVideo},
    {"v.qq.com", "/x/cover", kVideo},
    {"v.qq.com", "/x/page", kVideo},
    {"douyin.com", "/video", kVideo},
    {"vimeo.com", "", kVideo},

    {"accounts.google.com", "", kSignIn},
    {"login.microsoftonline.com", "", kSignIn},
    {"login.live.com", "", kSignIn},
    {"passport.baidu.com", "", kSignIn},
    {"passport.weibo.com", "", kSignIn},
    {"login.sina.com.cn", "", kSignIn},
    {"xui.ptlogin2.qq.com", "", kSignIn},
    {"graph.qq.com", "/oauth2.0", kSignIn},
    {"open.weixin.qq.com", "/connect", kSignIn},
    {"t.co", "", kSignIn},
};

// Whole segments only: "/share" matches "/share" and "/share/x", not "/shared".
bool path_under(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (path.substr(0, prefix.size()) != prefix) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace

std::optional<std::string> unclippable_page_check(std::string_view host, std::string_view path) {
  if (host.empty()) return std::nullopt;
  for (const auto& row : kRows)
    if (items::host_on_domain(host, row.domain) && path_under(path, row.prefix)) return std::string(row.text);
  return std::nullopt;
}

}  // namespace varo::siterule
