#include "core/exec/executor.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "libs/platform/process.h"

namespace varo {

bool Executor::State::claim() {
  std::lock_guard<std::mutex> g(mu_);
  if (phase_ != Phase::Queued) return false;
  phase_ = Phase::Running;
  return true;
}

void Executor::State::run_claimed() {
  execute();
  {
    std::lock_guard<std::mutex> g(mu_);
    phase_ = Phase::Done;
  }
  cv_.notify_all();
}

void Executor::State::finish() {
  if (claim()) {
    run_claimed();
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return phase_ == Phase::Done; });
}

Executor::Executor(std::size_t workers) : owner_pid_(platform::current_pid()), max_workers_(workers) {
  threads_.reserve(workers);
}

Executor::~Executor() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Executor& Executor::shared() {
  static Executor pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

void Executor::enqueue(std::shared_ptr<State> s, bool may_start) {
  // A forked child has none of the workers: its waits run everything themselves.
  if (max_workers_ == 0 || platform::current_pid() != owner_pid_) return;
  bool wake = true;
  std::vector<std::thread> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Work no idle worker is left for stays with its waiter.
    if (!may_start && idle_ <= queue_.size()) return;
    queue_.push_back(std::move(s));
    // Work handed in: the pool is in use again, its idle workers stay.
    release_ = false;
    // Workers start when there is work no idle one can take, never more than
    // the cores: a one-file run starts one or two, not one per core.
    if (may_start && queue_.size() > idle_ + starting_ && alive_ < max_workers_) {
      try {
        worker_start(gone);
        wake = idle_ > 0;
      } catch (const std::system_error&) {
        // No thread now: an idle worker or the waiter itself runs it.
      }
    }
  }
  if (wake) cv_.notify_one();
  for (auto& t : gone) t.join();
}

void Executor::workers_ready(std::size_t n) {
  if (max_workers_ == 0 || platform::current_pid() != owner_pid_) return;
  std::vector<std::thread> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    release_ = false;
    while (alive_ < std::min(n, max_workers_)) {
      try {
        worker_start(gone);
      } catch (const std::system_error&) {
        // Fewer now: they start when work arrives, as ever.
        break;
      }
    }
  }
  for (auto& t : gone) t.join();
}

void Executor::worker_start(std::vector<std::thread>& gone) {
  // Those a release let go have left their loop; they are joined by the caller once the lock is
  // given back, since their thread's own ends (its thread_local objects) may take a while.
  for (const auto id : gone_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      gone.push_back(std::move(*it));
      threads_.erase(it);
    }
  }
  gone_.clear();
  threads_.emplace_back([this] { work(); });
  ++started_;
  ++alive_;
  ++starting_;
}

void Executor::release_idle() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stop_) return;
    release_ = true;
  }
  cv_.notify_all();
}

void Executor::work() {
  bool started = true;
  while (true) {
    std::shared_ptr<State> s;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (started) --starting_;
      started = false;
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || release_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        --alive_;
        if (!stop_) gone_.push_back(std::this_thread::get_id());
        return;
      }
      s = std::move(queue_.front());
      queue_.pop_front();
    }
    // A waiter may have taken it already.
    if (s->claim()) s->run_claimed();
  }
}

void Executor::parallel_for_shared(std::size_t n, const std::function<void(std::size_t)>& fn,
                                   std::size_t inline_below) {
  if (n <= 1 || n < inline_below) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  shared().parallel_for(n, fn);
}

void Executor::parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  struct Shared {
    std::function<void(std::size_t)> fn;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mu;
    std::condition_variable cv;
    std::exception_ptr error;
    void drain() {
      while (true) {
        std::size_t i = next.fetch_add(1);
        if (i >= n) return;
        try {
          fn(i);
        } catch (...) {
          // Kept, and rethrown or reported once this step is over.
          std::lock_guard<std::mutex> g(mu);
          if (!error) error = std::current_exception();
        }
        if (done.fetch_add(1) + 1 == n) {
          std::lock_guard<std::mutex> g(mu);
          cv.notify_all();
        }
      }
    }
  };
  auto sh = std::make_shared<Shared>();
  sh->fn = fn;
  sh->n = n;
  // Helpers that start after the calls are all taken find nothing left and end at once.
  std::size_t helpers = std::min(workers(), n - 1);
  for (std::size_t h = 0; h < helpers; ++h) submit([sh] { sh->drain(); });
  sh->drain();
  std::unique_lock<std::mutex> lock(sh->mu);
  sh->cv.wait(lock, [&] { return sh->done.load() == n; });
  if (sh->error) std::rethrow_exception(sh->error);
}

}  // namespace varo
