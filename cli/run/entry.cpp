#include "cli/run/entry.h"

#include <cstdio>
#include <cstring>

namespace varo::cli {

int run_main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("varo %s\n", VARO_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "varo：命令行尚未就绪\n");
  return 2;
}

}  // namespace varo::cli
