// The retrieval side of the make runs on the window: every billed run goes
// through the launch job that keeps its retrieval ticket, a finished job's
// ticket is crossed off through the ticket worker, a job an earlier session
// left unfinished is read back when the library is known (slow after 1 s,
// given up after 10 s), and 取回 fetches it with its own key.
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

namespace wk = shell::work;
namespace mk = shell::make;

namespace {
uint64_t unix_now() { return static_cast<uint64_t>(std::max<std::time_t>(0, std::time(nullptr))); }
}  // namespace

void ShellWindow::work_launch_run(uint64_t counter, bool retrieval) {
  if (!s_.make.make) return;
  wk::LaunchRequest r;
  r.record = *s_.make.make;
  r.retrieval = retrieval;
  r.root = data_root_;
  r.library = library_;
  r.skip_keys = s_.make.to_fetch;  // set aside: their cards wait in the cloud
  auto token = s_.make.make->cancel;
  pool_then<wk::LaunchAnswer>(
      this, [r, token] { return wk::make_launch_job(r, unix_now(), wk::make_runner(token)); },
      [this, counter, r](const wk::LaunchAnswer& answer) {
        auto& f = s_.make;
        if (!f.make || f.make->counter != counter) return;
        auto forget = wk::launch_settle(f, counter, answer, r);
        if (!answer.not_recorded) account_reread();  // the job spent points
        if (forget) work_ticket_forget(std::move(*forget));
        make_settle_end();
      });
}

void ShellWindow::work_ticket_forget(pending::MakeForget op) {
  const std::string label = pending::ticket_op_label(op);
  auto queued = pending::TicketQueue::instance().call(std::move(op));
  auto* handle = std::get_if<pending::TicketQueue::ReplyHandle>(&queued);
  if (!handle) {
    std::fprintf(stderr, "取回凭据这次没删，后台队列卡住了：%s\n", label.c_str());
    std::fprintf(stderr, "加工取回凭据删掉没成：后台队列卡住了或出错\n");
    return;
  }
  QThreadPool::globalInstance()->start([h = *handle] {
    auto answer = h->wait_for(std::chrono::seconds(60));
    const auto* done = answer ? std::get_if<pending::Done>(&*answer) : nullptr;
    if (!done)
      std::fprintf(stderr, "加工取回凭据删掉没成：后台队列卡住了或出错\n");
    else if (done->error)
      std::fprintf(stderr, "加工取回凭据删掉没成：%s\n", done->error->c_str());
  });
}

void ShellWindow::make_leftover_reload() {
  if (!data_root_ || !library_) return;
  auto g = wk::leftover_begin(leftover_, s_.make.make.has_value());
  if (!g) return;
  pool_then<std::optional<mk::MakeRecord>>(
      this, [root = *data_root_, lib = *library_] { return wk::make_leftover_read(root, lib, unix_now()); },
      [this, g = *g](const std::optional<mk::MakeRecord>& answer) {
        if (wk::leftover_settle(leftover_, s_.make, g, answer, s_.page == Page::Cards)) {
          work_act("make-fetch", "");
          return;
        }
        publish();
      });
  QTimer::singleShot(wk::kLeftoverSlowMs, this, [this, g = *g] {
    if (wk::leftover_slow(leftover_, g)) publish();
    QTimer::singleShot(wk::kLeftoverGiveUpMs, this, [this, g] {
      if (auto line = wk::leftover_give_up(leftover_, g)) {
        std::fprintf(stderr, "%s\n", line->c_str());
        publish();
      }
    });
  });
}

bool ShellWindow::work_act(const std::string& id, const std::string&) {
  auto& f = s_.make;
  const bool left = f.make && f.make->state == mk::MakeState::StoppedLeft;
  if (id == "make-fetch") {
    auto c = make_context();
    if (auto n = wk::retrieve_start(f, leftover_.reading, c.local_only && *c.local_only))
      work_launch_run(*n, true);
  } else if (id == "make-set-aside" && left) {
    // Off the window, its key kept aside for this session; the ticket stays
    // and is offered at the next start.
    if (!mk::parked_request_take(f)) return true;
  } else {
    return false;
  }
  publish();
  return true;
}

}  // namespace varo_desktop
