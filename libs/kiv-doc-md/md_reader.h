// Markdown text read into block nodes (CommonMark with the GFM tables,
// strikethrough, autolinks, task items and footnotes, plus dollar math),
// each node carrying the byte span of its source.
#pragma once

#include <string_view>

#include "libs/kiv-doc-md/doc_node.h"

namespace kiv::md {

// The blocks of `text`. Never fails: text the parser refuses becomes one
// plain paragraph per run of non-blank lines.
DocNodes doc_md_parse(std::string_view text);
// That fallback on its own.
DocNodes doc_md_paragraphs(std::string_view text);

}  // namespace kiv::md
