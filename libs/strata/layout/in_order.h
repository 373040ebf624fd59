// Records read in order, worked on several at once and their results used
// in order, with what is held between bounded.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace strata {

// Runs `make(i, record)` for every i below n on up to `threads` threads,
// this one among them, and `use(i, made)` on this thread in order of i; the
// records come from `next()`, called in order. No more than `most` records
// are out (taken and not yet used) at once, and no record is taken while
// those out reach `bytes` (one is always): what is made is held until used,
// and a drawing's page is large. The threads go on making while this one
// uses what is done, none waiting for the slowest of a batch; the first
// failure is thrown here once all have stopped. The threads are ranked, and
// one takes a record only while as many as its rank are being made: a few
// large records go to the same few threads, as each thread's heap keeps
// what a large record left in it.
template <typename T, typename Next, typename Make, typename Use>
void run_in_order(size_t threads, size_t n, size_t most, size_t bytes, const Next& next, const Make& make,
                  const Use& use) {
  threads = std::max<size_t>(1, std::min(threads, n));
  most = std::max<size_t>(1, most);
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::optional<T>> made;  // for the records from `popped` on
  std::deque<size_t> sizes;           // the records' bytes, while out
  size_t taken = 0, popped = 0, out_bytes = 0, making = 0;
  std::exception_ptr failure;
  bool stopping = false;
  auto can_take = [&](size_t rank) {
    return !failure && !stopping && taken < n && making >= rank && sizes.size() < most &&
           (sizes.empty() || out_bytes < bytes);
  };
  // With the lock held and `can_take(rank)`: the next record taken, and made
  // with the lock let go; a failure is kept in `failure`.
  auto take_and_make = [&](std::unique_lock<std::mutex>& lock) {
    const size_t i = taken++;
    std::string record;
    try {
      record = next();
    } catch (...) {
      // Kept, and rethrown once all have stopped.
      failure = std::current_exception();
      changed.notify_all();
      return;
    }
    out_bytes += record.size();
    sizes.push_back(record.size());
    made.emplace_back();
    ++making;
    lock.unlock();
    std::optional<T> value;
    std::exception_ptr failed;
    try {
      value.emplace(make(i, record));
    } catch (...) {
      // Kept, and rethrown once all have stopped.
      failed = std::current_exception();
    }
    std::string().swap(record);
    lock.lock();
    --making;
    if (failed && !failure) failure = failed;
    if (!failed) made[i - popped] = std::move(value);
    changed.notify_all();
  };
  auto helper_loop = [&](size_t rank) {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      changed.wait(lock, [&] { return stopping || failure || taken == n || can_take(rank); });
      if (stopping || failure || taken == n) return;
      take_and_make(lock);
    }
  };
  std::vector<std::thread> helpers;
  // Every helper is joined before this returns or throws.
  struct Joined {
    std::vector<std::thread>& helpers;
    std::mutex& mu;
    std::condition_variable& changed;
    bool& stopping;
    ~Joined() {
      {
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
      }
      changed.notify_all();
      for (auto& h : helpers) h.join();
    }
  } joined{helpers, mu, changed, stopping};
  helpers.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(helper_loop, t);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do it all.
  }
  // This thread ranks first: its heap holds room the work before left free.
  const size_t rank = 0;
  std::unique_lock<std::mutex> lock(mu);
  while (popped < n) {
    if (failure) break;
    if (!made.empty() && made.front()) {
      T value = std::move(*made.front());
      made.pop_front();
      const size_t i = popped++;
      lock.unlock();
      use(i, std::move(value));
      lock.lock();
      out_bytes -= sizes.front();
      sizes.pop_front();
      changed.notify_all();
      continue;
    }
    // The next result not ready: this thread makes one too, if it may.
    if (can_take(rank)) {
      take_and_make(lock);
      continue;
    }
    changed.wait(lock);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace strata
