#include "cli/cite/cite_commands.h"
#include "cli/dispatch/engine_broker.h"
#include "cli/run/entry.h"
#include "cli/run/native_launch.h"
#include "cli/serve/serve_command.h"
#include "cli/tools/tools_command.h"
#include "core/landing/commit.h"

int main(int argc, char** argv) {
  varo::cli::engine_broker_install();
  varo::cli::native_host_install();
  varo::cli::serve_install();
  varo::cli::cite_install();
  varo::cli::tools_install();
  // Every Markdown write into a library document goes through its landing.
  varo::landing::markdown_landing_install();
  return varo::cli::run_main(argc, argv);
}
