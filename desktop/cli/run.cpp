/*
 * Runs the varo program as a child in a process group of its own and returns its output and exit
 * status, or the reason the run ended early. A call registers the group, starts one reader thread
 * for each output pipe, polls for exit, cancel and deadline, then drains the pipes and ends the
 * group. Readers hand over their captures through one-message channels, and in line mode also feed
 * a bounded LineChannel. The process-wide registry and its lock tie spawning, clean-up and
 * shutdown together; at shutdown, groups_close must come before groups_terminate_all.
 */
#include "desktop/cli/run.h"

#include <system_error>
#include <thread>

#include "libs/platform/child_group.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace varo_desktop::cli {

// ---- line channel ---------------------------------------------------------

bool LineChannel::send(std::string line, const std::atomic<bool>* give_up) {
  // A full queue holds the sender back until a line is taken. Nothing signals the condition when
  // give_up is set, so the wait wakes every 10 ms to look at it.
  std::unique_lock lk(mu_);
  while (q_.size() >= capacity_ && !receiver_closed_) {
    if (give_up && give_up->load()) return false;
    cv_.wait_for(lk, 10ms);
  }
  // Tested after the wait as well, because the receiver may have closed while the sender was
  // waiting for room.
  if (receiver_closed_) return false;
  q_.push_back(std::move(line));
  return true;
}

std::optional<std::string> LineChannel::try_receive() {
  std::lock_guard lk(mu_);
  if (q_.empty()) return std::nullopt;
  std::string s = std::move(q_.front());
  q_.pop_front();
  // Wakes a sender that waits for the place just freed.
  cv_.notify_all();
  return s;
}

void LineChannel::close_sender() {
  std::lock_guard lk(mu_);
  // Lines already queued stay and can still be received.
  sender_closed_ = true;
  cv_.notify_all();
}

void LineChannel::close_receiver() {
  std::lock_guard lk(mu_);
  receiver_closed_ = true;
  // Waiting lines are dropped, and a sender blocked on a full queue wakes and returns false.
  q_.clear();
  cv_.notify_all();
}

bool LineChannel::sender_closed() const {
  std::lock_guard lk(mu_);
  return sender_closed_;
}

