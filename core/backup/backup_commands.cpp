/*
 * Runs the backup commands against a cloud repository: back up, prune, restore, list, switch
 * automatic backup, show status and delete. The engine, restic, runs as a child process that
 * repo_open points at a local RepoServer, and BackupClient carries the requests to the cloud. A
 * backup checks the account setting and library policy, takes the machine's run lock, chooses its
 * sources, opens a cloud run, feeds the engine's JSON lines into the progress record and the
 * output, thins old snapshots and then may prune. Backup and prune share that one lock. Pruning
 * also needs a lease from the cloud, and its plan is computed a second time once the lease is
 * held. Failures travel as Error values whose codes decide whether a run counts as failed,
 * deferred, cancelled or skipped.
 */
#include "core/backup/backup_commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/account/sign_in.h"
#include "core/backup/backup_client.h"
#include "core/backup/backup_error.h"
#include "core/backup/backup_texts.h"
#include "core/backup/maint_lease.h"
#include "core/backup/prune_decision.h"
#include "core/backup/repo_server.h"
#include "core/config/config_file.h"
#include "core/engine/policy.h"
#include "core/export/cli_text.h"
#include "core/fs/safe_files.h"
#include "core/library/identity.h"
#include "core/paths/paths.h"
#include "core/text/redact.h"
#include "core/text/sha256.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"

#ifndef VARO_CORE_VERSION
// Used when the build defines no version; the value goes to the cloud as client_version when a run
// is opened.
#define VARO_CORE_VERSION "0.0.0"
#endif

namespace varo {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Written on the snapshots made here and used again as a filter by snapshots_read and by the
// thinning step. Changing it would hide existing snapshots from list and restore and exempt them
// from thinning.
const char* kRepoTag = "varo-library/v1";

// Wall-clock time, because the value is stored in records that other processes read. Intervals
// inside the process are measured with steady_now instead, which a clock adjustment does not move.
uint64_t now_ms(platform::Clock& clock) {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
}

// Redacted here because the callers put the result straight into messages for the user.
std::string with_causes(const Error& e) { return redact_text(e.alternate()); }

// ------------------------------------------------------------ progress

struct Progress {
  // Guards the fields that change during a run: the heartbeat thread rewrites the file while the
  // run's own thread reports figures. The path, profile, clock, start time and run name are filled
  // in before the heartbeat thread starts.
  std::mutex mu;
  fs::path path;
  std::string profile;
  std::string state = "running", stage = "opening";
  uint64_t started_ms = 0, beat_ms = 0;
  std::string run;
  // Empty means not known yet. The two byte counts are then left out of the file, while
  // finished_ms is written as null, so a reader can tell a run that is still going from one that
  // ended.
  std::optional<uint64_t> done, total, finished_ms;
  std::optional<std::string> error_code;
  std::chrono::steady_clock::time_point last_write{};
  platform::Clock* clock = nullptr;

