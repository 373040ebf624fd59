#include "libs/strata/layout/in_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace strata {
namespace {

// What a run saw: the records' results in the order used, and whether a
// record was ever taken past the bounds.
struct Seen {
  std::vector<size_t> used;
  size_t most_out = 0;
  bool past_bytes = false;
  std::set<std::thread::id> makers;  // the threads that made a record
};

// Record i is i + 1 bytes long, but every `large`th, which is `large_bytes`.
void run(Seen& seen, size_t threads, size_t n, size_t most, size_t bytes, size_t large, size_t large_bytes,
         size_t fail_make = SIZE_MAX, size_t fail_use = SIZE_MAX) {
  std::atomic<size_t> taken{0}, done{0}, out_bytes{0};
  std::vector<size_t> sizes(n);
  auto next = [&] {
    const size_t i = taken.load();
    const size_t out = i - done.load();
    // Counted once used, so never more than the run holds.
    seen.most_out = std::max(seen.most_out, out + 1);
    if (out > 0 && out_bytes.load() >= bytes) seen.past_bytes = true;
    sizes[i] = large && i % large == large - 1 ? large_bytes : i + 1;
    out_bytes += sizes[i];
    taken.store(i + 1);
    return std::string(sizes[i], char('a' + i % 26));
  };
  std::mutex mu;
  auto make = [&](size_t i, const std::string& record) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.makers.insert(std::this_thread::get_id());
    }
    if (i == fail_make) throw std::runtime_error("make " + std::to_string(i));
    EXPECT_EQ(record.size(), sizes[i]);
    EXPECT_EQ(record.front(), char('a' + i % 26));
    return i * 10;
  };
  auto use = [&](size_t i, size_t made) {
    if (i == fail_use) throw std::runtime_error("use " + std::to_string(i));
    EXPECT_EQ(made, i * 10);
    seen.used.push_back(i);
    out_bytes -= sizes[i];
    ++done;
  };
  run_in_order<size_t>(threads, n, most, bytes, next, make, use);
}

TEST(RunInOrder, UsesInOrderWithinBounds) {
  // Threads fewer and more than records, none but this one, no record at
  // all; a window of one; large records that pass the bytes at once (each
  // taken alone) or two at a time.
  struct Case {
    size_t threads, n, most, bytes, large, large_bytes;
  };
  for (const Case& c :
       {Case{1, 40, 4, 1 << 20, 0, 0}, Case{3, 200, 12, 1 << 20, 0, 0}, Case{16, 5, 64, 1 << 20, 0, 0},
        Case{4, 0, 4, 1 << 20, 0, 0}, Case{4, 100, 1, 1 << 20, 0, 0}, Case{4, 60, 16, 500, 3, 600},
        Case{4, 60, 16, 1000, 2, 600}, Case{1, 30, 16, 1000, 2, 600}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.n) + " records, most " +
                 std::to_string(c.most) + ", bytes " + std::to_string(c.bytes));
    Seen seen;
    run(seen, c.threads, c.n, c.most, c.bytes, c.large, c.large_bytes);
    ASSERT_EQ(seen.used.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen.used[i], i);
    EXPECT_LE(seen.most_out, std::max<size_t>(1, c.most));
    EXPECT_FALSE(seen.past_bytes);
  }
}

TEST(RunInOrder, LargeRecordsGoToFewThreads) {
  // Each record past the bytes, one is out at a time: one thread makes them
  // all, however many there are, rather than each leaving its heap grown.
  for (size_t threads : {2, 4, 16}) {
    SCOPED_TRACE(threads);
    Seen seen;
    run(seen, threads, 80, 16, 500, 1, 600);
    ASSERT_EQ(seen.used.size(), 80u);
    EXPECT_EQ(seen.makers.size(), 1u);
  }
}

TEST(RunInOrder, FailureStopsAllAndIsThrownHere) {
  // Failed in the making or the using, on one thread or several: the first
  // failure comes back once every thread has stopped, and what was used
  // before it came in order.
  struct Case {
    size_t threads, fail_make, fail_use;
    const char* what;
  };
  for (const Case& c :
       {Case{1, 7, SIZE_MAX, "make 7"}, Case{4, 7, SIZE_MAX, "make 7"}, Case{4, 0, SIZE_MAX, "make 0"},
        Case{4, SIZE_MAX, 9, "use 9"}, Case{1, SIZE_MAX, 9, "use 9"}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + c.what);
    Seen seen;
    try {
      run(seen, c.threads, 50, 8, 1 << 20, 0, 0, c.fail_make, c.fail_use);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    for (size_t i = 0; i < seen.used.size(); ++i) EXPECT_EQ(seen.used[i], i);
    EXPECT_LT(seen.used.size(), std::min(c.fail_make, c.fail_use) + 1);
    if (c.fail_use != SIZE_MAX) {
      EXPECT_EQ(seen.used.size(), c.fail_use);
    }
  }
}

}  // namespace
}  // namespace strata
