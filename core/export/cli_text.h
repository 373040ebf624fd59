// Small texts the tools commands share: shell quoting, sizes, file kinds,
// yes/no answers, "~" paths and Markdown table cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::exporting {

std::string shell_quote(std::string_view arg);
// "varo" + the arguments after the program name, quoted, + "--replace".
std::string replace_hint_command(const std::vector<std::string>& argv);
bool is_all_digits(std::string_view text);
// MiB or GiB with one decimal.
std::string format_size(std::uint64_t bytes);
// "50MB" -> 52428800; blank -> none. Throws varo::Error.
std::optional<std::uint64_t> parse_size(std::string_view text);
// File kind numbers (0 keynote .. 8 other); empty list -> none. Throws.
std::optional<std::vector<int>> parse_kinds(const std::vector<std::string>& names);
bool answer_is_yes(std::string_view answer);
std::filesystem::path expand_tilde(const std::filesystem::path& path);
std::string md_cell_escape(std::string_view text);
// Decimal units: "1.5 KB", "999 字节".
std::string byte_size_text(std::uint64_t bytes);
// As result lines show sizes: "12KB" up to 1 MiB, then "2.5MB".
std::string size_kb_mb(std::uint64_t bytes);

}  // namespace varo::exporting
