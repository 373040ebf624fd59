// The window's side of AI results left in the cloud (取回): the library's
// retrieval tickets are read when the library is known, the Document page
// offers 取回 for a document that has one, and the fetch writes the result
// beside the document; the ticket goes once nothing more is to be fetched.
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "desktop/ai_fetch.h"
#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::ai_pickup_setup() {
  QPointer<ShellWindow> self(this);
  ai_ticket_env_.call = [](pending::Op op) { return pending::TicketQueue::instance().call(std::move(op)); };
  ai_ticket_env_.await = [self](pending::TicketQueue::ReplyHandle h,
                                std::function<void(std::optional<pending::OpResult>)> then) {
    QThreadPool::globalInstance()->start([self, h, then = std::move(then)] {
      auto answer = std::make_shared<std::optional<pending::OpResult>>(h->wait_for(std::chrono::seconds(10)));
      QMetaObject::invokeMethod(
          self.data(),
          [self, then, answer] {
            if (self) then(*answer);
          },
          Qt::QueuedConnection);
    });
  };
  ai_ticket_env_.err = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  ai_ticket_env_.notice = [self](const std::string& text) {
    if (self && self->hooks_.notice) self->hooks_.notice(text);
  };
  ai_ticket_env_.fetch = [this](const AiFetch& f) {
    auto token = cli::new_token();
    pool_then<AiFetchAnswer>(
        this, [f, token] { return ai_fetch_run(f, token); },
        [this, f](const AiFetchAnswer& answer) {
          ai_fetch_settle(ai_tickets_, f, answer, ai_ticket_env_);
          // The result is beside the document now: the page shows it.
          if (answer.kind == AiFetchAnswer::Kind::Written && answer.output &&
              document_model_->path() == QString::fromStdString(f.doc.string())) {
            document_model_->open(QString::fromStdString(answer.output->string()));
            w_->setProperty("docVersion", true);
            w_->setProperty("docVersionBody", QString::fromStdString(f.doc.string()));
          }
        });
  };
  ai_ticket_env_.redraw = [self] {
    if (self) self->ai_pickup_publish();
  };
  QObject::connect(document_model_, &DocumentModel::stateChanged, this, [this] { ai_pickup_publish(); });
}

void ShellWindow::ai_pickup_reload() {
  if (!data_root_ || !library_) return;
  if (ai_tickets_.root == data_root_ && ai_tickets_.library == library_) return;
  ai_tickets_.root = data_root_;
  ai_tickets_.library = library_;
  ai_tickets_.runs.clear();
  ai_tickets_reload(ai_tickets_, static_cast<uint64_t>(std::time(nullptr)), ai_ticket_env_);
}

void ShellWindow::ai_pickup_publish() {
  QVariantMap v;
  auto it = ai_tickets_.runs.find(document_model_->path().toStdString());
  v["shown"] = it != ai_tickets_.runs.end();
  v["fetching"] = it != ai_tickets_.runs.end() && it->second.fetching;
  w_->setProperty("docPickup", v);
}

bool ShellWindow::ai_pickup_act(const std::string& id, const std::string&) {
  if (id != "doc-ai-fetch") return false;
  ai_fetch_start(ai_tickets_, document_model_->path().toStdString(), ai_ticket_env_);
  ai_pickup_publish();
  return true;
}

}  // namespace varo_desktop
