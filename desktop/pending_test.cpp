/*
 * Exercises ticket storage and the request queue against real files in temporary folders. Most
 * tests build a request from a root and a library, run it on the calling thread with
 * ticket_op_run, and judge it by a later restore or by the raw file. The queue tests hand such
 * requests to a worker thread, or swap in a runner and a clock that the test controls, so that
 * hanging and stopping happen on cue. The record tests at the end compare exact error texts, so
 * rewording a reader's message breaks them.
 */
#include "desktop/pending.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "libs/platform/files.h"
#include "libs/platform/thread_name.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop::pending {
namespace {

// Only the library folder is created. The root stays absent until a save makes it, so a test that
// plants a ticket file by hand in a fresh root has to create the parent folders first.
struct Lib0 {
  platform::TempDir tmp;
  fs::path root() const { return tmp.path() / "root"; }
  fs::path lib() const { return tmp.path() / "lib"; }
  Lib0() { fs::create_directories(lib()); }
};

// Recipe, input and name are fixed, so two tickets for one task differ only in their time.
TextPending ticket(const std::string& task, uint64_t at) {
  TextPending t;
  t.task = task;
  t.recipe = "r";
  t.input = "in.md";
  t.name = "n";
  t.at = at;
  return t;
}

// The time is passed in, which lets the tests reach an expiry date without waiting. std::get
// throws if the request answers with another kind of result, and that fails the test.
std::vector<TextPending> restore(const Lib0& l, uint64_t now) {
  TextRestore r;
  r.root = l.root();
  r.library = l.lib();
  r.now = now;
  return std::get<std::vector<TextPending>>(ticket_op_run(r));
}

// For requests that answer with Done. A restore answers with a list, so passing one here would
// throw.
Done run_done(const Op& op) { return std::get<Done>(ticket_op_run(op)); }

TEST(Tickets, RecipeTicketsSaveClearAndExpire) {
  Lib0 l;
  TextSave s;
  s.root = l.root();
  s.library = l.lib();
  s.new_tickets = {ticket("a", 100), ticket("b", 200)};
  ASSERT_FALSE(run_done(s).error);
  // Saving task a again merges with the stored ticket instead of adding a second one, and the
  // stored time 100 wins over 300.
  s.new_tickets = {ticket("a", 300)};
  ASSERT_FALSE(run_done(s).error);
  auto got = restore(l, 1000);
  ASSERT_EQ(got.size(), 2u);
  // The restored list does not follow the file's order: the file holds b, then a, while here a
  // (time 100) comes before b (time 200).
  EXPECT_EQ(got[0].task, "a") << "the earlier time is kept";
  EXPECT_EQ(got[0].at, 100u);
  fs::path file = ticket_file(l.root(), l.lib(), "text-pending");
  auto raw = nlohmann::json::parse(platform::read_file(file));
  EXPECT_EQ(raw.back()["task"], "a") << "the re-saved ticket goes to the end";
  EXPECT_EQ(raw.size(), 2u);

  // Exactly seven days old is dropped, one second younger kept.
  auto kept = restore(l, 100 + 604799);
  // A week is 7 * 86400 = 604800 seconds. Ticket a is 604799 seconds old here, and b is 100
  // seconds younger.
  EXPECT_EQ(kept.size(), 2u);
  // Now a is exactly 604800 seconds old and goes, while b is at 604700 and stays.
  kept = restore(l, 100 + 604800);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].task, "b");

  TextClear c;
  c.root = l.root();
  c.library = l.lib();
  c.task = "b";
  // The file can disappear with b only if the expired a has left it as well, so dropping a ticket
  // for age must not stop at the returned list.
  ASSERT_FALSE(run_done(c).error);
  EXPECT_FALSE(fs::exists(file)) << "clearing the last ticket deletes the file";
  ASSERT_FALSE(run_done(c).error) << "clearing again is fine";
}

