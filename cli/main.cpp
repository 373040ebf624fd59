#include "cli/run/entry.h"

int main(int argc, char** argv) { return varo::cli::run_main(argc, argv); }
