// SHA-256 digests in lower-case hexadecimal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace textkit {

std::string sha256_hex(std::string_view bytes);
// Loads and sets up what digests of long data use, ahead of the first one
// (short data never needs it).
void sha256_prepare_long();
// Bytes as lower-case hexadecimal, two digits each.
std::string hex_lower(std::string_view bytes);

// A digest fed in pieces (files read in chunks, several fields in turn).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32 bytes of the digest; the object is spent afterwards.
  std::string finish();
  std::string finish_hex() { return hex_lower(finish()); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace textkit
