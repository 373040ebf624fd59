/*
 * Turns the HTML of a page into a title, a Markdown body and a bibliographic item, and from those
 * into one document with front matter. Extraction refuses oversized pages and human-check pages
 * first, then applies the site rules and falls back to the readable content where they give no
 * body. The conversion step passes a refusal through unchanged and otherwise fills the front
 * matter from the assembled item.
 */
#include "core/siterule/page_convert.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/convert/front_matter.h"
#include "core/items/text_util.h"
#include "core/web/challenge_page.h"
#include "core/web/page_extract.h"
#include "core/web/pre_block.h"
#include "libs/platform/clock.h"

namespace varo::siterule {

std::optional<std::string> clip_size_check(uint64_t bytes) {
  if (bytes <= kClipMaxBytes) return std::nullopt;
  // Rounded up, so a page one byte over the limit is reported as 21 MB and not as 20, which would
  // contradict the message.
  const uint64_t mib = (bytes + 1024 * 1024 - 1) / (1024 * 1024);
  return fmt::format("这一页太大（约 {} MB），超过收藏的上限 20 MB，没有收。建议：用浏览器打印成 PDF 后导入",
                     mib);
}

namespace {

std::string first_text(const AssembledItem& item, std::string_view field) {
  auto v = assembled_field_texts(item, field);
  return v.empty() ? std::string() : v.front();
}

std::string title_of(const meta::PageMetaTags& tags) {
  auto* el = tags.doc->first("title");
  return el ? items::collapse_whitespace(meta::html_text(el)) : std::string();
}

}  // namespace

std::variant<PageContent, PageRefusal> page_content_extract(std::string_view html, const items::UrlParts& url,
                                                            const std::vector<CompiledRulePtr>& rules) {
  if (auto big = clip_size_check(html.size())) return PageRefusal{"page_unsupported", *big};
  if (challenge_page_check(html))
    return PageRefusal{"site_blocked",
                       fmt::format("这一页是网站的人机验证页，不是正文（{}"
                                   "）。建议：在浏览器里打开并通过验证后，把页面另存为 PDF 再上传",
                                   url.host)};
  PageContent out;
  const auto tags = meta::html_meta_tags(html);
  out.applied = site_rule_apply(rules, tags, url);
  out.item = site_item_assemble(tags, url, out.applied);
  // The title is settled by rank: the locked rule's own value, the assembled item, the readable
  // extraction, then the title element. Each later source is used only while the title is still
  // empty.
  if (out.applied.locked)
    if (auto it = out.applied.fields.find("title"); it != out.applied.fields.end() && !it->second.empty())
      out.title = it->second.front();
  if (out.title.empty()) out.title = first_text(out.item, "title");
  if (auto body = out.applied.sections.find("body"); body != out.applied.sections.end()) {
    out.body = body->second;
    // Dereferencing the rule id relies on sections being present only when a rule has locked the
    // page.
    out.method = "siterule:" + *out.applied.locked;
  } else if (auto readable = default_extract(html, url.text())) {
    out.body = pre_block_protect(readable->html);
    if (out.title.empty()) out.title = readable->title;
    // A rule that locked the page without taking a body is still named as the method, even though
    // the body is the readable content.
    out.method = out.applied.locked ? "siterule:" + *out.applied.locked : std::string("readable");
  }
  if (out.title.empty()) out.title = title_of(tags);
  out.title = items::collapse_whitespace(out.title);
  while (!out.body.empty() && (out.body.back() == '\n' || out.body.back() == ' ')) out.body.pop_back();
  // Tested last, so it catches a failed extraction as well as a body made of whitespace.
  if (items::trim_ws(out.body).empty())
    return PageRefusal{"page_empty",
                       "未能从该页面提取到正文内容（页面可能为空、需登录或有访问限制）。建议：将页面另存为 "
                       "PDF 后用「上传文件」入口上传"};
  return out;
}

std::variant<std::string, PageRefusal> clip_page_convert(std::string_view html, const items::UrlParts& url,
                                                         const std::vector<CompiledRulePtr>& rules,
                                                         const platform::Clock& clock) {
  auto got = page_content_extract(html, url, rules);
  if (auto* r = std::get_if<PageRefusal>(&got)) return *r;
  const PageContent& page = std::get<PageContent>(got);
  DocFrontMatter fm;
  fm.title = page.title.empty() ? url.host : page.title;
  fm.source = url.text();
  fm.source_url = url.text();
  fm.extract_method = page.method;
  fm.authors = assembled_field_texts(page.item, "author");
  // Four leading digits are required, so stoi cannot throw: "2026-01-10" gives 2026, and "May
  // 2026" leaves the year unset.
  if (auto issued = first_text(page.item, "issued");
      issued.size() >= 4 && items::is_ascii_digits(issued.substr(0, 4)))
    fm.year = std::stoi(issued.substr(0, 4));
  if (auto doi = first_text(page.item, "DOI"); !doi.empty()) fm.doi = doi;
  if (auto journal = first_text(page.item, "container-title"); !journal.empty()) fm.journal = journal;
  std::string text = page.body;
  const std::string heading = "# " + fm.title;
  if (!page.title.empty() && text.rfind(heading, 0) != 0) text = heading + "\n\n" + text;
  return front_matter_join(text, fm, &clock);
}

}  // namespace varo::siterule
