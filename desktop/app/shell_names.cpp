// New titles shown at once: a renamed material carries its new name in the
// Materials list, the pages' lists and on its own page before the library's
// answers say it, and keeps it until they do.
#include <QJsonDocument>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::display_name_show(const std::filesystem::path& file, std::string name) {
  shell::display_name_add(display_names_, file, std::move(name));
  ++display_names_version_;
  materials_model_->titles_changed();
  publish_loads();
}

QVariant ShellWindow::view_with_display_names(const std::string& answer) {
  if (!display_names_.entries.empty()) {
    auto v = nlohmann::json::parse(answer, nullptr, false);
    if (!v.is_discarded() && shell::display_names_apply_json(display_names_, v, [this](const std::string& p) {
          return material_file(p);
        }))
      return QJsonDocument::fromJson(QByteArray::fromStdString(v.dump())).toVariant();
  }
  return QJsonDocument::fromJson(QByteArray::fromStdString(answer)).toVariant();
}

void ShellWindow::overlay_apply() {
  // Only an entry a list already says can go.
  if (std::none_of(display_names_.entries.begin(), display_names_.entries.end(),
                   [](const shell::DisplayName& e) { return e.flag != 0; }))
    return;
  bool reading = materials_model_->reading();
  for (const auto& slot : s_.loads) reading = reading || slot.state == shell::LoadSlot::State::Loading;
  const size_t before = display_names_.entries.size();
  if (!reading)
    for (const auto& slot : s_.loads)
      if (slot.state == shell::LoadSlot::State::Loaded) {
        auto v = nlohmann::json::parse(slot.answer, nullptr, false);
        if (!v.is_discarded())
          shell::display_names_keep_needed(display_names_, v,
                                           [this](const std::string& p) { return material_file(p); });
      }
  shell::display_names_drop_done(display_names_, reading);
  // What went was already what the lists say: nothing to show again.
  if (display_names_.entries.size() != before) ++display_names_version_;
}

}  // namespace varo_desktop
