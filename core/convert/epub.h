// EPUB 2 and EPUB 3 books to one Markdown text: the spine's chapters in
// order (tables of contents and navigation left out), the manifest's
// pictures copied under fresh names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo {

struct EpubBook {
  std::string title;
  std::string markdown;
  std::vector<std::pair<std::string, std::string>> images;  // "images/name", bytes
  std::vector<std::string> failed_chapters;
};

// Throws a document error with the reason when the book cannot be read.
EpubBook epub_to_markdown(std::string_view bytes);

// An href of the package as a path inside the archive, relative to the
// package document's folder. Throws a document error for hrefs that are not
// UTF-8, climb above the root or name nothing.
std::string epub_resolve_href(std::string_view base_dir, std::string_view href);

}  // namespace varo
