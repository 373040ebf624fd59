// The forwarders that load libcurl and GnuTLS on first use pass every kind of argument through.
#include <curl/curl.h>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

TEST(LazyCurl, ForwardsEachKindOfOption) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  // One option of each argument kind: long, pointer, function, 64-bit offset.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(1) << 40), CURLE_OK);
  // A value the library checks comes through as given: a negative one is refused.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  char* url = nullptr;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::string(url), "http://127.0.0.1:9/");
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
  char* escaped = curl_easy_escape(h, "a b", 3);
  ASSERT_NE(escaped, nullptr);
  EXPECT_STREQ(escaped, "a%20b");
  curl_free(escaped);
  curl_easy_cleanup(h);

  CURLU* u = curl_url();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(curl_url_set(u, CURLUPART_URL, "https://example.org/a/../b?q=1", 0), CURLUE_OK);
  char* path = nullptr;
  ASSERT_EQ(curl_url_get(u, CURLUPART_PATH, &path, 0), CURLUE_OK);
  EXPECT_STREQ(path, "/b");
  curl_free(path);
  curl_url_cleanup(u);
}

TEST(LazyGnutls, DigestsAndCiphers) {
  gnutls_hash_hd_t hash;
  ASSERT_EQ(gnutls_hash_init(&hash, GNUTLS_DIG_MD5), 0);
  ASSERT_EQ(gnutls_hash(hash, "abc", 3), 0);
  unsigned char digest[16];
  gnutls_hash_deinit(hash, digest);
  std::string hex;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");

  EXPECT_EQ(gnutls_cipher_get_key_size(GNUTLS_CIPHER_AES_128_CBC), 16u);
  unsigned char key_bytes[16] = {}, iv_bytes[16] = {}, plain[16] = {'v', 'a', 'r', 'o'}, sealed[16], back[16];
  gnutls_datum_t key{key_bytes, 16}, iv{iv_bytes, 16};
  gnutls_cipher_hd_t enc, dec;
  ASSERT_EQ(gnutls_cipher_init(&enc, GNUTLS_CIPHER_AES_128_CBC, &key, &iv), 0);
  ASSERT_EQ(gnutls_cipher_encrypt2(enc, plain, 16, sealed, 16), 0);
  gnutls_cipher_deinit(enc);
  ASSERT_EQ(gnutls_cipher_init(&dec, GNUTLS_CIPHER_AES_128_CBC, &key, &iv), 0);
  ASSERT_EQ(gnutls_cipher_decrypt2(dec, sealed, 16, back, 16), 0);
  gnutls_cipher_deinit(dec);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16), std::string(reinterpret_cast<char*>(plain), 16));

  unsigned char random[8] = {};
  EXPECT_EQ(gnutls_rnd(GNUTLS_RND_NONCE, random, sizeof random), 0);
  EXPECT_STRNE(gnutls_strerror(GNUTLS_E_MEMORY_ERROR), "GnuTLS could not be loaded");
}

}  // namespace