namespace {

// ---- one-message channels -------------------------------------------------

template <class T>
class OneShot {
 public:
  enum class Got { Value, Closed, Timeout };
  void send(T v) {
    std::lock_guard lk(mu_);
    // A value is stored only while the slot is empty and the channel open; otherwise it is
    // dropped.
    if (!value_ && !closed_) value_ = std::move(v);
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  Got receive_until(Clock::time_point deadline, T& out) {
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return value_.has_value() || closed_; });
    // The value is looked at before the closed flag, so one sent just before close is still
    // delivered.
    if (value_) {
      out = std::move(*value_);
      value_.reset();
      return Got::Value;
    }
    return closed_ ? Got::Closed : Got::Timeout;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

struct StreamCapture {
  std::string bytes;
  std::optional<IoError> error;
  bool truncated = false;
};

IoError errno_error(int err) { return IoError{platform::errno_text(err), err, false}; }
IoError text_error(std::string text) { return IoError{std::move(text), 0, false}; }

// ---- group registry --------------------------------------------------------

struct Entry {
  int pid;
  std::string name;
};

// The lock guards the entries and is also held through spawning and killing, so neither sees the
// other half done. The two atomics can be used without it.
struct Registry {
  std::mutex mu;
  std::vector<Entry> entries;
  std::atomic<bool> closing{false};
  std::atomic<uint64_t> counter{0};
};

// Being never destroyed, it stays usable for threads that still run while static objects are torn
// down.
Registry& registry() {
  static Registry* r = new Registry;  // lives until the process ends
  return *r;
}

// Kills the groups until none of their processes runs or the deadline
// passes; the ids still alive then. Caller holds the registry lock.
Result<std::vector<int>, IoError> terminate_all_locked(std::vector<int> work, Clock::time_point deadline) {
  // Each pass kills every group still in the list and keeps those with live processes for the next
  // pass, 10 ms later.
  for (;;) {
    std::vector<int> alive;
    for (size_t i = 0; i < work.size(); ++i) {
      // Groups not reached in time count as alive: with three groups and the deadline met at index
      // 1, the answer is groups 1 and 2, plus group 0 if it survived its kill.
      if (Clock::now() >= deadline) {
        alive.insert(alive.end(), work.begin() + static_cast<long>(i), work.end());
        return alive;
      }
      // One failed kill ends the whole sweep, and the ids gathered so far are not returned.
      if (int err = platform::group_kill(work[i])) return errno_error(err);
      if (platform::group_live_count(work[i]) != 0) alive.push_back(work[i]);
    }
    if (alive.empty() || Clock::now() >= deadline) return alive;
    std::this_thread::sleep_for(10ms);
    work = std::move(alive);
  }
}

std::optional<IoError> group_terminate_locked(int pid) {
  auto r = terminate_all_locked({pid}, Clock::now() + 500ms);
  if (!r.ok()) return r.error();
  if (!r.value().empty()) return text_error("命令行 " + std::to_string(pid) + " 这一组里仍有进程未结束");
  return std::nullopt;
}

struct Child {
  platform::GroupChild io;
  bool finished = false;
};

// The error has two forms: an empty optional means that spawning is closed, a filled one carries
// the system's failure.
Result<Child, std::optional<IoError>> group_spawn(const fs::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env) {
  auto& reg = registry();
  // Held from the closing test until the entry is added. A spawn that passed the test is therefore
  // registered before groups_terminate_all can take the lock, and a later one is refused.
  std::lock_guard lk(reg.mu);
  if (reg.closing.load()) return std::optional<IoError>{};  // the closing refusal
  uint64_t n = reg.counter.fetch_add(1);
  std::string name = "varo-cli-" + std::to_string(platform::current_pid()) + "-" + std::to_string(n);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    Child c;
    c.io = platform::group_child_spawn(program.string(), argv, env, "ORAV_PARENT_JOB");
    // Reached only when the spawn did not throw, so a failed start leaves no entry behind.
    reg.entries.push_back({c.io.pid, name});
    return c;
  } catch (const platform::GroupPlaceError& e) {
    return std::optional<IoError>{group_place_error(e.code().value())};
  } catch (const std::system_error& e) {
    return std::optional<IoError>{errno_error(e.code().value())};
  }
}

// Ends whatever runs in the child's group, unregisters it and reaps the
// child: its exit code, or the clean-up's failure.
std::variant<uint32_t, IoError> group_finish(Child& c) {
  c.finished = true;
  auto& reg = registry();
  {
    std::lock_guard lk(reg.mu);
    for (auto it = reg.entries.begin(); it != reg.entries.end(); ++it) {
      if (it->pid != c.io.pid) continue;
      // On failure the entry stays registered and the child is not reaped, so a later
      // groups_terminate_all still covers the group.
      if (auto err = group_terminate_locked(it->pid)) return *err;
      reg.entries.erase(it);
      break;
    }
  }
  // The child itself is killed before the reap, which could otherwise wait on a running process.
  // Its id cannot be reused until it has been reaped, so the kill cannot hit a stranger.
  platform::kill_process(c.io.pid);
  if (c.io.in_fd >= 0) {
    platform::fd_close(c.io.in_fd);
    c.io.in_fd = -1;
  }
  try {
    int sig = 0;
    int code = platform::child_reap(c.io.pid, sig);
    // A negative code means there is no ordinary exit code to report.
    if (code < 0) return kEndedFromOutside;
    return static_cast<uint32_t>(code);
  } catch (const std::system_error& e) {
    return errno_error(e.code().value());
  }
}

// ---- the wait --------------------------------------------------------------

struct WaitState {
  // NotTaken: the wait has not yet looked at the child's input. Empty: there is no input it could
  // close. Held: stdin_fd is open and belongs to the wait.
  enum class Slot { NotTaken, Empty, Held };
  Slot slot = Slot::NotTaken;
  int stdin_fd = -1;
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> limit;
  // Set once, when a stop request closes the input; its presence means the child has already been
  // asked to stop.
  std::optional<Clock::time_point> grace_deadline;
  CancelHandle token;
  const RunCheck* check = nullptr;
};

// The caller's own check comes first, then a cancel, then a stop. No value means the wait goes on.
// Besides testing, a first stop request changes the state: it closes the input and starts the
// grace time.
std::optional<RunError> wait_check(WaitState& ws) {
  if (ws.check && *ws.check)
    if (auto e = (*ws.check)()) return e;
  uint8_t st = ws.token ? ws.token->state.load() : uint8_t{CancelToken::Running};
  if (st == CancelToken::Cancel) return RunError::simple(RunError::Kind::Cancelled);
  if (st == CancelToken::Stop) {
    // Within the grace time the child may still finish normally and have its output returned.
    if (ws.grace_deadline) {
      if (Clock::now() >= *ws.grace_deadline) return RunError::simple(RunError::Kind::Cancelled);
      return std::nullopt;
    }
    // Too early to act; the request is seen again at a later check, once the input has been taken
    // over.
    if (ws.slot == WaitState::Slot::NotTaken) return std::nullopt;
    // With no input to close, the child cannot be asked to stop, so the run is cancelled at once.
    if (ws.slot == WaitState::Slot::Empty) return RunError::simple(RunError::Kind::Cancelled);
    // Closing its standard input is the child's stop request.
    platform::fd_close(ws.stdin_fd);
    ws.stdin_fd = -1;
    ws.slot = WaitState::Slot::Empty;
    uint64_t g = ws.token->grace_ms.load();
    // A grace of 0 stands for the default of 25 seconds.
    ws.grace_deadline = Clock::now() + std::chrono::milliseconds(g ? g : 25000);
    // A run limit that falls inside the grace time is moved to its end: with 3 s left and 25 s of
    // grace, the deadline becomes 25 s away. A later limit stays as it is.
    if (ws.deadline && *ws.deadline < *ws.grace_deadline) ws.deadline = ws.grace_deadline;
  }
  return std::nullopt;
}

void line_send(std::string line, const OutputMode& mode, bool& stopped, bool& truncated, std::string& pending,
               const std::atomic<bool>& give_up) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Measured after the '\r' is removed. An overlong line is not sent in part; it ends line
  // delivery for the rest of the stream.
  if (line.size() > mode.limit) {
    stopped = true;
    truncated = true;
    pending.clear();
    return;
  }
  bool blank = true;
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') blank = false;
  if (blank) return;
  // The answer is ignored on purpose of flow: with the receiver closed the line is lost, but
  // reading goes on and the child does not block on a full pipe.
  mode.channel->send(std::move(line), &give_up);
}