  // The caller must hold mu, and clock must be set. Every write refreshes beat_ms, so a reader can
  // judge from its age whether the process is still alive even when no figures have moved.
  void write_locked() {
    beat_ms = now_ms(*clock);
    // Heartbeat writes move this too, so the one-second limit in report counts from the latest
    // write of any kind.
    last_write = clock->steady_now();
    // Declared member order, not the map order of the answers.
    json j = json::object();
    // Strings pass through json(...).dump(), which adds the quotes and escapes, so a profile name
    // containing a quote still gives valid JSON. The numbers are appended as they are.
    std::string text = "{\"v\":1,\"profile\":" + json(profile).dump() + ",\"state\":" + json(state).dump() +
                       ",\"stage\":" + json(stage).dump() + ",\"started_ms\":" + std::to_string(started_ms) +
                       ",\"run\":" + json(run).dump() + ",\"beat_ms\":" + std::to_string(beat_ms);
    if (done) text += ",\"done_bytes\":" + std::to_string(*done);
    if (total) text += ",\"total_bytes\":" + std::to_string(*total);
    text += ",\"finished_ms\":" + (finished_ms ? std::to_string(*finished_ms) : std::string("null"));
    text += ",\"error_code\":" + (error_code ? json(*error_code).dump() : std::string("null")) + "}";
    try {
      write_atomic(path, text);
    } catch (const std::exception&) {
      // The progress file only informs other processes; a run never fails on it.
    }
  }
  void write() {
    std::lock_guard lk(mu);
    write_locked();
  }
  // Records the end state and its time in one locked step, so no reader sees a final state with
  // finished_ms still null. The heartbeat should be stopped first, so that this write is the last
  // one.
  void finish(const std::string& st, std::optional<std::string> code = std::nullopt) {
    std::lock_guard lk(mu);
    state = st;
    finished_ms = now_ms(*clock);
    error_code = std::move(code);
    write_locked();
  }
  // Engine figures; never waits for the lock.
  void report(uint64_t d, uint64_t t) {
    // Called from the engine's output handler, which must keep draining the child's output. If the
    // heartbeat thread is writing the file at that moment these figures are dropped, and the next
    // status line brings newer ones.
    std::unique_lock lk(mu, std::try_to_lock);
    if (!lk.owns_lock()) return;
    stage = "backup";
    done = d;
    total = t;
    // The engine reports up to twice a second; the file is rewritten at most about once a second.
    // Figures that arrive in between stay in memory and go out with the next write.
    if (clock->steady_now() - last_write >= 1s) write_locked();
  }
};

// Rewrites the progress file every 15 seconds and reports the cloud run as
// alive every 300 seconds, until stopped.
class Heartbeat {
 public:
  // The thread starts inside the constructor and uses the Progress at each beat, so the Progress
  // must be fully set up beforehand and must outlive this object.
  Heartbeat(Progress& p) : progress_(p), thread_([this] { loop(); }) {}
  ~Heartbeat() { stop(); }
  // Turns on the cloud part of the beat. Until this is called, and again after run_clear, only the
  // progress file is refreshed. The client is borrowed, not owned.
  void run_set(BackupClient* client, std::string run_id) {
    std::lock_guard lk(mu_);
    client_ = client;
    run_id_ = std::move(run_id);
  }
  // Stops further cloud heartbeats from being started. It does not wait for a request already on
  // its way, because loop sends it without holding mu_.
  void run_clear() {
    std::lock_guard lk(mu_);
    client_ = nullptr;
  }
  // May be called more than once: the run's finish step calls it and the destructor calls it
  // again. The early return matters because joining a thread a second time would throw.
  void stop() {
    {
      std::lock_guard lk(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    // Wakes the loop out of its 15-second wait, so stopping does not have to sit out the rest of
    // the interval.
    cv_.notify_all();
    thread_.join();
  }

 private:
  void loop() {
    int beats = 0;
    std::unique_lock lk(mu_);
    // wait_for returns false when 15 seconds pass without a stop, which is one beat, and true as
    // soon as stopped_ is set, which ends the loop. The lock is held again whenever it returns.
    while (!cv_.wait_for(lk, 15s, [this] { return stopped_; })) {
      // mu_ is released during the file write, and again during the request below, so run_set,
      // run_clear and stop are not held up by a slow disk or network.
      lk.unlock();
      progress_.write();
      lk.lock();
      // Beats are counted from the start of the thread, not from run_set: 20 beats of 15 seconds
      // make 300 seconds. If the run opens at beat 3, its first cloud heartbeat is at beat 20,
      // about 255 seconds later. With no client set at beat 20, the next chance is beat 40.
      if (++beats % 20 == 0 && client_) {
        // Copied while the lock is held, because run_set and run_clear may change both members
        // once it is released.
        BackupClient* c = client_;
        const std::string id = run_id_;
        lk.unlock();
        try {
          c->request("POST", "/v1/me/backup/runs/" + id + "/heartbeat");
        } catch (const Error& e) {
          // A missed heartbeat is repeated on the next one; the run goes on.
          if (c->sink().err) c->sink().err(redact_text("备份的心跳没报上（不影响这一趟）：" + e.alternate()));
        }
        lk.lock();
      }
    }
  }
  Progress& progress_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  BackupClient* client_ = nullptr;
  std::string run_id_;
  // Declared last on purpose: members are initialised in declaration order, and loop uses the
  // mutex, the condition variable and the flags as soon as the thread starts.
  std::thread thread_;
};

// ------------------------------------------------------------- sources

struct Entry {
  // The code is the machine-readable kind, such as "symlink"; the reason is the sentence shown to
  // the user.
  std::string path, code, reason;
};

// What one run hands to the engine and what it tells the user it left out. paths become the
// engine's arguments and exclusions its escaped patterns. excluded lists what is left out by rule,
// not_backed_up what was expected but could not be taken. prefs stays empty when the profile has
// no preferences folder.
struct Sources {
  fs::path library;
  std::vector<std::string> paths;
  std::vector<std::string> exclusions;
  std::vector<Entry> not_backed_up, excluded;
  std::optional<fs::path> prefs;
};

// Makes a literal path usable as an exclude pattern. A folder named "a[1]" becomes "a\[1\]";
// unescaped, the brackets would match "a1" instead, and the folder meant to be left out would be
// uploaded.
std::string glob_escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (std::string("!*?[\\]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Looks at the path itself and does not follow a symlink. Returns nullopt only when nothing is
// there; any other error throws, so a disk that cannot be read is not mistaken for an empty
// library.
std::optional<fs::file_status> source_metadata(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  // The lookup may set ec for a missing path as well, so the file type decides whether this is an
  // error or a plain absence.
  if (ec && st.type() != fs::file_type::not_found)
    throw backup_error("backup.source_unreadable", "读不了 " + p.string() + "：" + ec.message());
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  return st;
}

// Finds folders that hold original files and excludes them whole. A folder named source counts
// only if the folder around it has a note of its own name: with docs/a/a.md present, docs/a/source
// is left out, while a source folder without such a note beside it is backed up like any other.
void source_scan(const fs::path& folder, Sources& s) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) throw backup_error("backup.source_unreadable", "读不了 " + folder.string() + "：" + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw backup_error("backup.source_unreadable", "读不了 " + folder.string() + "：" + ec.message());
    const fs::path p = it->path();
    // is_directory follows links, so the symlink test is needed to leave a link named source
    // alone.
    if (p.filename() == "source" && it->is_directory() && !it->is_symlink()) {
      const fs::path parent = p.parent_path();
      if (fs::is_regular_file(parent / (parent.filename().string() + ".md"))) {
        // Recorded twice for two readers: the plain path for the report to the user, the escaped
        // one for the engine.
        s.excluded.push_back({p.string(), "originals", "原件不进云备份"});
        s.exclusions.push_back(glob_escape(p.string()));
        // The whole folder is already excluded, so walking through its contents would only cost
        // time.
        it.disable_recursion_pending();
      }
    }
  }
}

// Builds the list of sources from a fixed set of names, so anything else in the library folder
// stays out of the backup. Missing items are passed over quietly; a library folder that cannot be
// resolved is an error.
Sources sources_choose(const fs::path& library_dir, const fs::path& profile_dir) {
  Sources s;
  std::error_code ec;
  // Resolved to its real path, because the engine stores the paths in the snapshot. snapshots_read
  // later derives the library from them and a restore finds its files by them.
  fs::path lib = fs::canonical(library_dir, ec);
  if (ec || !fs::is_directory(lib))
    throw backup_error("backup.no_library",
                       "找不到库的文件夹 " + library_dir.string() + "（所在的盘没连上，或者没有权限）");
  s.library = lib;
  // originals is not among the names below, so it is not uploaded in any case; this entry exists
  // so the user is told.
  if (source_metadata(lib / "originals"))
    s.excluded.push_back({(lib / "originals").string(), "originals", "原件不进云备份"});
  std::vector<fs::path> folders;
  for (const char* name : {"docs", "cards", "topics"}) {
    auto st = source_metadata(lib / name);
    if (!st) continue;
    // A linked folder is reported rather than followed, since its contents live outside the
    // library. An ordinary file with one of these names is neither taken nor reported.
    if (st->type() == fs::file_type::symlink)
      s.not_backed_up.push_back({(lib / name).string(), "symlink", "是指到别处的链接，没备份"});
    else if (st->type() == fs::file_type::directory)
      folders.push_back(lib / name);
  }
  // Only these two files are taken from .varo; whatever else lies in that folder is not part of
  // the backup.
  for (const char* name : {"library.json", "policy.json"}) {
    auto st = source_metadata(lib / ".varo" / name);
    if (st && st->type() != fs::file_type::directory && st->type() != fs::file_type::symlink)
      s.paths.push_back((lib / ".varo" / name).string());
  }
  for (const auto& f : folders) {
    // Scanned before the run starts, so the exclusions are complete by the time the engine is
    // given the folder.
    source_scan(f, s);
    s.paths.push_back(f.string());
  }
  const fs::path prefs = profile_dir / "prefs";
  if (auto st = source_metadata(prefs); st && st->type() == fs::file_type::directory) {
    // prefs itself is a real folder here, but a folder above it may be a link. Resolving keeps the
    // last name, prefs, by which a restore recognises this path.
    fs::path canon = fs::canonical(prefs, ec);
    if (ec) throw backup_error("backup.source_unreadable", "读不了 " + prefs.string() + "：" + ec.message());
    source_scan(canon, s);
    s.paths.push_back(canon.string());
    s.prefs = canon;
  }
  return s;
}

json entries_json(const std::vector<Entry>& list) {
  json a = json::array();
  for (const auto& e : list) a.push_back({{"code", e.code}, {"path", e.path}, {"reason", e.reason}});
  return a;
}

// -------------------------------------------------------------- engine

// The engine run as a child: it reaches the repository through our storage
// server, and its password only through its environment.
struct Engine {
  // repo_open fills the first four members by position, so client, server, password and cache must
  // keep this order. The client is a reference and must outlive the engine.
  BackupClient& client;
  std::unique_ptr<RepoServer> server;
  std::string password;
  fs::path cache;
  // first means the repository was created while it was being opened, so there is no earlier
  // snapshot to compare with. rekeyed means the cloud dropped the previous key during this
  // opening.
  bool first = false, rekeyed = false;
  // Opened without proving the key first: the first command proves it.
  bool unproven = false;
  int64_t generation = 0;

  // Runs one engine command to its end and returns its exit code and output; a non-zero exit is
  // left to the caller to judge. Only an engine that could not be started throws. pw replaces the
  // password for this one call, which repo_open needs to add a key with the previous one.
  platform::ProgramRun run(std::vector<std::string> args,
                           const std::function<void(const std::string&)>& on_line = {},
                           const std::function<bool()>& stop = {},
                           const std::optional<std::string>& pw = {}) {
    args.insert(args.begin(), "restic");
    // The password goes through the environment because command-line arguments show up in process
    // listings. The blank entries cover the other ways restic can be told a password or
    // repository, so that the first two decide.
    std::map<std::string, std::string> env = {
        {"RESTIC_REPOSITORY", server->repository()},
        {"RESTIC_PASSWORD", pw.value_or(password)},
        {"RESTIC_PASSWORD_FILE", ""},
        {"RESTIC_PASSWORD_COMMAND", ""},
        {"RESTIC_REPOSITORY_FILE", ""},
        {"RESTIC_CACHE_DIR", cache.string()},
        {"RESTIC_PROGRESS_FPS", "2"},
    };
    // Output arrives in pieces that may end in the middle of a line, so the remainder waits here.
    // Pieces "ab\ncd" and "e\n" give on_line the lines "ab" and "cde".
    std::string pending;
    auto chunk = [&](const std::string& piece) {
      if (!on_line) return;
      pending += piece;
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        on_line(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    };
    // The time limit is generous because a first upload over a slow line can take many hours.
    auto r = platform::run_program_tied(args, std::chrono::hours(48), env, chunk, stop);
    if (!r.started)
      throw backup_error("backup.engine_missing", "备份引擎 restic 没装好，起不来：" + r.start_error);
    return r;
  }
};

// The engine ended by a signal or its own internal failure (a panic): its
// raw crash text means nothing to the user.
bool engine_crashed(const platform::ProgramRun& r) {
  // Exit codes from 128 up follow the convention of 128 plus the signal number, so 137 stands for
  // signal 9. Running out of the time limit is treated the same way.
  if (r.exit_code >= 128 || r.timed_out) return true;
  return r.err.find("panic: ") != std::string::npos || r.err.find("fatal error: ") != std::string::npos;
}

// What was being done, and that nothing was placed at the target.
Error restore_interrupted(const std::string& doing, const fs::path& into) {
  return backup_error("backup.restore_interrupted",
                      redact_text(doing + "。没取完，" + into.string() + " 上什么都没放——网络好了再取一次"));
}

// Tells a wrong key apart from other failures by restic's own wording. The retry and key-rotation
// paths depend on this text: if the engine phrased it differently, they would treat a refused key
// as an ordinary failure.
bool key_refused(const platform::ProgramRun& r) {
  return r.exit_code != 0 && r.err.find("wrong password") != std::string::npos;
}

// Turns the engine's error output into an Error under the heading given in what. Only the end is
// kept, since the decisive message usually comes last: of 5000 bytes the last 2000 remain.
// Trailing line ends go first so they do not use up that space.
Error engine_failure(const platform::ProgramRun& r, const std::string& what) {
  std::string tail = r.err;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  return Error(redact_text(tail)).wrap(what);
}

// Opens the repository (creating it the first time when allowed) with the
// account's key; a previous key still opens a repository whose key was
// rotated, and the current key is then added to it.
std::unique_ptr<Engine> repo_open(BackupClient& client, const std::string& host_id, const fs::path& cache,
                                  bool may_create, bool quick = false) {
  auto engine = std::make_unique<Engine>(Engine{client, nullptr, "", cache});
  // A second pass fetches the key and the state afresh. It covers another computer creating the
  // repository or rotating the key between the requests of the first pass; when the second pass
  // meets the same obstacle, it is reported as an error.
  for (int pass = 0; pass < 2; ++pass) {
    DekRecord dek = client.dek_fetch();
    RepoState state = client.state_get();
    engine->password = dek.dek;
    if (!state.has_repo) {
      // Commands that only read or tidy pass may_create as false and end here, so looking at an
      // account without a backup does not create one.
      if (!may_create) throw backup_error("backup.nothing", "云端还没有你的备份");
      json body = {{"dek_version", dek.version}, {"host_id", host_id}};
      json answer;
      try {
        answer = client.request("POST", "/v1/me/backup/init", &body);
      } catch (const Error& e) {
        // Another computer created the repository after state_get answered. The next pass finds it
        // there and opens it instead.
        if (e.code() == "backup.repo_exists" && pass == 0) continue;
        if (e.code() == "backup.repo_exists")
          throw backup_error("backup.repo_changed", "云端的备份刚被另一台电脑建好，再备份一次就好");
        throw;
      }
      if (!answer.contains("generation") || !answer["generation"].is_number_integer())
        throw Error("云端没回 generation");
      // The cloud reserves the place first and names its generation; the storage server is bound
      // to that number before the engine writes anything.
      engine->generation = answer["generation"];
      engine->server = std::make_unique<RepoServer>(client, engine->generation);
      auto r = engine->run({"init"});
      if (r.exit_code != 0) throw engine_failure(r, "建不了云端的备份仓库");
      engine->first = true;
      return engine;
    }
    engine->generation = state.generation;
    engine->server = std::make_unique<RepoServer>(client, engine->generation);
    // Every start of the engine costs a key derivation: with no key change
    // under way the command itself proves the key (`engine_run_proven`).
    if (quick && !dek.prev_dek) {
      // Used only when no previous key is pending. During a rotation the full path is needed,
      // because the repository may still open with the old key alone.
      engine->unproven = true;
      return engine;
    }
    // Reading the configuration is a cheap command that needs the key, so its exit code shows
    // whether the current key opens the repository.
    auto r = engine->run({"cat", "config"});
    // Once the current key opens the repository, the cloud may clear the
    // previous one; then key files that only the old key opened go.
    auto rotation_check = [&] {
      // Without a previous key there is no rotation to complete, and the key files are left alone.
      if (!dek.prev_dek) return;
      json body = {{"version", dek.version}};
      json answer = client.request("POST", "/v1/me/sync/dek/rotated", &body);
      // While the cloud has not cleared the previous key, the old key files stay in the repository
      // as well.
      if (answer.value("cleared", false) != true) return;
      // Old key files are removed only after the list shows the key now in use. If the list cannot
      // be read or marks no key as current, nothing is removed, so the repository is not left
      // without a key that opens it.
      auto keys = engine->run({"key", "list", "--json"});
      json list = json::parse(keys.out, nullptr, false);
      if (keys.exit_code == 0 && list.is_array()) {
        bool current_found = false;
        for (const auto& k : list) current_found = current_found || k.value("current", false);
        if (current_found)
          for (const auto& k : list)
            if (!k.value("current", false)) engine->run({"key", "remove", k.value("id", "")});
      }
      // Set once the cloud has cleared the old key, whether or not the list of key files could be
      // read.
      engine->rekeyed = true;
    };
    if (r.exit_code == 0) {
      rotation_check();
      return engine;
    }
    if (r.exit_code != 0 && r.err.find("unable to open config file") != std::string::npos && may_create) {
      // The cloud holds the repository's place but no configuration: the
      // first run stopped between the two. The engine creates it now.
      auto made = engine->run({"init"});
      if (made.exit_code != 0) throw engine_failure(made, "建不了云端的备份仓库");
      engine->first = true;
      return engine;
    }
    // Only a refused key leads on to the previous one. A network or storage failure says nothing
    // about the key and is reported as it is.
    if (!key_refused(r)) throw engine_failure(r, "打不开云端的备份仓库");
    if (!dek.prev_dek) {
      // No previous key is known, but the key may have been rotated after dek_fetch, so it is
      // fetched once more before giving up.
      if (pass == 0) continue;
      throw backup_error("backup.key_mismatch", "云端的备份用的钥匙和现在的对不上");
    }
    // The current key goes in through a file of our own only: never a command line.
    const fs::path keyfile = cache / ("newkey." + library::uuid_v4());
    write_atomic_pid_temp(keyfile, dek.dek, 0600);
    // Authenticated with the previous key, which the repository still accepts; the file supplies
    // the key to add.
    auto added = engine->run({"key", "add", "--new-password-file", keyfile.string()}, {}, {}, *dek.prev_dek);
    std::error_code ec;
    // Removed before the result is examined, so how long the key lies on disk does not depend on
    // how the command went.
    fs::remove(keyfile, ec);
    // The previous key was refused too, so both keys in hand may be out of date; the first pass
    // fetches them again.
    if (key_refused(added)) {
      if (pass == 0) continue;
      throw backup_error("backup.key_mismatch", "云端的备份用的钥匙和现在的对不上");
    }
    if (added.exit_code != 0) throw engine_failure(added, "给仓库加新钥匙没成");
    // Proves that the added key really opens the repository before rotation_check may lead to the
    // old ones being removed.
    auto again = engine->run({"cat", "config"});
    if (again.exit_code != 0)
      throw engine_failure(again, "加了新钥匙，可用它还是开不开仓库——旧钥匙一把没删，下次再试");
    rotation_check();
    return engine;
  }
  throw backup_error("backup.key_mismatch", "云端的备份用的钥匙和现在的对不上");
}

// Runs a command on an engine opened quickly; when the key or the
// repository's configuration turned out not to open, opens it the full way
// (which takes over a rotated key or completes a half-made repository) and
// runs the command again. Such a refusal comes before the engine changes anything.
platform::ProgramRun engine_run_proven(std::unique_ptr<Engine>& engine, const std::string& host_id,
                                       bool may_create, const std::vector<std::string>& args,
                                       const std::function<void(const std::string&)>& on_line = {},
                                       const std::function<bool()>& stop = {}) {
  // The engine may be replaced in here, which is why it is passed as a reference to its owner:
  // callers must not keep a pointer to the old one across this call.
  auto r = engine->run(args, on_line, stop);
  if (!engine->unproven) return r;
  // Cleared whatever the result, so later commands on this engine are not repeated: from here on
  // an error is an ordinary error.
  engine->unproven = false;
  if (r.exit_code == 0 || (!key_refused(r) && r.err.find("unable to open config file") == std::string::npos))
    return r;
  // The old server is stopped before repo_open starts another. The quick flag is left at false
  // this time, so the key is proven or the repository completed before the command runs again.
  // on_line then receives the lines of both runs.
  engine->server->stop();
  engine = repo_open(engine->client, host_id, engine->cache, may_create);
  return engine->run(args, on_line, stop);
}

// One backup as the engine lists it, reduced to what the commands need. time keeps the engine's
// text for display; time_ms is the same moment in UTC milliseconds and is what the list is sorted
// by.
struct Snapshot {
  std::string id, time, host, device_id, library;
  int64_t time_ms = 0;
  std::vector<std::string> paths, tags;
};

// Converts the engine's timestamp to milliseconds since the epoch, or 0 when the text is too short
// for a date and time. "2026-12-19T13:30:01.5+08:00" has fraction 500 ms and offset 28800 seconds,
// which is subtracted, so the result stands for 05:30:01.500 UTC.
int64_t time_ms_of(const std::string& t) {
  // "2026-12-19T13:30:01.123456789+00:00" or with "Z".
  if (t.size() < 19) return 0;
  using namespace std::chrono;
  const year_month_day day{year(std::stoi(t.substr(0, 4))), month(unsigned(std::stoi(t.substr(5, 2)))),
                           std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  int64_t secs = duration_cast<seconds>(sys_days(day).time_since_epoch()).count() +
                 std::stoi(t.substr(11, 2)) * 3600 + std::stoi(t.substr(14, 2)) * 60 +
                 std::stoi(t.substr(17, 2));
  size_t i = 19;
  int64_t nanos = 0;
  if (i < t.size() && t[i] == '.') {
    std::string frac;
    for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) frac += t[i];
    // Padded on the right to nine digits so that a fraction of any length reads as nanoseconds:
    // "5" becomes 500000000, and integer division later gives 500 ms.
    frac = (frac + "000000000").substr(0, 9);
    nanos = std::stoll(frac);
  }
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const int sign = t[i] == '+' ? 1 : -1;
    const int off = std::stoi(t.substr(i + 1, 2)) * 3600 + std::stoi(t.substr(i + 4, 2)) * 60;
    // A local time ahead of UTC is later on the clock than UTC, so a plus offset is taken away and
    // a minus offset added.
    secs -= sign * off;
  }
  return secs * 1000 + nanos / 1000000;
}

// Read-only, so on an engine opened quickly it also proves the key.
std::vector<Snapshot> snapshots_read(std::unique_ptr<Engine>& engine, const std::string& host_id) {
  auto r = engine_run_proven(engine, host_id, false, {"snapshots", "--json"});
  if (r.exit_code != 0) throw engine_failure(r, "读不了云端的备份列表");
  json list = json::parse(r.out, nullptr, false);
  std::vector<Snapshot> out;
  if (!list.is_array()) return out;
  for (const auto& j : list) {
    Snapshot s;
    s.id = j.value("id", "");
    s.time = j.value("time", "");
    s.time_ms = time_ms_of(s.time);
    s.host = j.value("hostname", "");
    if (j.contains("tags") && j["tags"].is_array())
      for (const auto& t : j["tags"]) s.tags.push_back(t.get<std::string>());
    if (j.contains("paths") && j["paths"].is_array())
      for (const auto& p : j["paths"]) s.paths.push_back(p.get<std::string>());
    if (std::find(s.tags.begin(), s.tags.end(), kRepoTag) == s.tags.end()) continue;
    for (const auto& t : s.tags)
      if (t.rfind("varo-device:", 0) == 0) s.device_id = t.substr(12);
    // The library is not stored as such but derived from the backed-up paths: /data/Lib/docs and
    // /data/Lib/.varo/policy.json both give /data/Lib. The preferences path matches neither form
    // and is passed over.
    for (const auto& p : s.paths) {
      fs::path fp(p);
      if (fp.filename() == "docs" || fp.filename() == "cards" || fp.filename() == "topics")
        s.library = fp.parent_path().string();
      else if (fp.parent_path().filename() == ".varo")
        s.library = fp.parent_path().parent_path().string();
    }
    if (s.device_id.empty() || s.library.empty()) continue;
    out.push_back(std::move(s));
  }
  // The order is relied on: a restore without a chosen snapshot takes the first entry as the
  // latest.
  std::sort(out.begin(), out.end(),
            [](const Snapshot& a, const Snapshot& b) { return a.time_ms > b.time_ms; });
  return out;
}

BackupSink sink_of(const BackupIo& io, std::atomic<bool>* json_events) {
  return {io.out, io.err, json_events};
}

// The caller's clock when one is given, otherwise the system's. The commands keep the reference
// for their whole run, so a supplied clock must last that long.
platform::Clock& clock_of(const BackupIo& io) { return io.clock ? *io.clock : platform::system_clock(); }

// ------------------------------------------------------------ one run

struct RunContext {
  // Everything one attempt needs, prepared once by backup_run_command so that a second attempt
  // runs with the same values. The pointers borrow that function's local objects.
  std::string host_id, host_label, device_tag;
  fs::path cache;
  BackupClient* client = nullptr;
  Sources* sources = nullptr;
  Progress* progress = nullptr;
  Heartbeat* heartbeat = nullptr;
  bool json = false, auto_run = false;
  const BackupIo* io = nullptr;
};

struct RunFailure {
  // How backup_run_once reports a failure. closed tells whether the cloud's record of the run has
  // been ended; it starts as true because before a run is opened there is nothing to end. Only a
  // closed run may be tried again.
  Error error;
  bool closed = true;
};

// Carries out one attempt: opens a run in the cloud, lets the engine back up, drops the new
// snapshot if nothing changed, thins this device's old ones and reports the result. Returns the
// JSON result and fills summary with the text for people; an Error leaves as RunFailure.
json backup_run_once(RunContext& c, std::string& summary) {
  BackupClient& client = *c.client;
  // Checked before the run is opened, so a stop requested early, or between two attempts, leaves
  // no run behind in the cloud.
  if (client.run_state().stop_requested()) throw RunFailure{backup_error("backup.cancelled", "备份已取消。")};
  // The client carries one session at a time: a backup run and a maintenance lease exclude each
  // other.
  if (client.run_session_id() || client.maint_session_id())
    throw RunFailure{Error("这一趟备份还没收尾、或正开着一次整理，不能再开一趟")};
  json body = {{"client_version", VARO_CORE_VERSION}, {"host_id", c.host_id}, {"host_label", c.host_label}};
  if (c.auto_run) body["auto"] = true;
  json opened;
  for (int attempt = 0;; ++attempt) {
    try {
      opened = client.request("POST", "/v1/me/backup/runs", &body);
      break;
    } catch (const Error& e) {
      throw RunFailure{e};
    }
  }
  if (!opened.contains("run_id") || !opened["run_id"].is_string()) throw RunFailure{Error("云端没回 run_id")};
  const std::string run_id = opened["run_id"];
  // Another run of this host still counts as open. The backup goes ahead, but the thinning step
  // below is skipped.
  const bool host_conflict = opened.value("host_conflict", false) == true;
  client.run_session_set(run_id);
  if (host_conflict) c.io->err("上一趟备份还没结束，这次先不清理旧备份。");
  c.heartbeat->run_set(&client, run_id);

  // Ends the cloud run as failed and wraps the error for the caller. If even that report does not
  // get through, closed becomes false and the caller will not start another attempt on top of a
  // run that may still be open.
  auto fail = [&](Error e) -> RunFailure {
    json report = {{"error", backup_error_code_or_unknown(e)}, {"status", "failed"}};
    bool closed = true;
    try {
      client.run_finish(run_id, report);
    } catch (const Error&) {
      closed = false;
    }
    c.heartbeat->run_clear();
    return RunFailure{std::move(e), closed};
  };

  try {
    try {
      // An early check that saves a pointless upload when the space is used up. It is a courtesy
      // only: if the figures cannot be fetched or are absent, the backup goes on.
      json info = client.info_get();
      if (info.contains("used_bytes") && info["used_bytes"].is_number_unsigned() &&
          info.contains("quota_bytes") && info["quota_bytes"].is_number_unsigned()) {
        const uint64_t used = info["used_bytes"], quota = info["quota_bytes"];
        // A quota of 0 is treated as no known limit. With a quota of 100, a use of 99 passes and a
        // use of 100 stops the run.
        if (quota >= 1 && used >= quota)
          throw backup_error("backup.quota_full", "云备份空间满了：新的内容传不上去，已有的备份不受影响");
      }
    } catch (const Error& e) {
      // Only the quota error raised just above may end the run; other errors of this preliminary
      // check are dropped.
      if (e.code() == "backup.quota_full") throw;
    }
    auto engine = repo_open(client, c.host_id, c.cache, true, true);
    if (c.sources->paths.empty()) throw backup_error("backup.no_library", "库里还没有可以备份的东西");

    // The two tags identify the snapshot later: the first as one of ours, the second as this
    // device's. snapshots_read and the thinning command look for exactly these.
    std::vector<std::string> args = {"backup", "--json",     "--tag",  std::string(kRepoTag),
                                     "--tag",  c.device_tag, "--host", c.host_label};
    for (const auto& x : c.sources->exclusions) args.insert(args.end(), {"--exclude", x});
    for (const auto& p : c.sources->paths) args.push_back(p);
    json summary_line;
    // Set one second back so that the first status line is shown at once instead of being held for
    // half a second.
    auto last_line = c.io->clock->steady_now() - 1s;
    // Handles the engine's output line by line: status lines feed the progress record and the JSON
    // events, error lines collect unreadable items, and the summary is kept for the figures. Lines
    // that are not JSON objects are ignored.
    auto on_line = [&](const std::string& line) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_object()) return;
      const std::string type = j.value("message_type", "");
      if (type == "status") {
        const uint64_t done = j.value("bytes_done", uint64_t(0)), total = j.value("total_bytes", uint64_t(0));
        c.progress->report(done, total);
        if (c.json && c.io->clock->steady_now() - last_line >= 500ms) {
          last_line = c.io->clock->steady_now();
          c.io->out(json{{"done", done}, {"stage", "backing up..."}, {"total", total}, {"type", "progress"}}
                        .dump());
        }
      } else if (type == "error") {
        std::string item = j.value("item", "");
        std::string why =
            j.contains("error") && j["error"].is_object() ? j["error"].value("message", "") : "";
        // The path is recorded when the engine names one, otherwise its message. A single entry is
        // enough to fail the run further down.
        client.run_state().problem_add(item.empty() ? why : item);
      } else if (type == "summary") {
        summary_line = j;
      }
    };
    auto r = engine_run_proven(engine, c.host_id, true, args, on_line,
                               [&] { return client.run_state().stop_requested(); });
    auto problems = client.run_state().problem_list_snapshot();
    // Looked at before the collected problems and the exit code, because a stopped engine also
    // ends with an error and the user should read that the backup was cancelled.
    if (client.run_state().stop_requested()) {
      std::string text = "备份已取消。";
      if (!problems.empty()) {
        std::string paths;
        for (size_t i = 0; i < problems.size() && i < 3; ++i) paths += (i ? "；" : "") + problems[i];
        text += "另有 " + std::to_string(problems.size()) + " 处读不了：" + paths + "。";
      }
      throw backup_error("backup.cancelled", text);
    }
    // An incomplete backup does not count as one, so one unreadable item fails the run. The
    // message names at most five: with seven problems it lists five and gives the total of 7.
    if (!problems.empty()) {
      std::string paths;
      for (size_t i = 0; i < problems.size() && i < 5; ++i) paths += (i ? "；" : "") + problems[i];
      std::string more = problems.size() > 5 ? " 等 " + std::to_string(problems.size()) + " 处" : "";
      throw backup_error("backup.source_unreadable",
                         "有文件读不了，这一趟没有备份（备份不完整就不算备份）：" + paths + more +
                             "。所在的盘没连上、没有权限或被别的程序占着的话，处理好再备份一次");
    }
    // A clean exit without a summary line is also a failure, since the figures below depend on it.
    if (r.exit_code != 0 || !summary_line.is_object()) throw engine_failure(r, "备份引擎没做完这一趟");

    // The engine's summary names the snapshot by its short form; the full
    // id is the name of the file it wrote.
    std::string snapshot_id = engine->server->written_snapshot();
    if (snapshot_id.empty()) throw engine_failure(r, "备份引擎没写下这一趟的快照");
    // Nothing new by the engine's counts; a folder counted as changed may
    // only have had its access time touched, which the engine's comparison
    // with the parent tells apart from a removed or renamed file.
    bool nothing_new = !engine->first && summary_line.value("files_new", 0) == 0 &&
                       summary_line.value("files_changed", 0) == 0 && summary_line.value("dirs_new", 0) == 0;
    if (nothing_new && summary_line.value("dirs_changed", 0) != 0) {
      auto shown = engine->run({"snapshots", "--json", snapshot_id});
      json list = json::parse(shown.out, nullptr, false);
      std::string parent;
      if (list.is_array() && list.size() == 1) parent = list[0].value("parent", "");
      // Assumes a change until the comparison proves otherwise: with no parent or a failed diff,
      // the new snapshot is kept.
      nothing_new = false;
      if (!parent.empty()) {
        auto diff = engine->run({"diff", parent, snapshot_id});
        if (diff.exit_code == 0) {
          nothing_new = true;
          // Lines marked +, -, M or T followed by a space name an added, removed, modified or
          // retyped item, and one is enough to count as a change. A line such as "M    /docs/a.md"
          // matches; the totals that start with a word do not.
          std::istringstream lines(diff.out);
          for (std::string line; std::getline(lines, line);)
            if (line.size() > 1 && std::string("+-MT").find(line[0]) != std::string::npos && line[1] == ' ')
              nothing_new = false;
        }
      }
    }
    bool unchanged = false;
    uint64_t files = summary_line.value("total_files_processed", uint64_t(0));
    uint64_t added = summary_line.value("data_added", uint64_t(0));
    uint64_t total_bytes = summary_line.value("total_bytes_processed", uint64_t(0));
    if (nothing_new) {
      // The engine keeps no unchanged snapshot of its own accord: the
      // snapshot it just wrote is dropped again, inside this run.
      auto dropped = engine->run({"forget", snapshot_id});
      // Only a successful removal makes the run "unchanged". If the snapshot could not be dropped
      // it still exists, and it is reported as a normal backup with its figures.
      if (dropped.exit_code == 0) {
        unchanged = true;
        snapshot_id.clear();
        files = added = total_bytes = 0;
      }
    }
    int pruned = 0;
    // A repository made by this run holds this one snapshot only: nothing to thin.
    if (!unchanged && !host_conflict && !engine->first) {
      // Thins this device's snapshots only: the comma joins both tags into one condition. The
      // empty grouping puts them all under one policy even when host label or paths have changed;
      // otherwise each group would keep its own set. This removes snapshots from the list; the
      // space is freed later by backup_prune.
      auto kept = engine->run({"forget", "--json", "--tag", std::string(kRepoTag) + "," + c.device_tag,
                               "--group-by", "", "--keep-last", "1", "--keep-hourly", "24", "--keep-daily",
                               "7", "--keep-weekly", "4"});
      json groups = json::parse(kept.out, nullptr, false);
      if (kept.exit_code != 0) {
        // Old snapshots that stay do no harm to the new one, so this is only a notice.
        c.io->err("旧的备份这次没清成，下次备份时再清：" + with_causes(engine_failure(kept, "清旧快照")));
      } else if (groups.is_array()) {
        for (const auto& g : groups)
          if (g.contains("remove") && g["remove"].is_array()) pruned += int(g["remove"].size());
      }
    }
    engine->server->stop();
    // Cleared before the run is ended, so no new heartbeat is started for a run that is being
    // closed.
    c.heartbeat->run_clear();
    json success = {{"bytes_added", added},
                    {"files", files},
                    {"snapshot_id", unchanged ? json(nullptr) : json(snapshot_id)},
                    {"status", "succeeded"},
                    {"total_bytes", total_bytes}};
    // From here on the snapshot is stored. A lost report to the cloud is noted in the result and
    // the summary but no longer turns the backup into a failure.
    bool recorded = true;
    try {
      client.run_finish(run_id, success);
    } catch (const Error& e) {
      c.io->err("备份的记录没报上云端（快照已经存好）：" + with_causes(e));
      recorded = false;
    }
    json result = {{"type", "result"},
                   {"snapshot", unchanged ? json(nullptr) : json(snapshot_id.substr(0, 8))},
                   {"snapshot_id", unchanged ? json(nullptr) : json(snapshot_id)},
                   {"unchanged", unchanged},
                   {"pruned", pruned},
                   {"files", files},
                   {"bytes_added", added},
                   {"total_bytes", total_bytes},
                   {"first", engine->first},
                   {"rekeyed", engine->rekeyed},
                   {"host_conflict", host_conflict},
                   {"run_recorded", recorded},
                   {"library", c.sources->library.string()},
                   {"not_backed_up", entries_json(c.sources->not_backed_up)},
                   {"excluded", entries_json(c.sources->excluded)}};
    // The sentence for people; backup_run_command prints either this or the JSON result. Items
    // that were not backed up are printed one by one only in text mode, because the JSON result
    // already lists them.
    summary = unchanged ? "没有变化：库和偏好都跟上一次备份一样，不用新存一份。"
                        : "备份好了：" + std::to_string(files) + " 个文件，这次新传了 " +
                              exporting::byte_size_text(added) + "。";
    if (!c.sources->excluded.empty())
      summary += "\n原件不进云备份（" + std::to_string(c.sources->excluded.size()) + " 处没传）。";
    if (!c.sources->not_backed_up.empty())
      summary += "\n有 " + std::to_string(c.sources->not_backed_up.size()) + " 处没备份，见上面。";
    if (!recorded)
      summary +=
          "\n快照已经存好，但云端的备份记录没确认上：网页上这一趟可能显示为没完成，下次备份时会自动收好。";
    if (!c.json)
      for (const auto& e : c.sources->not_backed_up)
        c.io->err("  没备份：" + e.path + "（" + e.reason + "）");
    return result;
  } catch (const RunFailure&) {
    throw;
  } catch (const Error& e) {
    throw fail(e);
  }
}

// Reports a run that did not take place as a normal result, not an error. The reason must be one
// of the keys below: in text mode at() throws for an unknown one.
void skipped_report(const BackupIo& io, bool json_mode, const std::string& reason,
                    const std::optional<std::string>& code = std::nullopt) {
  static const std::map<std::string, std::string> lines = {
      {"auto_off", "自动备份是关着的，这一趟不备份。"},
      {"auto_unverified", "暂时查不到自动备份的设置，这一趟先不备份，稍后会再查。"},
      {"local_only", "这间库设为仅本地处理，自动备份不会带上它。"},
      {"busy", "这台电脑上正在备份，这一趟不另跑。"}};
  if (json_mode) {
    json j = {{"skipped", reason}, {"type", "result"}};
    if (code) j["code"] = *code;
    io.out(j.dump());
  } else {
    io.out(lines.at(reason));
  }
}

// Keeps a local copy of the account's setting, which the auto and status commands fall back on. A
// failure is only reported, since the cloud holds the real value.
void auto_setting_remember(const BackupIo& io, const std::string& profile, bool on) {
  try {
    // The user may have switched profiles while the cloud was being asked; nothing is written
    // then.
    if (active_profile_name() != profile) return;
    config_update(profile, [&](AppConfig& c) {
      // Tested again inside the update, on the configuration being changed, so that a profile
      // signed out in the meantime does not receive an account's setting.
      if (c.auth.access_token) c.backup.auto_backup = on;
    });
  } catch (const Error& e) {
    io.err("自动备份的设置这次没记在这台电脑上，下次查看时会再记：" + with_causes(e));
  } catch (const std::exception& e) {
    io.err(std::string("自动备份的设置这次没记在这台电脑上，下次查看时会再记：") + e.what());
  }
}

// Takes the lock that keeps backup and prune from running side by side on this computer. It does
// not wait: a lock held elsewhere gives backup.busy, and an unusable lock file gives a different
// error. The caller must keep the returned object for as long as the work lasts.
platform::FileLock run_lock_acquire() {
  const fs::path path = backup_state_dir() / "backup.lock";
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(path);
  } catch (const std::system_error& e) {
    throw Error(e.what()).wrap("打不开 " + path.string());
  }
  if (!lock) throw backup_error("backup.busy", "这台电脑上已经有一趟备份在跑了");
  return std::move(*lock);
}

