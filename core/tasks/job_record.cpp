/*
 * Keeps one JSON file per job, beside a lock file that tells whether the job's process still holds
 * it. job_create claims an id through the lock file, takes the lock and writes the first record;
 * later changes are made in the handle's record and reach disk through job_record_save. Readers
 * parse strictly and hand back a message for a record they refuse. A record that says running
 * while its lock is free is reported as interrupted. Background runs use the same lock probe,
 * together with an exit code file and the age of their event file.
 */
#include "core/tasks/job_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/error/kinds.h"
#include "core/records/json_reader.h"
#include "core/tasks/job_ids.h"
#include "core/text/utf8.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Both tables are indexed by the enum's numeric value when writing and cast back from the position
// when reading, so their order must match the enumerators of JobState and PartState.
const char* const kJobStates[] = {"running", "succeeded", "failed", "cancelled"};
const char* const kPartStates[] = {"planned", "done", "failed", "cancelled"};

using records::JNode;
using records::JPresence;

template <class E, size_t N>
E enum_read(const JNode& n, const char* const (&names)[N]) {
  std::vector<std::string_view> words(std::begin(names), std::end(names));
  return static_cast<E>(records::json_read_enum(n, words));
}

template <class T, class Read>
std::function<void(const JNode&)> nullable(std::optional<T>& into, Read read) {
  // The returned reader holds a reference to the field, so it must not outlive the record being
  // filled. A JSON null clears the field.
  return [&into, read](const JNode& n) {
    if (n.kind == JNode::Kind::Null)
      into.reset();
    else
      into = read(n);
  };
}

std::vector<std::string> string_list(const JNode& n) {
  std::vector<std::string> out;
  records::json_read_list(n, [&](const JNode& e) { out.push_back(records::json_read_string(e)); });
  return out;
}

// Times are written as unsigned milliseconds; a negative or oversized value is refused, not wrapped.
int64_t time_read(const JNode& n) {
  uint64_t v = records::json_read_u64(n);
  // 9223372036854775807 is the largest value accepted; one more would turn negative in the cast
  // below.
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    records::json_fail_at(n.end_line, n.end_column,
                          fmt::format("invalid value: integer `{}`, expected i64", v));
  return static_cast<int64_t>(v);
}

ChunkPlan chunks_read(const JNode& n) {
  ChunkPlan c;
  records::json_read_record(
      n, "ChunkPlan",
      {{"unit", JPresence::Optional, nullable(c.unit, records::json_read_string)},
       {"total", JPresence::Required, [&](const JNode& v) { c.total = records::json_read_u64(v); }},
       {"done", JPresence::Required, [&](const JNode& v) {
          records::json_read_list(v, [&](const JNode& e) { c.done.push_back(records::json_read_u64(e)); });
        }}});
  return c;
}

PartEntry part_read(const JNode& n) {
  PartEntry e;
  records::json_read_record(
      n, "PartEntry",
      {{"index", JPresence::Required, [&](const JNode& v) { e.index = records::json_read_u64(v); }},
       {"units", JPresence::Required, [&](const JNode& v) { e.units = records::json_read_u64(v); }},
       {"fingerprint", JPresence::Required,
        [&](const JNode& v) { e.fingerprint = records::json_read_string(v); }},
       {"key", JPresence::Required, [&](const JNode& v) { e.key = records::json_read_string(v); }},
       {"state", JPresence::Required,
        [&](const JNode& v) { e.state = enum_read<PartState>(v, kPartStates); }},
       {"task_id", JPresence::Optional, nullable(e.task_id, records::json_read_string)}});
  return e;
}

