// Exports written as packages: the in-memory ZIP writer, the DOCX writer and
// the EPUB builder.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/images.h"
#include "libs/kiv-cite/cite.h"

namespace varo::exporting {

struct ZipEntry {
  std::string name, bytes;
  bool store = false;  // no compression (the EPUB "mimetype" entry)
};
// The ZIP file of `entries`, in order. Throws varo::Error.
std::string zip_build(const std::vector<ZipEntry>& entries);

// ---- DOCX ----

std::string xml_text_escape(std::string_view text);
std::string docx_image_rel_id(size_t index);
std::string docx_media_name(size_t index, std::string_view ext);

std::string docx_link_rel_id(size_t index);

struct DocxOutput {
  std::string bytes;
  std::vector<ImageProblem> problems;
};
// A formatted bibliography and the citation keys the text was scanned for.
struct DocxCitations {
  kiv::cite::Bibliography bibliography;
  std::set<std::string> keys;
};
// The whole Markdown text (front matter included) as a DOCX package; with
// `cites`, its citations formatted and the reference list at the end.
DocxOutput docx_package_write(std::string_view text, ImageStore store, const DocxCitations* cites = nullptr);

// ---- EPUB ----

struct EpubMeta {
  std::string title, author, language;
};
struct EpubOutput {
  std::string bytes;
  std::vector<ImageProblem> problems;
};
extern const char* const kEpubDefaultCss;
std::string epub_chapter_file(size_t index);
EpubOutput epub_build(std::string_view body, const EpubMeta& meta, const std::optional<std::string>& css,
                      std::pair<bool, int> depth, ImageStore store);

}  // namespace varo::exporting