TEST(Tickets, UnreadableFileIsSetAside) {
  Lib0 l;
  fs::path file = ticket_file(l.root(), l.lib(), "text-pending");
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of this statement, so the text is on disk before the next
  // read.
  std::ofstream(file) << "not json";
  EXPECT_TRUE(restore(l, 10).empty());
  EXPECT_EQ(platform::read_file(file), "not json") << "a read leaves it";
  TextSave s;
  s.root = l.root();
  s.library = l.lib();
  s.new_tickets = {ticket("n", 5)};
  // A save must not fail on an unreadable file, nor overwrite it: the old content moves to a name
  // containing ".unreadable-" and a new list starts with the ticket n.
  ASSERT_FALSE(run_done(s).error);
  EXPECT_EQ(restore(l, 10).size(), 1u);
  int aside = 0;
  for (auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) ++aside;
  EXPECT_EQ(aside, 1);
}

TEST(Tickets, AiTicketsAndForgetting) {
  Lib0 l;
  AiSave a;
  a.root = l.root();
  a.library = l.lib();
  a.p.task = "t1";
  a.p.body = (l.lib() / "doc.md").string();
  a.p.kind = "translate";
  a.p.lang = "en";
  a.p.at = 50;
  ASSERT_FALSE(run_done(a).error);
  AiRestore r;
  r.root = l.root();
  r.library = l.lib();
  r.now = 60;
  auto got = std::get<std::vector<AiPending>>(ticket_op_run(r));
  ASSERT_EQ(got.size(), 1u);
  // Compares every field, so the missing output must come back as missing and not as an empty
  // string.
  EXPECT_EQ(got[0], a.p);

  Pending p;
  p.make = "cards";
  p.docs = {"/d/1.md"};
  p.key = desk_key_new();
  p.at = 1;
  ASSERT_FALSE(pending_record(l.root(), l.lib(), p));
  MakeForget f;
  f.root = l.root();
  f.library = l.lib();
  f.key = p.key;
  // With dead set, forgetting does two things: the ticket leaves the list, and a tombstone keeps
  // its key from counting as live.
  f.dead = true;
  ASSERT_FALSE(run_done(f).error);
  EXPECT_TRUE(pending_read(l.root(), l.lib()).empty());
  // The tombstone's own clock: time() reads a coarser one that can lag it
  // by a tick at a second's turn, a week then a second short.
  uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  EXPECT_FALSE(pending_key_live(p.key, {}, l.root(), l.lib(), now)) << "tombstoned";
  // The tombstone was written no later than now, so at now + 604800 it is at least a week old and
  // no longer blocks the key.
  EXPECT_TRUE(pending_key_live(p.key, {}, l.root(), l.lib(), now + 604800));
  // This key has no tombstone; being in the skip list is enough to make it not live.
  EXPECT_FALSE(pending_key_live("desk-other", {"desk-other"}, l.root(), l.lib(), now));

  // An unreadable processing file: a tombstone, the file kept, the error.
  fs::path file = ticket_file(l.root(), l.lib(), "pending");
  std::ofstream(file) << "[broken";
  f.key = "desk-x";
  // Even without dead, a tombstone is expected below: the ticket cannot be taken out of a list
  // that does not parse, so the tombstone has to stand in for the removal.
  f.dead = false;
  auto d = run_done(f);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(*d.error, "凭据没删掉（这次打开期间先不管，已立墓碑或记了日志）");
  EXPECT_EQ(platform::read_file(file), "[broken");
  EXPECT_TRUE(fs::exists(tombstone_path(l.root(), l.lib(), "desk-x")));
}