// Keys and presence here must stay in step with job_record_json. An Optional key may be absent,
// but only those wrapped in nullable take an explicit null, which the writer emits for
// finished_at, resumed_from and error.
JobRecord record_read(const JNode& n) {
  JobRecord r;
  records::json_read_record(
      n, "JobRecord",
      {{"schema", JPresence::Required, [&](const JNode& v) { r.schema = records::json_read_u32(v); }},
       {"id", JPresence::Required, [&](const JNode& v) { r.id = records::json_read_string(v); }},
       {"kind", JPresence::Required, [&](const JNode& v) { r.kind = records::json_read_string(v); }},
       {"argv_sig", JPresence::Required, [&](const JNode& v) { r.argv_sig = records::json_read_string(v); }},
       {"inputs", JPresence::Required, [&](const JNode& v) { r.inputs = string_list(v); }},
       {"outputs", JPresence::Required, [&](const JNode& v) { r.outputs = string_list(v); }},
       {"state", JPresence::Required, [&](const JNode& v) { r.state = enum_read<JobState>(v, kJobStates); }},
       {"attempts", JPresence::Required, [&](const JNode& v) { r.attempts = records::json_read_u32(v); }},
       {"pid", JPresence::Required, [&](const JNode& v) { r.pid = records::json_read_u32(v); }},
       {"started_at", JPresence::Required, [&](const JNode& v) { r.started_at = time_read(v); }},
       {"updated_at", JPresence::Required, [&](const JNode& v) { r.updated_at = time_read(v); }},
       {"finished_at", JPresence::Optional, nullable(r.finished_at, time_read)},
       {"chunks", JPresence::Optional, [&](const JNode& v) { r.chunks = chunks_read(v); }},
       {"cloud_task_ids", JPresence::Optional, [&](const JNode& v) { r.cloud_task_ids = string_list(v); }},
       {"parts", JPresence::Optional,
        [&](const JNode& v) {
          records::json_read_list(v, [&](const JNode& e) { r.parts.push_back(part_read(e)); });
        }},
       {"resumed_from", JPresence::Optional, nullable(r.resumed_from, records::json_read_string)},
       {"resume_of", JPresence::Optional, nullable(r.resume_of, records::json_read_string)},
       {"error", JPresence::Optional, nullable(r.error, records::json_read_string)},
       {"run_id", JPresence::Optional, nullable(r.run_id, records::json_read_string)}});
  return r;
}

// Guards resume_from, which is shared by the whole process.
std::mutex resume_mu;
std::optional<std::string> resume_from;

}  // namespace

std::string job_record_json(const JobRecord& r) {
  ordered_json j;
  j["schema"] = r.schema;
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["argv_sig"] = r.argv_sig;
  j["inputs"] = r.inputs;
  j["outputs"] = r.outputs;
  j["state"] = kJobStates[static_cast<int>(r.state)];
  j["attempts"] = r.attempts;
  j["pid"] = r.pid;
  j["started_at"] = r.started_at;
  j["updated_at"] = r.updated_at;
  j["finished_at"] = r.finished_at ? ordered_json(*r.finished_at) : ordered_json(nullptr);
  ordered_json chunks;
  chunks["unit"] = r.chunks.unit ? ordered_json(*r.chunks.unit) : ordered_json(nullptr);
  chunks["total"] = r.chunks.total;
  chunks["done"] = r.chunks.done;
  j["chunks"] = chunks;
  j["cloud_task_ids"] = r.cloud_task_ids;
  // Starting from an explicit array makes a job without parts write [] instead of null, which the
  // list reader expects.
  ordered_json parts = ordered_json::array();
  for (const auto& p : r.parts) {
    ordered_json e;
    e["index"] = p.index;
    e["units"] = p.units;
    e["fingerprint"] = p.fingerprint;
    e["key"] = p.key;
    e["state"] = kPartStates[static_cast<int>(p.state)];
    e["task_id"] = p.task_id ? ordered_json(*p.task_id) : ordered_json(nullptr);
    parts.push_back(e);
  }
  j["parts"] = parts;
  j["resumed_from"] = r.resumed_from ? ordered_json(*r.resumed_from) : ordered_json(nullptr);
  // Unlike resumed_from above, resume_of and run_id are left out entirely when unset.
  if (r.resume_of) j["resume_of"] = *r.resume_of;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  if (r.run_id) j["run_id"] = *r.run_id;
  return j.dump();
}

// Returns the record or a text saying why it was refused; read failures and parse errors both
// become text, so one bad file does not stop a listing.
std::variant<JobRecord, std::string> job_record_read(const fs::path& path) {
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error& e) {
    return std::string(e.code().message());
  }
  JobRecord r;
  try {
    r = record_read(records::json_parse_strict(text));
  } catch (const records::JsonReadError& e) {
    return std::string(e.what());
  }
  if (r.schema != 1) return fmt::format("记录格式第 {} 版，这一版只认第 {} 版", r.schema, 1);
  if (!job_id_is_valid(r.id)) return fmt::format("记录里的号 {} 不合规", r.id);
  // The file must be named after the id inside it, because the lock path is built from the id: a
  // copy of a record under another name is refused.
  if (path.stem().string() != r.id) return fmt::format("文件名与记录里的号 {} 对不上", r.id);
  return r;
}

