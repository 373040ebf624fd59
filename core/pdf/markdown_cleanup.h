// Repairs of the typical defects in Markdown that comes out of PDF
// recognition: LaTeX superscript citations, runs of "&nbsp;", tables
// squeezed into one line, bracketed reference numbers, stray blank lines
// and page numbers at the edge of a page's text.
#pragma once

#include <cstddef>
#include <string>

namespace varo {

// Every rule returns the repaired text; the counting ones add the number of
// places they changed to `changes` when given.
std::string cite_superscript_rule(const std::string& text, size_t* changes = nullptr);
std::string nbsp_rule(const std::string& text, size_t* changes = nullptr);
std::string collapsed_table_rule(const std::string& text);
std::string footnote_rule(const std::string& text, size_t* changes = nullptr);
std::string blank_lines_rule(const std::string& text);

// The five rules above in order; `leave_unchanged` returns the text as is.
std::string pdf_markdown_cleanup(const std::string& text, bool leave_unchanged = false);

// Which page-number line `page_number_strip` removes.
enum class PageNumberPosition : int { Leading = 0, Trailing = 1, Both = 2, None = 3 };
std::string page_number_strip(const std::string& page, PageNumberPosition mode, size_t* changes = nullptr);

}  // namespace varo
