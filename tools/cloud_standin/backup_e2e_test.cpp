// `varo backup` end to end: the built program backs a library up through
// the engine into the stand-in's cloud storage, restores it into a new
// place, and the repository passes the engine's own full check.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "core/backup/backup_client.h"
#include "core/backup/repo_server.h"
#include "libs/platform/child_group.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/run.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/backup_store.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the built program's backup, restore, delete and prune commands against an in-process
// cloud, with the real restic engine doing the storage work. A `Rig` holds the cloud, the
// program's environment and a library on disk, and a test alternates between changing the library,
// running a command and asking the cloud what it now stores. Shell wrappers placed first on PATH
// log, date or crash the engine, and upload hooks stop a run at a known point so it can be killed
// or lose its lease. `check()` and `tree_of()` are the final proof in many tests: the repository
// is whole, and the restored files equal the originals.
struct Rig {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  fs::path lib;

  // Signs in by writing the token straight into the profile's config, so no login command runs.
  // The same file points `vault_dir` at `lib`, which is how the program finds the library without
  // an argument.
  Rig() {
    lib = env.dir() / "lib";
    fs::create_directories(lib / "docs");
    fs::create_directories(lib / ".varo");
    fs::create_directories(env.root() / "profiles/default");
    platform::write_replace(
        env.root() / "profiles/default/config.toml",
        "[auth]\naccess_token = \"vk-standin-e2e\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
    env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
    env.env["ORAV_NO_AUTO_UPDATE"] = "1";
    fs::create_directories(env.work());
  }

  // Parents are created as needed and an existing file is overwritten. The stream is a temporary,
  // so it is flushed and closed at the end of the statement, before a following run reads the
  // file.
  void put(const fs::path& rel, const std::string& bytes) {
    fs::create_directories((lib / rel).parent_path());
    std::ofstream(lib / rel, std::ios::binary) << bytes;
  }

  // The engine's own full check of the repository, every pack read back.
  platform::ProgramRun check() {
    // Opens the repository from the test process with the same profile and token as the program.
    // The generation and the key are fetched anew on each call, so a check made after the key has
    // changed uses the current one. `server` has to stay alive while the engine runs, since the
    // engine reads the repository through its address.
    varo::BackupContext ctx;
    ctx.profile = "default";
    ctx.base = cloud.stub.base_url();
    ctx.token = "vk-standin-e2e";
    varo::BackupClient client(ctx, false, platform::system_clock(), {});
    const auto state = client.state_get();
    const std::string dek = client.dek_fetch().dek;
    varo::RepoServer server(client, state.generation);
    return platform::run_program({"restic", "check", "--read-data", "--no-cache"}, std::chrono::minutes(5),
                                 {{"RESTIC_REPOSITORY", server.repository()}, {"RESTIC_PASSWORD", dek}});
  }
};

// The standard fixes the output of `mt19937`, so a seed gives the same bytes on each run, and a
// shorter string is a prefix of a longer one. With seed 1, 200000 bytes equal the first 200000 of
// the 300000-byte file, which gives the engine something to deduplicate. Different seeds give data
// that shares nothing useful and hardly compresses.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(gen());
  return s;
}

// Every file under `root`: relative path -> (bytes, permissions, mtime).
std::map<std::string, std::tuple<std::string, fs::perms, fs::file_time_type>> tree_of(const fs::path& root) {
  std::map<std::string, std::tuple<std::string, fs::perms, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are not recorded, so an empty folder missing from a restore does not show up as
    // a difference. The iterator does not descend into linked directories by default.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Generic strings use forward slashes, so a test can name an entry with a literal path, as the
    // `erase` below does.
    out[fs::relative(e.path(), root).generic_string()] = {bytes, e.status().permissions(),
                                                          fs::last_write_time(e.path())};
  }
  return out;
}

