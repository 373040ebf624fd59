// Small pieces of two site adapters: raw links of Bitbucket source views, and
// the users and quoted posts of a rendered Weibo page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meta/html_doc.h"

namespace varo {

inline constexpr std::string_view kBitbucketWebHost = "bitbucket.org";
inline constexpr std::string_view kWeiboWebHost = "weibo.com";

// A Bitbucket source view ("/owner/repo/src/…").
bool bitbucket_matches(const std::string& url);
// The raw file behind a source view, "https://bitbucket.org/owner/repo/raw/<rest>"
// (the query dropped); none when the path is no source view.
std::optional<std::string> bitbucket_raw_url(const std::string& url);

// The user a Weibo profile link names: a handle ("/name") or a number ("/u/123").
std::optional<std::string> weibo_user_id(std::optional<std::string_view> href);
// A post's text nodes from the first element whose class holds "_colon_" on
// (a quoted post starts with its author's name and a colon); none when there is no such element.
std::vector<const meta::HtmlNode*> weibo_after_colon(const std::vector<const meta::HtmlNode*>& nodes);

struct WeiboPost {
  std::optional<std::string> author_id;
  std::string author_name;
  std::string text;                 // plain text
  std::string html;                 // links kept as anchors
  std::optional<std::string> time;  // "YYYY-MM-DD HH:MM"
};

// The first quoted post among the candidate elements.
std::optional<WeiboPost> weibo_quoted_post(const std::vector<const meta::HtmlNode*>& candidates);

// "YY-MM-DD HH:MM" (year 2000 + YY) or "YYYY-MM-DD HH:MM" at the start of a text.
std::optional<std::string> weibo_time_read(std::string_view text);

}  // namespace varo
