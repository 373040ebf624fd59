/*
 * Keeps one running instance per data root and passes the file paths of a later launch to it. The
 * lock decides who runs, the owner record gives that process's id, and the id names the socket a
 * later launch connects to. wake_message and wake_payload_paths are the two ends of one byte
 * format. WakeServer takes messages one at a time on its own thread, pushes the paths to the
 * open-files inbox and then sets a shared flag. A hand-off succeeds only if the owner record is
 * written and the server is listening.
 */
#include "desktop/instance.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "desktop/open_files.h"
#include "desktop/support.h"
#include "libs/platform/child_group.h"
#include "libs/platform/folders.h"
#include "libs/platform/local_socket.h"
#include "libs/platform/process.h"
#include "libs/textkit/utf8.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace varo_desktop {
namespace {

bool ascii_prefix_ci(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool valid_utf8(const std::string& s) { return textkit::is_valid_utf8(s); }

// Reads up to `n` bytes before the deadline; false when the time ran out,
// the client went away early or a read failed.
bool read_exact(int fd, std::string& out, size_t n, Clock::time_point deadline) {
  // One pass takes at most 64 KiB, so a larger payload arrives in several. `out` should start
  // empty, because its size counts towards `n`.
  std::string buf(std::min<size_t>(n, 65536), '\0');
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Waits in short slices so that the deadline is looked at again after each one.
    int w = platform::fd_wait_readable(fd, static_cast<int>(std::min<long>(left, 2)));
    if (w < 0) return false;
    if (w == 0) continue;
    // Asks for no more than is still missing, which leaves the bytes of the next field in the
    // socket for the next call.
    long r = platform::fd_read(fd, buf.data(), std::min(buf.size(), n - out.size()));
    if (r <= 0) return false;
    out.append(buf.data(), static_cast<size_t>(r));
  }
  return true;
}

// Two ways of writing one path give one key. File names here are case-
// sensitive and have one separator, so the text itself is the key; the
// canonical comparison below catches links, "." and "..".
std::optional<std::string> path_compare_key(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return path;
}

// Compares the path texts first and touches the file system only when they differ. A process whose
// image path can't be found, or a path that can't be resolved, counts as a different program.
bool same_executable(int client_pid) {
  auto mine = platform::process_image_path(platform::current_pid());
  auto theirs = platform::process_image_path(client_pid);
  if (!mine || !theirs) return false;
  if (path_compare_key(*mine) == path_compare_key(*theirs)) return true;
  std::error_code e1, e2;
  auto a = fs::canonical(*mine, e1), b = fs::canonical(*theirs, e2);
  return !e1 && !e2 && a == b;
}

}  // namespace

LockOutcome instance_lock(const fs::path& root, int retry_ms) {
  LockOutcome out;
  fs::path file = root / "desktop.lock";
  try {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Checked again before each attempt, since the file may change during the sleep. `kind` is
      // still Failed from its default when this returns.
      if (auto link = refuse_link(file)) {
        out.error = *link;
        return out;
      }
      auto lock = platform::FileLock::try_acquire(file);
      if (lock) {
        out.kind = LockOutcome::Kind::Held;
        // The lock now lives in the returned outcome; a caller that drops the outcome gives the
        // lock up.
        out.lock = std::move(lock);
        return out;
      }
      // Sleeps after the first miss only; a second miss falls through to HeldElsewhere.
      if (attempt == 0) std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
    }
    out.kind = LockOutcome::Kind::HeldElsewhere;
  } catch (const std::system_error& e) {
    out.kind = LockOutcome::Kind::Failed;
    out.error = e.code() == std::errc::too_many_symbolic_link_levels ? file.string() + " 是一条软链，不跟"
                                                                     : e.code().message();
  }
  return out;
}

void owner_record_write(const fs::path& root) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::string text =
      std::to_string(platform::current_pid()) + " " + std::to_string(secs < 0 ? 0 : secs) + "\n";
  fs::path target = root / "desktop.owner";
  // The process id in the temporary name keeps two processes from writing the same temporary file.
  fs::path temp = root / ("desktop.owner." + std::to_string(platform::current_pid()) + ".tmp");
  (void)replace_whole(target, temp, text);
}

