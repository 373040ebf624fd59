// Facts about recordings and comic archives that pricing and the batch size
// guard need, read from the files' own headers without decoding them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo::cli {

// The playing time of an MP4-family file (from its movie header) or of a WAV
// file (from its data size); none when it cannot be read.
std::optional<uint64_t> media_duration_ms(const std::filesystem::path& path);

// The number of pictures in a comic archive (CBZ); throws varo::Error
// "读取 CBZ 失败: {}" when the archive cannot be read.
uint64_t comic_page_count(const std::filesystem::path& path);

// Whether an archive entry is a page picture: a picture file by extension,
// not a folder, a hidden file or a resource fork.
bool comic_picture_name(std::string name);

}  // namespace varo::cli
