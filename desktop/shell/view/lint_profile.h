// Which named proofreading profile a version file beside a material was
// written with, told from its file name alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace varo_desktop::shell::view {

// 1 blog, 2 wechat, 3 book, 4 talk, 5 paper: the stem ends in "_lint-" and
// the profile's word (letter case counts). None for the check without a
// profile ("_lint") and for every other file.
std::optional<uint8_t> lint_profile_of(const std::filesystem::path& file);

}  // namespace varo_desktop::shell::view