// ---------------------------------------------------------------- prune

// The engine's prune settings: at most a tenth of the repository rewritten,
// at most a twentieth left unused, deletion at once (the engine's own way).
std::vector<std::string> prune_args(BackupClient& client, bool dry_run) {
  uint64_t size = 0;
  json listing = client.request("GET", "/v1/me/backup/objects?type=data");
  if (listing.contains("objects") && listing["objects"].is_array())
    for (const auto& o : listing["objects"])
      if (o.contains("size") && o["size"].is_number_unsigned()) size += o["size"].get<uint64_t>();
  std::vector<std::string> args = {"prune", "--max-unused", "5%", "--max-repack-size",
                                   std::to_string(size / 10)};
  if (dry_run) args.push_back("--dry-run");
  return args;
}

// Stage lines of the engine ("repacking packs") as progress lines in JSON mode.
std::function<void(const std::string&)> prune_progress(const BackupIo& io, bool json_mode) {
  if (!json_mode) return {};
  return [&io](const std::string& line) {
    if (line.empty() || line[0] == '[' || line[0] == ' ' || line.find(':') != std::string::npos) return;
    io.out(json{{"stage", line}, {"type", "progress"}}.dump());
  };
}

// Holds either a plan or an error, one of the two and not both.
struct PlanResult {
  std::optional<PrunePlan> plan;
  std::optional<Error> error;
};