void line_splitter_push(std::string_view chunk, const OutputMode& mode, bool& stopped, bool& truncated,
                        std::string& pending, size_t& searched, const std::atomic<bool>& give_up) {
  if (stopped) return;
  pending.append(chunk);
  size_t start = 0;
  // Starts past the bytes already scanned. With "ab" pending and searched at 2, the chunk "c\nd"
  // gives "abc\nd"; the scan finds the break at 3, sends "abc" and leaves "d" with searched at 1.
  for (size_t i = searched; i < pending.size(); ++i) {
    if (pending[i] != '\n') continue;
    line_send(pending.substr(start, i - start), mode, stopped, truncated, pending, give_up);
    if (stopped) return;
    start = i + 1;
  }
  pending.erase(0, start);
  searched = pending.size();
  // The extra byte allows for a '\r' whose '\n' has not arrived: with a limit of 10, eleven bytes
  // may still be a valid line, twelve cannot.
  if (pending.size() > mode.limit + 1) {
    stopped = true;
    truncated = true;
    pending.clear();
  }
}

// Owns the descriptor and closes it on every way out of the loop. A failure is stored in the
// capture beside the bytes read so far.
void pipe_read(int fd, OutputMode mode, std::shared_ptr<OneShot<StreamCapture>> result,
               std::shared_ptr<std::atomic<bool>> give_up) {
  StreamCapture cap;
  std::string buf(65536, '\0');
  std::string pending;
  size_t searched = 0;
  bool stopped = false;
  for (;;) {
    if (give_up->load()) {
      cap.error = text_error("已放弃读取");
      break;
    }
    int w = platform::fd_wait_readable(fd, 10);
    if (w < 0) {
      cap.error = errno_error(-w);
      break;
    }
    if (w == 0) continue;
    long n = platform::fd_read(fd, buf.data(), buf.size());
    if (n < 0) {
      cap.error = errno_error(static_cast<int>(-n));
      break;
    }
    if (n == 0) {
      // The stream ended without a final line break; the rest is still delivered as a line.
      if (mode.kind == OutputMode::Kind::Lines && !stopped && !pending.empty())
        line_send(std::move(pending), mode, stopped, cap.truncated, pending, *give_up);
      break;
    }
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    switch (mode.kind) {
      case OutputMode::Kind::Collect:
        // Keeps the beginning: with a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and marks
        // the capture truncated. Later chunks are read and dropped, so the child can go on
        // writing.
        if (cap.bytes.size() < mode.limit) {
          size_t room = mode.limit - cap.bytes.size();
          cap.bytes.append(chunk.substr(0, room));
          if (chunk.size() > room) cap.truncated = true;
        } else {
          cap.truncated = true;
        }
        break;
      case OutputMode::Kind::Tail:
        cap.bytes.append(chunk);
        // Keeps the end instead: 8 bytes plus 5 with a limit of 10 lose the first 3. This does not
        // mark the capture as truncated.
        if (cap.bytes.size() > mode.limit) cap.bytes.erase(0, cap.bytes.size() - mode.limit);
        break;
      case OutputMode::Kind::Lines:
        line_splitter_push(chunk, mode, stopped, cap.truncated, pending, searched, *give_up);
        break;
    }
  }
  // The channel closes before the capture is handed over, so whoever has the capture knows that no
  // more lines will come.
  if (mode.channel) mode.channel->close_sender();
  platform::fd_close(fd);
  result->send(std::move(cap));
}

