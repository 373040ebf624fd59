// The built-in site rules: (id, rule text) rows in ascending id order. Their
// test pages are not part of the program, so their tests are not run here.
#include "core/siterule/rule_exec.h"

#include <nlohmann/json.hpp>

namespace varo::siterule {

namespace {

// This rule has no sections table, so the body of a matching page comes from the readable
// extraction while the item comes from the rule. The path pattern accepts a single segment after
// /news/articles/ with an optional slash. The raw string uses its own delimiter so that the quotes
// and brackets of the TOML need no escaping.
constexpr std::string_view kBbc = R"toml(# BBC 新闻文章页：页面的 JSON-LD 已给出标题、作者和日期，
# 报纸名只在 JSON-LD 的 publisher 里。
schema = "varo.siterule/2"
id = "bbc"
label = "BBC"
priority = 100
match = { hosts = ["bbc.com", "bbc.co.uk"], path = "^/news/articles/[a-z0-9]+/?$" }

[source]
url = "https://www.bbc.com/news/articles/c0000000000o"
checked = "2026-01-10"
author = "varo"

[[detect]]
type = "newspaperArticle"

[item.newspaperArticle]
title = [{ jsonld = "headline" }, { meta = "og:title" }]
container-title = [{ jsonld = "publisher.name" }]
issued = [{ jsonld = "datePublished" }, { meta = "article:published_time" }]

[[tests]]
fixture = "bbc-1.html"
url = "https://www.bbc.com/news/articles/c0000000000o"
expect.item = { type = "newspaperArticle" }
)toml";

// Its test gives no url, which validation allows only because a source table is present. The body
// lists the narrower selector before the whole article element.
constexpr std::string_view kOverreacted =
    R"toml(# overreacted.io 的博客文章：标题在 h1，日期在标题下的 time 元素里，
# 作者只有一位，页面上不写，按站点写死在 meta 里的作者名取。
schema = "varo.siterule/2"
id = "overreacted"
label = "overreacted"
priority = 100
match = { hosts = ["overreacted.io"], path = "^/[a-z0-9-]+/?$" }

[source]
url = "https://overreacted.io/a-complete-guide-to-useeffect/"
checked = "2026-01-10"
author = "varo"

[[detect]]
type = "blogPost"

[item.blogPost]
title = [{ css = "article h1" }, { meta = "og:title" }]
issued = [{ css = "article time", attr = "datetime" }, { css = "article time" }]
author = [{ meta = "author" }]

[[sections]]
key = "body"
from = [{ css = "article .markdown" }, { css = "article" }]

[[tests]]
fixture = "overreacted-1.html"
expect.item = { type = "blogPost" }
expect.sections = { body = { required = true } }
)toml";

// The path must end in a hyphen and digits, so "/an-example-article-123456" matches and a plain
// "/about" does not. The source url has to satisfy the same pattern, or validation reports it.
constexpr std::string_view kTheconversation =
    R"toml(# The Conversation 的文章页：正文在 itemprop=articleBody 里，
# 作者在 meta author，日期在 article:published_time。
schema = "varo.siterule/2"
id = "theconversation"
label = "The Conversation"
priority = 100
match = { hosts = ["theconversation.com"], path = "^/[a-z0-9-]+-[0-9]+$" }

[source]
url = "https://theconversation.com/an-example-article-123456"
checked = "2026-01-10"
author = "varo"

[[detect]]
type = "newspaperArticle"

[item.newspaperArticle]
title = [{ meta = "og:title" }, { css = "h1" }]
author = [{ meta = "author", all = true }]
issued = [{ meta = "article:published_time" }]
container-title = [{ meta = "og:site_name" }]

[[sections]]
key = "body"
from = [{ css = "[itemprop=articleBody]", remove = ["figure", "aside"] }]

[[tests]]
fixture = "theconversation-1.html"
expect.item = { type = "newspaperArticle" }
expect.sections = { body = { required = true } }
)toml";

}  // namespace

// Built once on first use and returned by reference; the views point into string constants that
// live as long as the program. A new rule needs a row here, with the same id as in its text, since
// validation compares the two.
const std::vector<std::pair<std::string_view, std::string_view>>& builtin_rule_table() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"bbc", kBbc}, {"overreacted", kOverreacted}, {"theconversation", kTheconversation}};
  return table;
}

}  // namespace varo::siterule