// Asks the engine for a dry run and reads the sizes out of its text. Failures to list, run or
// parse come back in the result so the caller can report them as a failed plan; a repository that
// cannot be reopened still throws.
PlanResult prune_plan(std::unique_ptr<Engine>& engine, const std::string& host_id, BackupClient& client) {
  std::vector<std::string> args;
  try {
    args = prune_args(client, true);
  } catch (const Error& e) {
    return {std::nullopt, e.with("估算能腾出多少")};
  }
  auto r = engine_run_proven(engine, host_id, false, args);
  if (r.exit_code != 0) return {std::nullopt, engine_failure(r, "估算能腾出多少")};
  // Both streams are searched for the figures, with a line break between them so that the last
  // line of one does not run into the first of the other.
  auto plan = prune_plan_sizes(r.out + "\n" + r.err);
  if (!plan) return {std::nullopt, Error("备份引擎的估算里没有数字").wrap("估算能腾出多少")};
  return {plan, std::nullopt};
}

// The figures come from the plan made beforehand, not from measuring afterwards, so the text says
// "about".
PruneOutcome prune_ok(const PrunePlan& p) {
  return {"ok",
          std::nullopt,
          {{"reclaimed_bytes", p.reclaimable}, {"repacked_bytes", p.repack}},
          "整理好了，大约腾出 " + exporting::byte_size_text(p.reclaimable) + "。"};
}

