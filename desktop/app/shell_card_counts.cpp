// The "{} 张卡片" chip of the Materials tiles: the counts are read once per
// library after the listing lands and read again after anything that may
// change them (shell/view/card_counts.h holds the rules).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/shell/loads.h"

namespace varo_desktop {

void ShellWindow::card_counts_reload() {
  if (!shell::view::card_counts_wanted(card_counts_, library_.has_value())) return;
  const std::filesystem::path lib = *library_;
  pool_then<cli::Result<shell::view::CardCountMap>>(
      this, [lib] { return shell::view::card_counts_read(lib.string(), std::nullopt); },
      [this, lib, g = card_counts_.generation](const cli::Result<shell::view::CardCountMap>& r) {
        if (shell::view::card_counts_apply(card_counts_, library_, lib, g, r, [](const std::string& l) {
              std::fprintf(stderr, "%s\n", l.c_str());
            }))
          publish_card_counts();
      });
}

void ShellWindow::publish_card_counts() {
  // Keyed by the row's path as the tiles carry it.
  QVariantMap chips;
  const auto& slot = s_.slot(shell::Load::Materials);
  if (library_ && card_counts_.counts && slot.state == shell::LoadSlot::State::Loaded) {
    auto rows =
        QJsonDocument::fromJson(QByteArray::fromStdString(slot.answer)).object().value("rows").toArray();
    for (const auto& v : rows) {
      auto row = v.toObject();
      const QString path = row.value("path").toString();
      const bool body = row.value("facts").toObject().value("body").toBool(true);
      auto chip =
          shell::view::card_chip(card_counts_, shell::view::card_key(*library_, path.toStdString(), body));
      if (!chip.empty()) chips[path] = q(chip);
    }
  }
  w_->setProperty("cardChips", chips);
  // The list view's rows look theirs up by key.
  QVariantMap by_key;
  if (card_counts_.counts)
    for (const auto& [key, n] : *card_counts_.counts)
      by_key[q(key)] = q(shell::view::card_chip(card_counts_, key));
  w_->setProperty("cardChipsByKey", by_key);
}

}  // namespace varo_desktop
