/*
 * Names an archive's packing by matching its first 512 bytes against known signatures; a missing,
 * empty or unmatched file gives Unknown.
 */
#include "core/input/archive_packing.h"

#include <fstream>
#include <string_view>

namespace varo {

namespace fs = std::filesystem;

ComicPacking comic_archive_packing(const fs::path& archive) {
  std::ifstream f(archive, std::ios::binary);
  char head[512] = {};
  f.read(head, sizeof head);
  const std::string_view h(head, static_cast<std::size_t>(f.gcount()));
  if (h.starts_with(std::string_view("PK\x03\x04", 4)) || h.starts_with(std::string_view("PK\x05\x06", 4)))
    return ComicPacking::Zip;
  if (h.starts_with("Rar!\x1a\x07")) return ComicPacking::Rar;
  if (h.starts_with(std::string_view("7z\xBC\xAF\x27\x1C", 6))) return ComicPacking::SevenZip;
  // The tar mark sits at offset 257, and substr would throw if a short file ended before it.
  if (h.size() >= 262 && h.substr(257, 5) == "ustar") return ComicPacking::Tar;
  return ComicPacking::Unknown;
}

}  // namespace varo
