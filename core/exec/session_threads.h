// Threads of a server that serves each connection on a thread of its own:
// every thread stays owned, and one that has ended is joined when the next
// connection starts, so a long-running server holds only its live ones.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace varo {

class SessionThreads {
 public:
  SessionThreads() = default;
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;
  // Waits for the sessions still running.
  ~SessionThreads() { join_all(); }

  // Waits for every session still running to end.
  void join_all() {
    for (auto& s : live_) s.thread.join();
    live_.clear();
  }

  void start(std::function<void()> work) {
    join_ended();
    auto done = std::make_shared<std::atomic<bool>>(false);
    live_.push_back({std::thread([work = std::move(work), done] {
                       struct Mark {
                         std::atomic<bool>& done;
                         ~Mark() { done.store(true); }
                       } mark{*done};
                       work();
                     }),
                     done});
  }

  // Joins the sessions that have ended; how many still run.
  std::size_t live() {
    join_ended();
    return live_.size();
  }

 private:
  void join_ended() {
    std::erase_if(live_, [](Session& s) {
      if (!s.done->load()) return false;
      s.thread.join();
      return true;
    });
  }
  struct Session {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Session> live_;
};

}  // namespace varo
