/*
 * Saves what a job needs to be started again and decides whether a new attempt may go ahead. When
 * a job starts, the captured argument template, the input path and the input's size and time are
 * written beside the job records. Later the file is parsed, the input compared with it, and the
 * jobs that already resumed this one are examined. These steps are separate calls, and the caller
 * puts them in order. The template and the held lock are process-wide and share one mutex.
 */
#include "core/tasks/resume.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/error/kinds.h"
#include "core/tasks/job_record.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kSavedDepthLimit = 128;

std::mutex slot_mu;
// Keeping the lock object here is what holds the lock after resume_lock_acquire returns. There is
// one slot, so a second successful acquire replaces the first lock.
std::optional<platform::FileLock> resume_lock;
std::optional<std::vector<std::string>> resume_template;

}  // namespace

std::string InputChanged::message() const {
  return fmt::format("{} 在上一回之后改过，接不上上一回的进度：请重新发起这一件", path);
}

SavedArgs saved_args_parse(std::string_view text) {
  json j;
  try {
    // The parser calls this while it reads, so throwing here stops a deeply nested file before the
    // whole tree is built. The catch below turns it into the same error as any other bad file.
    json::parser_callback_t depth_guard = [](int depth, json::parse_event_t, json&) {
      if (depth > kSavedDepthLimit) throw std::runtime_error(fmt::format("嵌套超过 {} 层", kSavedDepthLimit));
      return true;
    };
    j = json::parse(text, depth_guard);
    auto unsigned_at = [&](const char* key) {
      const json& v = j.at(key);
      // Checked before the conversion because get<uint64_t> would turn -1 into a huge number. A
      // fraction such as 1.5 is refused too.
      if (!v.is_number_unsigned()) throw std::runtime_error(fmt::format("`{}` 不是非负整数", key));
      return v.get<uint64_t>();
    };
    SavedArgs s;
    uint64_t schema = unsigned_at("schema");
    // A schema too large for 32 bits becomes 0 instead of being cut down: 4294967297 would
    // otherwise turn into 1 and pass for the default schema.
    s.schema = schema > UINT32_MAX ? 0 : static_cast<uint32_t>(schema);
    s.args = j.at("args").get<std::vector<std::string>>();
    s.cwd = j.at("cwd").get<std::string>();
    s.input_size = unsigned_at("input_size");
    s.input_mtime_ms = unsigned_at("input_mtime_ms");
    return s;
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("续跑参数读不懂");
  }
}

std::string saved_args_json(const SavedArgs& s) {
  nlohmann::ordered_json j;
  j["schema"] = s.schema;
  j["args"] = s.args;
  j["cwd"] = s.cwd;
  j["input_size"] = s.input_size;
  j["input_mtime_ms"] = s.input_mtime_ms;
  return j.dump();
}

void saved_args_write(const fs::path& jobs, const std::string& id, const std::string& input) {
  auto template_args = resume_template_get();
  if (!template_args) return;
  SavedArgs s;
  s.args = std::move(*template_args);
  s.args.push_back("--");
  // The input has to go in last, since saved_input_check reads it back with args.back(). Following
  // "--", a name such as "-x.md" is by convention not taken for an option.
  s.args.push_back(input);
  try {
    s.input_size = fs::file_size(input);
    s.input_mtime_ms = file_mtime_ms(input);
  } catch (const fs::filesystem_error& e) {
    throw io_error(e.code()).wrap(fmt::format("读不到 {} 的大小", input));
  }
  std::error_code ec;
  // A relative input only makes sense together with this folder, so failing to read it fails the
  // save.
  s.cwd = fs::current_path(ec).string();
  if (ec) throw io_error(ec).wrap("取不到当前目录");
  fs::path target = resume_argv_file(jobs, id);
  // The text goes to a temporary file first and is then renamed, so a reader of the target does
  // not meet a half-written file.
  fs::path tmp = platform::temp_sibling(target);
  try {
    platform::write_create_new(tmp, saved_args_json(s), 0600);
  } catch (const std::system_error& e) {
    throw io_error(e).wrap(fmt::format("在 {} 建不了临时文件", jobs.string()));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // A separate code for the clean-up keeps the reason of the failed rename in `ec` for the
    // message.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw io_error(ec).wrap(fmt::format("写不进 {} 的续跑参数", target.string()));
  }
}

fs::path resume_argv_file(const fs::path& jobs, const std::string& id) { return jobs / (id + ".argv"); }

