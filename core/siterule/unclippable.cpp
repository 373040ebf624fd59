#include "core/siterule/unclippable.h"

#include "core/web/unfetchable.h"

namespace varo::siterule {

// The sites are those that cannot be fetched from outside, but a clip has
// the page as the browser shows it: a post behind a login (X, WeChat,
// Xiaohongshu, housing listings) is there in full and may be kept. Only
// pages whose shown content is no keepable text are refused.
std::optional<std::string> unclippable_page_check(std::string_view host, std::string_view path) {
  const auto kind = unfetchable_site_kind(host, path);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case UnfetchableKind::AiShare:
      return "这是 AI 对话的分享页，对话内容由页面脚本临时加载，收藏存不下来。建议：在对话里复制要留的内容，"
             "另存为 .md 文件后导入，或把页面打印成 PDF 后导入";
    case UnfetchableKind::AppStore:
      return "这是应用商店的应用页，没有可收藏的正文。建议：收藏应用官网上的介绍页，或把页面打印成 PDF "
             "后导入";
    case UnfetchableKind::Video:
      return "这是视频播放页，收藏只存网页里的文字和图片，视频本身存不下来。建议：有音视频文件时直接导入 "
             "varo 转写成文字";
    case UnfetchableKind::Login:
      return "这是登录或跳转页，不是要收的那一页。建议：登录完成、打开真正的页面后再收藏一次";
    case UnfetchableKind::XPost:
    case UnfetchableKind::WeChat:
    case UnfetchableKind::Xiaohongshu:
    case UnfetchableKind::Housing:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varo::siterule
