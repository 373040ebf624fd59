// libarchive, loaded on first use. Only comic archives packed as RAR, 7z or tar and update packages
// are read with it, and it brings its compression and XML libraries into every start of the program.
// The program links these forwarders instead (see lazy_curl.cpp); a libarchive function not forwarded
// here fails the link: add its line. Without the library every call answers failure (ARCHIVE_FATAL,
// a null handle, -1), which the readers report as an archive they cannot open.
#include <archive.h>
#include <archive_entry.h>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* archive_library() {
  static void* handle = platform::lazy::open_library(LAZY_ARCHIVE_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) PLATFORM_LAZY(archive_library(), name, ret, params, args, fallback)

constexpr const char* kMissing = "libarchive could not be loaded";

}  // namespace

LAZY(archive_read_new, struct archive*, (void), (), nullptr)
LAZY(archive_read_free, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_filter_all, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_filter_gzip, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_format_7zip, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_format_rar, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_format_rar5, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_format_tar, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_support_format_zip, int, (struct archive * a), (a), ARCHIVE_FATAL)
LAZY(archive_read_open_filename, int, (struct archive * a, const char* name, size_t block), (a, name, block),
     ARCHIVE_FATAL)
LAZY(archive_read_next_header, int, (struct archive * a, struct archive_entry** e), (a, e), ARCHIVE_FATAL)
LAZY(archive_read_data, la_ssize_t, (struct archive * a, void* b, size_t n), (a, b, n), -1)
LAZY(archive_read_data_block, int, (struct archive * a, const void** b, size_t* n, la_int64_t* o), (a, b, n, o),
     ARCHIVE_FATAL)
LAZY(archive_error_string, const char*, (struct archive * a), (a), kMissing)
LAZY(archive_entry_filetype, __LA_MODE_T, (struct archive_entry * e), (e), 0)
LAZY(archive_entry_pathname, const char*, (struct archive_entry * e), (e), nullptr)
LAZY(archive_entry_pathname_utf8, const char*, (struct archive_entry * e), (e), nullptr)
LAZY(archive_entry_size, la_int64_t, (struct archive_entry * e), (e), 0)
LAZY(archive_entry_size_is_set, int, (struct archive_entry * e), (e), 0)
