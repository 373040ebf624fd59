#include "libs/strata/layout/pdf_markdown.h"

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/order/text_util.h"

namespace strata {

static std::string render_nodes(const kiv::md::DocNodes& nodes) {
  std::string md = kiv::md::doc_md_write_nodes(nodes, kiv::md::MdWriteOptions{0, 0, 1, 1});
  if (!md.empty() && md.back() == '\n') md.pop_back();
  return md;
}

// A projected page without what layout never reads: its items (its lines
// hold their own) and its cut tree. Every page is held until the whole
// document is laid out, so what each gives up here bounds the memory a long
// document takes.
static ProjectedPage project_for_layout(PageText page) {
  ProjectedPage p = project_page(std::move(page));
  std::vector<TextItem>().swap(p.items);
  p.xy_tree = XyNode();
  return p;
}

static std::string heading_text(const kiv::md::DocNode& n) {
  std::string s;
  for (const auto& c : n.children) {
    if (auto* t = c.as<kiv::md::Text>())
      s += t->text;
    else if (auto* k = c.as<kiv::md::Code>())
      s += k->text;
    else
      s += heading_text(c);
  }
  return s;
}

PdfMarkdown pdf_markdown_from_pages(std::vector<PageText> pages, const std::vector<OutlineEntry>& outline,
                                    const std::vector<PageImage>& pictures,
                                    const PdfMarkdownOptions& options) {
  PdfMarkdown out;
  out.pages.reserve(pages.size());
  for (auto& p : pages) out.pages.push_back(project_for_layout(std::move(p)));
  std::vector<PageText>().swap(pages);
  layout_document(out.pages, outline, options.images_folder.has_value());
  // Once laid out, a page's lines count only by their boxes and sizes.
  for (auto& p : out.pages)
    for (auto& l : p.lines) {
      std::vector<TextItem>().swap(l.items);
      std::vector<std::vector<TextItem>>().swap(l.components);
    }
  auto tree = build_document_tree(out.pages);
  out.aside_text = std::move(tree.aside_text);
  // With no picture written (a picture too large to extract), its place in
  // the layout still goes: a link to no file is no picture.
  if (options.images_folder) {
    std::string prefix;
    if (options.image_link_prefix) {
      prefix = *options.image_link_prefix;
    } else {
      auto last = options.images_folder->filename().string();
      if (last.empty()) last = options.images_folder->parent_path().filename().string();
      if (!last.empty()) prefix = last + "/";
    }
    auto written = write_pictures(pictures, *options.images_folder, prefix, options.picture_recode);
    out.image_count = written.image_count;
    rewrite_image_links(tree.nodes, written.links);
  }
  out.body = render_nodes(tree.nodes);
  out.char_count = char_count(out.body) + char_count(out.aside_text);
  for (const auto& n : tree.nodes)
    if (auto* h = n.as<kiv::md::Heading>(); h && h->level == 1) {
      std::string t(trim(heading_text(n)));
      if (!t.empty()) out.first_heading = t;
      break;
    }
  return out;
}

std::vector<std::string> assemble_page_markdown(const std::vector<PageText>& pages,
                                                const std::vector<OutlineEntry>& outline, int image_mode) {
  std::vector<ProjectedPage> projected;
  projected.reserve(pages.size());
  for (const auto& p : pages) projected.push_back(project_for_layout(p));
  layout_document(projected, outline, image_mode != 0);
  std::vector<std::string> out;
  for (auto& p : projected) out.push_back(std::move(p.markdown));
  return out;
}

}  // namespace strata
