// toml++'s compiled part, for the program's static link (see cmake/deps.cmake). Built with the flags the
// shared library's users are built with, so the names match.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
