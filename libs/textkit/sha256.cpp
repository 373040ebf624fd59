#include "libs/textkit/sha256.h"

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace textkit {

namespace {

// Small data (a record, a short input) is digested by GLib, which the program has loaded at its
// start already; the crypto library loads on first use and takes milliseconds to load and set up,
// more than a short run spends on everything else it digests. Longer data goes to the crypto
// library's digest, several times faster per byte. Both give the same SHA-256.
constexpr size_t kSmallDigest = 64 * 1024;

void small_digest(std::string_view bytes, unsigned char (&out)[SHA256_DIGEST_LENGTH]) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  gsize n = SHA256_DIGEST_LENGTH;
  g_checksum_get_digest(c, out, &n);
  g_checksum_free(c);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  if (bytes.size() <= kSmallDigest)
    small_digest(bytes, d);
  else
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

void sha256_prepare_long() {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(""), 0, d);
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

// The pieces are held while they are small; past that the crypto library's digest takes them over.
struct Sha256::State {
  std::string held;
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  State& s = *state_;
  if (!s.ctx) {
    if (s.held.size() + bytes.size() <= kSmallDigest) {
      s.held.append(bytes);
      return;
    }
    s.ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(s.ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(s.ctx, s.held.data(), s.held.size());
    std::string().swap(s.held);
  }
  EVP_DigestUpdate(s.ctx, bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  State& s = *state_;
  if (!s.ctx) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    small_digest(s.held, d);
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(s.ctx, d, &n);
  return std::string(reinterpret_cast<const char*>(d), n);
}

}  // namespace textkit
