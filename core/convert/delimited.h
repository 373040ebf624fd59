// CSV and TSV files to one Markdown table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

// The cap on table cells that the spreadsheet readers use, applied to
// delimited text as well.
inline constexpr std::uint64_t kMaxTableCells = 2'000'000;

// Reads and converts the file. Throws varo::Error (CoreError Io when the file
// cannot be read, CoreError Document otherwise).
std::string delimited_to_markdown(const std::filesystem::path& path, bool tab_separated);

// The same for bytes already read.
std::string delimited_bytes_to_markdown(std::string_view bytes, bool tab_separated);

}  // namespace varo
