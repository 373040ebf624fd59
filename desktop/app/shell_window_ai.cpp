// The AI panel of the Document page on the window: its dialog's state as
// the QML binds it, the estimate and the confirmed run in the background.
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"

namespace varo_desktop {

void ShellWindow::ai_publish() {
  QVariantMap m;
  bool shown = ai_panel_ && s_.page == Page::Document && ai_panel_->state != ai_panel::State::Running &&
               ai_panel_->state != ai_panel::State::Done && ai_panel_->state != ai_panel::State::Failed;
  m["open"] = shown;
  if (ai_panel_) {
    const auto& p = *ai_panel_;
    using ai_panel::State;
    m["title"] = QString::fromStdString(ai_panel::ai_panel_title(p.choice.kind));
    m["description"] = QString::fromStdString(ai_panel::ai_panel_description(p.choice.kind));
    m["kind"] = static_cast<int>(p.choice.kind);
    m["status"] = QString::fromStdString(ai_panel::ai_status_text(p));
    m["danger"] = p.state == State::QuoteFailed;
    m["retry"] = p.state == State::QuoteFailed;
    m["goEnabled"] = p.state == State::Quoted && !p.short_of_points;
    m["topUp"] = p.state == State::Quoted && p.short_of_points;
    QVariantList langs, depths;
    static const char* const kCodes[] = {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"};
    for (uint8_t i = 0; i < 8; ++i)
      langs << QVariant(QVariantList{QString("ai-lang-") + kCodes[i], QString::fromUtf8(ai_lang_label(i)),
                                     p.choice.lang == i});
    static const char* const kDepths[] = {"都要", "简要", "详细"};
    for (uint8_t i = 0; i < 3; ++i)
      depths << QVariant(QVariantList{QString("ai-depth-") + QString::fromUtf8(kDepths[i]),
                                      QString::fromUtf8(kDepths[i]), p.choice.style == i});
    m["langs"] = langs;
    m["depths"] = depths;
  }
  w_->setProperty("aiPanel", m);
}

void ShellWindow::ai_quote() {
  if (!ai_panel_) return;
  auto g = ai_panel::ai_quote_refresh(*ai_panel_, ai_gen_);
  ai_publish();
  if (!g) return;
  auto args = ai_panel::ai_estimate_args(*ai_panel_);
  std::optional<uint64_t> available;  // the account's points are not read here yet
  QPointer<ShellWindow> self(this);
  auto token = cli::new_token();
  QThreadPool::globalInstance()->start([self, args, g = *g, token, available] {
    auto answer = std::make_shared<cli::EventLines>(cli::cli_event_lines(args, 60, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, g, answer, available] {
          if (!self || !self->ai_panel_) return;
          ai_panel::ai_estimated(*self->ai_panel_, g, answer->events, answer->failure, available);
          self->ai_publish();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::ai_go() {
  if (!ai_panel_ || !ai_panel::ai_start(*ai_panel_, ai_gen_)) return;
  auto args = ai_panel::ai_run_args(*ai_panel_);
  uint64_t g = ai_panel_->stamp;
  std::string doc = ai_panel_->path;
  ai_publish();
  if (hooks_.notice) hooks_.notice(ai_running_label(ai_panel_->choice.kind, ai_panel_->choice.lang));
  QPointer<ShellWindow> self(this);
  auto token = cli::new_token();
  QThreadPool::globalInstance()->start([self, args, g, token] {
    auto answer = std::make_shared<cli::EventLines>(cli::cli_event_lines(args, 3600, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, g, answer] {
          if (!self || !self->ai_panel_) return;
          ai_panel::ai_run_settled(*self->ai_panel_, g, answer->events, answer->failure);
          self->ai_settled();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::ai_settled() {
  auto& p = *ai_panel_;
  account_reread();  // the run spent points
  std::string notice = ai_panel::ai_outcome_notice(p);
  if (p.state == ai_panel::State::Done) {
    // The page shows the new version when it still shows this document's own text.
    if (s_.page == Page::Document && document_model_->path() == QString::fromStdString(p.path) &&
        !w_->property("docVersion").toBool()) {
      document_model_->open(QString::fromStdString(library_file(p.output).string()));
      w_->setProperty("docVersion", true);
      w_->setProperty("docVersionBody", QString::fromStdString(p.path));
      doc_version_shown(library_file(p.output));
    }
    ai_panel_.reset();
  }
  if (!notice.empty() && hooks_.notice) hooks_.notice(notice);
  ai_publish();
}

bool ShellWindow::ai_act(const std::string& id, const std::string& arg) {
  if (id == "ai-open") {
    if (ai_panel_ && ai_panel_->state == ai_panel::State::Running) return true;  // one run per document
    int kind = arg == "1" ? 1 : arg == "2" ? 2 : 0;
    std::string path = document_model_->path().toStdString();
    if (path.empty()) return true;
    ai_panel_ = ai_panel::ai_panel_new(path, static_cast<AiKind>(kind), ++ai_gen_);
    if (kind == 0)
      ai_panel_->choice.lang = ai_panel::ai_default_target(document_model_->bodyText().toStdString());
    ai_quote();
    return true;
  }
  if (!ai_panel_) return id.rfind("ai-", 0) == 0;
  if (id.rfind("ai-lang-", 0) == 0) {
    static const char* const kCodes[] = {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"};
    for (uint8_t i = 0; i < 8; ++i)
      if (id == std::string("ai-lang-") + kCodes[i] && ai_panel_->state != ai_panel::State::Running) {
        ai_panel_->choice.lang = i;
        ai_quote();
      }
    return true;
  }
  if (id.rfind("ai-depth-", 0) == 0) {
    static const char* const kDepths[] = {"都要", "简要", "详细"};
    for (uint8_t i = 0; i < 3; ++i)
      if (id == std::string("ai-depth-") + kDepths[i] && ai_panel_->state != ai_panel::State::Running) {
        ai_panel_->choice.style = i;
        ai_quote();
      }
    return true;
  }
  if (id == "ai-retry") {
    ai_quote();
    return true;
  }
  if (id == "ai-dialog-cancel" || (id == "escape" && ai_panel_->state != ai_panel::State::Running)) {
    if (ai_panel_->state == ai_panel::State::Running) return true;
    ai_panel_.reset();
    ai_publish();
    return true;
  }
  if (id == "ai-go") {
    ai_go();
    return true;
  }
  return false;
}

}  // namespace varo_desktop
