// Writes the empty index the program copies for every new library (see
// `library::index_template_write`); run by the build, its file is built into the program.
#include <cstdio>
#include <exception>

#include "core/library/index/schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    varo::library::index_template_write(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