JobHandle job_create(const fs::path& folder, const NewJob& job, int64_t now_ms) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec, fmt::format("建不了作业表目录 {}", folder.string()));
  std::string id;
  fs::path lock_path;
  bool made = false;
  for (int attempt = 0; attempt < 8 && !made; ++attempt) {
    id = job_id_new('j', now_ms);
    lock_path = folder / (id + ".lock");
    try {
      // Creating the lock file is what claims the id. If the name is already taken, the loop draws
      // another id; any other failure ends the call.
      platform::write_create_new(lock_path, "");
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists) continue;
      throw io_error(e, fmt::format("建不了 {}", lock_path.string()));
    }
    // A record can exist without its lock file. The id is then given up and the new lock file
    // removed, so that the old record is not overwritten.
    if (fs::exists(folder / (id + ".json"), ec)) {
      fs::remove(lock_path, ec);
      continue;
    }
    made = true;
  }
  if (!made) throw Error("作业号连撞 8 次，没开成");
  std::optional<platform::FileLock> lock;
  // Tries 200 times with 5 ms between tries, about one second in all, before failing with JobBusy.
  for (int i = 0; i < 200 && !lock; ++i) {
    lock = platform::FileLock::try_acquire(lock_path);
    if (!lock) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!lock) throw Error::of(JobBusy{});
  JobRecord r;
  r.id = id;
  r.kind = job.kind;
  r.argv_sig = job.argv_sig;
  r.inputs = job.inputs;
  r.pid = static_cast<uint32_t>(platform::current_pid());
  r.started_at = r.updated_at = now_ms;
  r.resume_of = resume_from_get();
  r.run_id = job.run_id;
  // The lock is already held when the record is first saved. Saving earlier would let a reader see
  // a running record with a free lock and call the job interrupted.
  JobHandle h(std::move(r), folder, std::move(*lock));
  job_record_save(h);
  return h;
}

// Writes the whole record to a new file and renames it over the old one, so a reader finds either
// the previous record or the new one, not a partial one. The temporary file sits in the same
// folder to keep the rename within one file system. A name such as .tmpab12cd has no extension, so
// job_list passes over it.
void job_record_save(const JobHandle& h) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += alphabet[rng() % 36];
  fs::path tmp = h.folder / (".tmp" + suffix);
  try {
    platform::write_create_new(tmp, job_record_json(h.record));
  } catch (const std::system_error& e) {
    throw io_error(e, fmt::format("在 {} 建不了临时文件", h.folder.string()));
  }
  fs::path target = h.folder / (h.record.id + ".json");
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw io_error(ec, fmt::format("写不进 {}", target.string()));
  }
}

void job_record_touch(JobHandle& h, int64_t now_ms) {
  h.record.updated_at = now_ms;
  job_record_save(h);
}

// Saves the final state while the handle still holds the lock; job_entry_load relies on this order
// when it reads a record twice.
void job_finish(JobHandle& h, JobState state, std::vector<std::string> outputs,
                std::optional<std::string> error, int64_t now_ms) {
  h.record.state = state;
  h.record.outputs = std::move(outputs);
  h.record.error = std::move(error);
  h.record.finished_at = now_ms;
  h.record.updated_at = now_ms;
  job_record_save(h);
}

// Changes only the record in memory; the id reaches disk with the next save. An id already listed
// is not added again.
void job_cloud_task_add(JobHandle& h, const std::optional<std::string>& task_id) {
  if (!task_id) return;
  auto& ids = h.record.cloud_task_ids;
  if (std::find(ids.begin(), ids.end(), *task_id) == ids.end()) ids.push_back(*task_id);
}

// Probes by trying to take the lock, and a lock won this way lasts only for the return statement.
// A missing file counts as free, while any error counts as held, so that doubt does not mark a
// live job as interrupted.
bool lock_file_held(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return ec ? true : false;
  try {
    return !platform::FileLock::try_acquire(path).has_value();
  } catch (const std::system_error&) {
    return true;
  }
}

JobListEntry job_entry_load(const fs::path& path) {
  JobListEntry e;
  auto read = job_record_read(path);
  if (auto* msg = std::get_if<std::string>(&read)) {
    e.path = path;
    e.message = *msg;
    return e;
  }
  JobRecord r = std::get<JobRecord>(read);
  if (r.state != JobState::Running || lock_file_held(path.parent_path() / (r.id + ".lock"))) {
    e.record = std::move(r);
    return e;
  }
  // The job may have finished between the first read and the lock probe. Its final record was
  // saved before the lock came free, so a second read shows it; only a record still running now is
  // interrupted.
  auto again = job_record_read(path);
  if (auto* msg = std::get_if<std::string>(&again)) {
    e.path = path;
    e.message = *msg;
    return e;
  }
  e.record = std::get<JobRecord>(again);
  e.interrupted = e.record->state == JobState::Running;
  return e;
}

