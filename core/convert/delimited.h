// CSV and TSV files to one Markdown table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

// The cap on table cells that the spreadsheet readers use, applied to
// delimited text as well.
inline constexpr std::uint64_t kMaxTableCells = 2'000'000;

// Appends a table cell's text as Markdown: what kiv::md::doc_md_table_cell
// gives for the whole text, but a text longer than `piece` bytes is escaped
// in pieces of about that size, cut only where no escape depends on what
// stands across the cut (no bracket pairs in the text, no mark that looks at
// its neighbours near the cut). A huge field then never takes several times
// its size in the writer at once.
void append_table_cell_markdown(std::string& out, std::string_view text,
                                std::size_t piece = std::size_t(1) << 20);
// Where append_table_cell_markdown cuts `text`, in order.
std::vector<std::size_t> table_cell_cuts(std::string_view text, std::size_t piece);

// Reads and converts the file. Throws varo::Error (CoreError Io when the file
// cannot be read, CoreError Document otherwise).
std::string delimited_to_markdown(const std::filesystem::path& path, bool tab_separated);

// The same for bytes already read.
std::string delimited_bytes_to_markdown(std::string_view bytes, bool tab_separated);

}  // namespace varo