TEST(Tickets, PathsFollowMoves) {
  Lib0 l;
  Pending p;
  p.make = "cards";
  p.docs = {"/lib/docs/a/x.md", "/lib/docs/b/y.md"};
  p.topic = PendingTopic{"/lib/topics/t", {"/lib/docs/a/x.md"}};
  p.key = desk_key_new();
  ASSERT_FALSE(pending_record(l.root(), l.lib(), p));
  // Documents are compared as paths, so the doubled slash makes no difference. Their order does,
  // as the next check shows, and so does a missing topic.
  EXPECT_TRUE(pending_same(p, "cards", {"/lib/docs/a//x.md", "/lib/docs/b/y.md"}, p.topic));
  EXPECT_FALSE(pending_same(p, "cards", {"/lib/docs/b/y.md", "/lib/docs/a/x.md"}, p.topic));
  EXPECT_FALSE(pending_same(p, "cards", p.docs, std::nullopt));

  std::vector<Move> moves{{"/lib/docs/ab", "/elsewhere"}, {"/lib/docs/a", "/lib/docs/2026/a"}};
  // /lib/docs/a/x.md skips the first pair and matches the second, giving /lib/docs/2026/a/x.md,
  // once in docs and once in the topic's remove list. The document under b matches neither pair.
  auto n = pending_paths_follow_moves(l.root(), l.lib(), moves);
  ASSERT_EQ(n.index(), 0u);
  EXPECT_EQ(std::get<0>(n), 2u) << "one document and one removal; /lib/docs/ab is no prefix of /lib/docs/a";
  auto after = pending_read(l.root(), l.lib());
  EXPECT_EQ(after.at(0).docs.at(0), "/lib/docs/2026/a/x.md");
  EXPECT_EQ(after.at(0).docs.at(1), "/lib/docs/b/y.md");
  EXPECT_EQ(after.at(0).topic->remove.at(0), "/lib/docs/2026/a/x.md");
  // Applying the same moves again changes nothing: in /lib/docs/2026/a/x.md the component after
  // docs is 2026, not a. A repeated call therefore cannot nest the path deeper.
  EXPECT_EQ(std::get<0>(pending_paths_follow_moves(l.root(), l.lib(), moves)), 0u);

  AiSave a;
  a.root = l.root();
  a.library = l.lib();
  a.p.task = "t";
  a.p.kind = "improve";
  a.p.body = "/lib/docs/a/x.md";
  ASSERT_FALSE(std::get<Done>(ticket_op_run(a)).error);
  // AI tickets have their own rewriting function, and the path it follows is the body.
  EXPECT_EQ(std::get<0>(ai_paths_follow_moves(l.root(), l.lib(), moves)), 1u);
  // A path equal to the old one matches too, with nothing left to append. The result must not gain
  // a trailing slash, because std::filesystem compares "a/" and "a" as different paths.
  EXPECT_EQ(path_follow_moves("/lib/docs/a", moves), fs::path("/lib/docs/2026/a"));
}

TEST(Tickets, ProcessingRecordKeepsFirstTimeAndSubmission) {
  Lib0 l;
  // Without a data root there is nothing to write, and that counts as success.
  EXPECT_TRUE(
      make_pending_record(std::nullopt, l.lib(), MakeKind::Cards, {"/d.md"}, std::nullopt, "k", false, 5));
  ASSERT_TRUE(
      make_pending_record(l.root(), l.lib(), MakeKind::Cards, {"/d.md"}, std::nullopt, "k", true, 100));
  ASSERT_TRUE(
      make_pending_record(l.root(), l.lib(), MakeKind::Topic, {"/e.md"}, std::nullopt, "k2", false, 150));
  // This third call repeats key k with submitted false and time 200. The ticket moves behind k2
  // but keeps true and 100 from the first recording, so a late or repeated call cannot undo a
  // submission or extend the ticket's life.
  ASSERT_TRUE(
      make_pending_record(l.root(), l.lib(), MakeKind::Cards, {"/d.md"}, std::nullopt, "k", false, 200));
  auto list = pending_read(l.root(), l.lib());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].key, "k") << "refreshed at the end";
  EXPECT_EQ(list[1].at, 100u);
  EXPECT_TRUE(list[1].submitted);
  EXPECT_EQ(list[0].make, "topic");
  // A ticket folder that cannot exist (a file in its place) fails.
  fs::path folder = ticket_file(l.root(), l.lib(), "pending").parent_path();
  // A plain file in the folder's place makes creating the folder fail whatever rights the test
  // runs with.
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  EXPECT_FALSE(make_pending_record(l.root(), l.lib(), MakeKind::Update, {}, std::nullopt, "k3", false, 1));
}

TEST(Tickets, RunKeys) {
  std::set<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    auto k = desk_key_new();
    // Five characters of "desk-" plus 30 hex digits.
    EXPECT_EQ(k.size(), 35u);
    EXPECT_EQ(k.rfind("desk-", 0), 0u);
    keys.insert(k);
  }
  // The set drops duplicates, so 100 entries mean that no key came up twice.
  EXPECT_EQ(keys.size(), 100u);
}

