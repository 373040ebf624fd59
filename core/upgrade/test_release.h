// Update packages and signatures for tests: a package of named entries,
// an Ed25519 key pair and a signature as the update server publishes it.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/text/base64.h"

namespace varo::upgrade::testing {

struct Entry {
  std::string name, data;
  bool folder = false;
};

// A gzip'd tar or a ZIP of these entries.
inline bool pack(const std::filesystem::path& out, const std::vector<Entry>& entries, bool zip) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    return false;
  }
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(en, 0755);
    archive_entry_set_size(en, e.folder ? 0 : static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, en);
    if (!e.folder) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return true;
}

// An Ed25519 key pair: (private PEM, public PEM).
inline std::pair<std::string, std::string> key_pair() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  auto pem = [&](bool priv) {
    BIO* b = BIO_new(BIO_s_mem());
    if (priv)
      PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    else
      PEM_write_bio_PUBKEY(b, k);
    char* data;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
  };
  auto out = std::make_pair(pem(true), pem(false));
  EVP_PKEY_free(k);
  return out;
}

inline std::string sign(const std::string& private_pem, const std::string& text) {
  BIO* b = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
  size_t n = 64;
  std::string sig(n, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  BIO_free(b);
  return varo::base64_encode(sig.substr(0, n));
}

// Releases that must never be swapped in, and what the program says of each;
// the upgrade command and the background worker refuse the same ones.
struct ReleaseFault {
  std::string what;
  bool wrong_signer = false, no_key = false, wrong_digest = false, fail_in_place = false;
  std::string told;
};
inline const std::vector<ReleaseFault>& release_faults() {
  static const std::vector<ReleaseFault> faults = {
      {"signed with another key", true, false, false, false, "升级包签名校验失败：签名与升级包不符"},
      {"no public key set", false, true, false, false,
       "没有设置升级签名公钥（ORAV_UPDATE_PUBLIC_KEY），不安装无法核对签名的升级包"},
      {"digest differs", false, false, true, false, "SHA256 校验失败"},
      {"does not start in place", false, false, false, true, "新版本 v999.0.0 换上后无法启动（"},
  };
  return faults;
}

}  // namespace varo::upgrade::testing
