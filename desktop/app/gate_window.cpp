/*
 * Drives the sign-in gate and mirrors it into the window as one property, `gateCard`. Calls from
 * outside and the button ids given to `act` move the gate's phase, and a timer picks up progress
 * the gate makes between them. Either way `publish` then rebuilds the whole map from the current
 * phase, so the view holds no gate state of its own. The same step notices the library opening and
 * runs the callback for it.
 */
#include "desktop/app/gate_window.h"

#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/view_callbacks.h"
#include "desktop/gate/gate_view.h"

namespace varo_desktop {

namespace {

QVariantList lines_of(const std::vector<gate::CardLine>& lines) {
  QVariantList out;
  for (const auto& l : lines)
    out << QVariantMap{{"text", QString::fromStdString(l.text)}, {"heading", l.heading}};
  return out;
}

const char* phase_name(gate::Phase::Kind k) {
  using K = gate::Phase::Kind;
  // With no default case, a compiler that checks enum switches can point out a new phase that has
  // no name here.
  switch (k) {
    case K::Checking:
      return "checking";
    case K::SigningOut:
      return "signingOut";
    case K::CheckFailed:
      return "checkFailed";
    case K::SignedOut:
      return "signedOut";
    case K::SigningIn:
      return "signingIn";
    case K::LegacyChoice:
      return "legacyChoice";
    case K::LibraryOpen:
      return "libraryOpen";
  }
  return "";
}

}  // namespace

GateWindow::GateWindow(QQuickWindow* window, const updater::Updater& updates)
    : w_(window),
      updates_(updates),
      gate_(gate::Gate::Hooks{[] { return cli::cli_locate(); }, open_captured_url,
                              [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }}) {
  // The window is touched only when `poll` reports a change, so an idle tick does not replace the
  // card.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (gate_.poll()) publish();
  });
  timer_.start(150);
}

void GateWindow::check() {
  gate_.check();
  publish();
}

void GateWindow::back_to_sign_in() {
  gate_.back_to_sign_in();
  publish();
}

void GateWindow::check_failed(const std::string& message) {
  gate_.check_failed(message);
  publish();
}

// An id that matches nothing, or "reopen" outside a sign-in with a verification, changes nothing
// in the gate; the card is still published again.
void GateWindow::act(QString id) {
  const std::string which = id.toStdString();
  const auto& p = gate_.phase();
  if (which == "retry")
    gate_.retry();
  else if (which == "check-failed-logout")
    gate_.sign_out();
  else if (which == "login")
    gate_.sign_in();
  else if (which == "cancel")
    gate_.cancel_sign_in();
  else if (which == "legacy-mine")
    gate_.legacy_choice(gate::Choice::Claim);
  else if (which == "legacy-not-mine")
    gate_.legacy_choice(gate::Choice::Decline);
  else if (which == "reopen" && p.kind == gate::Phase::Kind::SigningIn && p.verification)
    open_captured_url(p.verification->verification_uri_complete.value_or(p.verification->verification_uri));
  else if (which == "update-blocked")
    open_captured_url(updater::update_source_default().base + "download");
  publish();
}

void GateWindow::publish() {
  const auto& p = gate_.phase();
  auto card = gate::gate_card(p, updates_);
  QVariantMap m;
  m["phase"] = phase_name(p.kind);
  // Without a card the map carries the phase alone, and setting it drops the previous card's texts
  // and buttons.
  if (card) {
    QStringList features;
    for (const auto& f : card->features) features << QString::fromStdString(f);
    QVariantList rows;
    for (const auto& row : card->rows) {
      QVariantList r;
      for (const auto& b : row)
        r << QVariantMap{{"id", QString::fromStdString(b.id)},
                         {"label", QString::fromStdString(b.label)},
                         {"enabled", b.enabled},
                         {"loading", b.loading}};
      // The QVariant wrapper keeps each row a nested list; appending the bare list would join its
      // buttons onto `rows`, so rows of 2 and 1 would become 3 loose entries.
      rows << QVariant(r);
    }
    m["features"] = features;
    m["lines"] = lines_of(card->lines);
    m["rows"] = rows;
    m["after"] = lines_of(card->after);
    m["updateNotice"] = QString::fromStdString(card->update_notice.value_or(""));
    m["footnote"] = card->footnote;
  }
  w_->setProperty("gateCard", m);
  const bool open = p.kind == gate::Phase::Kind::LibraryOpen;
  // Runs on the change to open, not on every publish while open. Leaving that phase rearms it, and
  // a callback set after the change misses that opening.
  if (open && !was_open_ && on_library_open) on_library_open();
  was_open_ = open;
}

}  // namespace varo_desktop
