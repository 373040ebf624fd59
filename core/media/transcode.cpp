/*
 * Decodes audio in process and, when the format is unsupported, runs ffmpeg as a child process and
 * decodes the WAV it wrote. Each fallback run lists its temporary folder, and later its child, in
 * a shared registry, so that a stop can find both from another thread. The registry's mutex guards
 * the list and the closed flag; each child's own mutex guards polling, killing and reaping. The
 * stop closes the registry first, then kills the children, then removes the folders.
 */
#include "core/media/transcode.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/media/video_sound.h"
#include "core/text/utf8.h"
#include "libs/platform/child_group.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string FfmpegFallbackError::message() const {
  switch (kind) {
    case Kind::Unavailable:
      return "ffmpeg 二进制不可用";
    case Kind::Failed:
      return fmt::format("ffmpeg 失败 (exit={}): {}", code, text);
    case Kind::TimedOut:
      // The figure is fixed text and has to change together with `kTimeLimit`.
      return "ffmpeg 超时（>180s）";
    case Kind::Cancelled:
      return "已取消";
    case Kind::InputTooLarge:
      return fmt::format("输入音频超过 cap ({} bytes)，跳过转码", bytes);
    case Kind::OutputInvalid:
      return fmt::format("ffmpeg 输出无效（{} bytes）", bytes);
    case Kind::Io:
      return "ffmpeg IO 错误: " + text;
  }
  return {};
}