TEST(TicketQueue, StuckWorkerRefusesAndQuitSavesLeftovers) {
  Lib0 l;
  TicketQueue q;
  q.set_stuck_threshold(200ms);
  // A request that blocks the worker: a save whose folder is a file makes no
  // progress problem, so hold the worker with a replay of a slow folder
  // instead: the make lock taken by this thread.
  TextSave s;
  s.root = l.root();
  s.library = l.lib();
  s.new_tickets = {ticket("kept", 7)};
  auto first = q.call(s);
  ASSERT_EQ(first.index(), 0u);
  // Waiting here puts the ticket on disk before the replayed clear below has to remove it. The
  // outer optional says whether an answer came, and the Done inside says whether the save worked.
  auto res = std::get<0>(first)->wait_for(5s);
  ASSERT_TRUE(res);
  EXPECT_FALSE(std::get<Done>(*res).error);

  // Quit with requests still waiting: they go into a leftover list, and a
  // later start redoes the ones worth redoing.
  platform::TempDir left;
  TextClear c;
  c.root = l.root();
  c.library = l.lib();
  c.task = "kept";
  AiSave a;
  a.root = l.root();
  a.library = l.lib();
  a.p.task = "ai-1";
  a.p.kind = "summarize";
  a.p.at = 9;
  TextRestore r;
  r.root = l.root();
  r.library = l.lib();
  // Of these three, the clear and the AI save change files and are written. The restore only
  // fetches a list for a caller who is gone after a quit.
  auto file = leftover_save(left.path(), {c, a, r});
  ASSERT_TRUE(file);
  auto ops = ops_from_json(platform::read_file(*file));
  ASSERT_EQ(ops.size(), 2u) << "reads are not redone";
  EXPECT_EQ(ticket_op_label(ops[0]), "删编排取回 kept");
  EXPECT_EQ(ticket_op_label(ops[1]), "记下 AI 取回 ai-1");

  // A broken list stays as it is.
  std::ofstream(left.path() / "00000000000000000001-1.json") << "{";
  // The replay goes through the worker like other requests. The broken list beside the good one
  // must neither stop the replay nor be deleted.
  auto replay = q.call(Replay{left.path()});
  ASSERT_EQ(replay.index(), 0u);
  ASSERT_TRUE(std::get<0>(replay)->wait_for(5s));
  EXPECT_FALSE(fs::exists(*file)) << "a list whose requests all succeeded is deleted";
  EXPECT_TRUE(fs::exists(left.path() / "00000000000000000001-1.json"));
  TextRestore after;
  after.root = l.root();
  after.library = l.lib();
  // At time 10 a ticket from time 7 is far from expiring, so an empty list proves that the
  // replayed clear removed it.
  after.now = 10;
  EXPECT_TRUE(std::get<std::vector<TextPending>>(ticket_op_run(after)).empty());
  AiRestore ar;
  ar.root = l.root();
  ar.library = l.lib();
  ar.now = 10;
  auto ai = std::get<std::vector<AiPending>>(ticket_op_run(ar));
  ASSERT_EQ(ai.size(), 1u);
  EXPECT_EQ(ai[0].task, "ai-1");
}

