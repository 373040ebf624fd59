// A material shown on the Document page without a body yet is looked up
// again after each Materials listing; when its conversion finished or
// failed meanwhile the page opens it again (shell/view/doc_recheck.h).
#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/shell/view/doc_recheck.h"

namespace varo_desktop {

void ShellWindow::doc_recheck_start() {
  if (s_.page != Page::Document || !s_.open_doc || !library_ || !shell::view::doc_recheck_wanted(open_row_))
    return;
  const records::Doc opened = *open_row_;
  const std::string doc = *s_.open_doc;
  engine_run(shell::view::doc_recheck_args(library_->string(), shell::view::doc_recheck_folder(opened)), 60,
             [this, opened, doc](std::optional<std::string> a, std::string f) {
               // Another material opened, or the page left: nothing to do.
               if (s_.page != Page::Document || s_.open_doc != doc) return;
               std::vector<records::Doc> rows;
               try {
                 if (!a) throw records::ReadError(f);
                 rows = shell::view::doc_recheck_rows(*a);
               } catch (const records::ReadError& e) {
                 std::fprintf(stderr, "找转完的那份没成功：%s\n", e.what());
                 return;
               }
               auto fresh = shell::view::doc_recheck_pick(opened, rows);
               // Unsaved edits of its record win over a reopen.
               if (!fresh || s_.unsaved[2]) return;
               document_open(doc);
             });
}

}  // namespace varo_desktop
