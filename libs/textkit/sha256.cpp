#include "libs/textkit/sha256.h"

#include <openssl/sha.h>

namespace textkit {

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string hex_lower(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace textkit