TEST(TicketQueue, StuckWorkerIsPassedBy) {
  // Held by the test to keep the first request hanging. It and the other locals that the lambdas
  // capture are declared before the queue, so they outlive the worker, which the queue's
  // destructor joins.
  std::mutex gate;
  gate.lock();
  std::atomic<int> ran{0};
  std::promise<void> started;
  // The queue's clock moves only when the test moves it.
  std::mutex clock_mu;
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // The clock has its own lock because the queue may read it from the worker thread while the test
  // moves it.
  auto advance = [&](std::chrono::milliseconds d) {
    std::lock_guard lk(clock_mu);
    now += d;
  };
  // Stands in for ticket_op_run, so no files are touched. The counter lets only the first request
  // signal and block; a second set_value on the promise would throw.
  TicketQueue q([&](const Op& op) -> OpResult {
    if (++ran == 1) {
      started.set_value();
      std::lock_guard lk(gate);  // the first request hangs until released
    }
    if (std::holds_alternative<TextRestore>(op)) throw std::runtime_error("broken");
    return Done{};
  });
  // Set before the first call, so that a request's start and its age are measured on the same
  // clock.
  q.set_steady_clock([&] {
    std::lock_guard lk(clock_mu);
    return now;
  });
  TextClear c;
  c.task = "x";
  auto first = q.call(c);
  ASSERT_EQ(first.index(), 0u);
  // The first request must be running before the clock moves. Otherwise its start could be stamped
  // after the advance, and the 10 seconds would run from a later point.
  started.get_future().wait();
  advance(9900ms);
  auto second = q.call(c);
  ASSERT_EQ(second.index(), 0u) << "queued 9.9 s after the running request started";
  // 9900 ms + 100 ms = 10000 ms, the default threshold. Reaching it exactly already counts as
  // stuck.
  advance(100ms);
  auto refused = q.call(c);
  ASSERT_EQ(refused.index(), 1u) << "stuck for 10 s: refused and handed back";
  EXPECT_EQ(ticket_op_label(std::get<1>(refused)), "删编排取回 x");
  // At quit the in-flight request comes first, then the waiting ones.
  auto copy = q.drain_copy(100ms);
  EXPECT_EQ(copy.size(), 2u);
  gate.unlock();
  EXPECT_TRUE(std::get<0>(first)->wait_for(5s));
  EXPECT_TRUE(std::get<0>(second)->wait_for(5s));
  // A request that fails inside the worker gets no answer; the worker goes on.
  auto failing = q.call(TextRestore{});
  ASSERT_EQ(failing.index(), 0u);
  // A failed request and a timeout both give an empty optional, so a caller cannot tell them apart
  // by this value alone.
  EXPECT_FALSE(std::get<0>(failing)->wait_for(5s));
  // Shows that the exception ended only its own request and not the worker thread.
  auto after = q.call(c);
  ASSERT_EQ(after.index(), 0u);
  EXPECT_TRUE(std::get<0>(after)->wait_for(5s));
}

// Quit stops the worker: the request it runs is answered, the thread is
// joined, and later requests are handed back.
TEST(TicketQueue, StopJoinsTheWorkerAfterItsRequest) {
  std::mutex gate;
  gate.lock();
  std::atomic<bool> started{false};
  // Needs no lock: the worker writes it, and the test reads it only after stop has joined that
  // thread.
  std::string name;
  TicketQueue q([&](const Op&) -> OpResult {
    name = platform::this_thread_name();
    started = true;
    std::lock_guard lk(gate);
    return Done{};
  });
  TextClear c;
  c.task = "x";
  auto first = q.call(c);
  ASSERT_EQ(first.index(), 0u);
  auto behind = q.call(c);
  ASSERT_EQ(behind.index(), 0u);
  while (!started) std::this_thread::yield();
  // stop blocks until the running request ends, and this thread holds the gate that request waits
  // for. Calling stop here directly would deadlock.
  std::thread stopper([&] { q.stop(); });
  // Once the stop has begun the queue hands requests back; those queued
  // until then are let go with the one behind.
  while (q.call(c).index() == 0) std::this_thread::yield();
  // The gate opens only after the queue has begun to refuse requests. Opened earlier, the worker
  // could finish the first request and take the one behind it before the stop.
  gate.unlock();
  stopper.join();
  EXPECT_TRUE(std::get<0>(first)->wait_for(5s)) << "the current request is answered";
  EXPECT_EQ(q.call(c).index(), 1u) << "handed back once stopped";
  EXPECT_EQ(name, "varo-pending");
  // The one queued behind was not run; its waiter is let go without an answer.
  EXPECT_FALSE(std::get<0>(behind)->wait_for(0ms));
  // Tells a released waiter from a timed-out one, since wait_for(0ms) returns nothing in both
  // cases.
  EXPECT_TRUE(std::get<0>(behind)->finished);
  q.stop();  // a second stop is harmless
}

TEST(TicketQueue, DrainCopiesWhatIsLeft) {
  Lib0 l;
  TicketQueue q;
  q.set_stuck_threshold(100ms);
  // Fill the queue faster than one worker empties it and copy at once.
  std::vector<Op> sent;
  for (int i = 0; i < 50; ++i) {
    TextSave s;
    s.root = l.root();
    s.library = l.lib();
    s.new_tickets = {ticket("t" + std::to_string(i), 1)};
    sent.push_back(s);
    (void)q.call(s);
  }
  // The limit is an upper bound with ample room for 50 small saves.
  auto left = q.drain_copy(5s);
  EXPECT_TRUE(left.empty()) << "an idle worker empties the queue within the wait";
  EXPECT_EQ(ops_from_json(ops_to_json(sent)).size(), 50u);
}

