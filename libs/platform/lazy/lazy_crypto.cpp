// The crypto library (digests, random bytes, signature checks), loaded on first use: it is large, relocated
// and set up at every start of the program though most commands never take a digest. The program links these
// forwarders instead (see lazy_curl.cpp); a function not forwarded here fails the link: add its line.
// Without the library the program cannot keep its promises (digests, random names) and stops with
// the loader's reason, as it did when the library was missing at start.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdlib>

#include "libs/platform/lazy/lazy_library.h"

namespace {

// Opened, and set up without its clean-up at exit: that clean-up frees the library's locks, and a
// worker still taking a digest while the program ends (a run that stops early, with the digest
// library warming on the pool) would wait on a freed lock for ever, and the exit with it.
void* crypto_open() {
  void* handle = platform::lazy::open_library(LAZY_CRYPTO_SONAME);
  if (!handle) return nullptr;
  using Init = int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*);
  if (auto init = reinterpret_cast<Init>(dlsym(handle, "OPENSSL_init_crypto")))
    init(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return handle;
}

void* crypto_library() {
  static void* handle = crypto_open();
  if (!handle) std::exit(127);
  return handle;
}

template <class T>
[[noreturn]] T stop() {
  std::exit(127);
}

#define LAZY(name, ret, params, args) PLATFORM_LAZY(crypto_library(), name, ret, params, args, stop<ret>())
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(crypto_library(), name, params, args)

}  // namespace

LAZY(EVP_Digest, int,
     (const void* d, size_t n, unsigned char* md, unsigned int* len, const EVP_MD* type, ENGINE* impl),
     (d, n, md, len, type, impl))
LAZY(EVP_DigestInit_ex, int, (EVP_MD_CTX * c, const EVP_MD* type, ENGINE* impl), (c, type, impl))
LAZY(EVP_DigestUpdate, int, (EVP_MD_CTX * c, const void* d, size_t n), (c, d, n))
LAZY(EVP_DigestFinal_ex, int, (EVP_MD_CTX * c, unsigned char* md, unsigned int* len), (c, md, len))
LAZY(EVP_MD_CTX_new, EVP_MD_CTX*, (void), ())
LAZY_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * c), (c))
LAZY(EVP_md5, const EVP_MD*, (void), ())
LAZY(EVP_sha256, const EVP_MD*, (void), ())
LAZY(EVP_EncodeBlock, int, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
LAZY(RAND_bytes, int, (unsigned char* b, int n), (b, n))
LAZY(SHA256, unsigned char*, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
LAZY(BIO_new_mem_buf, BIO*, (const void* buf, int len), (buf, len))
LAZY(BIO_free, int, (BIO * a), (a))
LAZY(PEM_read_bio_PUBKEY, EVP_PKEY*, (BIO * bp, EVP_PKEY** x, pem_password_cb* cb, void* u), (bp, x, cb, u))
LAZY(EVP_PKEY_get_id, int, (const EVP_PKEY* pkey), (pkey))
LAZY_VOID(EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
LAZY(EVP_DigestVerifyInit, int,
     (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
     (ctx, pctx, type, e, pkey))
LAZY(EVP_DigestVerify, int,
     (EVP_MD_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen),
     (ctx, sig, siglen, tbs, tbslen))