namespace {

constexpr auto kTimeLimit = 180s;
constexpr auto kPoll = 50ms;
constexpr size_t kStderrExcerpt = 512;

// The running ffmpeg of one transcode; the waiting transcode and the stop
// path both query it, each under `mu`.
struct ChildSlot {
  std::mutex mu;
  int pid = -1;
  // Once the child is reaped the system may give its pid to another process, so whoever reaps sets
  // this and nobody kills or waits on the pid afterwards.
  bool reaped = false;
};

struct Entry {
  fs::path temp_dir;
  uint64_t id = 0;
  // Null from the listing of the folder until the child is spawned.
  std::shared_ptr<ChildSlot> child;
};

struct Registry {
  std::mutex mu;
  bool closed = false;
  std::vector<Entry> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}
std::atomic<uint64_t> next_id{0};
// Starts the program's watch for a stop request; it runs at most once, through
// `stop_listener_once`.
std::atomic<void (*)()> stop_listener{nullptr};
std::once_flag stop_listener_once;

FfmpegFallbackError fb(FfmpegFallbackError::Kind k) { return FfmpegFallbackError{k, 0, {}, 0}; }
FfmpegFallbackError fb_io(const std::string& text) {
  FfmpegFallbackError e = fb(FfmpegFallbackError::Kind::Io);
  e.text = text;
  return e;
}

// Kills the child and waits for it; the slot's lock is held by the caller.
void kill_and_reap(ChildSlot& c) {
  if (c.reaped || c.pid < 0) return;
  platform::kill_process(c.pid);
  platform::child_wait(c.pid);
  c.reaped = true;
}

// One fallback attempt: the transcoded WAV decoded into `sink`, or why not.
struct TranscodeAttempt {
  std::optional<DecodeStats> stats;
  std::optional<FfmpegFallbackError> failure;
};

// Expected failures come back in `failure`; what the final decode or the sink throws passes
// through to the caller.
TranscodeAttempt run_fallback(const fs::path& path, const CancelFlag& cancel, const PcmSink& sink,
                              platform::Clock& clock) {
  using K = FfmpegFallbackError::Kind;
  const auto fail = [](FfmpegFallbackError e) { return TranscodeAttempt{std::nullopt, std::move(e)}; };
  const auto program = platform::find_program("ffmpeg");
  if (!program) return fail(fb(K::Unavailable));
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return fail(fb_io(ec.message()));
  if (size > kTranscodeSizeLimit) {
    auto e = fb(K::InputTooLarge);
    e.bytes = size;
    return fail(e);
  }
  // Runs before a folder or child exists, so there is nothing to clean up yet. While no listener
  // is stored the once-flag stays unused, and one stored later still gets its run.
  if (auto hook = stop_listener.load()) std::call_once(stop_listener_once, hook);
  if (cancel && cancel->load()) return fail(fb(K::Cancelled));

  Registry& reg = registry();
  std::optional<platform::TempDir> temp;
  fs::path dir;
  uint64_t id = 0;
  auto slot = std::make_shared<ChildSlot>();
  {
    // Folder creation and listing share one lock, so a stop either comes first and is seen as
    // `closed`, or comes later and finds the folder in the list.
    std::lock_guard lock(reg.mu);
    if (reg.closed) return fail(fb(K::Cancelled));
    try {
      // Removed by `cleanup` below, or by the stop path.
      temp.emplace(fs::path{}, "orav-audio-transcode-");
      dir = temp->path();
    } catch (const std::exception& e) {
      return fail(fb_io(e.what()));
    }
    id = next_id.fetch_add(1);
    reg.entries.push_back(Entry{dir, id, nullptr});
  }
  // Whatever happens below, the entry and the folder go.
  struct Cleanup {
    // Declared after `temp`, so it is destroyed first. It finds the entry by id because other runs
    // add and erase entries meanwhile; after a stop has taken the list there is nothing left to
    // erase.
    uint64_t id;
    fs::path dir;
    ~Cleanup() {
      {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        std::erase_if(r.entries, [&](const Entry& e) { return e.id == id; });
      }
      std::error_code ignored;  // a folder the stop path removed first is fine
      fs::remove_all(dir, ignored);
    }
  } cleanup{id, dir};

  const fs::path out = dir / "transcoded.wav";
  const fs::path err_file = dir / "stderr.txt";
  {
    std::lock_guard lock(reg.mu);
    // A stop may have taken the entry since it was listed. The list is checked as well as
    // `closed`, since a reopened registry is open again but no longer holds this entry.
    const bool listed =
        std::any_of(reg.entries.begin(), reg.entries.end(), [&](const Entry& e) { return e.id == id; });
    if (reg.closed || !listed) return fail(fb(K::Cancelled));
    platform::SpawnOptions opts;
    // A file, unlike a pipe nobody reads, cannot fill up and block ffmpeg.
    opts.stderr_path = err_file.string();
    opts.close_other_fds = true;
    try {
      // Spawned under the registry lock, so a stop cannot slip in between the start of the child
      // and its entry in the list. The protocol whitelist keeps an input that refers to other
      // resources from making ffmpeg open network addresses. The output is already mono 16 kHz
      // 16-bit PCM, the form the sink expects.
      slot->pid = platform::spawn_detached(
          {*program, "-nostdin",  "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
           "file",   "-i",        path.string(),  "-vn",       "-ar",   "16000",
           "-ac",    "1",         "-c:a",         "pcm_s16le", "-f",    "wav",
           "-y",     out.string()},
          opts);
    } catch (const std::system_error& e) {
      return fail(fb_io(e.what()));
    }
    for (auto& e : reg.entries)
      if (e.id == id) e.child = slot;
  }

  const auto start = clock.steady_now();
  int exit_code = -1;
  for (;;) {
    {
      std::lock_guard child_lock(slot->mu);
      if (slot->reaped) return fail(fb(K::Cancelled));  // the stop path ended it
      // Asked before cancel and timeout, so a child that has already ended is judged by its exit
      // status.
      const auto ended = platform::child_try_wait(slot->pid);
      if (ended) {
        slot->reaped = true;
        // Follows the shell convention: a child ended by signal 9 reports 137.
        exit_code = ended->signal ? 128 + ended->signal : ended->code;
        break;
      }
      if (cancel && cancel->load()) {
        kill_and_reap(*slot);
        return fail(fb(K::Cancelled));
      }
      if (clock.steady_now() - start >= kTimeLimit) {
        kill_and_reap(*slot);
        return fail(fb(K::TimedOut));
      }
    }
    // Sleeps without the child's lock, which gives the stop path its chance to take it.
    clock.sleep_for(kPoll);
  }
  if (exit_code != 0) {
    std::string text;
    std::ifstream in(err_file, std::ios::binary);
    text.resize(kStderrExcerpt);
    in.read(text.data(), static_cast<std::streamsize>(kStderrExcerpt));
    // A short or missing file makes the read fail, but `gcount` still tells how many bytes
    // arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    auto e = fb(K::Failed);
    e.code = exit_code;
    // The cut at 512 bytes can fall inside a multi-byte character.
    e.text = utf8_lossy(text);
    return fail(e);
  }
  const uint64_t out_size = fs::file_size(out, ec);
  // At 32,000 bytes per second the limit allows about 18.6 hours of sound.
  if (ec || out_size == 0 || out_size > kTranscodeSizeLimit) {
    auto e = fb(K::OutputInvalid);
    e.bytes = ec ? 0 : out_size;
    return fail(e);
  }
  // The decode finishes before `cleanup` runs, so the WAV is still there while it is read.
  return TranscodeAttempt{audio_decode_resample(out, cancel, sink), std::nullopt};
}

}  // namespace

