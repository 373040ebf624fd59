// From extracted pages to the finished Markdown body of a PDF: reading order,
// page layout, the outline tree with asides, and the page pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct PdfMarkdownOptions {
  // Where pictures are written; none: no pictures.
  std::optional<std::filesystem::path> images_folder;
  // Put before a picture's file name in its link; default: the images
  // folder's last component and "/".
  std::optional<std::string> image_link_prefix;
  // Re-encodes each picture before it is written (name and bytes in, name
  // and bytes out); none: pictures are written as extracted.
  PictureRecode picture_recode;
  // Given the body piece by piece as it is written (the pieces joined are
  // the body); the result's `body` then stays empty. None: the body is
  // held whole in the result.
  std::function<void(std::string_view)> body_sink;
};

struct PdfMarkdown {
  std::string body;        // Markdown, no trailing line feed
  std::string aside_text;  // figure labels, one per line
  size_t image_count = 0;
  uint64_t char_count = 0;                   // characters of body and aside text
  std::optional<std::string> first_heading;  // text of the first level-1 heading
};

// Takes a PDF's pages as they are read. Each is projected at once, counted
// towards the body size and set aside on disk, so no page stays in memory.
// `finish` reads the pages back once for what rests on the body size
// (heading sizes, running heads), keeping only the few lines that rank or
// repeat; once more to lay them out one by one, setting each laid-out page
// aside; and a last time to build the tree, writing the Markdown as the
// tree of each page is complete.
class PdfMarkdownStream {
 public:
  PdfMarkdownStream();
  ~PdfMarkdownStream();
  PdfMarkdownStream(const PdfMarkdownStream&) = delete;
  PdfMarkdownStream& operator=(const PdfMarkdownStream&) = delete;
  // How many threads the stream may use at a time, asked as it goes (the
  // cores free for this document change while it is read); unset: one, the
  // caller's. With more than one, pages are projected while the next ones
  // are read and laid out several at once; the Markdown is the same.
  void set_threads(std::function<size_t()> threads);
  // The pages the document will hand in, where known before the first: with
  // more than one, the first is projected beside the reading of the next.
  // `document_pages`, where known, counts the document's own pages, of
  // which these may be a part.
  void expect_pages(size_t pages, size_t document_pages = 0);
  void add_page(PageText page);
  // Once; the stream takes no page after it.
  PdfMarkdown finish(const std::vector<OutlineEntry>& outline, const std::vector<PageImage>& pictures,
                     const PdfMarkdownOptions& options);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

PdfMarkdown pdf_markdown_from_pages(std::vector<PageText> pages, const std::vector<OutlineEntry>& outline,
                                    const std::vector<PageImage>& pictures,
                                    const PdfMarkdownOptions& options);

// One Markdown text per page, as the parse driver stores them.
std::vector<std::string> assemble_page_markdown(const std::vector<PageText>& pages,
                                                const std::vector<OutlineEntry>& outline, int image_mode);

}  // namespace strata
