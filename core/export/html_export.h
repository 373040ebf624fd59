// The HTML and WeChat article exports over the in-house HTML flavour, and the
// built-in colour palettes shared by every styled export.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assets/palettes.h"
#include "core/export/md_events.h"

namespace varo::exporting {

// A problem an export did not fail on: a picture left out, raw HTML shown as
// text. `code` tells the two apart ("raw_html_not_whitelisted").
struct ExportWarning {
  std::string src, reason, detail, code;
};

struct RenderResult {
  std::string html;
  std::vector<ExportWarning> notices;
};

// Renders events (anchors already assigned) in the in-house flavour and
// appends the footnote section; `theme` set gives the inline-styled form.
RenderResult kiv_html_render(const Events& events, const std::optional<kiv::html::HtmlTheme>& theme,
                             const std::optional<std::string>& base, bool strict);

struct Md2HtmlJob {
  std::string text;
  std::optional<std::string> base;
  std::optional<std::string> css;
  std::pair<bool, int> depth{false, 6};
  bool server_export = false;
  bool toc = false;
};
RenderResult md2html_render(const Md2HtmlJob& job);

// ---- palettes ----

using varo::Palette;
using varo::palette_default;
using varo::palette_find;
using varo::palettes;

using ExportTheme = std::array<std::string, 15>;
ExportTheme theme_default();
void theme_colour_apply(ExportTheme& theme, const std::string& colour);
ExportTheme theme_from_palette(const Palette& p);

// body, h1, h2, h3, h4, p, ul, ol, li, blockquote, pre, code, a, strong, em,
// del, hr, table, th, td, img
using WechatStyle = std::array<std::string, 21>;
WechatStyle wechat_style_from_theme(const ExportTheme& theme);
// A saved WeChat style: a JSON object with an optional "theme" (a palette's
// name, slug or alias; the default palette when absent), an optional main
// "color" ("#rgb" or "#rrggbb") laid over it, and optional "styles" that
// replace the declarations of single elements ({"h2": "…"}, the element
// names as in WechatStyle). Throws varo::Error "公众号样式配置不能用：…".
WechatStyle wechat_style_from_config(std::string_view json_text);

struct Md2WechatJob {
  std::string text;
  WechatStyle style;
  std::optional<std::string> base;
  bool server_export = false;
};
// The article section.
RenderResult md2wechat_render(const Md2WechatJob& job);
// The whole document around a section.
std::string wechat_document(const std::string& section);

}  // namespace varo::exporting
