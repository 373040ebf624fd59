// `library opened` and `library where`.
#pragma once

#include <filesystem>
#include <string>

namespace varo::cli {

// The material's path below `docs`, "/"-joined; throws when it is not below
// it or is the folder itself.
std::string opened_rel(const std::filesystem::path& docs, const std::filesystem::path& doc);

void library_opened_where_install();

}  // namespace varo::cli
