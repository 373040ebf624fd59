// Exports written as packages: the in-memory ZIP writer, the DOCX writer and
// the EPUB builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/images.h"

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

struct DocxOutput {
  std::string bytes;
  std::vector<ImageProblem> problems;
};
// The whole Markdown text (front matter included) as a DOCX package.
DocxOutput docx_package_write(std::string_view text, ImageStore store);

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