// A reader thread owned by the wait: it polls its pipe and its give-up
// flag every few milliseconds, so asking it to end and joining it never
// waits on the child or on whatever holds the pipe.
struct Reader {
  std::shared_ptr<OneShot<StreamCapture>> result = std::make_shared<OneShot<StreamCapture>>();
  std::shared_ptr<std::atomic<bool>> give_up = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    give_up->store(true);
    if (thread.joinable()) thread.join();
  }
};

std::optional<IoError> reader_start(int fd, OutputMode mode, Reader& r) {
  // Without a pipe, the channel is closed and an empty capture is sent, so the wait finds a
  // finished stream instead of running into its deadline.
  if (fd < 0) {
    if (mode.channel) mode.channel->close_sender();
    r.result->send(StreamCapture{});
    return std::nullopt;
  }
  try {
    r.thread = std::thread([fd, mode = std::move(mode), res = r.result, gu = r.give_up]() mutable {
      pipe_read(fd, std::move(mode), res, gu);
    });
  } catch (const std::system_error& e) {
    platform::fd_close(fd);
    return errno_error(e.code().value());
  }
  return std::nullopt;
}

// A capture, none when the deadline passed, or the error of a wait check.
Result<std::optional<StreamCapture>> capture_receive(WaitState& ws, OneShot<StreamCapture>& ch,
                                                     Clock::time_point deadline) {
  for (;;) {
    if (auto e = wait_check(ws)) return *e;
    // Waits in slices of at most 50 ms, so a cancel or stop is noticed while the pipe is still
    // open.
    auto step = std::min(Clock::now() + 50ms, deadline);
    StreamCapture cap;
    auto got = ch.receive_until(step, cap);
    if (got == OneShot<StreamCapture>::Got::Value) return std::optional<StreamCapture>(std::move(cap));
    if (got == OneShot<StreamCapture>::Got::Closed) {
      StreamCapture dead;
      dead.error = text_error("读取线程异常退出");
      return std::optional<StreamCapture>(std::move(dead));
    }
    if (Clock::now() >= deadline) return std::optional<StreamCapture>{};
  }
}

