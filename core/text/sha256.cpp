/*
 * Hashes a file in 64 KiB pieces, so its size does not matter for memory.
 */
#include "core/text/sha256.h"

#include <fstream>
#include <vector>

#include "core/error/error.h"

namespace varo {
std::string file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("读不了 " + path.string());
  textkit::Sha256 sha;
  std::vector<char> buf(65536);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail state, but its bytes still count.
    if (in.gcount() > 0) sha.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) throw Error("读不了 " + path.string());
  return sha.finish_hex();
}

}  // namespace varo