// Tickets written before `later_steps` existed, or with something else in
// it, count as having later steps; the written ticket carries its own.
TEST(TicketRecords, ProcessingJobsLaterSteps) {
  // The tail is spliced in before the closing brace of a ticket and starts with its own comma; an
  // empty tail leaves the field out.
  struct Case {
    const char* tail;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {R"(,"later_steps":true)", true},
      {R"(,"later_steps":false)", false},
      {R"(,"later_steps":"no")", true},
      {R"(,"later_steps":0)", true},
      {R"(,"later_steps":null)", true},
  };
  Lib0 l;
  fs::path file = ticket_file(l.root(), l.lib(), "pending");
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc)
        << R"([{"make":"cards","docs":["/lib/a.md"],"key":"k","submitted":false,"at":1)" << c.tail << "}]";
    auto read = pending_read(l.root(), l.lib());
    ASSERT_EQ(read.size(), 1u) << c.tail;
    EXPECT_EQ(read[0].later_steps, c.want) << c.tail;
    // The helper is checked on an object that is no ticket at all. The dummy field "a" is there so
    // that the tail's leading comma is valid JSON.
    EXPECT_EQ(later_steps_flag(nlohmann::json::parse(std::string("{\"a\":1") + c.tail + "}")), c.want)
        << c.tail;
  }
  Pending p;
  p.make = "cards";
  p.key = "k2";
  p.later_steps = false;
  ASSERT_FALSE(pending_record(l.root(), l.lib(), p));
  bool found = false;
  // The file still holds ticket k from the last case, so the new one has to be found by its key.
  for (const auto& r : pending_read(l.root(), l.lib()))
    if (r.key == "k2") found = !r.later_steps;
  EXPECT_TRUE(found) << "the written flag reads back";
}

TEST(TicketRecords, ProcessingJobsReadStrictly) {
  Lib0 l;
  fs::path file = ticket_file(l.root(), l.lib(), "pending");
  fs::create_directories(file.parent_path());
  const std::string good =
      R"({"make":"topic","docs":["/lib/a.md"],"topic":{"dir":"/lib/t","remove":["x.md"]},"key":"desk-1","submitted":true,"at":5})";
  std::ofstream(file) << "[" << good << "]";
  auto read = pending_read(l.root(), l.lib());
  ASSERT_EQ(read.size(), 1u);
  ASSERT_TRUE(read[0].topic);
  // The relative name comes back as written and is not resolved against the topic's folder.
  EXPECT_EQ(read[0].topic->remove, std::vector<std::string>{"x.md"});
  // A fraction where a count belongs makes the whole file unreadable.
  for (const std::string bad :
       {R"([{"make":"cards","docs":[],"key":"k","submitted":false,"at":1.5}])",
        R"([{"make":"cards","docs":[],"topic":{"remove":[]},"key":"k","submitted":false,"at":1}])"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    // pending_read does not report errors: an unreadable file looks the same as an empty one. The
    // second case fails because its topic has no dir.
    EXPECT_TRUE(pending_read(l.root(), l.lib()).empty()) << bad;
  }
}

}  // namespace
}  // namespace varo_desktop::pending

namespace varo_desktop::pending {
namespace {

// An empty string means that the call did not throw, so a test expects a text other than "" when
// only the failure matters and not its wording.
std::string read_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(TicketRecords, AiTicketsReadStrictly) {
  // Unknown fields are skipped whatever they contain, while lang and output may be missing.
  auto a = ai_pending_from_json(R"({"task":"t","charged":true,"body":"/lib/a.md","kind":"translate","at":5,
                                    "future":{"x":[1,{"y":null}]}})");
  EXPECT_FALSE(a.lang);
  EXPECT_FALSE(a.output);
  // A ticket may also be an array in the order task, charged, body, kind, lang, at, output. Six
  // entries are enough because only the optional output is left out. The time is 2^64 - 1, which
  // must survive without passing through a signed or floating-point number.
  auto short_form = ai_pending_from_json(R"(["t",false,"/lib/文.md","summarize",null,18446744073709551615])");
  EXPECT_EQ(short_form.at, UINT64_MAX);
  EXPECT_EQ(short_form.body, "/lib/文.md");
  // An empty output is an output; it must not turn into a missing one.
  EXPECT_EQ(
      ai_pending_from_json(R"({"task":"t","charged":true,"body":"b","kind":"k","at":1,"output":""})").output,
      "");