Result<RunOutput> cli_wait_output(Child& child, OutputMode mode, WaitState& ws) {
  Reader out, err;
  // Raises both flags before the Reader destructors join, so the two threads wind down together
  // rather than one after the other.
  auto finish_readers = [&] {
    out.give_up->store(true);
    err.give_up->store(true);
  };
  if (auto e = reader_start(child.io.out_fd, std::move(mode), out)) return RunError::io_failure(*e);
  // The reader thread closes this descriptor from here on, so the child's record must let go of
  // it.
  child.io.out_fd = -1;
  if (auto e = reader_start(child.io.err_fd, OutputMode::tail(65536), err)) {
    finish_readers();
    return RunError::io_failure(*e);
  }
  child.io.err_fd = -1;
  // With input fed by the caller, in_fd is already -1 and the slot Empty; only an unfed child has
  // its input held for a later stop request.
  if (child.io.in_fd >= 0) {
    ws.slot = WaitState::Slot::Held;
    ws.stdin_fd = child.io.in_fd;
    child.io.in_fd = -1;
  } else if (ws.slot == WaitState::Slot::NotTaken) {
    ws.slot = WaitState::Slot::Empty;
  }
  // The child's end is waited for on a descriptor that turns readable when
  // it exits, in steps short enough for the checks; without one, short naps.
  struct ExitFd {
    int fd;
    ~ExitFd() { platform::fd_close(fd); }
  } exit_fd{platform::child_exit_fd(child.io.pid)};

  for (;;) {
    // Comes before the exit test, so a cancel wins even over a child that has just ended.
    if (auto e = wait_check(ws)) {
      finish_readers();
      return *e;
    }
    // The child is left unreaped here, so its id stays valid until group_finish has dealt with the
    // group.
    if (platform::child_ended_no_reap(child.io.pid)) break;
    auto step = std::chrono::duration_cast<Clock::duration>(50ms);
    if (ws.deadline) {
      auto left = *ws.deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        finish_readers();
        return RunError::timed_out(ws.limit.value_or(2000ms));
      }
      step = std::min(step, left);
    }
    // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and make the loop spin.
    auto step_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
    if (exit_fd.fd < 0 || platform::fd_wait_readable(exit_fd.fd, step_ms) < 0)
      std::this_thread::sleep_for(std::min(step, std::chrono::duration_cast<Clock::duration>(5ms)));
  }

  // The child has ended; its output may still be in the pipes.
  auto drain_deadline = Clock::now() + 2s;
  // The drain gets at least 2 s, or what remains of the run's limit if that is longer: a child
  // that ends 10 s into a 120 s limit leaves up to 110 s.
  if (ws.deadline && *ws.deadline > drain_deadline) drain_deadline = *ws.deadline;
  std::optional<StreamCapture> out_cap, err_cap;
  auto o = capture_receive(ws, *out.result, drain_deadline);
  if (!o.ok()) {
    finish_readers();
    return o.error();
  }
  out_cap = std::move(o.value());
  // If standard output timed out, the error pipe is not waited for in turn; the group is ended
  // first.
  if (out_cap) {
    auto e = capture_receive(ws, *err.result, drain_deadline);
    if (!e.ok()) {
      finish_readers();
      return e.error();
    }
    err_cap = std::move(e.value());
  }
  if (!out_cap || !err_cap) {
    // Something the child left behind holds a pipe: end the group.
    {
      std::lock_guard lk(registry().mu);
      (void)group_terminate_locked(child.io.pid);
    }
    // Once the group is killed its pipe ends close, so the readers need only a short time to reach
    // the end.
    auto second = Clock::now() + 500ms;
    if (!out_cap) {
      auto r = capture_receive(ws, *out.result, second);
      if (!r.ok()) {
        finish_readers();
        return r.error();
      }
      out_cap = std::move(r.value());
    }
    if (!err_cap) {
      auto r = capture_receive(ws, *err.result, second);
      if (!r.ok()) {
        finish_readers();
        return r.error();
      }
      err_cap = std::move(r.value());
    }
  }
  finish_readers();
  // A missing standard output fails the run as timed out, while a missing error output is only
  // noted in the result.
  if (!out_cap) return RunError::timed_out(ws.limit.value_or(2000ms));
  if (!err_cap) {
    err_cap = StreamCapture{};
    err_cap->error = text_error("报错输出的管道一直没关");
  }
  RunOutput ro;
  ro.stdout_bytes = std::move(out_cap->bytes);
  ro.stdout_error = std::move(out_cap->error);
  ro.stdout_truncated = out_cap->truncated;
  ro.stderr_bytes = std::move(err_cap->bytes);
  ro.stderr_error = std::move(err_cap->error);
  return ro;
}