std::vector<JobListEntry> job_list(const fs::path& folder) {
  std::vector<JobListEntry> out;
  std::error_code ec;
  // A folder that does not exist yet gives an empty list, not an error.
  if (!fs::exists(folder, ec)) return out;
  fs::directory_iterator it(folder, ec), end;
  if (ec) throw io_error(ec, fmt::format("读不了作业表目录 {}", folder.string()));
  for (; it != end; it.increment(ec)) {
    if (ec) throw io_error(ec, fmt::format("读不了作业表目录 {}", folder.string()));
    if (it->path().extension() == ".json") out.push_back(job_entry_load(it->path()));
  }
  // Readable records come first, newest start first, with equal start times ordered by descending
  // id; refused files follow in path order.
  std::stable_sort(out.begin(), out.end(), [](const JobListEntry& a, const JobListEntry& b) {
    if (a.record.has_value() != b.record.has_value()) return a.record.has_value();
    if (!a.record) return a.path < b.path;
    if (a.record->started_at != b.record->started_at) return a.record->started_at > b.record->started_at;
    return a.record->id > b.record->id;
  });
  return out;
}

std::optional<JobListEntry> job_find(const fs::path& folder, const std::string& id) {
  std::error_code ec;
  // The id is checked before it becomes part of a path, so text with separators gives no entry.
  if (!job_id_is_valid(id) || !fs::exists(folder / (id + ".json"), ec)) return std::nullopt;
  return job_entry_load(folder / (id + ".json"));
}

fs::path job_cancel_path(const fs::path& folder, const std::string& id) { return folder / (id + ".cancel"); }

void resume_from_set(const std::string& id) {
  std::lock_guard lk(resume_mu);
  // The first id set stays for the life of the process; later calls change nothing. job_create
  // copies it into resume_of of each new record.
  if (!resume_from) resume_from = id;
}
std::optional<std::string> resume_from_get() {
  std::lock_guard lk(resume_mu);
  return resume_from;
}

bool run_lock_held(const fs::path& runs, const std::string& run_id) {
  return lock_file_held(runs / (run_id + ".lock"));
}

// Gives none for a missing, empty or malformed file alike. For example, 12x stops after two of
// three characters and is refused.
std::optional<int32_t> run_exit_code_read(const fs::path& runs, const std::string& run_id) {
  try {
    std::string s = trim_ws(platform::read_file(runs / (run_id + ".exit")));
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    long v = std::stol(s, &used);
    // The range check matters where long has 64 bits: 2147483648 parses there but does not fit the
    // result.
    if (used != s.size() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Failures are swallowed, so the caller is not told when no code was stored. The rename keeps a
// reader from seeing part of a number, such as 1 of 137, and the process id keeps two processes
// off the same temporary file.
void run_exit_code_write(const fs::path& runs, const std::string& run_id, int32_t code) {
  fs::path tmp = runs / fmt::format("{}.exit.{}.tmp", run_id, platform::current_pid());
  std::error_code ec;
  try {
    fs::create_directories(runs, ec);
    platform::write_truncate_synced(tmp, std::to_string(code));
    fs::rename(tmp, runs / (run_id + ".exit"), ec);
    if (ec) fs::remove(tmp, ec);
  } catch (const std::exception&) {
    fs::remove(tmp, ec);
  }
}

// The evidence is taken in order: a held lock means alive, then a stored exit code means ended,
// and only without both does the event file decide.
bool run_alive(const fs::path& runs, const std::string& run_id) {
  if (run_lock_held(runs, run_id)) return true;
  if (run_exit_code_read(runs, run_id)) return false;
  std::error_code ec;
  auto t = fs::last_write_time(runs / (run_id + ".ndjson"), ec);
  if (ec) return false;
  auto age = fs::file_time_type::clock::now() - t;
  // A file written 3 seconds ago counts as alive and one written 10 seconds ago does not; a write
  // time in the future gives a negative age and is not alive either.
  return age >= fs::file_time_type::duration::zero() && age < std::chrono::seconds(10);
}

}  // namespace varo
