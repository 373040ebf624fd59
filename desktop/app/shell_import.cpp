// The window's side of the Import page: what the page shows of the Feeder
// (the queue header, its bulk buttons, the price of each waiting entry, the
// consent dialog, the engine line and the format table) and the page's
// actions, including the file dialogs.
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/formats.h"
#include "desktop/shell/import/ask_dialog.h"
#include "desktop/shell/view/about.h"
#include "desktop/shell/view/import_rows.h"
#include "desktop/texts.h"

namespace fs = std::filesystem;

namespace varo_desktop {

namespace {

// "约 3 页", "约 12 分钟": the amount an estimate counts.
std::string amount_text(const cli::Estimate& e) {
  if (!e.units) return {};
  double u = *e.units;
  std::string n = u == static_cast<double>(static_cast<uint64_t>(u))
                      ? std::to_string(static_cast<uint64_t>(u))
                      : QString::number(u, 'f', 1).toStdString();
  return "约 " + n + " " + e.unit;
}

}  // namespace

QVariantMap ShellWindow::import_view() const {
  QVariantMap v;
  const auto& entries = feeder_->entries();
  bool empty = entries.empty() && feeder_->pending_intakes() == 0;
  v["empty"] = empty;
  v["summary"] = q(feeder_->summary());
  v["stop"] = feeder::stop_shows(entries);
  v["paidAll"] = q(feeder::paid_all_text(entries).value_or(""));
  v["pricing"] = feeder_->pricing();
  bool local_only = engine_policy() == shell::settings::Policy::LocalOnly;
  v["engineLine"] = q(feeder::engine_line_text(local_only, engine_.choices[0], engine_.choices[1]));
  v["headline"] = q(
      !empty       ? ""
      : local_only ? "拖入文件即转为 "
                     "Markdown。已设为仅本地处理：扫描件与录音在本机识别、转录，本机无法完成的会停下并说明。"
                   : "文件拖进来就转成 Markdown；要花 AI 点数的，会先问你。");
  // Qt's own dialog takes files or folders, never both in one choice.
  v["mainLine"] = q(!empty ? "继续拖进来，或点这里选择文件" : "把文件或文件夹拖进来，或点这里选择文件");
  v["formatsLine"] = q("支持 PDF、Word、Excel、PPT、EPUB、MOBI、字幕、音频、图片等 " +
                       std::to_string(feeder::format_count()) + " 种格式");
  v["formatsOpen"] = formats_open_;
  v["linkPlaceholder"] = q(shell::kLinkBoxPlaceholder);
  v["linkHint"] = q(shell::link_box_hint(link_box_));
  v["linkChecking"] = link_checks_ > 0;
  v["linkClear"] = int(link_clear_);
  QVariantList groups;
  for (const auto& g : feeder::format_groups()) {
    auto r = shell::view::format_group_row(g);
    groups << QVariantMap{{"label", q(r.name)}, {"exts", q(r.extensions)}};
  }
  QStringList rules;
  for (const char* rule : shell::view::kTermsRules) rules << q(shell::view::terms_rule_line(rule));
  v["termsRules"] = rules;
  bool terms = false;
  for (const auto& e : entries)
    terms = terms || (e.state.tag == feeder::EntryState::Tag::AwaitingConsent && !e.run_id);
  v["termsOpen"] = terms;
  v["formats"] = groups;
  // What the queue took in and is still classifying, after the queue.
  QVariantList intake;
  for (const auto& [input, number] : feeder_->pending_inputs()) {
    QVariantMap row;
    import_row_pieces(shell::view::intake_entry_row(input), row);
    intake << row;
  }
  v["intake"] = intake;
  // The ask before priced work, drawn from the Feeder's open consent.
  if (const auto& c = feeder_->consent()) {
    auto av = shell::ask::ask_view(shell::ask::ask_from_consent(*c, feeder_->account()), local_only,
                                   feeder_->pricing());
    auto chip = [](const shell::ask::Chip& ch, uint8_t kind) {
      return QVariantMap{{"id", q(ch.id)},           {"text", q(ch.text)},        {"tooltip", q(ch.tooltip)},
                         {"option", int(ch.option)}, {"clickable", ch.clickable}, {"selected", ch.selected},
                         {"kind", int(kind)}};
    };
    QVariantList rows, list, warnings;
    for (const auto& r : av.rows)
      rows << QVariantMap{
          {"name", q(r.name)}, {"local", chip(r.local, r.kind)}, {"cloud", chip(r.cloud, r.kind)}};
    for (const auto& l : av.list) list << QVariantMap{{"name", q(l.name)}, {"right", q(l.right)}};
    for (const auto& w : av.warnings) warnings << q(w);
    v["consent"] = QVariantMap{{"header", q(av.header)},
                               {"notes", q(av.notes)},
                               {"costLine", q(av.cost_line.value_or(""))},
                               {"balanceLine", q(av.balance_line.value_or(""))},
                               {"warnings", warnings},
                               {"reestimate", av.reestimate},
                               {"reestimateEnabled", av.reestimate_enabled},
                               {"short", av.short_of_points},
                               {"choiceHintRow", av.choice_hint_row},
                               {"choiceHint", q(av.choice_hint)},
                               {"rows", rows},
                               {"list", list},
                               {"fit", av.fit ? int(*av.fit) : 0},
                               {"fitLabel", q(av.fit_label)},
                               {"cancelLabel", q(av.cancel_label)},
                               {"okLabel", q(av.ok_label)},
                               {"okEnabled", av.ok_enabled}};
  } else {
    v["consent"] = QVariant();
  }
  return v;
}

void ShellWindow::import_row_extra(const feeder::QueueEntry& e, QVariantMap& row) const {
  auto kind = feeder::waiting_paid_kind(e);
  row["price"] = q(!kind ? "" : *kind == 2 ? "转录" : "识别");
  // Paid work starts again through its price, not as a plain conversion.
  if (kind) row["canRetry"] = false;
  row["entryOnly"] = feeder::entry_only_offered(e);
  row["terms"] = e.state.tag == feeder::EntryState::Tag::AwaitingConsent && !e.run_id;
  row["thumb"] = e.thumb ? QUrl::fromLocalFile(q(*e.thumb)).toString() : QString();
  auto it = feeder_->estimates().find(e.path);
  row["priceNote"] = q(kind && it != feeder_->estimates().end() ? amount_text(it->second) : "");
  // The row's pieces: kind tile, name, and the detail line ending in the
  // entry's problem, if it has one.
  shell::view::FeederRowState st;
  st.detail = row["status"].toString().toStdString();
  if (auto note = row["note"].toString().toStdString(); !note.empty()) st.state = note;
  if (auto more = row["detail"].toString().toStdString(); !more.empty()) st.explanation = more;
  // A finished entry's remark leads to the document; a problem is plain.
  st.link_look = e.state.tag == feeder::EntryState::Tag::Done;
  import_row_pieces(shell::view::feeder_entry_row(e.path, file_kind_badge(e.path),
                                                  row["title"].toString().toStdString(), st),
                    row);
}

void ShellWindow::import_row_pieces(const shell::view::FeederRow& r, QVariantMap& row) const {
  auto hex = [](uint32_t rgb) { return QString("#%1").arg(rgb, 6, 16, QChar('0')).toUpper(); };
  row["kind"] = q(r.kind_label);
  row["name"] = q(r.name);
  row["alertId"] = q(r.alert_id);
  row["separator"] = r.separator;
  row["stateText"] = q(r.state.value_or(""));
  row["stateTip"] = q(r.tooltip);
  row["stateLight"] = hex(r.state_light);
  row["stateDark"] = hex(r.state_dark);
}

bool ShellWindow::import_act(const std::string& id, const std::string& arg) {
  if (!feeder_) return false;
  if (id == "stop") {
    feeder_->stop_lane();
  } else if (id == "paid-all") {
    if (!feeder_->pricing()) feeder_->price_all();
  } else if (id == "import-terms") {
    feeder_->accept_terms(arg);
  } else if (id == "terms-accept" || id == "terms-decline") {
    // Every link waiting on the terms, accepted or taken out of the queue.
    std::vector<std::string> waiting;
    for (const auto& e : feeder_->entries())
      if (e.state.tag == feeder::EntryState::Tag::AwaitingConsent && !e.run_id) waiting.push_back(e.path);
    for (const auto& p : waiting) id == "terms-accept" ? feeder_->accept_terms(p) : feeder_->remove(p);
  } else if (id == "import-entry-only") {
    feeder_->add_without_lookup(arg);
  } else if (id == "import-price") {
    feeder_->price_entry(arg);
  } else if (id == "dialog-ok") {
    // Still waiting for a choice, a price or points: the ask stays open.
    const auto& c = feeder_->consent();
    if (!c || feeder_->pricing() ||
        !shell::ask::ask_view(shell::ask::ask_from_consent(*c, feeder_->account()),
                              engine_policy() == shell::settings::Policy::LocalOnly, false)
             .ok_enabled)
      return true;
    feeder_->confirm_priced_run();
  } else if (id == "dialog-fit") {
    feeder_->confirm_priced_run(static_cast<size_t>(std::strtoull(arg.c_str(), nullptr, 10)));
  } else if (id == "dialog-cancel") {
    feeder_->dismiss_priced_run();
  } else if (id == "dialog-reestimate") {
    if (!feeder_->pricing()) feeder_->reprice();
  } else if (id == "dialog-top-up") {
    QDesktopServices::openUrl(QUrl(q(shell::view::public_pages().site + shell::ask::kTopUpPath)));
    return true;
  } else if (id == "consent-choice") {
    // "class,engine"
    auto comma = arg.find(',');
    if (comma == std::string::npos) return true;
    feeder_->consent_choice(static_cast<uint8_t>(std::atoi(arg.substr(0, comma).c_str())),
                            static_cast<uint8_t>(std::atoi(arg.substr(comma + 1).c_str())));
  } else if (id == "import-link") {
    link_text_ = arg;
    link_submit(arg);
    return true;
  } else if (id == "import-link-edited") {
    link_text_ = arg;
    // A hint speaks of the text it was given; an edit takes it away.
    if (link_box_.hint == 0) return true;
    link_box_.hint = 0;
  } else if (id == "drop-zone-formats") {
    formats_open_ = !formats_open_;
  } else if (id == "engine-line") {
    go_to(Page::Settings);
    settings_section_show(4);
    return true;
  } else if (id == "drop-zone" || id == "drop-zone-dir") {
    pick_inputs(id == "drop-zone-dir");
    return true;
  } else {
    return false;
  }
  publish_feeder();
  return true;
}

LibraryWork ShellWindow::library_work() const {
  LibraryWork w;
  w.relocating = s_.move_running;
  w.tidying = s_.tidying;
  w.library = library_;
  return w;
}

namespace {

// Until the data root is known nothing can take inputs: they wait.
shell::LibraryState library_state(bool feeder, bool library) {
  return library  ? shell::LibraryState::Open
         : feeder ? shell::LibraryState::Other
                  : shell::LibraryState::Opening;
}

}  // namespace

bool ShellWindow::import_paths(const QStringList& files, bool interactive) {
  auto plan = shell::import_paths_plan(s_, {s_.move_running, s_.tidying},
                                       library_state(!!feeder_, !!library_), interactive);
  if (plan.refused) {
    w_->show();
    w_->raise();
    w_->requestActivate();
    if (hooks_.notice) hooks_.notice(*plan.refused);
    return false;
  }
  if (plan.go) {
    if (!plan.go->parked) back_.go_to(Page::Import);
    apply(*plan.go);
  }
  if (plan.notice && hooks_.notice) hooks_.notice(*plan.notice);
  switch (plan.inputs) {
    case shell::ImportPlan::Inputs::Drop:
      break;
    case shell::ImportPlan::Inputs::Park:
      for (const auto& f : files)
        if (!feeder_waiting_.contains(f)) feeder_waiting_ << f;
      break;
    case shell::ImportPlan::Inputs::Intake:
      import_add(files);
      break;
  }
  publish();
  return plan.inputs != shell::ImportPlan::Inputs::Drop;
}

void ShellWindow::open_import() {
  auto plan =
      shell::open_import_plan(s_, {s_.move_running, s_.tidying}, library_state(!!feeder_, !!library_));
  if (plan.refused) {
    w_->show();
    w_->raise();
    w_->requestActivate();
    if (hooks_.notice) hooks_.notice(*plan.refused);
    return;
  }
  if (plan.go) {
    if (!plan.go->parked) back_.go_to(Page::Import);
    apply(*plan.go);
  }
  publish();
  if (plan.pick_files) pick_inputs(false);
}

void ShellWindow::link_submit(const std::string& text) {
  auto sub = shell::link_box_submit(link_box_, text);
  switch (sub.kind) {
    case shell::LinkSubmit::Kind::Nothing:
      return;
    case shell::LinkSubmit::Kind::Link:
      // A list page offers its entries for picking first; a link that is
      // no list goes to the queue as it is.
      link_box_.hint = 0;
      list_pick_begin(sub.text, true);
      publish_feeder();
      return;
    case shell::LinkSubmit::Kind::Check:
      break;
  }
  ++link_checks_;
  publish_feeder();
  QPointer<ShellWindow> self(this);
  std::string checked = sub.text;
  QThreadPool::globalInstance()->start([self, checked] {
    shell::LinkCheckAnswer answer{checked};
    auto prog = cli::cli_locate();
    auto r = prog ? feeder::classify_one(checked, *prog)
                  : cli::Result<records::IntakeLane>(cli::RunError::simple(cli::RunError::Kind::Missing));
    // A file's path typed into the box goes in as well, as a dropped one would.
    if (r.ok())
      answer.outcome = r.value() != records::IntakeLane::Unsupported
                           ? shell::LinkCheckAnswer::Outcome::Identifier
                           : shell::LinkCheckAnswer::Outcome::NotIdentifier;
    else
      answer.failure = cli::run_error_detail(r.error());
    QMetaObject::invokeMethod(
        self.data(),
        [self, answer] {
          if (!self) return;  // the window went away: the answer with it
          --self->link_checks_;
          auto settle = shell::link_check_settle(self->link_box_, answer, self->link_text_);
          if (settle.diagnostic) std::fprintf(stderr, "%s\n", settle.diagnostic->c_str());
          if (settle.take && self->import_paths({q(answer.text)}, true)) {
            ++self->link_clear_;
            self->link_text_.clear();
          }
          self->publish_feeder();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::account_reread() {
  const auto& slot = s_.slot(shell::Load::Account);
  if (shell::account_refresh_ask(account_refresh_, slot.generation > 0, slot.token != nullptr))
    start_load(shell::Load::Account);
}

void ShellWindow::pick_inputs(bool folders) {
  // The dialog is the window's child, not modal to the UI thread: the pump
  // goes on while it is open; its answer goes to the intake as one request.
  // Tests answer the dialog through the window's probe ("a|b" for two).
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    QStringList chosen = probed.split('|', Qt::SkipEmptyParts);
    QTimer::singleShot(0, this, [self = QPointer<ShellWindow>(this), chosen] {
      if (self) self->import_add(chosen);
    });
    return;
  }
  auto* d = new QFileDialog(nullptr, folders ? "选文件夹" : "选择文件");
  d->setObjectName(folders ? "pick-folders-dialog" : "pick-files-dialog");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
  if (folders) d->setOption(QFileDialog::ShowDirsOnly, true);
  QPointer<ShellWindow> self(this);
  QObject::connect(d, &QFileDialog::filesSelected, this, [self](const QStringList& chosen) {
    if (!self || chosen.isEmpty()) return;  // a cancel adds nothing
    self->import_add(chosen);
  });
  d->open();
}

}  // namespace varo_desktop
