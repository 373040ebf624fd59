// One run of `varo` (or another program) as a child that leads a process
// group of its own: environment, pipes, reader threads, deadline and cancel,
// and the clean-up that always ends the whole group afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run_error.h"

namespace varo_desktop::cli {

// Value or error, for the bridge's results.
template <class T, class E = RunError>
class Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  E& error() { return std::get<1>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Shared by a caller and its runs. Stop asks for a graceful end (the child's
// standard input closes and it gets the grace period); Cancel ends at once.
struct CancelToken {
  enum State : uint8_t { Running = 0, Stop = 1, Cancel = 2 };
  std::atomic<uint64_t> grace_ms{0};  // 0: the default of 25 s
  std::atomic<uint8_t> state{Running};
  // Running → Stop only, so a stop never overrides a cancel.
  void stop() {
    uint8_t expected = Running;
    state.compare_exchange_strong(expected, Stop);
  }
  void cancel() { state.store(Cancel); }
};
using CancelHandle = std::shared_ptr<CancelToken>;
inline CancelHandle new_token() { return std::make_shared<CancelToken>(); }

// A bounded channel of output lines from a reader thread to the caller.
class LineChannel {
 public:
  explicit LineChannel(size_t capacity = 1024) : capacity_(capacity) {}
  // Waits while full; false when the receiver is gone or `give_up` is set.
  bool send(std::string line, const std::atomic<bool>* give_up = nullptr);
  // Takes a line without waiting.
  std::optional<std::string> try_receive();
  void close_sender();
  void close_receiver();
  bool sender_closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
  size_t capacity_;
  bool sender_closed_ = false, receiver_closed_ = false;
};

struct OutputMode {
  enum class Kind { Lines, Collect, Tail };
  Kind kind = Kind::Collect;
  size_t limit = 16u << 20;              // Collect/Tail: bytes kept; Lines: longest line
  std::shared_ptr<LineChannel> channel;  // Lines
  static OutputMode collect(size_t limit) { return {Kind::Collect, limit, nullptr}; }
  static OutputMode tail(size_t limit) { return {Kind::Tail, limit, nullptr}; }
  static OutputMode lines(std::shared_ptr<LineChannel> ch, size_t max) {
    return {Kind::Lines, max, std::move(ch)};
  }
};

// Called at every wait step (at least every 50 ms); an error ends the run.
using RunCheck = std::function<std::optional<RunError>()>;

struct RunOutput {
  std::string stdout_bytes;
  std::optional<IoError> stdout_error;
  bool stdout_truncated = false;
  std::string stderr_bytes;
  std::optional<IoError> stderr_error;
  std::variant<uint32_t, IoError> status{0u};
};

// The program beside the running desktop, looked up again for every run.
std::optional<std::filesystem::path> cli_locate();
// The same from a given executable path (tests).
std::optional<std::filesystem::path> cli_locate_from(const std::filesystem::path& exe);

inline constexpr uint64_t kMaxLimitSecs = 86400;

// One run: input (when given) is written to the child's standard input; the
// limit is none for no deadline. Blocks the calling thread.
Result<RunOutput> cli_spawn_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::optional<std::string> input,
                                 std::optional<std::chrono::milliseconds> limit, const CancelHandle& token,
                                 OutputMode mode, const RunCheck& check);
// Limit forms that cap at one day.
Result<RunOutput> cli_spawn_wait_secs(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, std::optional<std::string> input,
                                      std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                      OutputMode mode, const RunCheck& check);

// The version the desktop tells its children.
inline constexpr const char* kDesktopVersion = "1.2.6";

// The process-wide registry of live groups.
struct GroupInfo {
  int pid;
  std::string name;  // "varo-cli-{desktop pid}-{n}"
};
// Sets the closing flag: every later run fails with ShuttingDown.
void groups_close();
bool groups_closing();
// Ends every live group, waiting up to `wait`; the ids still alive then.
std::vector<int> groups_terminate_all(std::chrono::milliseconds wait);
std::vector<GroupInfo> groups_live();
// Clears the closing flag (tests only).
void groups_reopen_for_tests();

}  // namespace varo_desktop::cli
