/*
 * Reads a whole input file as bytes or as UTF-8 text, and turns a system error into a document
 * error that begins with the caller's wording.
 */
#include "core/convert/read_text.h"

#include <fmt/format.h>

#include <system_error>

#include "core/convert/document_dispatch.h"
#include "core/library/text.h"
#include "libs/platform/files.h"

namespace varo {

std::string document_bytes(const std::filesystem::path& path, std::string_view failure) {
  try {
    return platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("{}: {}", failure, e.code().message()));
  }
}

std::string document_text(const std::filesystem::path& path, std::string_view failure) {
  std::string text = library::utf8_lossy(document_bytes(path, failure));
  // Counts bytes, three per mark, so several marks go in one erase.
  std::size_t bom = 0;
  while (text.compare(bom, 3, "\xEF\xBB\xBF") == 0) bom += 3;
  text.erase(0, bom);
  return text;
}

}  // namespace varo