TEST(BackupEndToEnd, BackupRestoreIsByteIdenticalAndTheRepositoryChecksClean) {
  Rig rig;
  rig.put(".varo/library.json", R"({"id":"lib-1"})");
  rig.put("docs/2026-12-19/论文/论文.md", "# 论文\n\n正文。\n");
  rig.put("docs/2026-12-19/论文/assets/fig.bin", random_bytes(300000, 1));
  rig.put("docs/2026-12-19/论文/source/original.pdf", "%PDF-1.4 original");
  rig.put("docs/2026-12-19/副本/副本.md", random_bytes(200000, 1));  // same bytes: deduplicated
  // Sets a mode that differs from what the usual umask gives, so that the later comparison of
  // permissions proves they were stored and put back.
  fs::permissions(rig.lib / "docs/2026-12-19/论文/论文.md", fs::perms::owner_read | fs::perms::owner_write);

  auto first = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err << first.out;
  auto lines = varo::testing::json_lines(first.out);
  // Three is the least a run prints: `run`, `started` and the closing `result`. Other lines may
  // come between, so the result is taken from the back.
  ASSERT_GE(lines.size(), 3u) << first.out;
  EXPECT_EQ(lines[0]["type"], "run");
  EXPECT_EQ(lines[1]["type"], "started");
  EXPECT_EQ(lines[1]["library"], fs::canonical(rig.lib).string());
  const json result = lines.back();
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["first"], true);
  EXPECT_EQ(result["unchanged"], false);
  EXPECT_EQ(result["run_recorded"], true);
  // Five files were put and the one under `source` is left out: 5 - 1 = 4. The library's own
  // `.varo/library.json` is counted.
  EXPECT_EQ(result["files"], 4) << result;  // the originals folder stays out
  ASSERT_EQ(result["excluded"].size(), 1u);
  EXPECT_EQ(result["excluded"][0]["code"], "originals");
  const std::string snap = result["snapshot_id"];
  // The short form is the first eight characters of the full id.
  EXPECT_EQ(result["snapshot"], snap.substr(0, 8));
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);
  // A finished run must also be closed in the cloud; the loop below then looks at the status it
  // was closed with.
  EXPECT_EQ(rig.cloud.service->backup().open_runs(), 0u);
  for (const auto& [id, status] : rig.cloud.service->backup().run_status())
    EXPECT_EQ(status, "succeeded") << id;

  // The progress file lies in the data root and outlives the run, so it can be read after the
  // program has exited.
  const json progress = json::parse(std::ifstream(rig.env.root() / "backup/progress.json"));
  EXPECT_EQ(progress["state"], "succeeded");
  EXPECT_EQ(progress["error_code"], nullptr);

  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Nothing changed: no second snapshot is kept.
  auto again = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const json same = varo::testing::json_lines(again.out).back();
  EXPECT_EQ(same["unchanged"], true);
  // With nothing changed the result names no snapshot at all, rather than repeating the earlier
  // id.
  EXPECT_EQ(same["snapshot"], nullptr);
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);

  auto listed = rig.env.run({"backup", "list", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const json list = json::parse(listed.out);
  ASSERT_EQ(list["snapshots"].size(), 1u) << list;
  EXPECT_EQ(list["snapshots"][0]["id_full"], snap);
  // Ties the listing to this computer: the id stored with the snapshot equals the one the program
  // gives for itself.
  EXPECT_EQ(list["snapshots"][0]["device_id"], list["this_device_id"]);
  EXPECT_EQ(list["snapshots"][0]["library"], fs::canonical(rig.lib).string());

  // Must not exist yet. Restore makes the folder itself and refuses one that is already there, as
  // the second attempt below shows.
  const fs::path into = rig.env.dir() / "取回";
  auto restored = rig.env.run({"backup", "restore", "--into", into.string(), "--json"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err << restored.out;
  const json answer = varo::testing::json_lines(restored.out).back();
  EXPECT_EQ(answer["snapshot_id"], snap);
  EXPECT_EQ(answer["into"], into.string());

  // The backup left the originals folder out, so that file is taken out of the expected side too.
  // The map comparison then covers paths, bytes, permissions and modification times in one step.
  auto original = tree_of(rig.lib);
  original.erase("docs/2026-12-19/论文/source/original.pdf");
  EXPECT_EQ(tree_of(into), original);

  auto refused = rig.env.run({"backup", "restore", "--into", into.string(), "--json"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.out.find("backup.restore_target_exists"), std::string::npos) << refused.out;

  // The repository is checked again after the list, the restore and the refused restore, to show
  // that none of them damaged it.
  auto recheck = rig.check();
  EXPECT_EQ(recheck.exit_code, 0) << recheck.out << recheck.err;

  auto status = rig.env.run({"backup", "status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  std::vector<std::string> status_lines;
  {
    std::istringstream in(status.out);
    for (std::string l; std::getline(in, l);) status_lines.push_back(l);
  }
  // Four lines: storage used, the automatic switch, this computer's last backup, and one row for
  // the run. The rest of the text holds times and sizes that vary, so three of the lines are
  // matched by a fixed part.
  ASSERT_EQ(status_lines.size(), 4u) << status.out;
  EXPECT_EQ(status_lines[0].rfind("云备份：已用 ", 0), 0u) << status.out;
  EXPECT_EQ(status_lines[1], "自动备份：关");
  EXPECT_EQ(status_lines[2].rfind("这台电脑：上次备份：", 0), 0u) << status.out;
  EXPECT_NE(status_lines[3].find("（这台电脑）：成功（"), std::string::npos) << status.out;
  auto status_json = rig.env.run({"backup", "status", "--json"});
  const json answer_status = json::parse(status_json.out);
  EXPECT_EQ(answer_status["this_device"]["last_status"], "succeeded");
  EXPECT_EQ(answer_status["local"]["state"], "succeeded");
  EXPECT_EQ(answer_status["auto_backup_source"], "account");
}

// Puts a `restic` first on the run's PATH, in `bin`: a shell script that
// runs `before` and then the real engine, which it finds on the PATH as it was.
void engine_wrapped(Rig& rig, const fs::path& bin, const std::string& before) {
  // Starts from the PATH the run would have had: the rig's own if one is set, otherwise this
  // process's. A second wrapper therefore wraps the first. Each needs its own `bin`: with the same
  // folder the script would find itself as the real engine and run itself without end.
  const std::string path = rig.env.env.count("PATH") ? rig.env.env["PATH"] : std::string(std::getenv("PATH"));
  std::string real;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (real.empty() && fs::exists(fs::path(dir) / "restic")) real = (fs::path(dir) / "restic").string();
  // A fatal assertion in a helper returns from the helper alone and the test goes on. That is why
  // callers follow up with `ASSERT_FALSE(HasFailure())`.
  ASSERT_FALSE(real.empty());
  fs::create_directories(bin);
  // `before` falls through to the real engine unless it exits or calls `exec` itself. `exec` keeps
  // the process id, so the exit code and signals are the engine's own, and `"$@"` passes arguments
  // with spaces unchanged.
  platform::write_replace(bin / "restic",
                          "#!/bin/sh\nREAL='" + real + "'\n" + before + "exec \"$REAL\" \"$@\"\n");
  // Without the execute bit the PATH lookup would not start the script.
  fs::permissions(bin / "restic", fs::perms::owner_all);
  rig.env.env["PATH"] = bin.string() + ":" + path;
}

// An engine that notes each command it is given in `log`.
void engine_logged(Rig& rig, const fs::path& log) {
  // Logs the first argument, which holds the command name as long as the program puts it ahead of
  // its options. Appending gives one line for each engine start, in order.
  engine_wrapped(rig, rig.env.dir() / "logbin", "echo \"$1\" >> '" + log.string() + "'\n");
}

// An engine that dates each backup's snapshot a second after the one before,
// all inside one past hour. By the clock's own times an hour can turn between
// two runs, and the hourly rule then keeps both snapshots.
void engine_dated(Rig& rig) {
  // Quoted for the shell here, because the path is pasted into the script in several places. The
  // counter is a file because each engine start is a new process.
  const std::string count = "'" + (rig.env.dir() / "backups-dated").string() + "'";
  std::string script = "if [ \"$1\" = backup ]; then\n";
  // On the first backup the file is missing, `cat` fails and `echo 0` steps in, so n becomes 1.
  script += "  n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 ))\n";
  script += "  echo $n > " + count + "\n";
  // Drops the word `backup` so that it can be written again with `--time` directly after it and
  // the remaining arguments behind.
  script += "  shift\n";
  // The count is turned into minutes and seconds: n = 1 gives 10:00:01 and n = 61 gives 10:01:01.
  // This stays a valid time within the hour up to n = 3599.
  script += "  at=\"2026-06-01 10:$(printf %02d $((n / 60))):$(printf %02d $((n % 60)))\"\n";
  script += "  exec \"$REAL\" backup --time \"$at\" \"$@\"\n";
  script += "fi\n";
  // Commands other than `backup` skip the `if` block and reach the plain `exec` that
  // `engine_wrapped` adds.
  engine_wrapped(rig, rig.env.dir() / "datedbin", script);
}

TEST(BackupEndToEnd, ChangedFilesMakeANewSnapshotAndOlderOnesAreThinned) {
  Rig rig;
  // Installed before the first run, so that both snapshots get dates from the same hour. If one
  // had the real time, the hourly rule would keep both and `pruned` would be 0.
  engine_dated(rig);
  ASSERT_FALSE(HasFailure());
  rig.put("docs/a/a.md", random_bytes(50000, 2));
  ASSERT_EQ(rig.env.run({"backup", "run", "--json"}).exit_code, 0);
  rig.put("docs/a/b.md", "新的一篇");
  auto second = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const json r = varo::testing::json_lines(second.out).back();
  EXPECT_EQ(r["unchanged"], false);
  EXPECT_EQ(r["first"], false);
  // Two snapshots within one hour: the last one is kept, the older one goes.
  EXPECT_EQ(r["pruned"], 1) << r;
  // Two runs made two snapshots and one was thinned: 2 - 1 = 1. The check that follows shows the
  // survivor does not depend on the removed one.
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(BackupEndToEnd, RefusalsCarryTheirCodes) {
  Rig rig;
  rig.put("docs/a/a.md", "正文");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string code;
  } cases[] = {
      {"delete without --yes", {"backup", "delete", "--json"}, "backup.needs_yes"},
      {"restore before any backup", {"backup", "restore", "--into", "x", "--json"}, "backup.nothing"},
  };
  // These run while the cloud is still empty; after the first successful backup below, the restore
  // case would no longer answer `backup.nothing`.
  for (const auto& c : cases) {
    auto r = rig.env.run(c.args);
    EXPECT_NE(r.exit_code, 0) << c.name;
    auto lines = varo::testing::json_lines(r.out);
    ASSERT_FALSE(lines.empty()) << c.name << r.err;
    EXPECT_EQ(lines.back()["code"], c.code) << c.name << r.out;
  }

  // Another run holds this computer's run lock: refused at once.
  {
    // No backup has run yet, so the folder for the lock file may not exist.
    fs::create_directories(rig.env.root() / "backup");
    // Held by the test process until the end of this block. The block matters: the next run in
    // this test must succeed, so the lock has to be gone by then.
    auto held = platform::FileLock::acquire(rig.env.root() / "backup/backup.lock");
    auto busy = rig.env.run({"backup", "run", "--json"});
    EXPECT_NE(busy.exit_code, 0);
    EXPECT_EQ(varo::testing::json_lines(busy.out).back()["code"], "backup.busy") << busy.out;
    EXPECT_NE(busy.out.find("这台电脑上已经有一趟备份在跑了"), std::string::npos);
  }

  // Storage used up: the run is refused before the engine starts, and the
  // cloud run is closed as failed.
  ASSERT_EQ(rig.env.run({"backup", "run", "--json"}).exit_code, 0);
  // The backup just made already takes more than one byte, so the new limit is exceeded before the
  // next run begins.
  rig.cloud.service->backup().set_quota(1);
  rig.put("docs/a/b.md", "又一篇");
  auto full = rig.env.run({"backup", "run", "--json"});
  EXPECT_NE(full.exit_code, 0);
  EXPECT_EQ(varo::testing::json_lines(full.out).back()["code"], "backup.quota_full") << full.out;
  // A refused run must not stay open in the cloud, and the snapshot made before the limit was set
  // must survive.
  EXPECT_EQ(rig.cloud.service->backup().open_runs(), 0u);
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);
  const json progress = json::parse(std::ifstream(rig.env.root() / "backup/progress.json"));
  EXPECT_EQ(progress["error_code"], "backup.quota_full");
}

TEST(BackupEndToEnd, AWrongKeyIsRefusedAndARotatedKeyIsTakenOver) {
  Rig rig;
  rig.put("docs/a/a.md", random_bytes(10000, 3));
  ASSERT_EQ(rig.env.run({"backup", "run", "--json"}).exit_code, 0);

  // `rotate_key` and `replace_key` test opposite outcomes. After the first the run must still get
  // into the repository and move it to the new key; after the second no key opens it and the run
  // has to fail.
  rig.cloud.service->backup().rotate_key("standin-dek-2");
  rig.put("docs/a/b.md", "改过");
  auto rotated = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err << rotated.out;
  // `rekeyed` tells the caller that this run changed the repository's key besides backing up.
  EXPECT_EQ(varo::testing::json_lines(rotated.out).back()["rekeyed"], true);
  EXPECT_EQ(rig.cloud.service->backup().object_count("keys"), 1u);  // the old key file is gone

  rig.cloud.service->backup().replace_key("a-key-that-opens-nothing");
  auto wrong = rig.env.run({"backup", "run", "--json"});
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_EQ(varo::testing::json_lines(wrong.out).back()["code"], "backup.repo_unreadable") << wrong.out;
  const json progress = json::parse(std::ifstream(rig.env.root() / "backup/progress.json"));
  // The failure is recorded in both places: the local progress file carries the code, and the
  // cloud has no run left open.
  EXPECT_EQ(progress["state"], "failed");
  EXPECT_EQ(progress["error_code"], "backup.repo_unreadable");
  EXPECT_EQ(rig.cloud.service->backup().open_runs(), 0u);
}

// A missing file gives an empty list, so an engine that was never started compares as no commands
// rather than as an error.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Listing and restoring start the engine only for their own work: the
// listing proves the key; a rotated key is still taken over.
TEST(BackupEndToEnd, ListAndRestoreProveTheKeyWithTheirOwnWork) {
  Rig rig;
  rig.put("docs/a/a.md", random_bytes(10000, 4));
  ASSERT_EQ(rig.env.run({"backup", "run", "--json"}).exit_code, 0);
  const fs::path log = rig.env.dir() / "engine.log";
  // Installed after the backup, so the log starts with the commands of the listing.
  engine_logged(rig, log);

  auto list = rig.env.run({"backup", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(json::parse(list.out)["snapshots"].size(), 1u) << list.out;
  // Exactly one engine start: the key is proved by the listing itself, with no separate opening
  // step before it.
  EXPECT_EQ(lines_of(log), std::vector<std::string>{"snapshots"});

  // The wrapper appends, so the old log is removed to see the restore's commands alone.
  fs::remove(log);
  const fs::path into = rig.env.dir() / "取回";
  auto restore = rig.env.run({"backup", "restore", "--into", into.string(), "--json"});
  ASSERT_EQ(restore.exit_code, 0) << restore.err << restore.out;
  // The order counts: the snapshots are listed first, then one is restored.
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{"snapshots", "restore"}));
  EXPECT_EQ(tree_of(into / "docs"), tree_of(rig.lib / "docs"));

  // A key change under way: the engine is opened the full way and the
  // listing still answers.
  rig.cloud.service->backup().rotate_key("standin-dek-2");
  auto rotated = rig.env.run({"backup", "list", "--json"});
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
  EXPECT_EQ(json::parse(rotated.out)["snapshots"].size(), 1u);
  // A key that opens nothing is refused with its code.
  rig.cloud.service->backup().replace_key("a-key-that-opens-nothing");
  auto wrong = rig.env.run({"backup", "list", "--json"});
  EXPECT_NE(wrong.exit_code, 0);
  // Reported without ending the test, so the emptiness is tested again before `back()`, which is
  // undefined on an empty vector.
  EXPECT_FALSE(varo::testing::json_lines(wrong.out).empty()) << wrong.err;
  if (!varo::testing::json_lines(wrong.out).empty()) {
    EXPECT_EQ(varo::testing::json_lines(wrong.out).back()["code"], "backup.repo_unreadable") << wrong.out;
  }
}

TEST(BackupEndToEnd, AutoSwitchAndAutomaticRuns) {
  Rig rig;
  rig.put("docs/a/a.md", "正文");
  auto skipped = rig.env.run({"backup", "run", "--json", "--auto"});
  ASSERT_EQ(skipped.exit_code, 0) << skipped.err;
  // Parsing the whole output as one value also proves that a skipped run prints no `run` or
  // `started` line. Skipping is a normal outcome, hence exit code 0.
  EXPECT_EQ(json::parse(skipped.out), (json{{"skipped", "auto_off"}, {"type", "result"}}));
  // A skipped run leaves no progress file, so it cannot be taken for a backup that was tried.
  EXPECT_FALSE(fs::exists(rig.env.root() / "backup/progress.json"));

  auto on = rig.env.run({"backup", "auto", "on"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(on.out, "自动备份已打开，记在你的账号上。要马上备份一次：`varo backup run`\n");
  auto read = rig.env.run({"backup", "auto", "--json"});
  // `from` says where the answer came from. Here the cloud was asked; below, with the cloud gone,
  // the same question is answered from `cache`.
  EXPECT_EQ(json::parse(read.out), (json{{"from", "cloud"}, {"on", true}}));
  auto ran = rig.env.run({"backup", "run", "--json", "--auto"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(varo::testing::json_lines(ran.out).back()["type"], "result");
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);

  // The cloud out of reach: the copy this computer recorded answers.
  rig.env.env["ORAV_CLOUD_URL"] = "http://127.0.0.1:1";
  // The data root is the same as before, so what the earlier commands recorded is still there. The
  // command must succeed and give the last known value instead of a network error.
  auto cached = rig.env.run({"backup", "auto", "--json"});
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(json::parse(cached.out), (json{{"from", "cache"}, {"on", true}}));
}

TEST(BackupEndToEnd, AFirstRunStoppedAfterTheCloudMadeItsPlaceIsCompletedByTheNext) {
  Rig rig;
  rig.put("docs/a/a.md", random_bytes(20000, 4));
  // What a first run killed between the cloud's init and the engine's own
  // leaves: the cloud holds the repository's place, no file is stored.
  auto init =
      rig.cloud.call("POST", "/v1/me/backup/init", R"({"host_id":"0000000000000000","dek_version":1})");
  // Without this the rest would test an ordinary first run and prove nothing about the half-made
  // state.
  ASSERT_EQ(init.status, 200) << init.body;
  auto run = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  // What decides `first` is not whether the cloud already has a place for the repository: the
  // place exists here and the run still counts as the first.
  EXPECT_EQ(varo::testing::json_lines(run.out).back()["first"], true);
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(BackupEndToEnd, LocalOnlyLibrariesAndLinksStayOutUnlessAsked) {
  Rig rig;
  rig.put("docs/a/a.md", "正文");
  rig.put(".varo/policy.json", R"({"processing":"local_only"})");
  // The link points at a real folder outside the library, so the note about it further down cannot
  // come from a broken link.
  fs::create_directories(rig.env.dir() / "elsewhere");
  fs::create_directory_symlink(rig.env.dir() / "elsewhere", rig.lib / "cards");

  auto manual = rig.env.run({"backup", "run", "--json"});
  EXPECT_NE(manual.exit_code, 0);
  // A person who asks for this backup gets an error with a code. The automatic run below meets the
  // same policy and skips quietly with exit code 0.
  EXPECT_EQ(varo::testing::json_lines(manual.out).back()["code"], "backup.local_only") << manual.out;
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 0u);

  // The switch has to be on first. With it off the automatic run would stop at `auto_off` and
  // never show how it treats the policy.
  ASSERT_EQ(rig.env.run({"backup", "auto", "on"}).exit_code, 0);
  auto automatic = rig.env.run({"backup", "run", "--json", "--auto"});
  ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
  EXPECT_EQ(json::parse(automatic.out), (json{{"skipped", "local_only"}, {"type", "result"}}));

  // Run without `--json` to see the readable form: each left-out place is named on stderr, and the
  // summary on stdout gives their number.
  auto asked = rig.env.run({"backup", "run", "--include-local-only"});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  // The program prints the resolved library path, so the expected text is built from `canonical`
  // as well; the temporary folder may itself be reached through a link.
  EXPECT_NE(asked.err.find("  没备份：" + (fs::canonical(rig.lib) / "cards").string() +
                           "（是指到别处的链接，没备份）"),
            std::string::npos)
      << asked.err;
  EXPECT_NE(asked.out.find("有 1 处没备份，见上面。"), std::string::npos) << asked.out;
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);
}

TEST(BackupEndToEnd, DeleteRemovesTheCloudBackupOnly) {
  Rig rig;
  rig.put("docs/a/a.md", "正文");
  ASSERT_EQ(rig.env.run({"backup", "run"}).exit_code, 0);
  // `--yes` stands before the command here. Without it the delete is refused with
  // `backup.needs_yes`, as an earlier test shows.
  auto del = rig.env.run({"--yes", "backup", "delete", "--json"});
  ASSERT_EQ(del.exit_code, 0) << del.err << del.out;
  EXPECT_EQ(json::parse(del.out), (json{{"ok", true}}));
  // The cloud's packs are gone while the library file is still on disk, and a later listing treats
  // the account as having no backup yet.
  EXPECT_EQ(rig.cloud.service->backup().object_count("data"), 0u);
  EXPECT_TRUE(fs::exists(rig.lib / "docs/a/a.md"));
  auto listed = rig.env.run({"backup", "list"});
  EXPECT_EQ(listed.out, "云端还没有备份：`varo backup run` 现在备份一次\n");
}

// The engine's processes that carry this test's data root in their
// environment (none of another test's).
std::vector<int> engines_of(const fs::path& root) {
  std::vector<int> pids;
  std::error_code ec;
  // Reads Linux's process table. With the `error_code` overload a system without `/proc` yields no
  // entries instead of throwing.
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Process folders are named by their number; all other entries contain a character that is not
    // a digit.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string cmd;
    std::getline(comm, cmd);
    if (cmd != "restic") continue;
    std::ifstream envf(e.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(envf)), {});
    // `environ` is one block with NUL bytes between the variables, so a plain substring search
    // covers them all. If the process has ended or the file cannot be read, the string is empty
    // and the process is not counted.
    if (env.find(root.string()) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(BackupEndToEnd, AKilledRunLeavesNoEngineBehindAndTheNextRunCompletes) {
  Rig rig;
  // Six files of 2.5 MB with seeds 20 to 25 make 15 MB that neither compresses nor deduplicates,
  // so there is real data to upload when the run is stopped.
  for (int i = 0; i < 6; ++i)
    rig.put("docs/a/f" + std::to_string(i) + ".bin", random_bytes(2'500'000, 20 + i));
  // Shared between the test and the thread that serves the upload. `arrived` tells the test that
  // an upload has started; `release` lets the upload go on.
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // Holds the upload open so that the kill lands in the middle of it. The 30-second limit keeps
  // the serving thread from waiting forever if the release never comes.
  rig.cloud.service->backup().set_upload_hook([&] {
    std::unique_lock lk(mu);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return release; });
  });
  // The child is spawned directly because `env.run` returns after the program has ended, and here
  // it has to be killed while running.
  std::vector<std::string> env;
  for (const auto& [k, v] : rig.env.env) env.push_back(k + "=" + v);
  const std::string program = fs::absolute(varo::testing::varo_program()).string();
  platform::GroupChild child =
      platform::group_child_spawn(program, {program, "backup", "run", "--json"}, env, "");
  platform::fd_close(child.in_fd);
  {
    std::unique_lock lk(mu);
    // The predicate covers an upload that came in before this wait began, when the notification
    // would already have been missed.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::minutes(2), [&] { return arrived; }));
  }
  EXPECT_FALSE(engines_of(rig.env.root()).empty());  // the engine is at work
  // SIGKILL cannot be caught, so the program gets no chance to stop its engine. What follows shows
  // that the engine goes away even so.
  platform::kill_process(child.pid);
  int signal = 0;
  // Collects the exit status, which also removes the zombie, and reports the signal that ended the
  // child.
  platform::child_reap(child.pid, signal);
  EXPECT_EQ(signal, SIGKILL);
  {
    // The flag is set under the mutex so that the waiting hook cannot miss the change.
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  // The hook refers to locals of this test and would hold up the next run's uploads, so it is
  // taken out before going on.
  rig.cloud.service->backup().set_upload_hook({});
  platform::fd_close(child.out_fd);
  platform::fd_close(child.err_fd);
  // The engine dies with the program, not once its requests give up.
  for (int i = 0; i < 50 && !engines_of(rig.env.root()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop waits at most 50 x 100 ms = 5 s and may also end by running out of turns, so the
  // result is tested once more.
  EXPECT_TRUE(engines_of(rig.env.root()).empty());

  // Uses the same data root as the killed run, so it also shows that a lock left by a dead process
  // does not make the next run answer `backup.busy`.
  auto next = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(next.exit_code, 0) << next.err << next.out;
  const json r = varo::testing::json_lines(next.out).back();
  // All six files are in the new snapshot, and the count of one shows the killed run left no
  // snapshot of its own.
  EXPECT_EQ(r["files"], 6) << r;
  EXPECT_EQ(rig.cloud.service->backup().object_count("snapshots"), 1u);
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const fs::path into = rig.env.dir() / "取回";
  ASSERT_EQ(rig.env.run({"backup", "restore", "--into", into.string()}).exit_code, 0);
  EXPECT_EQ(tree_of(into), tree_of(rig.lib));
}

TEST(BackupEndToEnd, AnEngineCrashDuringARestoreIsReportedPlainlyAndPlacesNothing) {
  Rig rig;
  rig.put("docs/a/a.md", random_bytes(20000, 9));
  ASSERT_EQ(rig.env.run({"backup", "run"}).exit_code, 0);
  // An engine that crashes the way a Go program does, once it is writing files.
  engine_wrapped(rig, rig.env.dir() / "bin",
                 "if [ \"$1\" = restore ]; then\n"
                 "  mkdir -p \"$4/half\" && echo half > \"$4/half/written\"\n"
                 "  echo 'panic: runtime error: index out of range [3] with length 3' >&2\n"
                 "  echo 'goroutine 1 [running]:' >&2\n"
                 "  exit 2\n"
                 "fi\n");
  // The script takes the fourth argument of `restore` as the target folder and leaves a
  // half-written file there. If the program passed its arguments in another order, the script
  // would write elsewhere and the checks on leftovers would lose their meaning.
  ASSERT_FALSE(HasFailure());
  const fs::path into = rig.env.dir() / "取回";
  auto r = rig.env.run({"backup", "restore", "--into", into.string(), "--json"});
  EXPECT_NE(r.exit_code, 0);
  const json last = varo::testing::json_lines(r.out).back();
  EXPECT_EQ(last["type"], "error");
  EXPECT_EQ(last["code"], "backup.restore_interrupted");
  EXPECT_EQ(last["message"], "下载并写出文件时，备份引擎意外中止了。没取完，" + into.string() +
                                 " 上什么都没放——网络好了再取一次");
  // The engine's stack trace must not reach the reader; the message above is the whole
  // explanation.
  EXPECT_EQ(r.err.find("goroutine"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(into));
  // The unfinished download must leave no working folder beside the target either, so the target's
  // parent is searched for the name part such folders carry.
  for (const auto& e : fs::directory_iterator(rig.env.dir()))
    EXPECT_EQ(e.path().filename().string().find(".varo-restore."), std::string::npos) << e.path();
}

// A large file backed up in a run of its own, then gone: its pack is used
// by no kept snapshot, which is what a prune frees.
void runs_with_data_to_free(Rig& rig) {
  // Dated snapshots make the thinning certain. Run 1 stores a small file, run 2 adds 400000 random
  // bytes, and run 3 comes after that file is deleted. Run 3 thins run 2's snapshot, so no
  // snapshot needs the big file's data while its pack still lies in the cloud.
  engine_dated(rig);
  ASSERT_FALSE(::testing::Test::HasFailure());
  rig.put("docs/a/a.md", "留下的一篇");
  auto first = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err << first.out;
  // A first run: never pruned, so the tidy-up looks, and finds too little.
  EXPECT_EQ(varo::testing::json_lines(first.out).back()["prune"]["result"], "nothing") << first.out;
  rig.put("docs/a/big.bin", random_bytes(400000, 7));
  ASSERT_EQ(rig.env.run({"backup", "run", "--json"}).exit_code, 0);
  // Removed between the runs, so that the third snapshot differs from the second and is not
  // dropped as unchanged.
  fs::remove(rig.lib / "docs/a/big.bin");
  auto third = rig.env.run({"backup", "run", "--json"});
  ASSERT_EQ(third.exit_code, 0) << third.err << third.out;
  const json r = varo::testing::json_lines(third.out).back();
  EXPECT_EQ(r["pruned"], 1) << r << "\n" << third.err;
  // The first run's attempt throttles the next automatic one.
  EXPECT_EQ(r["prune"], (json{{"reason", "throttled"}, {"result", "not_due"}})) << r;
}

TEST(BackupPruneEndToEnd, UnusedDataGoesToTheTrashUnderTheLeaseAndNothingIsLost) {
  Rig rig;
  runs_with_data_to_free(rig);
  ASSERT_FALSE(HasFailure()) << "the runs left no data to free";
  auto& cloud = rig.cloud.service->backup();
  // The count before the dry run, compared afterwards to show that the dry run moved nothing.
  const size_t packs = cloud.object_count("data");

  auto dry = rig.env.run({"backup", "prune", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err << dry.out;
  auto lines = varo::testing::json_lines(dry.out);
  ASSERT_EQ(lines.size(), 3u) << dry.out;
  EXPECT_EQ(lines[0], (json{{"dry_run", true}, {"type", "started"}}));
  EXPECT_EQ(lines[1]["type"], "plan");
  EXPECT_EQ(lines[2]["result"], "dry_run");
  // The dropped file holds 400000 random bytes that hardly compress, so well over 300000 must be
  // reclaimable. The bound leaves room for how the engine packs data.
  EXPECT_GT(lines[2]["reclaimable_bytes"].get<uint64_t>(), 300000u) << lines[2];
  EXPECT_EQ(lines[2]["reclaimable_bytes"], lines[1]["reclaimable_bytes"]);
  // A dry run asks for no lease and sends no report, so it cannot get in the way of another
  // computer's prune.
  EXPECT_EQ(cloud.maint_requests("grant"), 0u);
  EXPECT_TRUE(cloud.maint_reports().empty());
  EXPECT_EQ(cloud.object_count("data"), packs);

  auto pruned = rig.env.run({"backup", "prune"});
  ASSERT_EQ(pruned.exit_code, 0) << pruned.err << pruned.out;
  EXPECT_EQ(pruned.out.rfind("整理好了，大约腾出 ", 0), 0u) << pruned.out;
  // Pruned packs are moved to the cloud's trash, so at least one must turn up there. The lease has
  // been handed back by the time the command exits.
  EXPECT_GE(cloud.trash_count("data"), 1u);
  EXPECT_EQ(cloud.lease_holder(), std::nullopt);
  EXPECT_EQ(cloud.maint_requests("grant"), 1u);
  EXPECT_EQ(cloud.maint_requests("heartbeat"), 0u);  // done well within the interval
  // One lease, one report: a successful prune reports `ok` and gives no reason.
  ASSERT_EQ(cloud.maint_reports().size(), 1u);
  EXPECT_EQ(cloud.maint_reports()[0]["result"], "ok");
  EXPECT_FALSE(cloud.maint_reports()[0].contains("reason"));
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // The kept snapshot still restores whole.
  const fs::path into = rig.env.dir() / "取回";
  auto restored = rig.env.run({"backup", "restore", "--into", into.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(tree_of(into), tree_of(rig.lib));

  // Nothing left to free: no second lease.
  auto again = rig.env.run({"backup", "prune", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const json nothing = varo::testing::json_lines(again.out).back();
  EXPECT_EQ(nothing["result"], "nothing") << nothing;
  // Still 1 from the earlier prune: finding nothing to free is settled without asking for a lease.
  EXPECT_EQ(cloud.maint_requests("grant"), 1u);
}

TEST(BackupPruneEndToEnd, RefusalsGateAndAChangedRepositoryStopTheLeaseCleanly) {
  Rig rig;
  runs_with_data_to_free(rig);
  ASSERT_FALSE(HasFailure()) << "the runs left no data to free";
  auto& cloud = rig.cloud.service->backup();
  // Returns the exit code and the last JSON line. Empty output gives a null value, so the
  // expectation fails with a message instead of calling `back()` on an empty vector.
  auto result_of = [&](std::vector<std::string> args) {
    auto r = rig.env.run(args);
    auto lines = varo::testing::json_lines(r.out);
    return std::pair<int, json>{r.exit_code, lines.empty() ? json() : lines.back()};
  };

  // Applies to one request, so the later prunes in this test can be granted a lease. Not getting
  // one is an answer, not a failure: exit code 0 with the cloud's reason passed on.
  cloud.refuse_next_lease("backup_maint_busy");
  auto [busy_exit, busy] = result_of({"backup", "prune", "--json"});
  EXPECT_EQ(busy_exit, 0);
  EXPECT_EQ(busy, (json{{"reason", "backup_maint_busy"}, {"result", "not_granted"}, {"type", "result"}}));

  // Attempts were already made under this data root, so the automatic prune is held back where a
  // manual one would go ahead.
  auto [auto_exit, automatic] = result_of({"backup", "prune", "--auto", "--json"});
  EXPECT_EQ(auto_exit, 0);
  EXPECT_EQ(automatic["reason"], "throttled") << automatic;

  cloud.set_prune_enabled(false);
  EXPECT_EQ(result_of({"backup", "prune", "--json"}).second["result"], "skipped");
  // Removes the record of the last attempt. Otherwise the automatic prune would answer `throttled`
  // and the switched-off state would not be seen.
  fs::remove(rig.env.root() / "profiles/default/backup-prune-tried");
  EXPECT_EQ(result_of({"backup", "prune", "--auto", "--json"}).second["reason"], "prune_off");
  // Switched on again, because the next case has to get as far as a granted lease.
  cloud.set_prune_enabled(true);

  // Another computer rebuilt the repository right after the grant: nothing
  // is written and the lease is reported aborted.
  cloud.bump_generation_after_grant();
  auto [moved_exit, moved] = result_of({"backup", "prune", "--json"});
  EXPECT_NE(moved_exit, 0);
  EXPECT_EQ(moved["code"], "backup.prune_aborted") << moved;
  EXPECT_NE(moved.dump().find("云端的备份刚被另一台电脑重建或删除了"), std::string::npos) << moved;
  // Nothing went to the trash and the lease is free again, so another computer does not have to
  // wait for it to run out.
  EXPECT_EQ(cloud.trash_count("data"), 0u);
  EXPECT_EQ(cloud.lease_holder(), std::nullopt);
  ASSERT_FALSE(cloud.maint_reports().empty());
  EXPECT_EQ(cloud.maint_reports().back()["result"], "aborted");

  // The cloud out of reach: an automatic prune is not due, a manual one fails.
  rig.env.env["ORAV_CLOUD_URL"] = "http://127.0.0.1:1";
  auto [off_exit, offline] = result_of({"backup", "prune", "--auto", "--json"});
  EXPECT_EQ(off_exit, 0);
  EXPECT_EQ(offline["reason"], "offline") << offline;
  auto [manual_exit, manual] = result_of({"backup", "prune", "--json"});
  EXPECT_NE(manual_exit, 0);
  EXPECT_EQ(manual["code"], "backup.offline") << manual;
}

// The cloud ends the lease while the engine is at work (the holder's
// heartbeats stopped reaching it): the prune stops without deleting under a
// lease it no longer holds, the repository stays whole, and the next prune
// completes.
TEST(BackupPruneEndToEnd, ALeaseLostInTheMiddleStopsSafelyAndTheNextOneCompletes) {
  Rig rig;
  runs_with_data_to_free(rig);
  ASSERT_FALSE(HasFailure()) << "the runs left no data to free";
  auto& cloud = rig.cloud.service->backup();
  const size_t packs = cloud.object_count("data");
  // Atomic because the hook runs while the service handles uploads, on a different thread from the
  // test's.
  std::atomic<bool> expired{false};
  cloud.set_upload_hook([&] {
    // The holder is tested first, so an upload made without a lease does not use up the single
    // shot. `exchange` returns the old value, so even with parallel uploads the lease is expired
    // once.
    if (cloud.lease_holder() && !expired.exchange(true)) cloud.expire_lease();
  });
  auto lost = rig.env.run({"backup", "prune", "--json"});
  cloud.set_upload_hook({});
  // Guards the test itself: had no upload happened under the lease, it would never have been lost
  // and the checks below would prove nothing.
  ASSERT_TRUE(expired.load()) << "the prune uploaded nothing under its lease: " << lost.out;
  EXPECT_NE(lost.exit_code, 0) << lost.out;
  const auto lines = varo::testing::json_lines(lost.out);
  ASSERT_FALSE(lines.empty()) << lost.err;
  EXPECT_EQ(lines.back()["code"], "backup.prune_aborted") << lost.out;
  EXPECT_EQ(lines.back()["message"], "整理停下了：整理途中租约丢了，这一次停下") << lost.out;
  // The engine was stopped, not left to its own retries against refusals.
  EXPECT_EQ(lost.out.find("retrying after"), std::string::npos) << lost.out;
  // An empty trash and an unchanged pack count show that the stop came before the deleting step.
  EXPECT_EQ(cloud.trash_count("data"), 0u);
  EXPECT_EQ(cloud.object_count("data"), packs);
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const fs::path into = rig.env.dir() / "取回";
  auto restored = rig.env.run({"backup", "restore", "--into", into.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(tree_of(into), tree_of(rig.lib));

  // The lost lease has already ended in the cloud, so this prune is granted one without any
  // further step.
  auto next = rig.env.run({"backup", "prune", "--json"});
  ASSERT_EQ(next.exit_code, 0) << next.err << next.out;
  EXPECT_EQ(varo::testing::json_lines(next.out).back()["result"], "ok") << next.out;
  EXPECT_GE(cloud.trash_count("data"), 1u);
  EXPECT_EQ(cloud.lease_holder(), std::nullopt);
  auto after = rig.check();
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
  // A second folder, since restore refuses a target that already exists.
  const fs::path again = rig.env.dir() / "再取回";
  ASSERT_EQ(rig.env.run({"backup", "restore", "--into", again.string()}).exit_code, 0);
  EXPECT_EQ(tree_of(again), tree_of(rig.lib));
}

TEST(BackupPruneEndToEnd, AMalformedLeaseIdIsRefused) {
  Rig rig;
  runs_with_data_to_free(rig);
  ASSERT_FALSE(HasFailure()) << "the runs left no data to free";
  // The id has the length and dashes of a UUID, but its last character, `g`, is not a hex digit.
  // Checking the length alone would let it through.
  rig.cloud.service->backup().next_maint_id("00000000-0000-4000-8000-00000000000g");
  auto r = rig.env.run({"backup", "prune"});
  EXPECT_NE(r.exit_code, 0);
  // A malformed id is treated like a missing one, so the message says the cloud returned no
  // `maint_id`.
  EXPECT_NE(r.err.find("云端没回 maint_id"), std::string::npos) << r.err;
  EXPECT_EQ(rig.cloud.service->backup().trash_count("data"), 0u);
}

TEST(BackupPruneEndToEnd, APruneKilledUnderTheLeaseLosesNothingAndTheNextOneCompletes) {
  Rig rig;
  runs_with_data_to_free(rig);
  ASSERT_FALSE(HasFailure()) << "the runs left no data to free";
  auto& cloud = rig.cloud.service->backup();
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // The same gate as in the killed backup: the upload waits here, for at most 30 seconds, so the
  // kill lands while the prune holds its lease.
  cloud.set_upload_hook([&] {
    std::unique_lock lk(mu);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return release; });
  });
  std::vector<std::string> env;
  for (const auto& [k, v] : rig.env.env) env.push_back(k + "=" + v);
  const std::string program = fs::absolute(varo::testing::varo_program()).string();
  platform::GroupChild child = platform::group_child_spawn(program, {program, "backup", "prune"}, env, "");
  platform::fd_close(child.in_fd);
  {
    std::unique_lock lk(mu);
    // The new index is on its way up: the engine is rewriting under the lease.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::minutes(2), [&] { return arrived; }));
  }
  // Confirms that the program is killed while it holds the lease, which is the case under test.
  EXPECT_NE(cloud.lease_holder(), std::nullopt);
  platform::kill_process(child.pid);
  int signal = 0;
  platform::child_reap(child.pid, signal);
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  // Cleared before the next prune, whose uploads would otherwise run a hook meant for the killed
  // one.
  cloud.set_upload_hook({});
  platform::fd_close(child.out_fd);
  platform::fd_close(child.err_fd);
  for (int i = 0; i < 50 && !engines_of(rig.env.root()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(engines_of(rig.env.root()).empty());
  // Checked before any repair, to show that the interrupted prune alone left the repository
  // readable.
  auto halfway = rig.check();
  EXPECT_EQ(halfway.exit_code, 0) << halfway.out << halfway.err;

  // While the cloud still holds the lease, another prune is not granted one.
  auto refused = rig.env.run({"backup", "prune", "--json"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(varo::testing::json_lines(refused.out).back()["reason"], "backup_maint_busy") << refused.out;
  // The cloud gives the lease up once it stops hearing from its holder.
  cloud.expire_lease();
  // Uses the same data root and needs no manual clean-up after the kill; expiring the lease was
  // the one thing in its way.
  auto again = rig.env.run({"backup", "prune", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
  EXPECT_EQ(varo::testing::json_lines(again.out).back()["result"], "ok") << again.out;
  auto check = rig.check();
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const fs::path into = rig.env.dir() / "取回";
  // The library has not changed since the last backup, so a whole restore must match it file by
  // file.
  ASSERT_EQ(rig.env.run({"backup", "restore", "--into", into.string()}).exit_code, 0);
  EXPECT_EQ(tree_of(into), tree_of(rig.lib));
}

}  // namespace
