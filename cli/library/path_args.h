// Paths given on the command line of the library and item commands.
#pragma once

#include <filesystem>
#include <string>

namespace varo::cli {

// A leading "~" alone or "~/" becomes the home folder; other text is kept.
std::filesystem::path expand_tilde(const std::string& text);
// The text with "~" expanded, made absolute against the current folder
// (links not resolved, the path need not exist); empty text fails.
std::filesystem::path cli_path_arg(const std::string& text);
// A document of the library at `library`: as `cli_path_arg`, except that a relative path that names
// nothing from the current folder but names something under the library's "docs" folder (as
// `library list` prints them) or under the library itself is taken from there.
std::filesystem::path library_doc_arg(const std::filesystem::path& library, const std::string& text);

}  // namespace varo::cli
