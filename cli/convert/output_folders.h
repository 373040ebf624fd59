// Folders for the products of a run. A result that has nowhere to go is
// handed a path in a folder that is never created, so that writing it fails
// and the input is reported as not written.
#pragma once

#include <filesystem>
#include <system_error>

namespace varo::cli::convert {

// Whether `path` lies in that never-created folder of this run.
bool output_path_unwritable(const std::filesystem::path& path);

// Creates `folder` with its missing parents, except the never-created one
// (left to fail at the write).
void output_folder_create(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace varo::cli::convert