struct LeaseWork {
  // outcome is set for ok and nothing, error for aborted and plan_failed; backup_prune relies on
  // one of them being there. reason is extra detail handed on to lease_done.
  std::string result;  // ok, nothing, aborted, plan_failed
  std::optional<PruneOutcome> outcome;
  std::optional<Error> error;
  std::optional<std::string> reason;
};

// Does the part that needs the lease: opens the repository again, checks its generation, plans
// afresh, prunes and verifies. It reports through LeaseWork so that the caller can end the lease
// with the matching result; anything thrown from here is turned into aborted there.
LeaseWork prune_under_lease(BackupClient& client, const std::string& host_id, const fs::path& cache,
                            int64_t generation, bool json_mode, const BackupIo& io) {
  auto aborted = [](Error e) { return LeaseWork{"aborted", std::nullopt, std::move(e), std::nullopt}; };
  std::unique_ptr<Engine> engine;
  try {
    engine = repo_open(client, host_id, cache, false, true);
    RepoState state = client.state_get();
    // The lease was granted for one generation of the repository. If the repository was deleted or
    // rebuilt since, the lease says nothing about the new one, and pruning stops before it has
    // changed anything.
    if (state.generation != generation)
      return aborted(Error("云端的备份刚被另一台电脑重建或删除了（代次 " + std::to_string(state.generation) +
                           " ≠ 租约的 " + std::to_string(generation) + "），这一次不整理"));
  } catch (const Error& e) {
    return aborted(e);
  }
  // The first plan was made without the lease, and other computers may have added or removed data
  // since. This one decides.
  PlanResult again = prune_plan(engine, host_id, client);
  if (!again.plan) return {"plan_failed", std::nullopt, again.error, std::nullopt};
  uint64_t used = 0;
  try {
    used = used_bytes_of(client.info_get());
  } catch (const Error& e) {
    return aborted(e);
  }
  if (!prune_worth(again.plan->reclaimable, used))
    return {"nothing",
            PruneOutcome{"nothing",
                         std::nullopt,
                         {{"reclaimable_bytes", again.plan->reclaimable}},
                         "重新算过，能腾出的不多，这一次不整理。"},
            std::nullopt, std::nullopt};
  try {
    // A lost lease stops the engine at once rather than after its own retries.
    auto r = engine->run(prune_args(client, false), prune_progress(io, json_mode),
                         [&] { return client.lease_lost(); });
    // Asked before the exit code, because a lost lease makes the engine stop with an error and the
    // lease is the real cause.
    if (client.lease_lost()) return aborted(Error("整理途中租约丢了，这一次停下"));
    if (r.exit_code != 0) return aborted(engine_failure(r, "备份引擎没整理完"));
  } catch (const Error& e) {
    return aborted(e);
  }
  engine->server->stop();
  // The lease may also have run out between the engine's end and now, in which case the result
  // must not be reported as done.
  if (client.lease_lost()) return aborted(Error("整理途中租约丢了，这一次停下"));
  // A fresh cache: nothing of the local one is trusted by the check.
  std::optional<platform::TempDir> check_cache;
  // Created outside the try below, so the folder outlives the engine that uses it as its cache.
  try {
    check_cache.emplace(fs::path{}, ".tmp");
  } catch (const std::exception& e) {
    return aborted(Error(e.what()).wrap("建不了整理后自检用的临时文件夹"));
  }
  LeaseWork out;
  try {
    // A second engine with its own server and the empty cache, so the check reads the repository
    // as the cloud now holds it.
    auto checker = repo_open(client, host_id, check_cache->path(), false, true);
    auto r = engine_run_proven(checker, host_id, false, {"check"});
    checker->server->stop();
    if (r.exit_code != 0) {
      // Separates damage that the check found from a check that could not finish, for example for
      // lack of a connection. Only the first carries the reason post_check_failed.
      if ((r.out + r.err).find("contains errors") != std::string::npos) {
        std::string found = r.err.size() > 2000 ? r.err.substr(r.err.size() - 2000) : r.err;
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        out = {"aborted", std::nullopt,
               backup_error("backup.prune_aborted",
                            "整理之后的自检没过（这一批已冻结，7 天内能还原）：" + redact_text(found)),
               "post_check_failed"};
      } else {
        out = aborted(engine_failure(r, "整理后的自检没跑完"));
      }
    } else {
      out = {"ok", prune_ok(*again.plan), std::nullopt, std::nullopt};
    }
  } catch (const Error& e) {
    out = aborted(e);
  }
  return out;
}

