// The GnuTLS functions the statically linked PDF object library (qpdf) calls for its crypto provider,
// loaded on first use: GnuTLS and the eight libraries under it would otherwise load, and run their
// constructors, at every start of the program.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* gnutls_library() {
  static void* handle = platform::lazy::open_library(LAZY_GNUTLS_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(gnutls_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(gnutls_library(), name, params, args)

}  // namespace

LAZY(gnutls_hash_init, int, (gnutls_hash_hd_t * h, gnutls_digest_algorithm_t a), (h, a),
     GNUTLS_E_INTERNAL_ERROR)
LAZY(gnutls_hash, int, (gnutls_hash_hd_t h, const void* t, size_t n), (h, t, n), GNUTLS_E_INTERNAL_ERROR)
LAZY_VOID(gnutls_hash_deinit, (gnutls_hash_hd_t h, void* d), (h, d))
LAZY(gnutls_cipher_init, int,
     (gnutls_cipher_hd_t * h, gnutls_cipher_algorithm_t c, const gnutls_datum_t* k, const gnutls_datum_t* iv),
     (h, c, k, iv), GNUTLS_E_INTERNAL_ERROR)
LAZY(gnutls_cipher_encrypt2, int, (gnutls_cipher_hd_t h, const void* t, size_t tn, void* c, size_t cn),
     (h, t, tn, c, cn), GNUTLS_E_INTERNAL_ERROR)
LAZY(gnutls_cipher_decrypt2, int, (gnutls_cipher_hd_t h, const void* c, size_t cn, void* t, size_t tn),
     (h, c, cn, t, tn), GNUTLS_E_INTERNAL_ERROR)
LAZY_VOID(gnutls_cipher_deinit, (gnutls_cipher_hd_t h), (h))
LAZY(gnutls_cipher_get_key_size, size_t, (gnutls_cipher_algorithm_t c), (c), 0)
LAZY(gnutls_rnd, int, (gnutls_rnd_level_t l, void* d, size_t n), (l, d, n), GNUTLS_E_INTERNAL_ERROR)
LAZY(gnutls_strerror, const char*, (int e), (e), "GnuTLS could not be loaded")
