// The window's saved searches: the list under the Materials page's
// "保存的搜索" select with its rename and recycle-bin actions, and the
// Search page's save box. Every request runs varo on the thread pool and
// its answer is applied on the window thread.
#include <QPointer>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <memory>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::saved_reload() {
  auto lib = library_text();
  auto start = tasks::saved_list_reload(saved_, lib.has_value());
  if (!start) return;
  pool_then<cli::Result<std::vector<tasks::Saved>>>(
      this, [lib = *lib, token = start->token] { return tasks::saved_list_read(lib, token); },
      [this, g = start->generation](const cli::Result<std::vector<tasks::Saved>>& r) {
        saved_apply_effects(tasks::saved_list_apply(saved_, g, r));
      });
}

void ShellWindow::saved_apply_effects(const tasks::SavedEffects& fx) {
  for (const auto& line : fx.stderr_lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (fx.materials_reload_top) {
    s_.materials_saved = saved_.materials_filter;
    materials_reload_top();
  }
  if (fx.notice) {
    if (fx.notice->action && fx.notice->restore_key && hooks_.notice_with_action) {
      QPointer<ShellWindow> self(this);
      // The trashed search is gone from the reloaded list by the time the
      // action is chosen, so its name travels with the action.
      std::string key_and_name = *fx.notice->restore_key + "\n" + fx.notice->restore_name;
      hooks_.notice_with_action(fx.notice->text, *fx.notice->action, [self, key_and_name] {
        if (self) self->saved_act("saved-restore", key_and_name);
      });
    } else if (hooks_.notice) {
      hooks_.notice(fx.notice->text);
    }
  }
  if (fx.reload_list) saved_reload();
  if (fx.redraw) publish();
}

bool ShellWindow::saved_act(const std::string& id, const std::string& arg) {
  auto lib = library_text();
  if (id == "lib-saved") {
    saved_.materials_filter = arg.empty() ? std::nullopt : std::optional<std::string>(arg);
    s_.materials_saved = saved_.materials_filter;
    materials_reload_top();
    publish();
  } else if (id == "saved-retry") {
    saved_reload();
    publish();
  } else if (id == "saved-trash" || id == "saved-restore") {
    if (!tasks::saved_edit_start(saved_, lib.has_value())) return true;
    bool restore = id == "saved-restore";
    // The key, and after a line break the name to fall back on.
    std::string key = arg.substr(0, arg.find('\n'));
    std::string name = tasks::saved_name(saved_, key);
    if (name.empty() && key.size() < arg.size()) name = arg.substr(key.size() + 1);
    pool_then<cli::Result<bool>>(
        this, [lib = *lib, key, restore] { return tasks::saved_trash_restore_call(lib, key, restore); },
        [this, key, name, restore](const cli::Result<bool>& r) {
          saved_apply_effects(tasks::saved_trash_restore_apply(saved_, key, name, restore, r));
        });
    publish();
  } else if (id == "saved-rename") {
    // The key, a line break, the new name.
    auto cut = arg.find('\n');
    if (cut == std::string::npos) return true;
    std::string key = arg.substr(0, cut), name = tasks::trim(arg.substr(cut + 1));
    if (name.empty() || !tasks::saved_edit_start(saved_, lib.has_value())) return true;
    pool_then<cli::Result<bool>>(
        this, [lib = *lib, key, name] { return tasks::saved_rename_call(lib, key, name); },
        [this, name](const cli::Result<bool>& r) {
          saved_apply_effects(tasks::saved_rename_apply(saved_, name, r));
        });
    publish();
  } else if (id == "search-save-open") {
    tasks::saved_save_box_open(saved_);
    publish();
  } else if (id == "search-save-name") {
    if (tasks::saved_name_edited(saved_)) publish_saved();
  } else if (id == "search-save-cancel") {
    tasks::saved_save_box_close(saved_);
    publish();
  } else if (id == "search-save") {
    std::string name = tasks::trim(arg), query = s_.search_query;
    auto g = tasks::saved_save_start(saved_, lib.has_value(), name, query);
    if (!g) return true;
    pool_then<cli::Result<std::string>>(
        this, [lib = *lib, name, query] { return tasks::saved_save_call(lib, name, query); },
        [this, g = *g](const cli::Result<std::string>& r) {
          saved_apply_effects(tasks::saved_save_apply(saved_, g, r));
        });
    publish();
  } else {
    return false;
  }
  return true;
}

// The name box closes with the page; a detail page comes back as it was.
void ShellWindow::search_leave() {
  tasks::saved_save_box_close(saved_);
  auto leave = shell::search_leave(s_);
  if (!leave.direct) {
    if (!leave.go.parked) back_.go_to(s_.page);
    apply(leave.go);
    return;
  }
  shell::activity::shell_transient_reset(transient_);
  back_.go_to(s_.page);
  document_model_->set_on_page(true);  // each of these pages shows the reader
  publish_loads();
  publish();
}

void ShellWindow::publish_saved() {
  QVariantMap v;
  const char* states[] = {"absent", "loaded", "failed"};
  v["state"] = states[static_cast<int>(saved_.list)];
  v["failure"] = q(saved_.failure);
  QVariantList items;
  for (const auto& i : saved_.items) {
    QVariantMap m;
    m["key"] = q(i.key);
    m["name"] = q(i.name);
    m["unsupported"] = static_cast<int>(i.unsupported.size());
    items.push_back(m);
  }
  v["items"] = items;
  v["filterKey"] = q(saved_.materials_filter.value_or(""));
  v["filterName"] = q(saved_.materials_filter ? tasks::saved_name(saved_, *saved_.materials_filter) : "");
  v["editBusy"] = saved_.edit_busy;
  v["saveBox"] = saved_.save_box_open;
  v["saveBusy"] = saved_.save_busy;
  v["saveStatus"] = q(saved_.save_status.value_or(""));
  w_->setProperty("savedView", v);
}

}  // namespace varo_desktop
