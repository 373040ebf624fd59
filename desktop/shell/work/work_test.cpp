/*
 * Runs the launch, settle, retrieve and leftover functions against tickets in a temporary
 * directory, with lambdas standing in for the command, so no process is started. Times are passed
 * in as numbers, which lets the age limits be tested to the second. The launch tests follow a
 * ticket from the choice of its key to the settled record. The leftover tests start from stored
 * tickets or a ready-made record and step through the deadline by calling the functions directly,
 * without waiting.
 */
#include "desktop/shell/work/work.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop::shell::work {
namespace {

namespace fs = std::filesystem;
using make::MakeKind;
using make::MakeState;

// A library folder and a data root under one temporary directory. Only the library folder is
// created here; the root path stays free, which lets one test put a plain file there.
struct Lib {
  platform::TempDir tmp;
  fs::path root() const { return tmp.path() / "root"; }
  fs::path lib() const { return tmp.path() / "lib"; }
  Lib() { fs::create_directories(lib()); }
  void ticket(pending::MakeKind kind, std::vector<std::string> docs, const std::string& key, bool submitted,
              uint64_t at, std::optional<pending::PendingTopic> topic = std::nullopt) const {
    // A failed ASSERT leaves only this helper, not the calling test, which would go on without the
    // ticket.
    ASSERT_TRUE(pending::make_pending_record(root(), lib(), kind, docs, topic, key, submitted, at));
  }
  std::vector<pending::Pending> tickets() const { return pending::pending_read(root(), lib()); }
};

// Makes a record with just a kind and its paths; the number beside each path plays no part in
// these tests.
make::MakeRecord cards(std::vector<std::string> docs) {
  make::MakeRecord r;
  r.kind = MakeKind::Cards;
  for (auto& d : docs) r.materials.emplace_back(std::move(d), 0);
  return r;
}

// Both paths are set, so key lookup and ticket writing are active unless a test clears one of
// them.
LaunchRequest launch(const Lib& l, make::MakeRecord r) {
  LaunchRequest q;
  q.record = std::move(r);
  q.root = l.root();
  q.library = l.lib();
  return q;
}

// A fixed clock, so that ticket ages are exact differences from it.
const uint64_t kNow = 1'800'000'000;

TEST(WorkLaunch, KeyOfAnEarlierTicketOfTheSameJob) {
  using PK = pending::MakeKind;
  struct Case {
    const char* what;
    std::vector<std::tuple<PK, std::vector<std::string>, std::string, bool, uint64_t>> tickets;
    std::vector<std::string> skip;
    // An empty key cannot be a ticket's own, so it is free to mean that no ticket should match.
    std::string key;  // "" a fresh one
    bool submitted = false;
  };
  const std::vector<Case> cases = {
      {"no ticket", {}, {}, ""},
      {"the same job",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow - 60}},
       {},
       "k1",
       true},
      {"the same paths written otherwise",
       {{PK::Cards, {"/lib/docs//a.md", "/lib/docs/b.md/"}, "k1", false, kNow}},
       {},
       "k1",
       false},
      {"other order", {{PK::Cards, {"/lib/docs/b.md", "/lib/docs/a.md"}, "k1", true, kNow}}, {}, ""},
      {"other kind", {{PK::Topic, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow}}, {}, ""},
      {"seven days old",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow - 604800}},
       {},
       ""},
      {"just under seven days",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow - 604799}},
       {},
       "k1",
       true},
      {"stamped later than now",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow + 50}},
       {},
       "k1",
       true},
      {"a key not to reuse",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow}},
       {"k1"},
       ""},
      {"the oldest of two",
       {{PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k2", false, kNow - 10},
        {PK::Cards, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k1", true, kNow - 99}},
       {},
       "k1",
       true},
  };
  // Each case gets a new library, so no ticket leaks into the next. The request is the same
  // throughout, and only the stored tickets and the keys to skip vary.
  for (const auto& c : cases) {
    Lib l;
    for (const auto& [kind, docs, key, submitted, at] : c.tickets) l.ticket(kind, docs, key, submitted, at);
    auto q = launch(l, cards({"/lib/docs/a.md", "/lib/docs/b.md"}));
    q.skip_keys = c.skip;
    auto k = launch_key_choose(q, kNow);
    if (c.key.empty()) {
      // rfind from position 0 can match only at the start, so this is a prefix test. The rest of a
      // fresh key is not known in advance.
      EXPECT_EQ(k.key.rfind("desk-", 0), 0u) << c.what << ": " << k.key;
      EXPECT_FALSE(k.submitted) << c.what;
    } else {
      EXPECT_EQ(k.key, c.key) << c.what;
      EXPECT_EQ(k.submitted, c.submitted) << c.what;
    }
  }
  // A key whose ticket could not be crossed off (its tombstone stands) is
  // passed over; a retrieval keeps its own key.
  Lib l;
  // tombstone_write is given no time, so this part uses the real clock instead of kNow to keep
  // ticket and tombstone close together.
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  l.ticket(PK::Cards, {"/lib/docs/a.md"}, "dead", true, now);
  // The call answers with something that tests true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(pending::tombstone_write(l.root(), l.lib(), "dead"));
  EXPECT_NE(launch_key_choose(launch(l, cards({"/lib/docs/a.md"})), now).key, "dead");
  auto back = launch(l, cards({"/lib/docs/a.md"}));
  back.retrieval = true;
  back.record.key = "mine";
  EXPECT_EQ(launch_key_choose(back, now).key, "mine");
  // A retrieval counts as submitted whatever the stored tickets say, because launch_key_choose
  // returns before reading them.
  EXPECT_TRUE(launch_key_choose(back, now).submitted);
}

TEST(WorkLaunch, TicketIsWrittenFirstAndMarkedSubmittedOnce) {
  Lib l;
  auto q = launch(l, cards({"/lib/docs/a.md"}));
  std::vector<std::string> seen;
  int job_events = 0;
  // The lambda plays the command and reads the tickets back from disk while the run is still going
  // on. That is how the order of write, run and rewrite becomes visible.
  auto a = make_launch_job(q, kNow, [&](const std::vector<std::string>& args, const auto& on_event) {
    seen = args;
    auto before = l.tickets();
    EXPECT_EQ(before.size(), 1u) << "the ticket is there before varo runs";
    // EXPECT does not stop the test, so the index is guarded.
    if (!before.empty()) {
      EXPECT_FALSE(before[0].submitted);
    }
    on_event("key");
    EXPECT_FALSE(l.tickets()[0].submitted) << "a key alone is not a submission";
    on_event("job");
    ++job_events;
    EXPECT_TRUE(l.tickets()[0].submitted);
    // The second "job" event finds the flag already set, and the callback returns without writing.
    on_event("job");
    cli::EventLines out;
    out.events = {R"({"type":"result","written":[]})"};
    return out;
  });
  // The count is raised inside the lambda, so 1 shows that the runner was called once.
  EXPECT_EQ(job_events, 1);
  EXPECT_TRUE(a.submitted);
  EXPECT_FALSE(a.not_recorded);
  // One ticket remains after two writes: marking it submitted replaced the entry under the same
  // key rather than adding another.
  ASSERT_EQ(l.tickets().size(), 1u);
  EXPECT_EQ(l.tickets()[0].key, a.key);
  // The whole command line is compared, so a change to make_run_args or to the order of its
  // arguments shows up here.
  EXPECT_EQ(seen, (std::vector<std::string>{"-y", "kb", "make-cards", "/lib/docs/a.md", "--json",
                                            "--idempotency-key", a.key}));

  // A retrieval fetches only, with its own key.
  auto r = launch(l, cards({"/lib/docs/a.md"}));
  r.retrieval = true;
  r.record.key = a.key;
  (void)make_launch_job(r, kNow, [&](const std::vector<std::string>& args, const auto&) {
    seen = args;
    return cli::EventLines{};
  });
  ASSERT_FALSE(seen.empty());
  // make_launch_job appends the flag after the arguments built from the record, so it comes last.
  EXPECT_EQ(seen.back(), "--fetch-only");

  // Without a data root nothing is written and the run still starts.
  auto bare = launch(l, cards({"/lib/docs/a.md"}));
  // With no root there is nowhere to look for a ticket, and make_pending_record must still report
  // success or the run would be refused.
  bare.root.reset();
  bool ran = false;
  (void)make_launch_job(bare, kNow, [&](const auto&, const auto&) {
    ran = true;
    return cli::EventLines{};
  });
  EXPECT_TRUE(ran);

  // A ticket that cannot be written: varo does not start.
  Lib blocked;
  // The constructor left the root path free, so a file can take it. Directories cannot be created
  // beneath a file, and the ticket write fails.
  std::ofstream(blocked.root()) << "a file where the data root should be";
  // Cleared because the run before set it; otherwise the check below would fail for the wrong
  // reason.
  ran = false;
  auto refused =
      make_launch_job(launch(blocked, cards({"/lib/docs/a.md"})), kNow, [&](const auto&, const auto&) {
        ran = true;
        return cli::EventLines{};
      });
  EXPECT_TRUE(refused.not_recorded);
  EXPECT_FALSE(ran);
}

TEST(WorkLaunch, SettleCrossesOffFinishedJobsAndKeepsSubmittedOnesToFetch) {
  struct Case {
    const char* what;
    LaunchAnswer answer;
    bool retrieval;
    MakeState state;
    std::string message;
    bool forget;
  };
  // Builds an answer as make_launch_job would return it, with one fixed key that the loop later
  // expects on the record.
  auto answer = [](std::vector<std::string> events, std::optional<std::string> failure, bool submitted,
                   bool not_recorded = false) {
    LaunchAnswer a;
    a.lines.events = std::move(events);
    a.lines.failure = std::move(failure);
    a.key = "desk-1";
    a.submitted = submitted;
    a.not_recorded = not_recorded;
    return a;
  };
  const std::string done = R"({"type":"result","job_id":"j","written":["/lib/cards/a.md"],"skipped":0})";
  const std::vector<Case> cases = {
      {"done", answer({done}, std::nullopt, true), false, MakeState::Finished, "", true},
      {"fetched", answer({done}, std::nullopt, true), true, MakeState::Finished, "", true},
      {"failed before the cloud had it", answer({}, "网络断了", false), false, MakeState::Failed, "网络断了",
       false},
      {"failed after the cloud had it", answer({}, "网络断了", true), false, MakeState::StoppedLeft,
       "网络断了", false},
      {"a retrieval that failed", answer({}, "云端还在做", true), true, MakeState::StoppedLeft, "云端还在做",
       false},
      {"not recorded", answer({}, std::nullopt, false, true), false, MakeState::Failed, kNotRecordedText,
       false},
      {"not recorded, retrieval", answer({}, std::nullopt, true, true), true, MakeState::StoppedLeft,
       kNotRecordedText, false},
  };
  // Each row begins with a running make and an answer carrying its counter, so the outcome depends
  // on the failure, the submitted flag and the retrieval flag. The same failure text gives Failed
  // when the job was not submitted and StoppedLeft when it was.
  for (const auto& c : cases) {
    make::MakeFlow f;
    f.make = cards({"/lib/docs/a.md"});
    f.make->state = MakeState::Running;
    f.make->counter = f.counter = 7;
    LaunchRequest r;
    r.record = *f.make;
    r.retrieval = c.retrieval;
    r.root = "/root";
    r.library = "/lib";
    auto forget = launch_settle(f, 7, c.answer, r);
    EXPECT_EQ(f.make->state, c.state) << c.what;
    EXPECT_EQ(f.make->message, c.message) << c.what;
    // The key reaches the record even when the ticket could not be written, since launch_settle
    // stores it before looking at the outcome.
    EXPECT_EQ(f.make->key, "desk-1") << c.what;
    ASSERT_EQ(forget.has_value(), c.forget) << c.what;
    if (forget) {
      EXPECT_EQ(forget->key, "desk-1");
      EXPECT_EQ(forget->library, fs::path("/lib"));
    }
  }
  // A late answer of an earlier run changes nothing.
  make::MakeFlow f;
  // The record carries 8 and the answer 7, so launch_settle returns at its first test although the
  // answer itself holds a finished result.
  f.make = cards({"/lib/docs/a.md"});
  f.make->state = MakeState::Running;
  f.make->counter = 8;
  EXPECT_FALSE(launch_settle(f, 7, answer({done}, std::nullopt, true), LaunchRequest{}));
  EXPECT_EQ(f.make->state, MakeState::Running);
}

TEST(WorkLaunch, RetrieveStartsOnlyForAJobLeftToFetch) {
  make::MakeFlow f;
  // With no make in the flow there is nothing to fetch.
  EXPECT_FALSE(retrieve_start(f, false, false));
  f.make = cards({"/lib/docs/a.md"});
  f.make->state = MakeState::StoppedLeft;
  f.make->key = "desk-1";
  EXPECT_FALSE(retrieve_start(f, true, false)) << "the leftover read is still out";
  // Local processing refuses the start but leaves the state alone, so the same record can be
  // fetched further down.
  EXPECT_FALSE(retrieve_start(f, false, true));
  EXPECT_EQ(f.make->message, kLocalOnlyRetrieveText);
  EXPECT_EQ(f.make->state, MakeState::StoppedLeft);
  // A token is put in place first, so that its replacement by a new one can be observed.
  auto old = f.make->cancel = cli::new_token();
  auto n = retrieve_start(f, false, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(f.make->state, MakeState::Running);
  EXPECT_EQ(f.make->counter, *n);
  EXPECT_TRUE(f.make->message.empty());
  EXPECT_NE(f.make->cancel, old);
  // The call before moved the state to Running, and only StoppedLeft is accepted.
  EXPECT_FALSE(retrieve_start(f, false, false)) << "running already";
}

// The tickets pile up in one library, so each step also shows that the earlier ones are still
// passed over or outranked.
TEST(WorkLeftover, TheNewestSubmittedLiveTicketIsOffered) {
  using PK = pending::MakeKind;
  Lib l;
  EXPECT_FALSE(make_leftover_read(l.root(), l.lib(), kNow));
  l.ticket(PK::Cards, {"/lib/docs/a.md"}, "never-sent", false, kNow - 5);
  EXPECT_FALSE(make_leftover_read(l.root(), l.lib(), kNow)) << "the cloud never took it";
  l.ticket(PK::Update, {"/lib/docs/b.md"}, "k-old", true, kNow - 90,
           pending::PendingTopic{"/lib/topics/qc", {"/lib/docs/c.md"}});
  // At 604800 seconds this one is just too old, and the newer "never-sent" was not submitted. That
  // leaves "k-old", aged 90 seconds, as the only candidate.
  l.ticket(PK::Topic, {"/lib/docs/a.md", "/lib/docs/b.md"}, "k-expired", true, kNow - 604800);
  auto r = make_leftover_read(l.root(), l.lib(), kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "k-old");
  EXPECT_EQ(r->kind, MakeKind::UpdateTopic);
  EXPECT_EQ(r->state, MakeState::StoppedLeft);
  ASSERT_TRUE(r->target);
  EXPECT_EQ(r->target->topic, "/lib/topics/qc");
  EXPECT_EQ(r->target->removals, std::vector<std::string>{"/lib/docs/c.md"});
  // Aged 1 second against 90, this ticket now wins.
  l.ticket(PK::Cards, {"/lib/docs/a.md"}, "k-new", true, kNow - 1);
  EXPECT_EQ(make_leftover_read(l.root(), l.lib(), kNow)->key, "k-new");
  EXPECT_FALSE(make_leftover_read(std::nullopt, l.lib(), kNow));
  EXPECT_FALSE(make_leftover_read(l.root(), std::nullopt, kNow));
}

TEST(WorkLeftover, ReadWithinItsDeadline) {
  make::MakeFlow f;
  LeftoverState s;
  // Gives a new record each time, as leftover_settle moves the answer into the flow.
  auto found = [] {
    auto r = cards({"/lib/docs/a.md"});
    r.state = MakeState::StoppedLeft;
    r.key = "k";
    return r;
  };
  // A make on the window already: nothing is read.
  f.make = cards({"/lib/docs/z.md"});
  EXPECT_FALSE(leftover_begin(s, true));
  EXPECT_FALSE(s.reading);
  f.make.reset();

  // Another page: the job waits for 取回.
  auto g = leftover_begin(s, false);
  ASSERT_TRUE(g);
  EXPECT_TRUE(s.reading);
  // The generation is one behind, so the answer is refused and the read stays open for the right
  // one.
  EXPECT_FALSE(leftover_settle(s, f, *g - 1, found(), false)) << "an older load's answer";
  EXPECT_FALSE(f.make);
  // False here means only that no fetch starts by itself; the record is installed, as the next
  // checks show.
  EXPECT_FALSE(leftover_settle(s, f, *g, found(), false));
  ASSERT_TRUE(f.make);
  EXPECT_EQ(f.make->key, "k");
  EXPECT_FALSE(s.reading);
  // Settling cleared reading, so a watchdog that fires afterwards raises no slow flag even with
  // the current generation.
  EXPECT_FALSE(leftover_slow(s, *g)) << "answered in time";

  // The Cards page: 取回 starts without a click.
  make::MakeFlow on_cards;
  // A separate flow and state, because a make left over from the steps above would keep the answer
  // from being installed.
  LeftoverState c;
  auto h = leftover_begin(c, false);
  EXPECT_TRUE(leftover_settle(c, on_cards, *h, found(), true));

  // Slow after 1 s, abandoned at 10 s; the late answer is dropped.
  make::MakeFlow late;
  LeftoverState d;
  auto k = leftover_begin(d, false);
  EXPECT_TRUE(leftover_slow(d, *k));
  EXPECT_TRUE(d.slow);
  auto line = leftover_give_up(d, *k);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "上次没收完尾的那一单读了太久没回来，这次先不摆「取回」");
  EXPECT_FALSE(d.reading);
  EXPECT_FALSE(d.slow);
  // Giving up raised the generation past k, so the answer is dropped even though the Cards page is
  // showing.
  EXPECT_FALSE(leftover_settle(d, late, *k, found(), true));
  EXPECT_FALSE(late.make);
  // A second firing with the old number gives no second diagnostic line.
  EXPECT_FALSE(leftover_give_up(d, *k));
}

TEST(WorkLeftover, NoNewMakeWhileTheLeftoverIsRead) {
  make::MakeFlow f;
  make::BlockContext c;
  // Capabilities are marked loaded so that the two calls below differ in leftover_reading alone.
  // The first must leave the flow empty, and the second succeeds with the same arguments.
  c.caps.loaded = true;
  c.leftover_reading = true;
  EXPECT_FALSE(make::make_begin(f, c, MakeKind::Cards, {{"/lib/docs/a.md", 0}}, std::nullopt, 1));
  EXPECT_FALSE(f.make);
  c.leftover_reading = false;
  EXPECT_TRUE(make::make_begin(f, c, MakeKind::Cards, {{"/lib/docs/a.md", 0}}, std::nullopt, 1));
}

}  // namespace
}  // namespace varo_desktop::shell::work