std::vector<std::string> child_environment(bool with_input) {
  std::vector<std::string> env;
  for (auto& e : platform::environment_entries()) {
    auto name = e.substr(0, e.find('='));
    // Inherited values are dropped, so the ones added below do not appear twice and this process's
    // own settings do not leak into the child.
    if (name == "ORAV_NO_AUTO_UPDATE" || name == "ORAV_PARENT_WATCH" || name == "ORAV_DESKTOP_VERSION" ||
        name == "ORAV_PARENT_JOB")
      continue;
    env.push_back(std::move(e));
  }
  env.push_back("ORAV_NO_AUTO_UPDATE=1");
  // A child fed input does not take the end of its input as our end.
  if (!with_input) env.push_back("ORAV_PARENT_WATCH=1");
  env.push_back(std::string("ORAV_DESKTOP_VERSION=") + kDesktopVersion);
  return env;
}

}  // namespace

std::optional<fs::path> cli_locate_from(const fs::path& exe) {
  if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
  fs::path base = exe.parent_path();
  auto plain_file = [](const fs::path& p) {
    std::error_code ec;
    // Looks at the entry itself without following links, so a symbolic link named varo is not
    // accepted.
    auto st = fs::symlink_status(p, ec);
    return !ec && fs::is_regular_file(st);
  };
  fs::path c1 = base / "varo";
  if (plain_file(c1)) return c1;
  for (fs::path p = exe; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
    // For /X.app/Contents/MacOS/app, with no varo beside it, the second candidate is
    // /X.app/Contents/Resources/varo. The search stops at the first matching Contents folder.
    if (p.filename() == "Contents" && p.parent_path().filename().string().ends_with(".app")) {
      fs::path c2 = base.parent_path() / "Resources" / "varo";
      if (plain_file(c2)) return c2;
      break;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> cli_locate() {
  fs::path exe;
  try {
    exe = platform::current_exe();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return cli_locate_from(exe);
}

Result<RunOutput> cli_spawn_wait(const fs::path& program, const std::vector<std::string>& args,
                                 std::optional<std::string> input,
                                 std::optional<std::chrono::milliseconds> limit, const CancelHandle& token,
                                 OutputMode mode, const RunCheck& check) {
  // Returns made before a reader exists must close the channel here, or its receiver would never
  // learn that no lines will come.
  auto release_mode = [&] {
    if (mode.channel) mode.channel->close_sender();
  };
  WaitState ws;
  ws.token = token;
  ws.check = &check;
  ws.limit = limit;
  // Counted from before the spawn, so the time to start the program uses up part of the limit.
  if (limit) ws.deadline = Clock::now() + *limit;
  uint8_t st = token ? token->state.load() : uint8_t{CancelToken::Running};
  // A request made before the start launches nothing: a cancel reports Cancelled, a stop reports
  // NotStarted.
  if (st == CancelToken::Cancel || st == CancelToken::Stop) {
    release_mode();
    return RunError::simple(st == CancelToken::Cancel ? RunError::Kind::Cancelled
                                                      : RunError::Kind::NotStarted);
  }
  for (const auto& a : args) {
    // Program arguments are passed as NUL-ended strings, so "a\0b" would reach the child as just
    // "a".
    if (a.find('\0') != std::string::npos) {
      release_mode();
      return RunError::spawn(program.string(), text_error("参数里有 NUL 字符"));
    }
  }
  auto spawned = group_spawn(program, args, child_environment(input.has_value()));
  if (!spawned.ok()) {
    release_mode();
    if (!spawned.error()) return RunError::simple(RunError::Kind::ShuttingDown);
    return RunError::spawn(program.string(), *spawned.error());
  }
  Child child = std::move(spawned.value());

  // The input goes in on a thread of the call's own, in non-blocking steps
  // that look at the give-up flag: a child that never reads cannot keep it,
  // and it is joined before the call returns (after the group has ended).
  struct Feeder {
    std::atomic<bool> give_up{false};
    std::thread thread;
    ~Feeder() {
      give_up.store(true);
      if (thread.joinable()) thread.join();
    }
  } feeder;
  std::optional<RunError> feed_error;
  if (input) {
    int fd = child.io.in_fd;
    child.io.in_fd = -1;
    // The feeder thread owns the input now. A stop request therefore finds nothing to close and
    // cancels the run at once.
    ws.slot = WaitState::Slot::Empty;
    try {
      feeder.thread = std::thread([fd, bytes = std::move(*input), &give_up = feeder.give_up] {
        size_t done = 0;
        while (done < bytes.size() && !give_up.load()) {
          long w = platform::fd_write_some(fd, bytes.data() + done, bytes.size() - done, 10);
          if (w < 0) break;  // the reader has gone: nothing more to feed
          done += static_cast<size_t>(w);
        }
        // Tells the child that its input is complete; it also runs when feeding stops early.
        platform::fd_close(fd);
      });
    } catch (const std::system_error& e) {
      platform::fd_close(fd);
      feed_error = RunError::io_failure(errno_error(e.code().value()));
    }
  }
  if (feed_error) {
    release_mode();
    platform::fd_close(child.io.out_fd);
    platform::fd_close(child.io.err_fd);
    (void)group_finish(child);
    return *feed_error;
  }

  auto waited = cli_wait_output(child, std::move(mode), ws);
  // Runs after success as well as failure: anything the child left in its group is ended before
  // the call returns.
  auto status = group_finish(child);
  // Still open when no stop was requested. It is closed only now, because closing it during the
  // run would itself ask the child to stop.
  if (ws.stdin_fd >= 0) platform::fd_close(ws.stdin_fd);
  if (waited.ok()) {
    // The status may hold a clean-up failure instead of an exit code; the output is returned
    // either way.
    waited.value().status = std::move(status);
    return std::move(waited.value());
  }
  if (auto* io = std::get_if<IoError>(&status)) return RunError::with_cleanup(std::move(waited.error()), *io);
  return std::move(waited.error());
}

Result<RunOutput> cli_spawn_wait_secs(const fs::path& program, const std::vector<std::string>& args,
                                      std::optional<std::string> input, std::optional<uint64_t> limit_secs,
                                      const CancelHandle& token, OutputMode mode, const RunCheck& check) {
  std::optional<std::chrono::milliseconds> limit;
  // The clamp comes before the conversion, so a huge count of seconds cannot become a limit beyond
  // kMaxLimitSecs.
  if (limit_secs) limit = std::chrono::seconds(std::min(*limit_secs, kMaxLimitSecs));
  return cli_spawn_wait(program, args, std::move(input), limit, token, std::move(mode), check);
}

// Only refuses new children; groups already running are left to groups_terminate_all.
void groups_close() { registry().closing.store(true); }
bool groups_closing() { return registry().closing.load(); }
void groups_reopen_for_tests() { registry().closing.store(false); }

std::vector<int> groups_terminate_all(std::chrono::milliseconds wait) {
  auto& reg = registry();
  std::lock_guard lk(reg.mu);
  std::vector<int> pids;
  for (auto& e : reg.entries) pids.push_back(e.pid);
  // The lock is held for the whole wait, so spawns and clean-ups in other threads pause. Entries
  // stay listed; the call that owns each child removes its own.
  auto r = terminate_all_locked(pids, Clock::now() + wait);
  // After a failed kill it is not known which groups survived, so all of them are reported.
  return r.ok() ? r.value() : pids;
}

std::vector<GroupInfo> groups_live() {
  auto& reg = registry();
  std::lock_guard lk(reg.mu);
  std::vector<GroupInfo> out;
  for (auto& e : reg.entries) out.push_back({e.pid, e.name});
  return out;
}

}  // namespace varo_desktop::cli
