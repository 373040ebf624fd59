#include "libs/strata/layout/pdf_markdown.h"

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/strata/error.h"
#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/layout/page_spill.h"
#include "libs/strata/order/text_util.h"

namespace strata {

static std::string render_nodes(kiv::md::DocNodes nodes) {
  std::string md = kiv::md::doc_md_write_nodes(std::move(nodes), kiv::md::MdWriteOptions{0, 0, 1, 1});
  if (!md.empty() && md.back() == '\n') md.pop_back();
  return md;
}

// A projected page without what layout never reads: its items (its lines
// hold their own) and its cut tree.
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

namespace {

bool cuttable(const kiv::md::DocNode& n) {
  return (n.is<kiv::md::Paragraph>() || n.is<kiv::md::Heading>()) && !n.is_placeholder &&
         n.spacing == kiv::md::kSpacingBlankLine;
}

// Writes the body from top-level nodes as they are finished. Between two
// paragraphs or headings the writer puts one blank line and nothing else
// depends on what stands on the other side, so the text is cut there and
// each piece written as soon as it is complete.
class BodyWriter {
 public:
  BodyWriter(PdfMarkdown& out, const std::map<std::string, std::optional<std::string>>* links)
      : out_(out), links_(links) {}

  void add(kiv::md::DocNodes& nodes, bool last) {
    if (links_) rewrite_image_links(nodes, *links_);
    for (auto& n : nodes) {
      if (!heading_seen_)
        if (auto* h = n.as<kiv::md::Heading>(); h && h->level == 1) {
          std::string t(trim(heading_text(n)));
          if (!t.empty()) out_.first_heading = t;
          heading_seen_ = true;
        }
      pending_.push_back(std::move(n));
    }
    nodes.clear();
    size_t cut = 0;
    if (last) {
      cut = pending_.size();
    } else {
      for (size_t i = pending_.size(); i-- > 1;)
        if (cuttable(pending_[i - 1]) && cuttable(pending_[i])) {
          cut = i;
          break;
        }
    }
    if (cut == 0) return;
    kiv::md::DocNodes piece(std::make_move_iterator(pending_.begin()),
                            std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(cut)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string md = render_nodes(std::move(piece));
    if (md.empty()) return;
    if (!out_.body.empty()) out_.body += "\n\n";
    out_.body += md;
  }

 private:
  PdfMarkdown& out_;
  const std::map<std::string, std::optional<std::string>>* links_;
  kiv::md::DocNodes pending_;
  bool heading_seen_ = false;
};

}  // namespace

struct PdfMarkdownStream::Held {
  DocumentPlanner planner;
  std::optional<RecordSpill> spill{std::in_place};
};

PdfMarkdownStream::PdfMarkdownStream() : held_(std::make_unique<Held>()) {}
PdfMarkdownStream::~PdfMarkdownStream() = default;

void PdfMarkdownStream::add_page(PageText page) {
  if (!held_->spill) throw StrataError::other("the pages are already laid out");
  ProjectedPage p = project_for_layout(std::move(page));
  held_->planner.count(p);
  held_->spill->put(encode_page(p));
}

PdfMarkdown PdfMarkdownStream::finish(const std::vector<OutlineEntry>& outline,
                                      const std::vector<PageImage>& pictures,
                                      const PdfMarkdownOptions& options) {
  if (!held_->spill) throw StrataError::other("the pages are already laid out");
  PdfMarkdown out;
  // The body size is known once every page is in; what rests on it needs
  // the pages read again, then once more to lay them out.
  auto& spill = *held_->spill;
  for (size_t i = 0; i < spill.size(); ++i) held_->planner.add(decode_page(spill.next()));
  DocumentLayoutPlan plan = held_->planner.finish();
  spill.restart();
  // Laid out, each page is set aside again: the asides' body size is known
  // once every page is laid out.
  RecordSpill laid;
  AsideBodyTally asides;
  for (size_t i = 0; i < spill.size(); ++i) {
    ProjectedPage page = decode_page(spill.next());
    layout_planned_page(page, i, plan, outline, options.images_folder.has_value());
    LaidPage lp = laid_page_take(page);
    asides.add(lp);
    laid.put(encode_laid_page(lp));
  }
  held_->spill.reset();
  plan = DocumentLayoutPlan();
  // With no picture written (a picture too large to extract), its place in
  // the layout still goes: a link to no file is no picture.
  std::optional<WrittenPictures> written;
  if (options.images_folder) {
    std::string prefix;
    if (options.image_link_prefix) {
      prefix = *options.image_link_prefix;
    } else {
      auto last = options.images_folder->filename().string();
      if (last.empty()) last = options.images_folder->parent_path().filename().string();
      if (!last.empty()) prefix = last + "/";
    }
    written = write_pictures(pictures, *options.images_folder, prefix, options.picture_recode);
    out.image_count = written->image_count;
  }
  DocumentTreeBuilder tree(asides.finish());
  BodyWriter body(out, written ? &written->links : nullptr);
  kiv::md::DocNodes fresh;
  for (size_t i = 0; i < laid.size(); ++i) {
    tree.add_page(decode_laid_page(laid.next()), fresh);
    body.add(fresh, false);
  }
  tree.finish(fresh);
  body.add(fresh, true);
  out.aside_text = std::move(tree.aside_text);
  out.char_count = char_count(out.body) + char_count(out.aside_text);
  return out;
}

PdfMarkdown pdf_markdown_from_pages(std::vector<PageText> pages, const std::vector<OutlineEntry>& outline,
                                    const std::vector<PageImage>& pictures,
                                    const PdfMarkdownOptions& options) {
  PdfMarkdownStream stream;
  for (auto& p : pages) {
    stream.add_page(std::move(p));
    p = PageText();
  }
  std::vector<PageText>().swap(pages);
  return stream.finish(outline, pictures, options);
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
