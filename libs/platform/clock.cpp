/*
 * Supplies a real clock over the standard library and a fake one whose time moves only through
 * sleep_for and advance. Both guard their changing state with a mutex, so threads may share one
 * clock.
 */
#include "libs/platform/clock.h"

#include <random>
#include <thread>

namespace platform {
namespace {
class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  uint64_t random(uint64_t bound) override {
    std::lock_guard lock(mu_);
    // The distribution includes its upper end, hence bound - 1; a bound of 0 would wrap to the
    // largest value.
    return std::uniform_int_distribution<uint64_t>(0, bound - 1)(rng_);
  }

 private:
  std::mutex mu_;
  std::mt19937_64 rng_{std::random_device{}()};
};
}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}
std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mu_);
  // Steady time starts at zero, so only differences mean anything.
  return std::chrono::steady_clock::time_point(elapsed_);
}
// Returns at once, having moved both times by the same amount.
void FakeClock::sleep_for(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  sleeps_.push_back(d);
  now_ += d;
  elapsed_ += d;
}
void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
  elapsed_ += d;
}
std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}
uint64_t FakeClock::random(uint64_t bound) {
  std::lock_guard lock(mu_);
  if (next_random_ >= randoms_.size()) return 0;
  // With values 7 and 3 and a bound of 5 the answers are 2, 3 and then 0.
  return randoms_[next_random_++] % bound;
}
void FakeClock::set_random(std::vector<uint64_t> values) {
  std::lock_guard lock(mu_);
  randoms_ = std::move(values);
  next_random_ = 0;
}

}  // namespace platform