uint64_t file_mtime_ms(const fs::path& path) {
  auto t = fs::last_write_time(path);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(t).time_since_epoch())
                .count();
  // Casting a negative count directly would wrap it: -1 would become 18446744073709551615.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void saved_input_check(const SavedArgs& saved) {
  if (saved.args.empty()) throw Error("续跑参数里没有输入：请重新发起这一件");
  // With an absolute input the join drops the saved folder: "/a" / "/b/in.md" is "/b/in.md".
  fs::path input = fs::path(saved.cwd) / saved.args.back();
  std::error_code ec;
  auto st = fs::status(input, ec);
  // A missing file may show only in the status, so it is turned into an error code here and
  // reported like the other read failures.
  if (!ec && !fs::exists(st)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  uint64_t size = 0, mtime = 0;
  // Anything but a regular file counts as size 0. If file_size fails, `ec` is set and the time is
  // not read.
  if (!ec) size = fs::is_regular_file(st) ? fs::file_size(input, ec) : 0;
  if (!ec) {
    try {
      mtime = file_mtime_ms(input);
    } catch (const fs::filesystem_error& e) {
      ec = e.code();
    }
  }
  if (ec) throw io_error(ec).wrap(fmt::format("\n找不到 {}", input.string()));
  // The test is for equality, not for newer: an input put back with an older time also counts as
  // changed.
  if (size != saved.input_size || mtime != saved.input_mtime_ms)
    throw Error::of(InputChanged{input.string()});
}

void resume_lock_acquire(const fs::path& jobs, const std::string& id, int wait_secs) {
  fs::path path = jobs / (id + ".resume.lock");
  std::error_code ec;
  // The result is not checked here; a folder that cannot be made shows up when the lock file is
  // opened.
  fs::create_directories(jobs, ec);
  // The steady clock keeps the wait right when the system time is changed. The deadline is looked
  // at after a try, so a wait of 0 still makes one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_secs);
  for (;;) {
    std::optional<platform::FileLock> lock;
    try {
      lock = platform::FileLock::try_acquire(path);
    } catch (const std::system_error& e) {
      throw io_error(e).wrap(fmt::format("\n打不开 {}", path.string()));
    }
    if (lock) {
      // The mutex is taken only once the file lock is held, so waiting in this loop does not block
      // the template functions.
      std::lock_guard lk(slot_mu);
      resume_lock = std::move(lock);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) throw Error::of(JobBusy{});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void resume_lock_release() {
  std::lock_guard lk(slot_mu);
  resume_lock.reset();
}

std::optional<std::string> job_cloud_task_refusal(const JobRecord& r) {
  if (r.cloud_task_ids.empty()) return std::nullopt;
  const std::string& task = r.cloud_task_ids.back();
  // Only this error text selects the wording for finished and charged work. Any other error, or
  // none, gets the wording that the task may still run and be charged.
  bool charged = r.error && *r.error == "charged_unfetched";
  return fmt::format(
      "这一件交过云端（任务 {0}），{1}：先用 `varo tasks resume {0}` 取回（不另扣）；取回了这一件就算做完，"
      "取不回再重新发起",
      task, charged ? "已做完、已扣" : "可能还在云端跑、跑完照扣");
}

bool resume_chain_done(const fs::path& jobs, const std::string& id) {
  auto all = job_list(jobs);
  std::vector<const JobListEntry*> chain;
  // Starting with `id` in the set ends the walk even if records point back in a circle, and keeps
  // the job itself out of its own chain.
  std::set<std::string> seen = {id};
  std::vector<std::string> frontier = {id};
  while (!frontier.empty()) {
    std::string from = frontier.back();
    frontier.pop_back();
    for (const auto& e : all) {
      if (!e.record || !e.record->resume_of || *e.record->resume_of != from) continue;
      if (!seen.insert(e.record->id).second) continue;
      // The pointers stay valid because `all` is not changed after it is loaded.
      chain.push_back(&e);
      frontier.push_back(e.record->id);
    }
  }
  // The three passes run in order of weight over the whole chain. A success anywhere ends the
  // matter, even if another attempt is running or was charged; a running attempt comes before the
  // cloud refusal. Merging the loops would make the answer depend on the order of the list.
  for (const auto* e : chain)
    if (e->record->state == JobState::Succeeded) return true;
  for (const auto* e : chain)
    if (e->record->state == JobState::Running && !e->interrupted) throw Error::of(JobBusy{});
  for (const auto* e : chain)
    if (auto refusal = job_cloud_task_refusal(*e->record)) throw Error(*refusal);
  return false;
}

void resume_template_set(std::vector<std::string> args) {
  std::lock_guard lk(slot_mu);
  // The first template stays; later calls leave it as it is.
  if (!resume_template) resume_template = std::move(args);
}

std::optional<std::vector<std::string>> resume_template_get() {
  std::lock_guard lk(slot_mu);
  // This returns a copy, so saved_args_write can move the strings out without emptying the slot.
  return resume_template;
}

}  // namespace varo
