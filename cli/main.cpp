#include "cli/cite/cite_commands.h"
#include "cli/commands/classify_command.h"
#include "cli/commands/info_commands.h"
#include "cli/commands/jobs_command.h"
#include "cli/commands/postprocess.h"
#include "cli/commands/render_pages.h"
#include "cli/dispatch/engine_broker.h"
#include "cli/run/entry.h"
#include "cli/run/native_launch.h"
#include "cli/serve/serve_command.h"
#include "core/landing/commit.h"

int main(int argc, char** argv) {
  varo::cli::engine_broker_install();
  varo::cli::native_host_install();
  varo::cli::serve_install();
  varo::cli::cite_install();
  varo::cli::info_commands_install();
  varo::cli::jobs_install();
  varo::cli::classify_install();
  varo::cli::render_pages_install();
  varo::cli::postprocess_install();
  // Every Markdown write into a library document goes through its landing.
  varo::landing::markdown_landing_install();
  return varo::cli::run_main(argc, argv);
}
