// The AI panel of the Document page on the window: its dialog's state as
// the QML binds it, the estimate and the confirmed run in the background.
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/engine_answers.h"
#include "desktop/shell/view/about.h"
#include "desktop/shell/view/web_pages.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop {

// The panel asks while it prices and waits for the user's word.
bool ShellWindow::ai_panel_shown() const {
  return ai_panel_ && s_.page == Page::Document && !ai_panel::ai_busy(*ai_panel_) &&
         ai_panel_->state != ai_panel::State::Done && ai_panel_->state != ai_panel::State::Failed;
}

void ShellWindow::ai_publish() {
  QVariantMap m;
  m["open"] = ai_panel_shown();
  if (ai_panel_) {
    const auto& p = *ai_panel_;
    using ai_panel::State;
    m["title"] = QString::fromStdString(ai_panel::ai_panel_title(p.choice.kind));
    m["description"] = QString::fromStdString(ai_panel::ai_panel_description(p.choice.kind));
    m["kind"] = static_cast<int>(p.choice.kind);
    m["status"] = QString::fromStdString(ai_panel::ai_status_text(p));
    m["danger"] = p.state == State::QuoteFailed;
    // A local engine opened meanwhile is found again by 重试.
    m["retry"] = p.state == State::QuoteFailed || p.state == State::EngineMissing;
    if (p.state == State::EngineMissing)
      m["localWayOut"] = p.installed ? QString("打开") : QString("去官网下载");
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
    QVariantList styles;
    for (const auto& c : shell::view::ai_style_row(p, ai_lists_))
      styles << QVariant(
          QVariantList{QString::fromStdString(c.id), QString::fromStdString(c.label), c.selected, c.enabled});
    m["styles"] = styles;
  }
  w_->setProperty("aiPanel", m);
  // The panel holds a place in the dialog chain: the chain is asked again
  // when it opens or closes.
  if (m["open"].toBool() != ai_dialog_published_) {
    ai_dialog_published_ = m["open"].toBool();
    publish();
  }
}

void ShellWindow::ai_lists_reload() {
  uint64_t gen = ++ai_lists_gen_;
  engine_run({"prefs", "list", "--json"}, 30, [this, gen](std::optional<std::string> a, std::string f) {
    if (gen != ai_lists_gen_ || !ai_panel_) return;
    try {
      if (!a) throw std::runtime_error(f);
      ai_lists_ = shell::view::ai_lists_read(*a);
    } catch (const std::exception& e) {
      // The panel keeps its default chips; the run still works without a style.
      std::fprintf(stderr, "翻译方向、AI 优化模板、摘要写法没列出来：%s\n", e.what());
      return;
    }
    if (!ai_panel::ai_busy(*ai_panel_) && shell::view::ai_lists_apply(ai_panel_->choice, ai_lists_))
      ai_quote();
    else
      ai_publish();
  });
}

// Back in the window after 补充点数: the account is read again and a
// quote that was short is asked again with what it says now.
void ShellWindow::ai_window_activated(bool active) {
  if (!active || !ai_panel_ || !shell::view::ai_requote_after_account(*ai_panel_)) return;
  uint64_t stamp = ai_panel_->stamp;
  engine_run({"auth", "status", "--json"}, 60, [this, stamp](std::optional<std::string> a, std::string f) {
    if (!ai_panel_ || ai_panel_->stamp != stamp) return;
    auto snap = a ? feeder::account_snapshot(*a) : std::nullopt;
    if (!snap) {
      std::fprintf(stderr, "补充点数后没读到账户：%s\n", a ? "回答读不出" : f.c_str());
      return;
    }
    ai_points_ = snap->available;
    if (shell::view::ai_requote_after_account(*ai_panel_)) ai_quote();
  });
}

void ShellWindow::ai_quote() {
  if (!ai_panel_) return;
  auto g = ai_panel::ai_quote_refresh(*ai_panel_, ai_gen_);
  ai_publish();
  if (g) ai_engine_check(*g);
}

// Which engine does AI text work: a local engine that is chosen but not
// open is told before any price is asked; a failed check never blocks.
void ShellWindow::ai_engine_check(uint64_t g) {
  engine_run({"engine", "status", "--json"}, 30, [this, g](std::optional<std::string> answer, std::string) {
    if (!ai_panel_) return;
    std::optional<records::EngineStatus> status;
    if (answer) {
      try {
        status = records::engine_status_read(nlohmann::json::parse(*answer));
      } catch (const std::exception&) {
        status.reset();  // an unreadable answer counts as no answer
      }
    }
    auto local = ai_panel::ai_engine_checked(*ai_panel_, g, status);
    ai_publish();
    if (local) ai_estimate(g);
  });
}