DecodeStats audio_transcode_ffmpeg(const fs::path& path, const CancelFlag& cancel, const PcmSink& sink,
                                   platform::Clock& clock) {
  std::optional<Error> first;
  try {
    return audio_decode_resample(path, cancel, sink);
  } catch (const Error& e) {
    // Other errors, including those thrown by the sink, do not start ffmpeg.
    if (!e.find<UnsupportedAudioFormat>()) throw;
    first = e;
  }
  TranscodeAttempt a = run_fallback(path, cancel, sink, clock);
  if (a.stats) return *a.stats;
  // A cancelled run must not surface as a format error; the other failures are logged and give way
  // to the first error.
  if (a.failure->kind == FfmpegFallbackError::Kind::Cancelled) throw Error("已取消");
  spdlog::warn("音频 ffmpeg 兜底不可用/失败，返回原始格式错误 reason={}", a.failure->message());
  throw *first;
}

DecodeStats audio_transcode_ffmpeg(const fs::path& path, const CancelFlag& cancel, const PcmSink& sink) {
  return audio_transcode_ffmpeg(path, cancel, sink, platform::system_clock());
}

DecodeStats audio_transcode_ffmpeg(const fs::path& path, const PcmSink& sink) {
  return audio_transcode_ffmpeg(path, nullptr, sink, platform::system_clock());
}

void transcode_cleanup_all() {
  std::vector<Entry> taken;
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    reg.closed = true;
    // Taking the list out frees the registry lock before the waiting below; the ending runs need
    // that lock for their own cleanup.
    taken.swap(reg.entries);
  }
  // One second is shared by all children, not granted to each.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  for (auto& e : taken) {
    if (!e.child) continue;
    std::unique_lock child_lock(e.child->mu, std::defer_lock);
    while (!child_lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      platform::system_clock().sleep_for(10ms);
    }
    // A child whose lock was not obtained in time is left unkilled, but its folder is still
    // removed below.
    if (!child_lock.owns_lock()) continue;
    kill_and_reap(*e.child);
  }
  for (auto& e : taken) {
    std::error_code ignored;  // removal is best effort at stop
    fs::remove_all(e.temp_dir, ignored);
  }
  video_sound_stop();
}

void transcode_set_stop_listener(void (*start)()) {
  void (*expected)() = nullptr;
  // Only the first listener is kept; later calls change nothing.
  stop_listener.compare_exchange_strong(expected, start);
}

size_t transcode_entries_for_tests() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mu);
  return reg.entries.size();
}

void transcode_reopen_for_tests() {
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    reg.closed = false;
  }
  video_sound_reopen_for_tests();
}

}  // namespace varo