// Accepts exactly 36 characters made of hex digits and hyphens, the length of a UUID in text form;
// where the hyphens stand is not checked. The type is tested first because converting another JSON
// type to a string would throw.
bool maint_id_valid(const json& j) {
  if (!j.is_string()) return false;
  const std::string s = j;
  return s.size() == 36 && s.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

// Decides in stages whether pruning is worth it, from cheap to costly: the cloud's state, a plan
// without a lease, the threshold, then the lease and the work itself. Decisions not to prune are
// returned as outcomes; real failures are thrown. The callers hold the run lock.
PruneOutcome backup_prune(BackupClient& client, const json& state, const std::string& host_id,
                          const fs::path& cache, bool dry_run, const std::optional<fs::path>& marker_folder,
                          bool json_mode, const BackupIo& io) {
  // The two fields default differently: pruning counts as enabled unless the cloud says false,
  // while a repository counts as present only when the cloud says true.
  if (state.contains("prune_enabled") && state["prune_enabled"] == false)
    return {"skipped", "prune_off", {}, "云端暂时没开整理，这一次不整理。"};
  if (!state.contains("has_repo") || state["has_repo"] != true)
    return {"nothing", "no_repo", {}, "云端还没有备份，不用整理。"};
  auto engine = repo_open(client, host_id, cache, false, true);
  // Written before planning, so an attempt that fails later is recorded as an attempt too. A prune
  // started by hand passes no folder and leaves the marker alone. Failing to write it does not
  // stop the prune.
  if (marker_folder) {
    try {
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(io.clock->now().time_since_epoch()).count();
      write_atomic(*marker_folder / kPruneTriedName, std::to_string(secs));
    } catch (const Error& e) {
      io.err("「上次试着整理」没记上：" + with_causes(e));
    } catch (const std::exception& e) {
      io.err(std::string("「上次试着整理」没记上：") + e.what());
    }
  }
  PlanResult planned = prune_plan(engine, host_id, client);
  // This engine was only for planning; prune_under_lease opens its own.
  engine->server->stop();
  if (!planned.plan) {
    // A dry run only informs the user, so its failure is not reported to the cloud. If the report
    // itself fails, the planning error is still the one that is thrown.
    if (!dry_run) {
      json body = {{"result", "plan_failed"}};
      try {
        client.request("POST", "/v1/me/backup/maintenance/report", &body);
      } catch (const Error& e) {
        io.err("估算失败没报上：" + with_causes(e));
      }
    }
    throw *planned.error;
  }
  const PrunePlan plan = *planned.plan;
  const uint64_t used = used_bytes_of(state);
  if (json_mode)
    io.out(json{
        {"reclaimable_bytes", plan.reclaimable},
        {"repack_bytes", plan.repack},
        {"type", "plan"},
        {"used_bytes",
         used}}.dump());
  // Comes before the threshold and the lease: a dry run shows the estimate however small it is and
  // asks the cloud for nothing more.
  if (dry_run)
    return {"dry_run",
            std::nullopt,
            {{"reclaimable_bytes", plan.reclaimable}, {"repack_bytes", plan.repack}},
            "大约能腾出 " + exporting::byte_size_text(plan.reclaimable) + "。"};
  if (!prune_worth(plan.reclaimable, used))
    return {
        "nothing", std::nullopt, {{"reclaimable_bytes", plan.reclaimable}}, "能腾出的不多，这一次不整理。"};
  if (client.run_session_id() || client.maint_session_id())
    throw Error("已经开着一趟备份或一次整理，不能再要租约");
  json body = {{"host_id", host_id}};
  json granted;
  try {
    granted = client.request_once("POST", "/v1/me/backup/maintenance", &body);
  } catch (const Error& e) {
    // A refusal by the cloud, for instance because someone else is busy, is an ordinary outcome
    // that carries the cloud's code. Other errors go on as failures.
    if (const auto* refusal = e.find<MaintRefusal>())
      return {"not_granted", refusal->cloud_code, {}, "这一次不整理，下次再说。"};
    throw;
  }
  // The id and the generation are checked before they are used, because the lease and the
  // comparison under it rest on them.
  if (!granted.contains("maint_id") || !maint_id_valid(granted["maint_id"])) throw Error("云端没回 maint_id");
  if (!granted.contains("generation") || !granted["generation"].is_number_integer())
    throw Error("云端没回 generation");
  MaintLease lease;
  lease.id = granted["maint_id"];
  lease.client = &client;
  client.maint_session_set(lease.id);
  LeaseWork work;
  {
    // Lives in its own block, so it is gone before the code after the block runs. Its reference to
    // lease needs the lease declared outside.
    MaintHeartbeat heartbeat(lease);
    try {
      work = prune_under_lease(client, host_id, cache, granted["generation"].get<int64_t>(), json_mode, io);
    } catch (const Error& e) {
      work = LeaseWork{"aborted", std::nullopt, e, std::nullopt};
    } catch (const std::exception& e) {
      // Not one of ours (a file system or parse failure): the lease still ends as aborted.
      work = LeaseWork{"aborted", std::nullopt, Error(e.what()), std::nullopt};
    }
    // Sent while the heartbeat is still running, so the lease is kept up until its end has been
    // reported.
    lease_done(lease, work.result, work.reason);
    heartbeat.stop();
  }
  lease_done(lease, "aborted", std::nullopt);
  if (work.outcome) return *work.outcome;
  Error e = *work.error;
  // An error with a code of its own reaches the user unchanged; one without is put under
  // backup.prune_aborted with its causes in the text.
  if (backup_error_code_or_unknown(e) != "backup.unknown") throw e;
  throw backup_error("backup.prune_aborted", "整理停下了：" + with_causes(e));
}

// A repository this run made holds one snapshot and nothing unused: the
// attempt is counted (the marker) without asking the engine for a plan.
PruneOutcome fresh_repo_outcome(const fs::path& marker_folder, platform::Clock& clock, const BackupIo& io) {
  try {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    write_atomic(marker_folder / kPruneTriedName, std::to_string(secs));
  } catch (const std::exception& e) {
    io.err(std::string("「上次试着整理」没记上：") + e.what());
  }
  return {"nothing", std::nullopt, {{"reclaimable_bytes", 0}}, "能腾出的不多，这一次不整理。"};
}

void prune_outcome_print(const BackupIo& io, bool json_mode, const PruneOutcome& o) {
  io.out(json_mode ? prune_outcome_json(o, true) : o.text);
}

}  // namespace

// The folder for this computer's backup state: lock, progress file and device identity. It is
// created on demand, so callers can write into it straight away.
fs::path backup_state_dir() {
  const fs::path dir = data_root() / "backup";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).wrap("建不了 " + dir.string());
  return dir;
}

// Separate for each profile, and shared by backup, prune, restore and list, so later commands find
// what earlier ones cached.
fs::path backup_cache_dir(const std::string& profile) {
  const fs::path dir = profile_dir_create(profile) / "cache" / "backup";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).wrap("建不了 " + dir.string());
  return dir;
}

// Returns the text without surrounding blanks and line ends, so a file edited by hand gives the
// same identity. A file that is absent, empty or blank gives nullopt, and device_host_id then
// writes a new one.
std::optional<std::string> host_id_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  return text.substr(b, e - b + 1);
}

// The identity by which the cloud and the snapshot tags know this computer: the first 16 hex
// digits of the SHA-256 of a random id kept on disk. It must stay the same; if the file is lost,
// the computer counts as a new device and its earlier snapshots are no longer thinned with the new
// ones.
std::string device_host_id() {
  const fs::path path = backup_state_dir() / "host-id";
  auto seed = host_id_read(path);
  if (!seed) {
    try {
      write_atomic(path, library::uuid_v4());
    } catch (const std::exception& e) {
      // Another process may have created the file in the meantime; if it can be read now, the
      // failed write does not matter.
      seed = host_id_read(path);
      if (!seed) throw Error(e.what()).wrap("写不了这台电脑的设备身份 " + path.string());
    }
    // Read back instead of using the generated value, so the identity comes from what is really on
    // disk.
    seed = host_id_read(path);
    if (!seed) throw Error("读不回来").wrap("写不了这台电脑的设备身份 " + path.string());
  }
  return sha256_hex(*seed).substr(0, 16);
}

// The whole backup command: checks whether it may run, takes the lock, keeps the progress record,
// makes up to two attempts and tidies up afterwards. An automatic run that may not go ahead is
// reported as skipped; the same situation in a run started by hand is an error.
void backup_run_command(bool auto_run, bool include_local_only, bool json_mode, const BackupIo& io_in) {
  BackupIo io = io_in;
  platform::Clock& clock = clock_of(io);
  io.clock = &clock;
  BackupContext ctx = backup_context_load();
  // The clients get its address, so it is declared before them and can be switched while they
  // exist. For the main client it is turned on only in JSON mode.
  std::atomic<bool> json_events{false};
  if (auto_run) {
    try {
      // An automatic run goes ahead only if the cloud confirms the setting now. Any failure to ask
      // counts as not allowed, with its code in the report, and the locally remembered value is
      // not used.
      BackupClient probe(ctx, false, clock, sink_of(io, &json_events));
      const bool on = probe.auto_get();
      auto_setting_remember(io, ctx.profile, on);
      if (!on) return skipped_report(io, json_mode, "auto_off");
    } catch (const Error& e) {
      return skipped_report(io, json_mode, "auto_unverified", backup_error_code_or_unknown(e));
    }
  }
  const fs::path library_dir = account_library_required(ctx);
  if (!include_local_only) {
    engine::LibraryPolicy policy = engine::library_policy_read(library_dir);
    if (auto refusal =
            engine::local_only_refusal(engine::Purpose::CloudBackup, policy,
                                       "确实要把它备份到云端，这一条命令加上 --include-local-only 即可；")) {
      if (auto_run) return skipped_report(io, json_mode, "local_only");
      throw backup_error("backup.local_only", refusal->message());
    }
  }
  std::optional<platform::FileLock> lock;
  try {
    // Taken before the progress file is touched, so a second process that finds the lock held does
    // not overwrite the record of the run in progress. It is held until the function ends.
    lock = run_lock_acquire();
  } catch (const Error& e) {
    if (e.code() == "backup.busy" && auto_run) return skipped_report(io, json_mode, "busy");
    throw;
  }
  Progress progress;
  progress.clock = &clock;
  progress.path = backup_state_dir() / "progress.json";
  progress.profile = ctx.profile;
  progress.started_ms = now_ms(clock);
  // Process id and start time, for example "4321-1700000000000". The same value goes into the
  // progress file and the first JSON line, so a reader can tell whether the file belongs to the
  // run it started.
  progress.run = std::to_string(platform::current_pid()) + "-" + std::to_string(progress.started_ms);
  progress.write();
  if (json_mode) io.out(json{{"run", progress.run}, {"type", "run"}}.dump());
  // Declared after progress and therefore destroyed before it, so its thread does not outlast the
  // record it writes.
  Heartbeat heartbeat(progress);
  auto finish = [&](const std::string& state, std::optional<std::string> code = std::nullopt) {
    // Joins the heartbeat thread first, so nothing rewrites the file after the final state has
    // been recorded.
    heartbeat.stop();
    progress.finish(state, std::move(code));
  };
  try {
    BackupClient client(ctx, true, clock, sink_of(io, &json_events));
    json_events = json_mode;
    Sources sources = sources_choose(library_dir, profile_dir_create(ctx.profile));
    if (json_mode)
      io.out(json{{"library", sources.library.string()},
                  {"prefs", sources.prefs ? json(sources.prefs->string()) : json(nullptr)},
                  {"type", "started"}}
                 .dump());
    RunContext rc;
    rc.host_id = device_host_id();
    rc.host_label = device_label();
    rc.device_tag = "varo-device:" + rc.host_id;
    rc.cache = backup_cache_dir(ctx.profile);
    rc.client = &client;
    rc.sources = &sources;
    rc.progress = &progress;
    rc.heartbeat = &heartbeat;
    rc.json = json_mode;
    rc.auto_run = auto_run;
    rc.io = &io;
    std::string summary;
    json result;
    std::optional<RunFailure> failed;
    std::atomic<bool> watch_done{false};
    std::thread stop_relay;
    // The caller's stop flag and the client's are separate, so this thread copies one to the
    // other, looking every 50 ms. The engine's stop check and the requests then see the same flag.
    if (io.stop)
      stop_relay = std::thread([&] {
        while (!watch_done.load()) {
          if (io.stop->load()) {
            client.run_state().stop = true;
            return;
          }
          std::this_thread::sleep_for(50ms);
        }
      });
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        result = backup_run_once(rc, summary);
        // A failure left from the first attempt would otherwise be taken for the result of a
        // successful second one.
        failed.reset();
        break;
      } catch (RunFailure& f) {
        // One more attempt is made only when the cloud called the session stale and the failed run
        // was closed. If the run may still be open, or the second attempt fails as well, the
        // failure stands.
        const bool again = f.error.code() == "backup.session_stale" && f.closed && attempt == 0;
        failed = std::move(f);
        if (!again) break;
      }
    }
    // The relay thread uses the client, so it is ended and joined before the result is handled and
    // long before the client is destroyed.
    watch_done = true;
    if (stop_relay.joinable()) stop_relay.join();
    if (failed) {
      const auto code = failed->error.code();
      // Another computer is pruning, or the session went stale twice. Neither is a failure for the
      // user: the run is recorded as deferred and the command returns normally.
      if (code == "backup.maintenance" || code == "backup.session_stale") {
        io.out(json_mode ? json{{"deferred", "maintenance"},
                                {"snapshot", nullptr},
                                {"snapshot_id", nullptr},
                                {"type", "result"}}
                               .dump()
                         : "另一台电脑正在整理云备份，这一趟顺延到下一次。");
        return finish("deferred");
      }
      if (code == "backup.cancelled") {
        io.out(json_mode ? json{{"cancelled", true},
                                {"snapshot", nullptr},
                                {"snapshot_id", nullptr},
                                {"type", "result"}}
                               .dump()
                         : "备份已取消。");
        return finish("cancelled");
      }
      // The account's switch was turned off after the check at the start. The local copy is
      // corrected and the run counts as skipped.
      if (code == "backup.auto_off") {
        auto_setting_remember(io, ctx.profile, false);
        skipped_report(io, json_mode, "auto_off");
        return finish("skipped");
      }
      throw failed->error;
    }
    // Tidying up after a good run never fails the run.
    json tidy;
    std::string note;
    // Two levels of failure: if the state cannot be fetched, the tidy-up is reported as not due;
    // if the tidy-up itself fails, its code goes into the result together with a note. In both
    // cases the backup remains a success.
    try {
      json state = client.info_get();
      try {
        const fs::path profile_dir = profile_dir_create(ctx.profile);
        PruneOutcome o;
        // The gate comes first, so most of the cost is avoided when no prune is due. A repository
        // made by this run then takes the shortcut, and only the remaining case opens the engine
        // again.
        if (auto not_due = prune_auto_gate(profile_dir, state, clock.now()))
          o = *not_due;
        else if (result.value("first", false))
          o = fresh_repo_outcome(profile_dir, clock, io);
        else
          o = backup_prune(client, state, rc.host_id, rc.cache, false, profile_dir, json_mode, io);
        tidy = json::parse(prune_outcome_json(o, false));
        // Only a prune that did something, or one that failed, is mentioned to people; the other
        // outcomes appear in the JSON result alone.
        if (o.result == "ok") note = o.text;
      } catch (const Error& e) {
        io.err("这次没整理成（不影响这次备份，下次再来）：" + with_causes(e));
        tidy = {{"code", backup_error_code_or_unknown(e)}, {"result", "failed"}};
        note = "云备份这次没整理成，不影响这次备份，下次再来。";
      }
    } catch (const Error&) {
      // The state could not be read: no tidy-up this time.
      tidy = json::parse(prune_outcome_json(prune_not_due("offline"), false));
    }
    result["prune"] = tidy;
    if (!note.empty()) summary += "\n" + note;
    io.out(json_mode ? result.dump() : summary);
    finish("succeeded");
  } catch (const Error& e) {
    // Converted once, so the code in the progress file and the error the caller receives come from
    // the same value.
    Error done = backup_error_finish(e);
    finish("failed", backup_error_code_or_unknown(done));
    throw done;
  } catch (const std::exception&) {
    // Still an end of the run: the progress record must not stay "running".
    finish("failed", "backup.unknown");
    throw;
  }
}