void ShellWindow::ai_estimate(uint64_t g) {
  if (!ai_panel_) return;
  if (!textkit::utf8_valid(ai_panel_->path)) {
    ai_panel::ai_quote_refused(*ai_panel_, g, ai_panel::kAiPathUnreadable);
    ai_publish();
    return;
  }
  auto args = ai_panel::ai_estimate_args(*ai_panel_);
  // The account as last read: a cloud price over it asks to top up first.
  std::optional<uint64_t> available = ai_points_;
  if (!available && feeder_ && feeder_->account()) available = feeder_->account()->available;
  QPointer<ShellWindow> self(this);
  auto token = cli::new_token();
  QThreadPool::globalInstance()->start([self, args, g, token, available] {
    auto answer = std::make_shared<cli::EventLines>(cli::cli_event_lines(args, 60, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, g, answer, available] {
          if (!self || !self->ai_panel_) return;
          auto& p = *self->ai_panel_;
          auto failed = ai_panel::ai_estimate_failure(answer->events, answer->failure, answer->retryable);
          if (ai_panel::ai_estimate_again(p, g, failed.text, failed.retryable)) {
            self->ai_estimate(g);
            return;
          }
          if (failed.diagnostic) std::fprintf(stderr, "AI 加工问价没成：%s\n", failed.diagnostic->c_str());
          ai_panel::ai_estimated(p, g, answer->events, failed.text, available);
          if (p.state == ai_panel::State::Quoted) {
            // A version of that name already there is not written over.
            std::error_code ec;
            auto st = std::filesystem::symlink_status(self->library_file(p.output), ec);
            bool present = ec ? ec != std::errc::no_such_file_or_directory : std::filesystem::exists(st);
            ai_panel::ai_output_on_disk(p, g, present);
          }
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
  ai_run_token_ = token;
  QThreadPool::globalInstance()->start([self, args, g, token] {
    auto answer = std::make_shared<cli::EventLines>(cli::cli_event_lines(args, 3600, token));
    QMetaObject::invokeMethod(
        self.data(),
        [self, g, answer] {
          if (!self || !self->ai_panel_) return;
          ai_panel::ai_run_settled(*self->ai_panel_, g, answer->events, answer->failure);
          if (answer->failure && self->ai_panel_->state == ai_panel::State::Failed)
            std::fprintf(stderr, "AI 加工（%s）没做成：%s\n",
                         ai_panel::ai_panel_title(self->ai_panel_->choice.kind).c_str(),
                         answer->failure->c_str());
          self->ai_settled();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::ai_settled() {
  auto& p = *ai_panel_;
  account_reread();  // the run spent points
  ai_points_.reset();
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
  } else if (p.state == ai_panel::State::AwaitingPickup) {
    // The paid result stays in the cloud: its ticket brings 取回 to the
    // document, now and after a restart.
    std::filesystem::path output = p.output.empty() ? std::filesystem::path() : library_file(p.output);
    ai_ticket_record(ai_tickets_, p.path, AiRunAccepted{p.task, output, p.charged}, p.choice,
                     static_cast<uint64_t>(std::time(nullptr)), ai_ticket_env_);
    ai_panel_.reset();
  } else if (p.state == ai_panel::State::Stopped) {
    ai_panel_.reset();  // the notice tells how it ended
  }
  if (!notice.empty() && hooks_.notice) hooks_.notice(notice);
  ai_publish();
}

bool ShellWindow::ai_act(const std::string& id, const std::string& arg) {
  if (id == "ai-open") {
    if (ai_panel_ && ai_panel::ai_busy(*ai_panel_)) return true;  // one run per document
    int kind = arg == "1" ? 1 : arg == "2" ? 2 : 0;
    std::string path = document_model_->path().toStdString();
    if (path.empty()) return true;
    // A result still in the cloud is fetched first: a new run would be paid again.
    if (auto it = ai_tickets_.runs.find(path); it != ai_tickets_.runs.end()) {
      if (hooks_.notice) hooks_.notice(ai_panel::kAiPickupFirst);
      return true;
    }
    ai_panel_ = ai_panel::ai_panel_new(path, static_cast<AiKind>(kind), ++ai_gen_);
    if (kind == 0)
      ai_panel_->choice.lang =
          ai_last_target_.value_or(ai_panel::ai_default_target(document_model_->bodyText().toStdString()));
    // The depth and the template chosen last time are the preferences'.
    if (kind == 1 && store_ && store_->prefs().ai_depth)
      ai_panel_->choice.style = summary_mode_parse(*store_->prefs().ai_depth).value_or(0);
    if (kind == 2 && store_ && store_->prefs().ai_template && !store_->prefs().ai_template->empty())
      ai_panel_->choice.prompt = *store_->prefs().ai_template;
    if (kind == 1 && store_ && store_->prefs().ai_summary_style && !store_->prefs().ai_summary_style->empty())
      ai_panel_->choice.prompt = *store_->prefs().ai_summary_style;
    ai_lists_ = {};      // until the writing preferences answer
    ai_points_.reset();  // a balance read for an earlier panel is not this one's
    ai_lists_reload();
    ai_quote();
    return true;
  }
  if (!ai_panel_) return id.rfind("ai-", 0) == 0;
  if (id.rfind("ai-lang-", 0) == 0) {
    static const char* const kCodes[] = {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"};
    for (uint8_t i = 0; i < 8; ++i)
      if (id == std::string("ai-lang-") + kCodes[i] && !ai_panel::ai_busy(*ai_panel_)) {
        ai_last_target_ = i;
        // The same language again keeps the price being asked.
        if (ai_panel_->choice.lang == i && ai_panel_->state != ai_panel::State::QuoteFailed) return true;
        ai_panel_->choice.lang = i;
        ai_quote();
      }
    return true;
  }
  if (id.rfind("ai-depth-", 0) == 0) {
    static const char* const kDepths[] = {"都要", "简要", "详细"};
    for (uint8_t i = 0; i < 3; ++i)
      if (id == std::string("ai-depth-") + kDepths[i] && !ai_panel::ai_busy(*ai_panel_)) {
        static const char* const kWords[] = {"both", "simple", "detail"};
        if (store_) store_->update_prefs([i](prefs::DesktopPrefs& d) { d.ai_depth = kWords[i]; });
        if (ai_panel_->choice.style == i && ai_panel_->state != ai_panel::State::QuoteFailed) return true;
        ai_panel_->choice.style = i;
        ai_quote();
      }
    return true;
  }
  if (id.rfind("ai-style-", 0) == 0 || id.rfind("ai-summary-style-", 0) == 0 ||
      id.rfind("ai-template-", 0) == 0) {
    auto c = shell::view::ai_chip_pick(*ai_panel_, ai_lists_, id);
    if (!c) return true;
    // Summary styles and templates are the next panel's defaults; a
    // translation style is for this run only.
    if (store_ && c->kind == AiKind::Summarize)
      store_->update_prefs([p = c->prompt](prefs::DesktopPrefs& d) { d.ai_summary_style = p; });
    if (store_ && c->kind == AiKind::Improve && c->prompt)
      store_->update_prefs([p = *c->prompt](prefs::DesktopPrefs& d) { d.ai_template = p; });
    // The same choice again keeps the price being asked.
    if (ai_panel::same_options(*c, ai_panel_->choice) && ai_panel_->state != ai_panel::State::QuoteFailed)
      return true;
    ai_panel_->choice = *c;
    ai_quote();
    return true;
  }
  if (id == "ai-stop") {
    // The run drawn with that stamp only; its end settles as usual.
    uint64_t stamp = 0;
    try {
      stamp = std::stoull(arg);
    } catch (const std::exception&) {
      return true;  // not a run's stamp
    }
    if (ai_panel::ai_stop(*ai_panel_, stamp) && ai_run_token_) ai_run_token_->stop();
    publish();
    return true;
  }
  if (id == "ai-retry") {
    ai_quote();
    return true;
  }
  if (id == "ai-top-up") {
    // The points are bought on the web app; the quote is asked again once
    // the account has been read with enough.
    const char* cloud = std::getenv("ORAV_CLOUD_URL");
    std::string url = shell::view::subscription_page(cloud ? std::optional<std::string>(cloud) : std::nullopt,
                                                     shell::view::public_pages().site);
    if (hooks_.open_url) hooks_.open_url(url);
    return true;
  }
  if (id == "ai-local-way-out" && ai_panel_->state == ai_panel::State::EngineMissing &&
      !ai_panel_->installed) {
    if (hooks_.open_url) hooks_.open_url(shell::view::public_pages().kestrel_download);  // 去官网下载
    return true;
  }
  if (id == "ai-local-way-out") {
    auto g = ai_panel::ai_local_way_out(*ai_panel_, ai_gen_);
    ai_publish();
    if (!g) return true;
    engine_run({"engine", "start", "--json"}, 90,
               [this, g = *g](std::optional<std::string> answer, std::string f) {
                 if (!ai_panel_) return;
                 if (!answer) std::fprintf(stderr, "AI 小窗里打开kestrel没成：%s\n", f.c_str());
                 if (ai_panel::ai_engine_started(*ai_panel_, g, answer.has_value()))
                   ai_engine_check(g);
                 else
                   ai_publish();
               });
    return true;
  }
  if (id == "ai-dialog-cancel" || (id == "escape" && !ai_panel::ai_busy(*ai_panel_))) {
    if (ai_panel::ai_busy(*ai_panel_)) return true;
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
