#include "core/text/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

#include "core/error/error.h"

namespace varo {
std::string file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("读不了 " + path.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(65536);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  const bool bad = in.bad();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  EVP_MD_CTX_free(ctx);
  if (bad) throw Error("读不了 " + path.string());
  return textkit::hex_lower(std::string_view(reinterpret_cast<const char*>(d), n));
}

}  // namespace varo
