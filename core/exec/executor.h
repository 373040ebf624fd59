// The process's one pool of worker threads for CPU and file work, sized to the cores. Parallel work
// (a library scan, its folders, its notes) runs here, so nested parallelism shares the cores instead
// of multiplying threads. A caller that waits for work no worker has started runs it itself, so
// waiting inside a task never deadlocks, whatever the pool's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace varo {

class Executor {
 public:
  // `workers` threads (none: everything runs on the callers).
  explicit Executor(std::size_t workers);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The process-wide pool, up to one worker per core; workers start as work
  // arrives that no idle worker can take.
  static Executor& shared();
  // The most workers the pool runs.
  std::size_t workers() const { return max_workers_; }
  // How many workers have started so far.
  std::size_t workers_started() {
    std::lock_guard<std::mutex> g(mu_);
    return started_;
  }
  // Lets every worker go once it is idle, for a process whose work on the pool is over: their exits
  // then overlap with what the process still does instead of being waited for one after another at
  // its end. Work handed in later still runs, on a worker started anew or by its waiter.
  void release_idle();

  class State {
   public:
    virtual ~State() = default;
    // Takes the work for the calling thread; false when another thread already has it.
    bool claim();
    // Runs claimed work and wakes the waiter.
    void run_claimed();
    // Runs the work here when nobody has started it, else waits until it is done.
    void finish();

   protected:
    virtual void execute() = 0;

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    enum class Phase { Queued, Running, Done } phase_ = Phase::Queued;
  };

  // A submitted piece of work and, once done, its result.
  template <class T>
  class Task {
   public:
    // The result; rethrows what the work threw.
    T get() {
      state_->finish();
      if (state_->error) std::rethrow_exception(state_->error);
      if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

   private:
    friend class Executor;
    struct Typed : State {
      std::function<T()> fn;
      std::conditional_t<std::is_void_v<T>, char, std::optional<T>> value{};
      std::exception_ptr error;
      void execute() override {
        try {
          if constexpr (std::is_void_v<T>)
            fn();
          else
            value.emplace(fn());
        } catch (...) {
          // Kept, and rethrown or reported once this step is over.
          error = std::current_exception();
        }
      }
    };
    explicit Task(std::shared_ptr<Typed> s) : state_(std::move(s)) {}
    std::shared_ptr<Typed> state_;
  };

  template <class F>
  Task<std::invoke_result_t<F>> submit(F fn) {
    using T = std::invoke_result_t<F>;
    auto s = std::make_shared<typename Task<T>::Typed>();
    s->fn = std::move(fn);
    enqueue(s);
    return Task<T>(std::move(s));
  }

  // Starts workers until `n` have started (at most the pool's most), for a run that hands them work
  // later on its path and would rather pay for their start beside what it does now.
  void workers_ready(std::size_t n);

  // The same for work its caller waits for at once: an idle worker may take it, but none is started
  // for it, so that with every worker busy (or none started yet) the waiter runs it itself instead of
  // starting a thread only to wait for it.
  template <class F>
  Task<std::invoke_result_t<F>> offer(F fn) {
    using T = std::invoke_result_t<F>;
    auto s = std::make_shared<typename Task<T>::Typed>();
    s->fn = std::move(fn);
    enqueue(s, false);
    return Task<T>(std::move(s));
  }

  // fn(0) ... fn(n - 1), on the pool and the calling thread; returns when every call has returned and
  // then rethrows the first exception one of them threw.
  void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn);

  // The same on the shared pool, but fewer than `inline_below` calls run on the calling thread alone
  // and start no pool: a one-file run would otherwise start a thread per core to stat one file.
  static void parallel_for_shared(std::size_t n, const std::function<void(std::size_t)>& fn,
                                  std::size_t inline_below = 2);

 private:
  void enqueue(std::shared_ptr<State> s, bool may_start = true);
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<State>> queue_;
  bool stop_ = false;
  int owner_pid_ = 0;
  std::size_t max_workers_ = 0;
  std::size_t idle_ = 0;               // workers waiting for work; under mu_
  std::size_t starting_ = 0;           // workers started that have not yet looked for work; under mu_
  std::vector<std::thread> threads_;   // started and not yet joined; under mu_
  std::size_t started_ = 0;            // workers started so far; under mu_
  std::size_t alive_ = 0;              // workers not yet returned; under mu_
  bool release_ = false;               // idle workers return (`release_idle`); under mu_
  std::vector<std::thread::id> gone_;  // returned after a release, to be joined; under mu_
  // Starts one worker, handing those a release let go to `gone` for joining; under mu_.
  void worker_start(std::vector<std::thread>& gone);
};

}  // namespace varo
