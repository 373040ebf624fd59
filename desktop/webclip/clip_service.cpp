/*
 * Keeps one child run at a time and moves a small state code along with it. The owner's thread
 * calls the methods; the worker reports through ClipShared, and poll() takes those reports in, so
 * state changes made by the child show up there. An ended run is joined and its status read in
 * reap() before another is launched. A restart that must wait, whether asked for or after a crash,
 * is kept in `restart_port_` until poll() sees the end.
 */
#include "desktop/webclip/clip_service.h"

#include <cstdio>

namespace varo_desktop::webclip {

bool clip_state_needs_no_start(ClipState s) {
  return s == ClipState::Starting || s == ClipState::Running || s == ClipState::AlreadyServing ||
         s == ClipState::Stopping;
}

std::string clip_state_text(ClipState s, uint32_t port, const std::string& failure) {
  switch (s) {
    case ClipState::Starting:
      return "收藏服务正在启动";
    case ClipState::Running:
      return "收藏服务在 127.0.0.1:" + std::to_string(port) + " 上运行";
    case ClipState::Stopped:
      return "收藏服务没在运行";
    case ClipState::Failed:
      return "收藏服务停了：" + failure;
    case ClipState::AlreadyServing:
      return "这个数据目录的收藏服务已经由别的 varo 在跑";
    case ClipState::Stopping:
      return "收藏服务正在停下";
    case ClipState::PortTaken:
      return "端口 " + std::to_string(port) + " 被别的程序占着，换一个端口再试";
  }
  // Reached only by a value outside the enum.
  return {};
}

ClipService::ClipService(std::optional<std::filesystem::path> program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

ClipService::~ClipService() { shutdown(2000); }

// The previous thread must have been joined: assigning to a std::thread that is still joinable
// ends the program.
void ClipService::launch(uint16_t port) {
  shared_ = std::make_shared<ClipShared>();
  shared_->clip_dir = clip_dir_;
  list_pages_seen_ = 0;
  port_ = port;
  failure_.clear();
  state_ = ClipState::Starting;
  ++starts_;
  try {
    thread_ = std::thread(clip_serve_run, shared_, port, program_, args_);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "收藏服务：没能起线程：%s\n", e.what());
    // No worker exists to fill the slot. With `done` set and the state Failed, reap() returns
    // before it would wait on that slot for ever.
    shared_->done = true;
    state_ = ClipState::Failed;
    failure_ = e.what();
  }
}

bool ClipService::start(uint16_t port) {
  crash_times_.clear();
  poll();
  if (state_ == ClipState::Stopping) {
    // The old child may still hold its port, so the new run waits for its end; a later request
    // replaces this port.
    restart_port_ = port;
    return false;
  }
  if (clip_state_needs_no_start(state_)) return false;
  launch(port);
  return true;
}

void ClipService::crashed() {
  const auto now = now_();
  while (!crash_times_.empty() && now - crash_times_.front() >= kCrashWindow) crash_times_.pop_front();
  // With ends at 0, 100 and 200 s, one at 300 s finds three entries and gets no restart. At 600 s
  // the first would have left the window, and a restart would be allowed.
  if (crash_times_.size() >= kCrashRestarts) return;  // the fourth within the window stays failed
  crash_times_.push_back(now);
  // `port_` is the port from the ready line once poll() has seen it, and the requested one before
  // that.
  restart_port_ = static_cast<uint16_t>(port_);
}

std::optional<std::string> ClipService::take_list_page() {
  auto out = std::move(pending_list_page_);
  pending_list_page_.reset();
  return out;
}

void ClipService::read_list_page() {
  if (!shared_) return;
  const uint64_t n = shared_->live.list_pages.load();
  if (n == list_pages_seen_) return;
  // Marked as seen even if the file gave no page, so a bad file is not looked at again until the
  // next event. The count is read before the page: a page newer than the count is met again at the
  // next poll and dropped as equal.
  list_pages_seen_ = n;
  std::optional<ListPageRequest> got;
  {
    std::lock_guard lk(shared_->mu);
    got = shared_->list_page;
  }
  if (!got) return;
  // The same request read twice, or an older one, is not handed over again.
  if (last_list_page_ && (last_list_page_->at > got->at || *last_list_page_ == *got)) return;
  pending_list_page_ = got->url;
  // Kept across launches, so a new run that reads the same file again does not hand the page over
  // twice.
  last_list_page_ = std::move(got);
}

void ClipService::stop() {
  restart_port_.reset();
  if (!shared_ || shared_->done) return;
  shared_->token->stop();
  state_ = ClipState::Stopping;
}

void ClipService::restart(uint16_t port) {
  if (shared_ && !shared_->done) {
    shared_->token->stop();
    state_ = ClipState::Stopping;
    restart_port_ = port;
    return;
  }
  reap();
  launch(port);
}

// Joins a run whose thread has ended and takes its status.
void ClipService::reap() {
  if (!shared_ || !shared_->done) return;
  if (thread_.joinable()) thread_.join();
  if (state_ != ClipState::Starting && state_ != ClipState::Running && state_ != ClipState::Stopping)
    return;  // already taken in (or the thread never started)
  read_list_page();
  // Taken before the state is overwritten below; an end that was asked for must not count as a
  // crash.
  const bool asked_to_stop = state_ == ClipState::Stopping;
  auto status = shared_->slot.wait();
  if (!status) {
    state_ = ClipState::Failed;
    failure_ = "跑收藏服务的线程没交回结局";
    if (!asked_to_stop) crashed();
    return;
  }
  switch (status->kind) {
    case ClipServiceStatus::Kind::Stopped:
      state_ = ClipState::Stopped;
      break;
    case ClipServiceStatus::Kind::PortTaken:
      state_ = ClipState::PortTaken;
      break;
    case ClipServiceStatus::Kind::AlreadyServing: {
      state_ = ClipState::AlreadyServing;
      other_port_ = shared_->other_port;
      break;
    }
    case ClipServiceStatus::Kind::Failed:
      state_ = ClipState::Failed;
      failure_ = status->text;
      if (!asked_to_stop) crashed();
      break;
  }
}

ClipState ClipService::poll() {
  if (!shared_) return state_;
  if (shared_->done) {
    reap();
    // Checked after reap(), which both frees the thread for a new launch and may itself have set
    // this port after a crash.
    if (restart_port_) {
      uint16_t p = *restart_port_;
      restart_port_.reset();
      launch(p);
    }
  } else {
    // Port 0 means the ready line has not come. A run that ends before a poll sees its port goes
    // from Starting straight to its final state.
    if (state_ == ClipState::Starting && shared_->live.port != 0) {
      state_ = ClipState::Running;
      port_ = shared_->live.port;
    }
    read_list_page();
  }
  return state_;
}

void ClipService::shutdown(uint32_t grace_ms) {
  restart_port_.reset();
  if (shared_ && !shared_->done) {
    // Set before the stop, so the grace period is in place when the run's thread reacts to it.
    shared_->token->grace_ms = grace_ms;
    shared_->token->stop();
    state_ = ClipState::Stopping;
  }
  if (thread_.joinable()) thread_.join();
  reap();
}

bool clip_port_submit(prefs::Store& store, std::string_view text, ClipService& service, bool& port_error) {
  if (!prefs::set_clip_port(store, text)) {
    port_error = true;
    return false;
  }
  port_error = false;
  // Relies on an accepted text having left `clip_port` filled in the store.
  service.restart(*store.prefs().clip_port);
  return true;
}

}  // namespace varo_desktop::webclip
