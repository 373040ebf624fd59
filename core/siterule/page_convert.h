// A saved or fetched page turned into its item and Markdown with a given list
// of site rules: the rule that locks the page gives the item and, when it
// takes a body section, the body; otherwise the readable content is used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/siterule/rule_exec.h"

namespace platform {
class Clock;
}

namespace varo::siterule {

inline constexpr uint64_t kClipMaxBytes = 20ULL * 1024 * 1024;

// "这一页太大（约 {} MB），超过收藏的上限 20 MB，没有收。建议：用浏览器打印成 PDF 后导入"
// for a page over 20 MiB.
std::optional<std::string> clip_size_check(uint64_t bytes);

// A page the conversion refuses, with its stable reason name.
struct PageRefusal {
  std::string reason;  // site_unreachable, site_error, page_empty, page_unsupported, site_blocked
  std::string text;
};

struct PageContent {
  std::string title;
  std::string body;    // Markdown
  std::string method;  // "siterule:{id}" or "readable"
  ApplyResult applied;
  AssembledItem item;
};

std::variant<PageContent, PageRefusal> page_content_extract(std::string_view html, const items::UrlParts& url,
                                                            const std::vector<CompiledRulePtr>& rules);

// The whole Markdown document of a clipped page (front matter and body), its
// dates taken from `clock`.
std::variant<std::string, PageRefusal> clip_page_convert(std::string_view html, const items::UrlParts& url,
                                                         const std::vector<CompiledRulePtr>& rules,
                                                         const platform::Clock& clock);

}  // namespace varo::siterule