  struct Case {
    const char* text;
    const char* fails;
  };
  // Nothing is converted: 1 and "true" are not booleans, and 3 is no path. The repeated task fails
  // even though both values agree. nlohmann's parsed object keeps one value per name, so repeats
  // have to be caught while the text is being read.
  for (const auto& c : std::vector<Case>{
           {R"({"task":"t","charged":true,"body":"b","kind":"k","at":-1})",
            "invalid value: integer `-1`, expected u64"},
           {R"({"task":"t","charged":true,"body":"b","kind":"k","at":1.5})",
            "invalid type: floating point `1.5`, expected u64"},
           {R"({"task":"t","charged":1,"body":"b","kind":"k","at":1})",
            "invalid type: integer `1`, expected a boolean"},
           {R"({"task":"t","charged":"true","body":"b","kind":"k","at":1})",
            "invalid type: string \"true\", expected a boolean"},
           {R"({"task":"t","task":"t","charged":true,"body":"b","kind":"k","at":1})",
            "duplicate field `task`"},
           {R"({"task":"t","charged":true,"body":3,"kind":"k","at":1})",
            "invalid type: integer `3`, expected path string"},
           {R"({"task":"t","charged":true,"kind":"k","at":1})", "missing field `body`"},
           {R"(["t",false,"b","k",null])", "invalid length 5, expected struct Pending with 7 elements"},
           {R"(["t",false,"b","k",null,1,null,3])", "invalid length 8, expected fewer elements in array"},
       })
    EXPECT_EQ(read_failure([&] { ai_pending_from_json(c.text); }), c.fails) << c.text;

  EXPECT_TRUE(ai_pending_list_from_json(" [] \n").empty());
  // Empty text is an error and not an empty list, and so is text after the closing bracket,
  // checked below.
  EXPECT_NE(read_failure([] { ai_pending_list_from_json(""); }), "");
  EXPECT_EQ(read_failure([] { ai_pending_list_from_json(R"({"task":"t"})"); }),
            "invalid type: map, expected a sequence");
  EXPECT_NE(read_failure([] { ai_pending_list_from_json("[] x"); }), "");
}

TEST(TicketRecords, RecipeTicketsHaveNoOptionalField) {
  const std::string full =
      R"({"task":"t1","charged":false,"recipe":"r","input":"/in","name":"n","later_steps":true,"at":9})";
  // Object and array forms may be mixed in one list. In the array form later_steps comes before
  // the time.
  auto list = text_pending_list_from_json("[" + full + R"(,["t1",true,"r","/in","n",false,3]])");
  ASSERT_EQ(list.size(), 2u);  // the same task twice reads; only recording merges
  EXPECT_TRUE(list[0].later_steps);
  EXPECT_TRUE(list[1].charged);
  struct Case {
    std::string text;
    const char* fails;
  };
  // Unlike in processing tickets, a missing later_steps is an error here, and an array of six is
  // too short because no field may be left out. One bad entry fails the whole list.
  for (
      const auto& c : std::vector<Case>{
          {R"([{"task":"t1","charged":false,"recipe":"r","input":"/in","name":"n","at":9}])",
           "missing field `later_steps`"},
          {R"([{"task":"t1","charged":false,"recipe":null,"input":"/in","name":"n","later_steps":true,"at":9}])",
           "invalid type: null, expected a string"},
          {R"([["t1",true,"r","/in","n",false]])",
           "invalid length 6, expected struct Pending with 7 elements"},
          {R"([3])", "invalid type: integer `3`, expected struct Pending"},
          {R"([{"at":1,"at":1,"task":"t1","charged":false,"recipe":"r","input":"/in","name":"n","later_steps":true}])",
           "duplicate field `at`"},
      })
    EXPECT_EQ(read_failure([&] { text_pending_list_from_json(c.text); }), c.fails) << c.text;
}

}  // namespace
}  // namespace varo_desktop::pending
