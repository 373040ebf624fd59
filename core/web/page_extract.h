// Readable-content extraction of a page: the WeChat article shortcut, a
// readability-style scorer with guards for content lists and tables, the broad
// container extraction, and the Next.js page-data fallback, tried in that
// order and judged by byte and marker counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

struct ReadablePage {
  std::string title;
  std::string html;  // an HTML fragment (the Next.js fallback passes its body text on as it is)
};

// The page's readable content and title; nothing when no strategy finds any.
// `page_url` is where relative addresses of the page point.
std::optional<ReadablePage> default_extract(std::string_view html, std::string_view page_url);

// ---- The strategies, each nothing when it finds nothing ----

// div#js_content of a WeChat official-account article page.
std::optional<ReadablePage> wechat_article_extract(std::string_view html);
// The longest body-like string of the page properties in a Next.js data script.
std::optional<ReadablePage> next_data_extract(std::string_view html);
// The scored main content.
std::optional<ReadablePage> readability_extract(std::string_view html, std::string_view page_url);

struct BroadPage {
  std::string title;
  std::string html;      // breadcrumbs removed
  std::string raw_html;  // before that removal (for comparisons)
};
// The main element, else all articles, else all sections, joined by rules.
std::optional<BroadPage> broad_extract(std::string_view html);

// ---- Counts the comparison uses ----

// Whether at least half of the 40-byte pieces of the plain text `part`
// (each widened to whole UTF-8 characters) stand somewhere in `whole`; true
// when `part` is shorter than one piece. Linear in both lengths.
bool text_pieces_covered(std::string_view whole, std::string_view part);
// "/paywall/", "/app_icons/", "/promo/" and "/banner/" occurrences.
std::size_t banner_marker_count(std::string_view text);
// "<a " and "<a\n" occurrences.
std::size_t link_tag_count(std::string_view text);
// The word split at "-" and "_" has a part "breadcrumb" or "breadcrumbs".
bool breadcrumb_token(std::string_view word);

}  // namespace varo
