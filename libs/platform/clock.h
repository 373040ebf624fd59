// Time, sleeping and randomness are injected, so that retries, back-offs and
// waits are tested instantly and exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // A random number in [0, bound); bound > 0.
  virtual uint64_t random(uint64_t bound) = 0;
};

// The real clock, sleeper and random source.
Clock& system_clock();

// A clock that only moves when told to, or when slept on; records sleeps.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)))
      : now_(start) {}
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void sleep_for(std::chrono::milliseconds d) override;
  uint64_t random(uint64_t bound) override;
  void advance(std::chrono::milliseconds d);
  std::vector<std::chrono::milliseconds> sleeps() const;
  // Values random() answers in turn (modulo bound); 0 when exhausted.
  void set_random(std::vector<uint64_t> values);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<uint64_t> randoms_;
  size_t next_random_ = 0;
};

}  // namespace platform