// Uses the first whitespace-separated word and ignores the rest: "4242 1700000000\n" gives b = 0,
// e = 4 and so 4242. A lone "17" without a separator works too.
std::optional<int> owner_record_read(const fs::path& root) {
  fs::path file = root / "desktop.owner";
  auto text = read_small_file(file, 4096);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  size_t b = text->find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  size_t e = text->find_first_of(" \t\r\n", b);
  std::string word = text->substr(b, e == std::string::npos ? std::string::npos : e - b);
  try {
    size_t used = 0;
    long long v = std::stoll(word, &used, 10);
    // "12x" stops after 2 of 3 characters and is refused. The upper bound is the largest 32-bit
    // int, so the cast below keeps the value.
    if (used != word.size() || v <= 0 || v > 2147483647LL) return std::nullopt;
    // std::stoll accepts a leading plus sign, so it is refused here.
    if (word[0] == '+') return std::nullopt;
    return static_cast<int>(v);
  } catch (const std::exception&) {
    // std::stoll throws when there are no digits ("abc") or the number exceeds long long.
    return std::nullopt;
  }
}

// Server and client must arrive at the same path. wake_hand_off always passes a root, so it finds
// only a server whose path was built from that root and the recorded id.
fs::path wake_socket_path(const std::optional<fs::path>& root, int pid) {
  std::string name = "desktop-wake-" + std::to_string(pid) + ".sock";
  if (root) return *root / name;
  if (auto rt = platform::runtime_dir()) return *rt / ("varo-" + name);
  return fs::temp_directory_path() / ("varo-" + name);
}

std::string wake_message(const std::vector<std::string>& paths) {
  std::string payload;
  for (const auto& p : paths) {
    size_t need = p.size() + (payload.empty() ? 0 : 1);
    // `need` includes the separating NUL. The first path that doesn't fit ends the list, even if a
    // shorter one follows; if it is the very first, the message becomes a plain show request.
    if (payload.size() + need > kWakePayloadMax) break;
    if (!payload.empty()) payload.push_back('\0');
    payload += p;
  }
  if (payload.empty()) return std::string(1, '\x01');
  std::string msg(1, '\x02');
  uint32_t n = static_cast<uint32_t>(payload.size());
  // The length goes out low byte first, as serve() reads it: 16 becomes 10 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) msg.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return msg + payload;
}

