#include "core/convert/html_local.h"

#include <gumbo.h>
#include <spdlog/spdlog.h>

#include <vector>

#include "core/convert/document_dispatch.h"
#include "core/web/html_charset.h"
#include "core/web/html_markdown.h"
#include "core/web/page_extract.h"
#include "core/web/page_html.h"
#include "core/web/pre_block.h"
#include "libs/kiv-doc-md/md_writer.h"

namespace varo {

namespace {

// Text of an element, whitespace runs collapsed to one space and trimmed: a
// title must fit on one heading line.
std::string element_text(const GumboNode* root) {
  std::string raw;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      raw += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (html_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The text of the first element with the tag whose text is not blank.
std::string first_text_of(const GumboNode* root, GumboTag tag) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    if (n->v.element.tag == tag) {
      auto t = element_text(n);
      if (!t.empty()) return t;
    }
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  return {};
}

std::string page_title(std::string_view html) {
  if (html_nesting_estimate(html) > kMaxTagNesting) return {};
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string title = first_text_of(out->root, GUMBO_TAG_TITLE);
  if (title.empty()) title = first_text_of(out->root, GUMBO_TAG_H1);
  gumbo_destroy_output(&options, out);
  return title;
}

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

bool has_heading(std::string_view md, std::string_view title) {
  std::size_t pos = 0;
  while (pos <= md.size()) {
    auto nl = md.find('\n', pos);
    std::string_view line = md.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && html_space(line.front())) line.remove_prefix(1);
    if (line.starts_with('#')) {
      while (line.starts_with('#')) line.remove_prefix(1);
      if (html_trim(line) == title) return true;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

}  // namespace

std::string html_bytes_decode(std::string_view bytes, std::optional<std::string_view> declared) {
  DecodedHtml d = html_charset_detect(bytes, declared, true);
  if (d.conflict || d.lossy)
    spdlog::warn("网页编码：用 {}，声明不一致 {}，解不干净 {}", d.encoding, d.conflict, d.lossy);
  if (d.lossy) {
    // Advice for the file at hand: it may never have been a saved web page.
    throw document_error("这份 HTML 文件的文字编码无法辨认。请用文本编辑器把它另存为 UTF-8 编码，再转换");
  }
  return std::move(d.text);
}

std::string html_local_to_markdown(std::string_view page) {
  if (html_trim(page).empty()) throw document_error("HTML 文件为空");
  // DocBook and other XML writers self-close empty anchors and divisions.
  const std::string expanded = xhtml_self_closing_expand(page);
  const std::string_view text = expanded;
  std::string content;
  std::string title;
  if (auto page = default_extract(text, kLocalPageBase)) {
    content = std::move(page->html);
    title = std::string(html_trim(page->title));
  } else {
    content = std::string(text);
  }
  if (title.empty()) title = page_title(text);

  std::string md = pre_block_protect(content);
  // Resolved relative references lose the reserved base again; whatever
  // else of the reserved host is left goes too.
  erase_all(md, std::string(kLocalPageBase) + "/");
  erase_all(md, kLocalPageBase);
  erase_all(md, "https://orav-local.invalid/__local__/");
  erase_all(md, "https://orav-local.invalid/");
  erase_all(md, "https://orav-local.invalid");

  std::string out;
  if (!title.empty()) {
    // The title is page text: written through the Markdown writer, so that
    // markup characters in it stay text and it reads as the headings do.
    std::string heading = kiv::md::doc_md_write_nodes({kiv::md::heading(1, {kiv::md::text_node(title)})});
    while (!heading.empty() && heading.back() == '\n') heading.pop_back();
    std::string_view escaped = heading;
    while (escaped.starts_with('#')) escaped.remove_prefix(1);
    if (!has_heading(md, html_trim(escaped))) out = heading + "\n\n";
  }
  std::string_view body = md;
  while (!body.empty() && html_space(body.front())) body.remove_prefix(1);
  out += body;
  return out;
}

}  // namespace varo
