// OpenCC, loaded on first use. Only `tools t2s` converts between traditional and simplified characters,
// and the library is C++: linked in, it brought the shared C++ runtime into every start of the program.
// The program links these forwarders to OpenCC's C interface instead (see lazy_curl.cpp), so no C++
// object crosses between the library and the program. Without the library opening a table fails and
// its error names the missing library.
#include <opencc/opencc.h>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* opencc_library() {
  static void* handle = platform::lazy::open_library(LAZY_OPENCC_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(opencc_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(opencc_library(), name, params, args)

}  // namespace

LAZY(opencc_open, opencc_t, (const char* config), (config), reinterpret_cast<opencc_t>(-1))
LAZY(opencc_close, int, (opencc_t od), (od), -1)
LAZY(opencc_convert_utf8, char*, (opencc_t od, const char* input, size_t length), (od, input, length),
     nullptr)
LAZY_VOID(opencc_convert_utf8_free, (char* str), (str))
LAZY(opencc_error, const char*, (void), (), "libopencc could not be loaded")