// The prune command on its own. With auto_run it respects the gate, writes the attempt marker and
// treats an unreachable cloud as not due; by hand it goes straight to planning and reports errors.
// It writes no progress file.
void backup_prune_command(bool dry_run, bool auto_run, bool include_local_only, bool json_mode,
                          const BackupIo& io_in) {
  BackupIo io = io_in;
  platform::Clock& clock = clock_of(io);
  io.clock = &clock;
  BackupContext ctx = backup_context_load();
  const fs::path library_dir = account_library_required(ctx);
  if (!include_local_only) {
    engine::LibraryPolicy policy = engine::library_policy_read(library_dir);
    if (auto refusal =
            engine::local_only_refusal(engine::Purpose::CloudBackup, policy,
                                       "确实要整理它的云备份，这一条命令加上 --include-local-only 即可；"))
      throw backup_error("backup.local_only", refusal->message());
  }
  std::atomic<bool> json_events{false};
  try {
    BackupClient client(ctx, true, clock, sink_of(io, &json_events));
    if (json_mode) {
      json_events = true;
      io.out(json{{"dry_run", dry_run}, {"type", "started"}}.dump());
    }
    const fs::path profile_dir = profile_dir_create(ctx.profile);
    json state;
    try {
      state = client.info_get();
    } catch (const Error& e) {
      if (!auto_run) throw;
      return prune_outcome_print(io, json_mode, prune_not_due("offline"));
    }
    if (auto_run)
      if (auto not_due = prune_auto_gate(profile_dir, state, clock.now()))
        return prune_outcome_print(io, json_mode, *not_due);
    // Taken only after the gate, so an automatic call that is not due does not get in the way of a
    // backup. The lock stays until the outcome has been printed.
    platform::FileLock lock = run_lock_acquire();
    const std::string host_id = device_host_id();
    const fs::path cache = backup_cache_dir(ctx.profile);
    PruneOutcome o =
        backup_prune(client, state, host_id, cache, dry_run,
                     auto_run ? std::optional<fs::path>(profile_dir) : std::nullopt, json_mode, io);
    prune_outcome_print(io, json_mode, o);
  } catch (const Error& e) {
    throw backup_error_finish(e);
  }
}

// Fetches one snapshot into a new folder. Everything is first written to a staging folder; then
// the library is moved to the target in one step and the preferences are merged into the current
// profile. The account's own library is not replaced.
void backup_restore_command(const std::string& into_text, const std::optional<std::string>& snapshot,
                            bool json_mode, const BackupIo& io_in) {
  BackupIo io = io_in;
  platform::Clock& clock = clock_of(io);
  io.clock = &clock;
  if (into_text.empty()) throw Error("认不出 " + into_text + " 在哪");
  std::error_code ec;
  const fs::path into = fs::absolute(into_text, ec).lexically_normal();
  if (ec) throw Error(ec.message()).wrap("认不出 " + into_text + " 在哪");
  // Looks at the path itself, so even a link that points nowhere counts as occupied. Done before
  // the cloud is contacted, to spare a download that could not be placed.
  if (fs::exists(fs::symlink_status(into, ec)))
    throw backup_error("backup.restore_target_exists",
                       "取回的位置已经有东西了：" + into.string() + "。换一个还不存在的新位置再取回");
  BackupContext ctx = backup_context_load();
  std::atomic<bool> json_events{json_mode};
  // What the restore is doing, for the report of an unexpected end.
  std::string doing = "打开云端的备份仓库时出了意外";
  try {
    BackupClient client(ctx, false, clock, sink_of(io, &json_events));
    const std::string host_id = device_host_id();
    auto engine = repo_open(client, host_id, backup_cache_dir(ctx.profile), false, true);
    auto snaps = snapshots_read(engine, host_id);
    // Points into snaps, which must stay unchanged from here on. The list is newest first: without
    // a wish the latest is taken, and with a short id the newest one that starts with it.
    const Snapshot* chosen = nullptr;
    for (const auto& s : snaps)
      if (!snapshot || s.id.rfind(*snapshot, 0) == 0) {
        chosen = &s;
        break;
      }
    if (!chosen)
      throw backup_error("backup.snapshot_missing", snapshot ? "云端没有编号为 " + *snapshot + " 的备份"
                                                             : std::string("云端还没有你的备份"));
    // Everything lands in a staging folder beside the target first; only a
    // complete restore is moved into place.
    const fs::path staging = into.parent_path() / (".varo-restore." + into.filename().string() + "." +
                                                   std::to_string(platform::current_pid()));
    fs::create_directories(into.parent_path(), ec);
    doing = "下载并写出文件时出了意外";
    auto last_line = clock.steady_now() - 1s;
    // The engine rebuilds the full original path below the staging folder, so a library from
    // /data/Lib ends up in data/Lib inside it.
    auto r = engine->run({"restore", chosen->id, "--target", staging.string(), "--json"},
                         [&](const std::string& line) {
                           json j = json::parse(line, nullptr, false);
                           if (!json_mode || !j.is_object() || j.value("message_type", "") != "status")
                             return;
                           if (clock.steady_now() - last_line < 500ms) return;
                           last_line = clock.steady_now();
                           io.out(json{{"done", j.value("bytes_restored", uint64_t(0))},
                                       {"stage", "restoring..."},
                                       {"total", j.value("total_bytes", uint64_t(0))},
                                       {"type", "progress"}}
                                      .dump());
                         });
    engine->server->stop();
    if (r.exit_code != 0) {
      // The partial download is removed before the error is reported, so the target and the folder
      // beside it are left as they were.
      fs::remove_all(staging, ec);
      if (engine_crashed(r)) throw restore_interrupted("下载并写出文件时，备份引擎意外中止了", into);
      throw engine_failure(r, "取回没做完，新位置上什么都没放");
    }
    doing = "把取回的库放到位时出了意外";
    // relative_path drops the leading slash; joining an absolute path to staging would otherwise
    // replace it and point at the original place.
    const fs::path lib_in_staging = staging / fs::path(chosen->library).relative_path();
    // Staging lies beside the target and so normally on the same file system, where a rename is a
    // single step: the target appears complete or not at all.
    fs::rename(lib_in_staging, into, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      throw Error(ec.message()).wrap("取回的库放不到 " + into.string());
    }
    // Preferences go back into this profile's folder; one already there is kept.
    json merge = nullptr;
    int restored = 0, same = 0;
    json kept = json::array(), failed_list = json::array();
    for (const auto& p : chosen->paths) {
      // The preferences path is recognised by its last name, which sources_choose keeps when it
      // resolves the folder. A snapshot without one leaves merge as null, and the text then says
      // nothing about preferences.
      if (fs::path(p).filename() != "prefs") continue;
      const fs::path from = staging / fs::path(p).relative_path();
      const fs::path to = profile_dir_create(ctx.profile) / "prefs";
      fs::create_directories(to, ec);
      for (const auto& e : fs::recursive_directory_iterator(from, ec)) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), from);
        const fs::path target = to / rel;
        if (fs::exists(target)) {
          // Existing files are not overwritten. Equal content is only counted; different content
          // is listed so the user learns that the local version stayed.
          if (file_sha256_hex(target) == file_sha256_hex(e.path()))
            ++same;
          else
            kept.push_back(rel.generic_string());
          continue;
        }
        // A separate error code for each file: one that cannot be copied is listed and the
        // remaining ones are still tried.
        std::error_code cec;
        fs::create_directories(target.parent_path(), cec);
        fs::copy_file(e.path(), target, cec);
        if (cec)
          failed_list.push_back(rel.generic_string() + "：" + cec.message());
        else
          ++restored;
      }
      merge = {{"failed", failed_list},
               {"kept_local", kept},
               {"refused", json::array()},
               {"restored", restored},
               {"same", same}};
    }
    // Clears what is left in staging after the library was moved out, including the preferences
    // that were copied from it.
    fs::remove_all(staging, ec);
    if (json_mode) {
      io.out(json{{"host", chosen->host},
                  {"into", into.string()},
                  {"prefs", merge},
                  {"snapshot", chosen->id.substr(0, 8)},
                  {"snapshot_id", chosen->id},
                  {"time", chosen->time},
                  {"time_ms", chosen->time_ms},
                  {"type", "result"}}
                 .dump());
      return;
    }
    const std::time_t t = std::time_t(chosen->time_ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    std::string text = "取回了 " + std::to_string(local.tm_year + 1900) + "年" +
                       std::to_string(local.tm_mon + 1) + "月" + std::to_string(local.tm_mday) +
                       "日 那一份（" + chosen->id.substr(0, 8) + "），放在 " + into.string() +
                       "。这是一份独立的库副本，没有替换当前账号的库；确认没问题后再决定怎么用。";
    if (!merge.is_null()) {
      text += "\n偏好：新放进 " + std::to_string(restored) + " 条";
      if (same) text += "，" + std::to_string(same) + " 条这台电脑上已有、一模一样";
      text += "。";
      if (!kept.empty()) {
        std::string names;
        for (const auto& k : kept) names += (names.empty() ? "" : "、") + k.get<std::string>();
        text += "\n这台电脑上已有同名的偏好，没有覆盖（" + std::to_string(kept.size()) + " 条）：" + names;
      }
      if (!failed_list.empty()) {
        std::string names;
        for (const auto& k : failed_list) names += (names.empty() ? "" : "；") + k.get<std::string>();
        text += "\n有 " + std::to_string(failed_list.size()) + " 条偏好没放进来：" + names;
      }
    }
    io.out(text);
  } catch (const Error& e) {
    throw backup_error_finish(e);
  } catch (const std::exception&) {
    // Not one of ours: a raw failure text would not tell the user what is where.
    throw restore_interrupted(doing, into);
  }
}

