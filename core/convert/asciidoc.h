// AsciiDoc documents to Markdown: a parser of the document header, blocks
// (sections, lists, delimited blocks, admonitions, tables, media) and inline
// markup, and the conversion of its tree into document nodes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

ReaderOutput adoc_file_read(const std::filesystem::path& path);

// The reader over prepared text (line ends already LF). With a folder,
// pictures the document points to inside it come along as assets.
ReaderOutput adoc_text_to_markdown(std::string_view text,
                                   const std::filesystem::path* pictures_dir = nullptr);

// Rewrites two-line (underlined) section titles into the one-line form,
// leaving delimited blocks alone.
std::string adoc_titles_prepass(std::string_view text);

// The inline nodes of a rendered HTML fragment (strong, emphasis, code,
// links and footnote references; other tags dropped, their text kept).
kiv::md::DocNodes adoc_html_parse(std::string_view html);

// The text with its HTML character references replaced.
std::string html_entities_decode(std::string_view text);
// The character of one reference ("&amp;", "&#x1F600;"), or none.
std::optional<std::string> html_entity_char(std::string_view reference);

}  // namespace varo
