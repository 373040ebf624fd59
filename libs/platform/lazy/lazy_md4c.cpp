// md4c, loaded on first use. Only the lint, the Markdown merge and split and the web page's asset list
// parse Markdown through it; linked in, the library was mapped and relocated at every start of the
// program, `--version` too. The program links this forwarder instead (see lazy_curl.cpp). The callers
// read what the parse reported through its callbacks, so a parse that cannot run must not look like an
// empty document: without the library the call throws, naming it.
#include <md4c.h>

#include <stdexcept>
#include <string>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* md4c_library() {
  static void* handle = platform::lazy::open_library(LAZY_MD4C_SONAME);
  return handle;
}

[[noreturn]] int missing() {
  throw std::runtime_error(std::string(LAZY_MD4C_SONAME) + " could not be loaded");
}

}  // namespace

PLATFORM_LAZY(md4c_library(), md_parse, int,
              (const MD_CHAR* text, MD_SIZE size, const MD_PARSER* parser, void* userdata),
              (text, size, parser, userdata), missing())
