#include <cstdio>
#include <iostream>
#include <string_view>

#include "cli/cite/cite_commands.h"
#include "cli/commands/auth_command.h"
#include "cli/commands/backup_command.h"
#include "cli/commands/classify_command.h"
#include "cli/commands/clip_command.h"
#include "cli/commands/doctor_command.h"
#include "cli/commands/engine_command.h"
#include "cli/commands/import_command.h"
#include "cli/commands/info_commands.h"
#include "cli/commands/jobs_command.h"
#include "cli/commands/kb_command.h"
#include "cli/commands/log_command.h"
#include "cli/commands/postprocess.h"
#include "cli/commands/render_pages.h"
#include "cli/commands/siterule_command.h"
#include "cli/commands/tasks_command.h"
#include "cli/commands/upgrade_command.h"
#include "cli/commands/zotero_styles_command.h"
#include "cli/convert/runner.h"
#include "cli/dispatch/engine_broker.h"
#include "cli/library/edit_commands.h"
#include "cli/library/home_command.h"
#include "cli/library/index_command.h"
#include "cli/library/item_commands.h"
#include "cli/library/item_edit_commands.h"
#include "cli/library/item_locate.h"
#include "cli/library/list_command.h"
#include "cli/library/note_commands.h"
#include "cli/library/opened_where.h"
#include "cli/library/policy_command.h"
#include "cli/library/reconvert_command.h"
#include "cli/library/relocate_command.h"
#include "cli/library/replace_command.h"
#include "cli/library/saved_search_commands.h"
#include "cli/library/search_command.h"
#include "cli/library/tidy_command.h"
#include "cli/prefs/config_command.h"
#include "cli/prefs/prefs_command.h"
#include "cli/recipe/recipe_command.h"
#include "cli/run/entry.h"
#include "cli/run/native_launch.h"
#include "cli/serve/serve_command.h"
#include "cli/tools/tools_command.h"
#include "core/landing/commit.h"
#include "core/library/index/schema.h"
#include "core/pdf/engine.h"
#include "core/run/url_notice.h"
#include "core/tasks/task_ledger.h"
#include "core/work/console.h"
#include "libs/platform/terminal.h"
#include "libs/strata/diagnostics.h"

namespace {

// The commands' handlers and the hooks between the program's parts. Only a run that goes on to a
// command needs them: a version or help request and a bad command line are answered without.
void install_commands() {
  varo::cli::engine_broker_install();
  varo::cli::native_host_install();
  varo::cli::serve_install();
  varo::cli::recipe_install();
  varo::cli::cite_install();
  varo::cli::tools_install();
  varo::cli::auth_install();
  varo::cli::engine_install();
  varo::cli::tasks_install();
  varo::cli::info_commands_install();
  varo::cli::jobs_install();
  varo::cli::classify_install();
  varo::cli::clip_command_install();
  varo::cli::backup_install();
  varo::cli::doctor_install();
  varo::cli::log_command_install();
  varo::cli::upgrade_install();
  varo::cli::render_pages_install();
  varo::cli::postprocess_install();
  varo::cli::siterule_install();
  varo::cli::library_list_install();
  varo::cli::library_home_install();
  varo::cli::library_note_commands_install();
  // Library moves carry the fetched-task ledger along.
  varo::cloud_tasks_repath_install();
  varo::cli::item_commands_install();
  varo::cli::item_locate_install();
  varo::cli::item_edit_commands_install();
  varo::cli::library_opened_where_install();
  varo::cli::library_policy_install();
  varo::cli::library_index_install();
  varo::cli::library_edit_install();
  varo::cli::library_tidy_install();
  varo::cli::library_relocate_install();
  varo::cli::library_replace_install();
  varo::cli::library_reconvert_install();
  varo::cli::library_saved_search_install();
  varo::cli::import_commands_install();
  varo::cli::kb_search_install();
  varo::cli::kb_commands_install();
  varo::cli::prefs_install();
  varo::cli::config_install();
  varo::cli::zotero_styles_install();
  // Every Markdown write into a library document goes through its landing.
  varo::landing::markdown_landing_install();
  // Web addresses are fetched only once the usage notice was accepted.
  varo::cli::convert::set_web_notice_check([](bool yes) {
    varo::url_notice_ensure(yes, std::cin, std::cerr, platform::is_terminal(platform::Stream::In));
  });
}

}  // namespace

// The empty index built into the program (cli/CMakeLists.txt).
extern "C" __attribute__((visibility("hidden"))) const unsigned char varo_index_template_bytes[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char varo_index_template_end[];

int main(int argc, char** argv) {
  varo::cli::answer_bare_version(argc, argv);
  varo::library::index_template_provide(
      varo_index_template_bytes, static_cast<size_t>(varo_index_template_end - varo_index_template_bytes));
  // The PDF library does not print: its timing and debug lines come here.
  strata::diagnostic_sink_set(
      [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
  // Nor does the engine: its notices for the console come here, through the
  // colour filter the run puts on standard error.
  varo::console_sink_set([](std::string_view text) {
    std::cerr << text;
    std::cerr.flush();
  });
  // The parse child of a one-PDF run reads the pages while the run is set up (no other thread runs yet).
  if (auto pdf = varo::cli::single_pdf_input(argc, argv)) varo::pdf_parse_head_start(*pdf);
  return varo::cli::run_main(argc, argv, install_commands);
}
