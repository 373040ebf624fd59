// How an archive is packed, told by its first bytes.
#pragma once

#include <filesystem>

namespace varo {

enum class ComicPacking { Zip, Rar, SevenZip, Tar, Unknown };

// The packing told by the file's first bytes, whatever its extension says (many ".cbr" files are ZIPs).
ComicPacking comic_archive_packing(const std::filesystem::path& archive);

}  // namespace varo