// Lists the snapshots of all devices of the account, newest first, and marks those made by this
// one.
void backup_list_command(bool json_mode, const BackupIo& io) {
  platform::Clock& clock = clock_of(io);
  BackupContext ctx = backup_context_load();
  std::atomic<bool> json_events{false};
  try {
    BackupClient client(ctx, false, clock, sink_of(io, &json_events));
    const std::string host_id = device_host_id();
    std::vector<Snapshot> snaps;
    // Asked first because repo_open treats an account without a repository as an error, while here
    // it is simply an empty list. It also spares starting the engine.
    if (client.state_get().has_repo) {
      auto engine = repo_open(client, host_id, backup_cache_dir(ctx.profile), false, true);
      snaps = snapshots_read(engine, host_id);
    }
    if (json_mode) {
      json list = json::array();
      for (const auto& s : snaps)
        list.push_back({{"bytes", nullptr},
                        {"device_id", s.device_id},
                        {"files", nullptr},
                        {"host", s.host},
                        {"id", s.id.substr(0, 8)},
                        {"id_full", s.id},
                        {"library", s.library},
                        {"time", s.time},
                        {"time_ms", s.time_ms}});
      io.out(json{{"snapshots", list}, {"this_device_id", host_id}}.dump());
      return;
    }
    if (snaps.empty()) return io.out("云端还没有备份：`varo backup run` 现在备份一次");
    for (const auto& s : snaps)
      io.out(s.id.substr(0, 8) + "  " + s.time + "  " + s.host +
             (s.device_id == host_id ? "（这台电脑）" : "") + "  " + s.library + "  0 个文件");
  } catch (const Error& e) {
    throw backup_error_finish(e);
  }
}

// Sets the account's switch when a value is given, otherwise reads it. The from field tells
// whether the answer comes from the cloud or from the copy on this computer.
void backup_auto_command(const std::optional<bool>& value, bool json_mode, const BackupIo& io) {
  platform::Clock& clock = clock_of(io);
  BackupContext ctx = backup_context_load();
  std::atomic<bool> json_events{false};
  bool on = false;
  std::string from = "cloud";
  if (value) {
    BackupClient client(ctx, false, clock, sink_of(io, &json_events));
    json body = {{"auto_backup", *value}};
    json reply = client.request("PUT", "/v1/me/backup/auto", &body);
    if (!reply.contains("auto_backup") || !reply["auto_backup"].is_boolean())
      throw Error("云端没回 auto_backup");
    // The cloud's answer is shown and remembered, not the value that was asked for.
    on = reply["auto_backup"];
    auto_setting_remember(io, ctx.profile, on);
    if (json_mode) return io.out(json{{"from", from}, {"on", on}}.dump());
    return io.out(
        on ? "自动备份已打开，记在你的账号上。要马上备份一次：`varo backup run`"
           : "自动备份已关闭：你所有电脑上的 varo 都不再自动备份。云端已有的备份保留，随时可以取回或删除。");
  }
  try {
    BackupClient client(ctx, false, clock, sink_of(io, &json_events));
    on = client.auto_get();
    auto_setting_remember(io, ctx.profile, on);
  } catch (const Error& e) {
    // Only a missing connection falls back on the local copy. Other errors, such as a refused
    // sign-in, are passed on, because an old value would hide them.
    if (e.code() != "backup.offline") throw;
    if (!json_mode)
      io.err("暂时没连上云端（" + redact_text(e.message()) + "），下面是这台电脑上次记下的设置：");
    try {
      on = backup_auto_enabled(ctx.profile);
    } catch (const std::exception&) {
      // An unreadable configuration counts as "off", the safe reading.
      on = false;
    }
    from = "cache";
  }
  io.out(json_mode ? json{{"from", from}, {"on", on}}.dump()
                   : std::string(on ? "自动备份：开" : "自动备份：关"));
}

// Takes the cloud's status object and adds what this computer knows: its device id, its own entry
// among the devices, the local progress record, the library policy and readable sizes. JSON mode
// prints the whole object; text mode turns the same object into lines.
void backup_status_command(bool json_mode, const BackupIo& io) {
  platform::Clock& clock = clock_of(io);
  BackupContext ctx = backup_context_load();
  std::atomic<bool> json_events{false};
  try {
    BackupClient client(ctx, false, clock, sink_of(io, &json_events));
    json info = client.info_get();
    // An empty answer is treated as a status without fields, so the additions below still work;
    // any other non-object is an error.
    if (info.is_null()) info = json::object();
    if (!info.is_object()) throw Error("云端回的备份状态不是一个对象");
    const std::string host_id = device_host_id();
    info["this_device_id"] = host_id;
    if (info.contains("auto_backup") && info["auto_backup"].is_boolean()) {
      // Recorded only when it changed: a status is read often (the desktop
      // asks on every page) and must not wait on the configuration's lock.
      bool recorded = false;
      try {
        recorded = backup_auto_enabled(ctx.profile);
      } catch (const std::exception&) {
        // Unreadable: counts as "off", as the cloud-less reading does.
        recorded = false;
      }
      if (recorded != info["auto_backup"].get<bool>())
        auto_setting_remember(io, ctx.profile, info["auto_backup"].get<bool>());
      info["auto_backup_source"] = "account";
    } else {
      // The cloud gave no setting, so the local copy stands in, and the source field says so.
      bool on = false;
      try {
        on = backup_auto_enabled(ctx.profile);
      } catch (const std::exception&) {
        // An unreadable configuration counts as "off", the safe reading.
        on = false;
      }
      info["auto_backup"] = on;
      info["auto_backup_source"] = "cache";
    }
    json device = nullptr;
    if (info.contains("devices") && info["devices"].is_array())
      for (const auto& d : info["devices"])
        if (d.is_object() && d.contains("host_id") && d["host_id"] == host_id) {
          // Fields the cloud left out become null, so a reader finds the same keys for every
          // device.
          auto copy = [&](const char* from) { return d.contains(from) ? d[from] : json(nullptr); };
          device = {{"last_error", copy("error")},
                    {"last_ok_at", copy("last_ok_at")},
                    {"last_started_at", copy("started_at")},
                    {"last_status", copy("status")},
                    {"stalled", copy("stalled")}};
          break;
        }
    info["this_device"] = device;
    json local = nullptr;
    {
      std::ifstream in(backup_state_dir() / "progress.json");
      if (in) {
        json p = json::parse(in, nullptr, false);
        // The progress file belongs to the computer, not to a profile, so it is shown only when
        // its profile is the current one and its format version is 1. Text that cannot be parsed
        // is not an object and leaves local as null.
        if (p.is_object() && p.value("v", json()) == 1 && p.value("profile", json()) == ctx.profile)
          local = p;
      }
    }
    info["local"] = local;
    bool local_only = false;
    // The policy matters only when a library is known and an account is signed in; otherwise
    // local_only stays false.
    if (ctx.library && ctx.token) {
      try {
        local_only = engine::local_only_refusal(engine::Purpose::CloudBackup,
                                                engine::library_policy_read(*ctx.library), "")
                         .has_value();
      } catch (const std::exception&) {
        // A policy that cannot be read refuses nothing here; the run itself checks again.
        local_only = false;
      }
    }
    info["local_only"] = local_only;
    // The sizes are formatted only when the cloud sent them as unsigned numbers, and the usage
    // line needs both.
    const bool used_known = info.contains("used_bytes") && info["used_bytes"].is_number_unsigned();
    const bool quota_known = info.contains("quota_bytes") && info["quota_bytes"].is_number_unsigned();
    if (used_known) info["used_human"] = exporting::byte_size_text(info["used_bytes"].get<uint64_t>());
    if (quota_known) info["quota_human"] = exporting::byte_size_text(info["quota_bytes"].get<uint64_t>());
    if (used_known && quota_known)
      info["usage_line"] =
          usage_line(info["used_bytes"].get<uint64_t>(), info["quota_bytes"].get<uint64_t>());
    if (json_mode) return io.out(info.dump());
    for (const auto& line : status_human_lines(info, int64_t(now_ms(clock)))) io.out(line);
  } catch (const Error& e) {
    throw backup_error_finish(e);
  }
}

// Deletes the account's backups in the cloud with one request. The confirmation is checked before
// anything else, so without it neither the account nor the network is touched. The device id and
// name go along with the request, and the local library is not involved.
void backup_delete_command(bool assume_yes, bool json_mode, const BackupIo& io) {
  if (!assume_yes)
    throw backup_error("backup.needs_yes",
                       "这会删掉云端的全部备份。确定的话加 --yes：`varo backup delete --yes`");
  platform::Clock& clock = clock_of(io);
  BackupContext ctx = backup_context_load();
  std::atomic<bool> json_events{false};
  BackupClient client(ctx, false, clock, sink_of(io, &json_events));
  json body = {{"device_id", device_host_id()}, {"device_name", device_label()}};
  client.request("DELETE", "/v1/me/backup", &body);
  io.out(json_mode ? json{{"ok", true}}.dump() : "云端的备份删掉了。这台电脑上的库一个字都没动。");
}

}  // namespace varo
