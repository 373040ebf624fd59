// After a tidy, the window keeps its state: what in it named a material in
// its old folder follows the moves (the open document, the picked
// materials, the make job, the AI panel and the AI results waiting for
// 取回). At every library load the pending
// records catch up with a tidy made while the window was not looking.
#include <QPointer>
#include <QThreadPool>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/feeder/restore.h"

namespace varo_desktop {

void ShellWindow::tidy_followed(const shell::PendingFollowed& f) {
  for (const auto& line : f.problems) std::fprintf(stderr, "%s\n", line.c_str());
  const auto& moves = f.moves;
  if (!moves.empty()) {
    if (s_.open_doc) {
      std::string doc = *s_.open_doc;
      if (shell::tidy_follow(doc, moves)) {
        // The reader shows the same material from its new folder.
        s_.open_doc = doc;
        document_open(doc);
        start_load(shell::Load::Document);
      }
    }
    shell::tidy_follow(pick_.picked, moves);
    if (s_.make.make) shell::tidy_follow(*s_.make.make, moves);
    if (ai_panel_ && !ai_panel::ai_busy(*ai_panel_)) shell::tidy_follow(ai_panel_->path, moves);
  }
  if (!moves.empty() && shell::tidy_follow(ai_tickets_.runs, moves) > 0) ai_pickup_publish();
  if (f.ai > 0) {
    // Read again from the rewritten record: a read begun before it was
    // rewritten may still answer with the old paths.
    ai_tickets_.library.reset();
    ai_pickup_reload();
  }
  // A job left by an earlier run that is not shown yet is read from its
  // rewritten record.
  if (f.make > 0 && !s_.make.make) make_leftover_reload();
  publish();
}

void ShellWindow::tidy_repath_start() {
  if (!library_ || !data_root_) return;
  pool_then<shell::PendingFollowed>(
      this,
      [root = *data_root_, lib = *library_] {
        return shell::tidy_repath_pending(root, lib, [](const std::filesystem::path& l) {
          auto program = cli::cli_locate();
          if (!program)
            return cli::Result<std::vector<pending::Move>>(
                cli::RunError::simple(cli::RunError::Kind::Missing));
          return feeder::tidy_moves_query(*program, l, cli::new_token());
        });
      },
      [this, lib = *library_](const shell::PendingFollowed& f) {
        // An answer for a library no longer open changes nothing here.
        if (!library_ || !feeder::path_equal(library_->string(), lib.string())) return;
        tidy_followed(f);
      });
}

}  // namespace varo_desktop
