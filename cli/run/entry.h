#pragma once

namespace varo::cli {

// The whole program: parses, runs, and returns the process exit code.
int run_main(int argc, char** argv);

}  // namespace varo::cli