std::optional<std::vector<fs::path>> wake_payload_paths(const std::string& payload) {
  if (payload.empty() || payload.size() > kWakePayloadMax) return std::nullopt;
  std::vector<fs::path> out;
  size_t i = 0;
  for (;;) {
    size_t j = payload.find('\0', i);
    std::string piece = payload.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // An empty piece comes from a leading, trailing or doubled NUL and voids the whole payload, so
    // no partial list gets out.
    if (piece.empty()) return std::nullopt;
    out.emplace_back(piece);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<std::string> wake_hand_off(const fs::path& root, const std::vector<fs::path>& launch_paths,
                                         const std::vector<std::string>& raw_args) {
  auto owner = owner_record_read(root);
  bool saw_link = false, saw_open = false;
  for (const auto& a : raw_args) {
    if (!valid_utf8(a)) continue;
    if (!ascii_prefix_ci(a, "orav:") && !ascii_prefix_ci(a, "varo:")) continue;
    saw_link = true;
    if (a == "orav://open" || a == "orav://open/" || a == "varo://open" || a == "varo://open/") {
      saw_open = true;
    } else {
      std::fprintf(stderr, "收到一个认不得的 varo 链接，已丢弃（%zu 字节）\n", a.size());
    }
  }
  // One open link is enough to go on, even next to unrecognised ones. Without an owner record
  // there is nobody to connect to.
  if ((saw_link && !saw_open) || !owner) return std::string("没有可交接的");
  std::vector<std::string> texts;
  for (const auto& p : launch_paths) texts.push_back(p.string());
  std::string msg = wake_message(texts);

  fs::path sock = wake_socket_path(root, *owner);
  int fd = -1;
  // Twenty tries with 100 ms between them give an owner that has its record but no socket yet
  // about 1.9 seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fd = platform::local_connect(sock);
    if (fd >= 0) break;
    if (attempt < 19) std::this_thread::sleep_for(100ms);
  }
  if (fd < 0) return std::string("连不上开着的那个");
  // The connected process must be the recorded one before any path is sent. `owner` holds a value
  // here, so an unknown peer compares unequal.
  if (platform::local_peer_pid(fd) != owner) {
    platform::fd_close(fd);
    return std::string("管道不是开着的那个开的");
  }
  // The first instance may be busy: the send gives up after two seconds
  // instead of waiting on it.
  int err = platform::local_send_all_within(fd, msg, 2000);
  if (err) {
    platform::fd_close(fd);
    return "没能交给开着的那个：" + platform::errno_text(err);
  }
  // The first instance checks who sent the message by looking at this
  // process, so leaving before it hangs up drops the paths. A busy first
  // instance can take seconds to get to the connection; this launch has no
  // window, so staying longer costs the user nothing.
  auto deadline = Clock::now() + kWakeCheckWait;
  for (;;) {
    // Rounding up keeps a last fraction of a millisecond from counting as zero.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    int w = platform::fd_wait_readable(fd, static_cast<int>(left));
    if (w < 0) break;
    if (w == 0) continue;
    char byte;
    // The server sends nothing back, so a read without data means it hung up. The message is
    // already out, so running into the deadline is reported as success too.
    if (platform::fd_read(fd, &byte, 1) <= 0) break;
  }
  platform::fd_close(fd);
  return std::nullopt;
}

// `flag` must not be null, since serve() dereferences it. Listening starts here, before start()
// creates the thread that accepts.
WakeServer::WakeServer(fs::path socket_path, WakeFlag flag)
    : path_(std::move(socket_path)), flag_(std::move(flag)) {
  listen_fd_ = platform::local_listen(path_);
}

WakeServer::~WakeServer() {
  // Set before the connection below, so that the thread sees it once accept returns. The join
  // comes before closing the descriptor, which the thread still uses until then.
  stopping_ = true;
  if (thread_.joinable()) {
    int fd = platform::local_connect(path_);  // wakes the accept
    if (fd >= 0) platform::fd_close(fd);
    thread_.join();
  }
  platform::fd_close(listen_fd_);
  std::error_code ec;
  fs::remove(path_, ec);
}

void WakeServer::start() {
  // Call this once: assigning to a std::thread that is still joinable terminates the program.
  thread_ = std::thread([this] { serve(); });
}

void WakeServer::serve() {
  while (!stopping_) {
    int c = platform::local_accept(listen_fd_);
    if (c < 0) {
      // Keeps an accept that fails repeatedly from spinning.
      std::this_thread::sleep_for(1s);
      continue;
    }
    if (stopping_) {
      platform::fd_close(c);
      break;
    }
    auto peer = platform::local_peer_pid(c);
    // Decided before a byte is read. It looks up the sender's running process, which is why
    // wake_hand_off stays connected until the hang-up.
    if (!peer || !same_executable(*peer)) {
      platform::fd_close(c);
      continue;
    }
    // One deadline covers kind, length and payload together, so a silent client holds up the next
    // one for about half a second.
    auto deadline = Clock::now() + 500ms;
    std::string kind, len, payload;
    if (read_exact(c, kind, 1, deadline)) {
      if (kind[0] == '\x01') {
        flag_->store(true);
      } else if (kind[0] == '\x02' && read_exact(c, len, 4, deadline)) {
        uint32_t n = 0;
        // The unsigned char cast stops sign extension; a byte 0x80 would otherwise set all the
        // higher bits as well.
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(len[i])) << (8 * i);
        if (n >= 1 && n <= kWakePayloadMax && read_exact(c, payload, n, deadline)) {
          if (auto paths = wake_payload_paths(payload)) {
            // Pushed before the flag is set, so whoever sees the flag finds the paths in the
            // inbox.
            open_files_push(*paths);
            std::fprintf(stderr, "另一次启动交来 %zu 个路径\n", paths->size());
            flag_->store(true);
          }
        }
      }
    }
    // This hang-up ends the wait in wake_hand_off.
    platform::fd_close(c);
  }
}

}  // namespace varo_desktop
