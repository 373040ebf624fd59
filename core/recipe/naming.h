// The names that conversion, the tools and card making give a document
// fetched from a web address or named after its title. They never fail.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/placement.h"

namespace varo::recipe {

// The word that names where a run's results go in its messages: "库" when
// they land in a library, else "输出目录".
std::string output_place_label(const Placement& placement);

// The library folder a converted document of `input` lands in, with the
// placement's open library: the library's documents folder in library mode;
// otherwise the "docs" folder of the library that holds the input. None
// whenever the placement holds no open library.
struct LibraryLanding {
  std::filesystem::path folder;
  std::shared_ptr<library::LibraryWriteHandle> library;
};
std::optional<LibraryLanding> library_landing(const Placement& placement, const std::filesystem::path& input);

// The raw (still percent-encoded) last part of the address's path without
// an extension that holds a letter ("v1.2" stays whole); the host for a path
// ending in "/"; `fallback` for a text that is no address.
std::string url_last_name(std::string_view url, std::string_view fallback);

// The file name (no extension) of a document fetched from the address: the
// last name decoded when that gives UTF-8, made safe; the host, then
// `fallback`, when nothing is left.
std::string url_file_name(std::string_view url, std::string_view fallback);

// A title's words joined by single blanks and made safe; when nothing is
// left, the address's file name (fallback "output").
std::string title_file_name(std::string_view title, std::string_view url);

// Control characters and \ / : * ? " < > | become "_"; dots, underscores
// and white space are trimmed from both ends. No length limit.
std::string clean_name_part(std::string_view text);

}  // namespace varo::recipe
