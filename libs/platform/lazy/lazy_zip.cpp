// libzip, loaded on first use. Only the office, archive and export paths open a ZIP container, and the
// library brings the crypto library and bzip2 with it into every start of the program. The program
// links these forwarders instead (see lazy_curl.cpp); a libzip function not forwarded here fails the
// link: add its line. Without the library every call answers failure (a null archive, -1).
#include <zip.h>

#include <cstring>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* zip_library() {
  static void* handle = platform::lazy::open_library(LAZY_ZIP_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(zip_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(zip_library(), name, params, args)

constexpr const char* kMissing = "libzip could not be loaded";

}  // namespace

LAZY(zip_close, int, (zip_t * z), (z), -1)
LAZY(zip_dir_add, zip_int64_t, (zip_t * z, const char* n, zip_flags_t f), (z, n, f), -1)
LAZY_VOID(zip_discard, (zip_t * z), (z))
LAZY_VOID(zip_error_fini, (zip_error_t * e), (e))
LAZY(zip_error_strerror, const char*, (zip_error_t * e), (e), kMissing)
LAZY(zip_fclose, int, (zip_file_t * f), (f), -1)
LAZY(zip_file_add, zip_int64_t, (zip_t * z, const char* n, zip_source_t* s, zip_flags_t f), (z, n, s, f), -1)
LAZY(zip_file_set_mtime, int, (zip_t * z, zip_uint64_t i, time_t t, zip_flags_t f), (z, i, t, f), -1)
LAZY(zip_file_strerror, const char*, (zip_file_t * f), (f), kMissing)
LAZY(zip_fopen_index, zip_file_t*, (zip_t * z, zip_uint64_t i, zip_flags_t f), (z, i, f), nullptr)
LAZY(zip_file_get_external_attributes, int,
     (zip_t * z, zip_uint64_t i, zip_flags_t f, zip_uint8_t* os, zip_uint32_t* attributes),
     (z, i, f, os, attributes), -1)
LAZY(zip_fread, zip_int64_t, (zip_file_t * f, void* b, zip_uint64_t n), (f, b, n), -1)
LAZY(zip_get_name, const char*, (zip_t * z, zip_uint64_t i, zip_flags_t f), (z, i, f), nullptr)
LAZY(zip_get_num_entries, zip_int64_t, (zip_t * z, zip_flags_t f), (z, f), -1)
LAZY(zip_name_locate, zip_int64_t, (zip_t * z, const char* n, zip_flags_t f), (z, n, f), -1)
LAZY(zip_open, zip_t*, (const char* p, int f, int* e), (p, f, e), (e ? * e = ZIP_ER_INTERNAL : 0, nullptr))
LAZY(zip_open_from_source, zip_t*, (zip_source_t * s, int f, zip_error_t* e), (s, f, e), nullptr)
LAZY(zip_set_file_compression, int, (zip_t * z, zip_uint64_t i, zip_int32_t m, zip_uint32_t l), (z, i, m, l),
     -1)
LAZY(zip_source_buffer, zip_source_t*, (zip_t * z, const void* d, zip_uint64_t n, int f), (z, d, n, f),
     nullptr)
LAZY(zip_source_buffer_create, zip_source_t*, (const void* d, zip_uint64_t n, int f, zip_error_t* e),
     (d, n, f, e), nullptr)
LAZY(zip_source_close, int, (zip_source_t * s), (s), -1)
LAZY_VOID(zip_source_free, (zip_source_t * s), (s))
LAZY_VOID(zip_source_keep, (zip_source_t * s), (s))
LAZY(zip_source_open, int, (zip_source_t * s), (s), -1)
LAZY(zip_source_read, zip_int64_t, (zip_source_t * s, void* b, zip_uint64_t n), (s, b, n), -1)
LAZY(zip_source_seek, int, (zip_source_t * s, zip_int64_t o, int w), (s, o, w), -1)
LAZY(zip_source_tell, zip_int64_t, (zip_source_t * s), (s), -1)
LAZY(zip_stat_index, int, (zip_t * z, zip_uint64_t i, zip_flags_t f, zip_stat_t* st), (z, i, f, st), -1)
LAZY(zip_strerror, const char*, (zip_t * z), (z), kMissing)

// The initialisers leave a usable (empty) value even without the library.
extern "C" void zip_error_init(zip_error_t* e) {
  static std::atomic<void (*)(zip_error_t*)> slot{nullptr};
  if (auto f = platform::lazy::resolve(slot, zip_library(), "zip_error_init")) return f(e);
  std::memset(e, 0, sizeof *e);
}
extern "C" void zip_error_init_with_code(zip_error_t* e, int code) {
  static std::atomic<void (*)(zip_error_t*, int)> slot{nullptr};
  if (auto f = platform::lazy::resolve(slot, zip_library(), "zip_error_init_with_code")) return f(e, code);
  std::memset(e, 0, sizeof *e);
  e->zip_err = code;
}
extern "C" void zip_stat_init(zip_stat_t* st) {
  static std::atomic<void (*)(zip_stat_t*)> slot{nullptr};
  if (auto f = platform::lazy::resolve(slot, zip_library(), "zip_stat_init")) return f(st);
  std::memset(st, 0, sizeof *st);
}
