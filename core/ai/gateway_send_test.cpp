/*
 * Checks how often the gateway calls send, how long they wait and what they leave in the journal.
 * Script plays the replies and counts sends, while FakeClock records the sleeps, so waits of
 * minutes take no real time. Job joins a journal in a temporary folder with a job context, and ask
 * sends one fixed request through both. The first tests call gateway_send directly without a
 * ticket; the later ones go through llm_gateway_call to cover recorded answers, shared requests
 * and stops. A few use an HTTP stub or real threads where the transport or blocking itself is
 * under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "core/ai/http_post.h"
#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "core/ai/llm.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using nlohmann::json;
using namespace std::chrono;
namespace fs = std::filesystem;

// Builds a complete successful reply. The default charge of 7 is the number the journal and tally
// checks expect later.
std::string answer_body(const std::string& text, uint64_t mc = 7) {
  return json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}},
              {"xvaro", {{"charged_mc", mc}}}}
      .dump();
}

// What the scripted transport answers, send by send.
struct Step {
  int status = 200;  // 0: a transport failure
  std::string body;
  // Read only when status is 0. Reset sets neither the connect nor the timeout flag, which
  // gateway_send takes as a connection lost after the request left.
  enum class Lost : uint8_t { None, Connect, Timeout, Reset } lost = Lost::None;
};
Step ok(const std::string& text) { return {200, answer_body(text)}; }
Step reply(int status, std::string body) { return {status, std::move(body)}; }
Step lost(Step::Lost how) { return {0, "", how}; }
// The message is left empty, so the error texts the tests expect cannot have come from the reply
// body.
std::string code_body(const std::string& code, std::optional<uint64_t> retry_ms = std::nullopt) {
  json e = {{"error", {{"code", code}, {"message", ""}}}};
  if (retry_ms) e["error"]["retry_after_ms"] = *retry_ms;
  return e.dump();
}

// The message of the error `f` throws.
template <class F>
std::string error_of(F&& f) {
  // Catches only Error; another exception type passes through and fails the test.
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// Replays the steps in order; after the last one it keeps answering with it.
struct Script {
  // The list must not be empty: transport() indexes with steps.size() - 1, which would wrap around
  // for an empty one.
  explicit Script(std::vector<Step> s) : steps(std::move(s)) {}
  std::vector<Step> steps;
  std::atomic<size_t> sends{0};
  std::function<void()> on_send;
  // The returned function keeps a pointer to this Script, which therefore has to outlive every
  // call made with it.
  AiTransport transport() {
    return [this](const std::string&, const std::string&, const std::map<std::string, std::string>&,
                  const std::string&, milliseconds) {
      // The send is counted before on_send runs. A hook may block, and another thread can still
      // see from the counter that the send is under way.
      size_t i = sends++;
      if (on_send) on_send();
      const Step& s = steps[std::min(i, steps.size() - 1)];
      HttpResult r;
      if (s.status == 0) {
        r.failure.connect = s.lost == Step::Lost::Connect;
        r.failure.timed_out = s.lost == Step::Lost::Timeout;
        r.failure.text = "lost";
      } else {
        r.reply = HttpReply{s.status, {}, s.body};
      }
      return r;
    };
  }
};

// A scripted transport ignores the URL; tests that use the HTTP stub put its address in base_url
// instead.
LlmTarget gateway_target() {
  LlmTarget t;
  t.base_url = "http://127.0.0.1:9";
  t.credential = "vk";
  t.is_gateway = true;
  t.purpose = Purpose::Improve;
  t.job = std::array<uint8_t, 16>{1};
  return t;
}

TEST(GatewaySend, SendsResendsAndGivesUpByReply) {
  using L = Step::Lost;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t max_attempts;
    size_t sends;
    std::optional<std::string> error;  // none: success
    std::vector<milliseconds> sleeps;
  };
  // Each send that is not rate limited takes one from a failure budget of 3. With five attempts
  // allowed, connect failures go 3, 2, 1, 0 and give up at the third send, after sleeps of 2 and 4
  // s. The oversized refusal carries the same code as the final 502 above it, but its body exceeds
  // 16384 bytes and is treated as empty, so it is retried like the HTML page.
  const Case cases[] = {
      {"two timeouts: one free resend", {lost(L::Timeout)}, 3, 2, "AI 调用失败", {seconds(2)}},
      {"reset after sending is never resent", {lost(L::Reset)}, 3, 1, "AI 调用失败", {}},
      {"connect failures use the budget of three",
       {lost(L::Connect)},
       5,
       3,
       "AI 调用失败",
       {seconds(2), seconds(4)}},
      {"LLM_FAILED stops at three sends",
       {reply(502, code_body("LLM_FAILED"))},
       5,
       3,
       "AI 服务这次没有成功，请稍后再试",
       {seconds(2), seconds(4)}},
      {"502 with another code is final", {reply(502, code_body("X"))}, 3, 1, "AI 调用失败", {}},
      {"502 HTML is retried", {reply(502, "<html>"), ok("好")}, 3, 2, std::nullopt, {seconds(2)}},
      {"an oversized refusal counts as empty",
       {reply(502, code_body("X") + std::string(17000, ' ')), ok("好")},
       3,
       2,
       std::nullopt,
       {seconds(2)}},
      {"unreadable 2xx uses the free resend",
       {reply(200, "{"), reply(200, "{")},
       3,
       2,
       "解析 LLM 响应失败",
       {seconds(2)}},
      {"empty content is not resent",
       {reply(200, answer_body("  "))},
       3,
       1,
       "LLM 返回空内容（content 为空）",
       {}},
      {"retry_after 120 s waits 60 s",
       {reply(429, code_body("RATE_LIMITED", 120000)), ok("好")},
       3,
       2,
       std::nullopt,
       {seconds(60)}},
      {"retry_after 0.2 s waits 0.5 s",
       {reply(429, code_body("RATE_LIMITED", 200)), ok("好")},
       3,
       2,
       std::nullopt,
       {milliseconds(500)}},
      {"max_attempts 0 sends once", {lost(L::Connect)}, 0, 1, "AI 调用失败", {}},
      {"credential refused at once",
       {reply(401, R"({"code":401,"msg":"x"})")},
       3,
       1,
       "Token 无效或已过期，请重新登录: varo auth",
       {}},
  };
  for (const auto& c : cases) {
    Script script(c.steps);
    platform::FakeClock clock;
    LlmCallOptions o;
    o.max_attempts = c.max_attempts;
    // A new budget for each case, because it carries the used-up free resend and the failure count
    // from one call to the next.
    LlmCallBudget budget;
    try {
      LlmAnswer a = gateway_send(gateway_target(), "{}", o, budget, {&clock, script.transport()});
      EXPECT_FALSE(c.error) << c.name;
      EXPECT_EQ(a.text, "好") << c.name;
    } catch (const Error& e) {
      ASSERT_TRUE(c.error) << c.name << ": " << e.alternate();
      EXPECT_EQ(e.message(), *c.error) << c.name;
    }
    EXPECT_EQ(script.sends.load(), c.sends) << c.name;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
  }
}

TEST(GatewaySend, AStoppedRunSendsNothing) {
  Script script({ok("好")});
  platform::FakeClock clock;
  LlmCallBudget budget;
  // The stop registry is shared by the whole process, so it has to be reset before the next test,
  // or later calls would be refused too.
  stop_registry_close();
  EXPECT_EQ(error_of([&] {
              gateway_send(gateway_target(), "{}", {}, budget, {&clock, script.transport()});
            }),
            "已停止，不再发起新的 AI 调用");
  stop_registry_reset_for_tests();
  EXPECT_EQ(script.sends.load(), 0u);
}

TEST(GatewaySend, RateLimitsWaitUpToTenMinutesWithoutUsingTheBudget) {
  Script script({reply(429, code_body("RATE_LIMITED"))});
  platform::FakeClock clock;  // random 0: no stretch
  LlmCallBudget budget;
  try {
    gateway_send(gateway_target(), "{}", {}, budget, {&clock, script.transport()});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "rate_limited");
    EXPECT_EQ(e.message(), "AI 调用太频繁，请稍后再试");
  }
  std::vector<milliseconds> want = {seconds(2), seconds(4), seconds(8), seconds(16)};
  while (want.size() < 4 + 19) want.push_back(seconds(30));  // 30 + 19 × 30 = 600 s exactly
  // The waits follow 2 << n with n held at 4 and the result capped at 30 s: 2, 4, 8, 16, then 32
  // cut to 30. A total of exactly 600 s is still allowed, since the comparison is strict; the next
  // 30 s would pass it, so the call throws.
  EXPECT_EQ(clock.sleeps(), want);
  // A rate-limited round starts over before the failure budget is touched, so all three are left.
  EXPECT_EQ(budget.failure_budget, 3u);
  EXPECT_EQ(budget.rate_limit_waited, seconds(600));

  // The random stretch: base + base × r / 1000, r ≤ 200.
  platform::FakeClock stretched;
  // The two numbers are used in turn: 2000 + 2000 × 200 / 1000 = 2400 ms, then 30000 + 30000 × 5 /
  // 1000 = 30150 ms.
  stretched.set_random({200, 5});
  EXPECT_EQ(rate_limit_backoff(seconds(2), stretched), milliseconds(2400));
  EXPECT_EQ(rate_limit_backoff(seconds(30), stretched), milliseconds(30150));
}

TEST(GatewaySend, DirectWaitRules) {
  struct Case {
    std::optional<uint64_t> retry_after;
    milliseconds base, waited;
    std::optional<milliseconds> want;
  };
  // Here retry_after is in seconds. Without it the base of 45 s is cut to 30 s, and a 0 is raised
  // to 1 s. A request for 45 s gives no wait at all instead of a shortened one. A total of 30 + 30
  // = 60 s is accepted, while 31 + 30 = 61 s is refused.
  const Case cases[] = {
      {std::nullopt, seconds(45), seconds(0), seconds(30)}, {0, seconds(2), seconds(0), seconds(1)},
      {45, seconds(2), seconds(0), std::nullopt},           {30, seconds(2), seconds(30), seconds(30)},
      {30, seconds(2), seconds(31), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_limit_wait(c.retry_after, c.base, c.waited), c.want);
  // Only the structured error type counts as a quota problem, and only without a retry time; the
  // bare word in a body does not.
  EXPECT_TRUE(quota_in_reply(R"({"error":{"type":"INSUFFICIENT_QUOTA"}})", std::nullopt));
  EXPECT_FALSE(quota_in_reply(R"({"error":{"type":"INSUFFICIENT_QUOTA"}})", 3));
  EXPECT_FALSE(quota_in_reply("quota", std::nullopt));
}

// ---------------------------------------------------------------------------
// The job's journal and shared sends.

// A wall clock that a slow disk makes jump: every reading after the first is
// `step` later.
class SlowDiskClock : public platform::FakeClock {
 public:
  explicit SlowDiskClock(seconds step) : step_(step) {}
  std::chrono::system_clock::time_point now() const override {
    // The post-increment leaves the first reading unshifted. With a step of 6 s the readings are
    // shifted by 0, 6, 12 s, so two in a row always lie 6 s apart.
    return FakeClock::now() + step_ * static_cast<int>(reads_++);
  }

 private:
  seconds step_;
  // Mutable because now() is const, and atomic so that readings from several threads each get
  // their own count.
  mutable std::atomic<int> reads_{0};
};

struct Job {
  // `start` preloads the journal, as if an earlier run had left calls behind. The callback
  // collects what the context reports in `told`, under a mutex because it may run on another
  // thread.
  explicit Job(platform::Clock& clock, uint32_t permits = 2, JournalBook start = {})
      : journal(std::make_shared<AiCallJournal>(dir.path(), "j-1", std::move(start), clock)),
        context(std::make_shared<AiJobContext>(journal, permits, "improve",
                                               [this](const std::string& k, uint64_t n, uint64_t mc) {
                                                 std::lock_guard lk(mu);
                                                 told.push_back({k, n, mc});
                                               })) {}
  LlmTarget target() {
    LlmTarget t = gateway_target();
    t.job_context = context;
    return t;
  }
  // Throws when the key is not in the book, so a test that computes a wrong digest fails here
  // rather than comparing default values.
  JournalCall call(const std::string& key) { return journal->book().calls.at(key); }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    return out;
  }
  // The declaration order matters: the constructor builds the journal from dir and the context
  // from the journal, and members are initialised in the order they are declared.
  platform::TempDir dir;
  std::shared_ptr<AiCallJournal> journal;
  std::shared_ptr<AiJobContext> context;
  std::mutex mu;
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> told;
};

// The journal key is a digest of the request body, so this text has to match the sent one byte for
// byte. A changed default option or field order makes the lookups by key miss.
std::string body_of(const std::string& user) {
  // The body llm_gateway_call sends for ("", user) with default options; the
  // temperature in its shortest 32-bit form.
  return "{\"model\":\"qwen3.5\",\"messages\":[{\"role\":\"user\",\"content\":" +
         nlohmann::json(user).dump() + "}],\"max_tokens\":8192,\"temperature\":0.3}";
}

// Pass the clock the Job was built with, so that the journal's time marks and the waits of the
// call agree.
LlmAnswer ask(Job& job, Script& script, platform::Clock& clock, LlmCallBudget& budget,
              const std::string& user = "问") {
  return llm_gateway_call(job.target(), {}, "", user, budget, std::nullopt, {&clock, script.transport()});
}

TEST(AiJournal, AnsweredRequestsAreAnsweredFromTheJournal) {
  platform::FakeClock clock;
  Job job(clock);
  Script script({ok("答")});
  LlmCallBudget b1;
  EXPECT_EQ(ask(job, script, clock, b1).text, "答");
  std::string key = request_digest(Purpose::Improve, body_of("问"));
  ASSERT_TRUE(b1.answered_from);
  EXPECT_EQ(*b1.answered_from, (AnsweredFrom{key, 0}));
  // One report for the one paid answer: one call, charged 7.
  EXPECT_EQ(job.told.size(), 1u);
  EXPECT_EQ(job.told[0], std::make_tuple(std::string("improve"), uint64_t{1}, uint64_t{7}));

  LlmCallBudget b2;
  b2.seq = 3;  // another slot: the highest recorded one answers
  LlmAnswer again = ask(job, script, clock, b2);
  EXPECT_EQ(again.text, "答");
  // The charge comes back with the recorded answer, although the second ask sent nothing.
  EXPECT_EQ(again.charge->charged_mc, 7u);
  EXPECT_EQ(script.sends.load(), 1u);
  EXPECT_EQ(*b2.answered_from, (AnsweredFrom{key, 0}));

  // The file on disk is the book; settled calls carry no send marks.
  json file = json::parse(platform::read_file(job.journal->file()));
  EXPECT_EQ(file["calls"][key]["seq"], 1);
  EXPECT_FALSE(file["calls"][key].contains("sent_at_ms"));
  EXPECT_EQ(file["calls"][key]["results"]["0"]["content"], "答");
  // The listing also shows that writing the journal left no temporary file beside it.
  EXPECT_EQ(job.files(), std::vector<std::string>{"j-1.json"});
}

TEST(AiJournal, OverTheWireTheSecondAskIsFree) {
  testing::HttpStub stub(
      [](const testing::StubRequest&) { return testing::StubResponse::json(answer_body("线上答")); });
  platform::FakeClock clock;
  Job job(clock);
  LlmTarget t = job.target();
  t.base_url = stub.base_url();
  for (int i = 0; i < 2; ++i) {
    LlmCallBudget budget;
    // The empty transport makes gateway_send take its real HTTP path to the stub. Each round has a
    // new budget, so only the journal can save the second request.
    EXPECT_EQ(llm_gateway_call(t, {}, "系统", "问", budget, std::nullopt, {&clock, {}}).text, "线上答");
  }
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].headers["x-varo-purpose"], "improve");

  // A job opened for its own folder journals there under its id.
  auto ctx = ai_job_context_open(job.dir.path() / "jobs", "j1", 1, clock);
  t.job_context = ctx;
  LlmCallBudget budget;
  llm_gateway_call(t, {}, "系统", "问", budget, std::nullopt, {&clock, {}});
  json book = json::parse(platform::read_file(job.dir.path() / "jobs" / "ai-calls-j1.json"));
  EXPECT_EQ(book["job"], "j1");
  EXPECT_EQ(book["created_at"], 1'700'000'000);
  EXPECT_EQ(ctx->tally().get("j1"), (std::pair<uint64_t, uint64_t>{1, 7}));
}

TEST(AiJournal, MarksAfterEachKindOfSend) {
  using L = Step::Lost;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool unresolved;
    bool resend_used;
    bool sent_at;
    uint64_t seq;
  };
  // The four rows follow the verdicts of gateway_send. A clean refusal settles the call; a timeout
  // or a reset leaves it unresolved with its sent time; an unreadable 2xx leaves it unresolved but
  // clears the sent time, because the gateway has finished with the request. seq counts the sends,
  // so the rows with a free resend end at 2.
  const Case cases[] = {
      {"400 BAD_REQUEST leaves the call idle",
       {reply(400, code_body("BAD_REQUEST"))},
       false,
       false,
       false,
       1},
      {"two timeouts spend the free resend", {lost(L::Timeout)}, true, true, true, 2},
      {"reset keeps the sent time", {lost(L::Reset)}, true, false, true, 1},
      {"unreadable answers clear the sent time", {reply(200, "{"), reply(200, "{")}, true, true, false, 2},
  };
  for (const auto& c : cases) {
    platform::FakeClock clock;
    Job job(clock);
    Script script(c.steps);
    LlmCallBudget budget;
    EXPECT_THROW(ask(job, script, clock, budget), Error) << c.name;
    JournalCall call = job.call(request_digest(Purpose::Improve, body_of("问")));
    EXPECT_EQ(call.unresolved, c.unresolved) << c.name;
    EXPECT_EQ(call.paid_resend_used, c.resend_used) << c.name;
    EXPECT_EQ(call.sent_at_ms.has_value(), c.sent_at) << c.name;
    EXPECT_EQ(call.seq, c.seq) << c.name;
  }
}

// A gateway route that hangs until the test ends (or long after): a stop of the job or of
// the whole run ends the call in flight, and the journal keeps the send as
// possibly charged (it may have reached the gateway).
TEST(GatewaySend, AStopEndsTheSendInFlight) {
  // The two rounds cover both conditions that abort a running request: the stop of the whole run
  // and the stop of the one job.
  for (bool whole_run : {false, true}) {
    SCOPED_TRACE(whole_run ? "the run stops" : "the job stops");
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    testing::HttpStub stub([&](const testing::StubRequest&) {
      // Answers only when released, or after long enough that a call which
      // waited for it shows up as answered instead of hanging the test.
      std::unique_lock lk(mu);
      cv.wait_for(lk, seconds(20), [&] { return released; });
      return testing::StubResponse::json(answer_body("太晚的答"));
    });
    // Declared after the stub and so destroyed before it. The hanging route is released even when
    // the test leaves early, and the stub does not have to wait out the 20 s while shutting down.
    struct Release {
      std::mutex& mu;
      std::condition_variable& cv;
      bool& released;
      ~Release() {
        std::lock_guard lk(mu);
        released = true;
        cv.notify_all();
      }
    } release{mu, cv, released};
    platform::FakeClock clock;
    Job job(clock);
    LlmTarget t = job.target();
    t.base_url = stub.base_url();
    std::string error;
    std::thread call([&] {
      LlmCallBudget budget;
      error = error_of([&] { llm_gateway_call(t, {}, "", "问", budget, std::nullopt, {&clock, {}}); });
    });
    while (stub.requests().empty()) std::this_thread::sleep_for(milliseconds(5));
    // The stop comes only after the stub has received the request. An earlier one would be caught
    // by the check before the send and would prove nothing about a request in flight.
    if (whole_run)
      stop_registry_close();
    else
      job.context->stop().stop();
    call.join();  // returns while the route still hangs
    // Reset only after the join; otherwise the calling thread could miss the stop and go on
    // waiting for the route.
    stop_registry_reset_for_tests();
    EXPECT_EQ(error, "已停止，不再发起新的 AI 调用");
    EXPECT_EQ(stub.requests().size(), 1u);
    JournalCall c = job.call(request_digest(Purpose::Improve, body_of("问")));
    // The abort is recorded as possibly charged before the error is thrown, so the sent time stays
    // for a later run to wait on.
    EXPECT_TRUE(c.unresolved);
    EXPECT_TRUE(c.sent_at_ms.has_value());
    EXPECT_EQ(c.seq, 1u);
  }
}

TEST(AiJournal, SpentFreeResendRefusesTheNextIdenticalRequest) {
  platform::FakeClock clock;
  Job job(clock);
  // The first ask uses both timeouts, one send and its free resend. The third step would succeed,
  // so a wrongly permitted send would show up as an answer.
  Script script({lost(Step::Lost::Timeout), lost(Step::Lost::Timeout), ok("答")});
  LlmCallBudget b1;
  EXPECT_THROW(ask(job, script, clock, b1), Error);
  // The new budget has its free resend unused, so the refusal must come from what the journal
  // remembers.
  LlmCallBudget b2;
  try {
    ask(job, script, clock, b2);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.find<PaidResendSpent>(), nullptr) << e.alternate();
  }
  EXPECT_EQ(script.sends.load(), 2u);
}

TEST(AiJournal, UnsettledSendWaitsOutTheGatewayThenResends) {
  struct Case {
    seconds age;
    std::vector<milliseconds> sleeps;
  };
  // The wait lasts until the earlier send is 310 s old: at an age of 100 s that leaves 210 s, and
  // at 400 s nothing. A send time 50 s in the future, as after the clock was set back, waits 310 s
  // and not 360 s.
  const Case cases[] = {{seconds(100), {seconds(210)}}, {seconds(400), {}}, {seconds(-50), {seconds(310)}}};
  for (const auto& c : cases) {
    platform::FakeClock clock;
    std::string key = request_digest(Purpose::Improve, body_of("问"));
    JournalBook start;
    JournalCall unsettled;
    unsettled.unresolved = true;
    unsettled.seq = 1;
    // The mark is stored as milliseconds since the epoch, taken from the same fake clock the call
    // will read.
    unsettled.sent_at_ms = duration_cast<milliseconds>((clock.now() - c.age).time_since_epoch()).count();
    start.calls[key] = unsettled;
    Job job(clock, 2, start);
    Script script({ok("答")});
    LlmCallBudget budget;
    EXPECT_EQ(ask(job, script, clock, budget).text, "答");
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.age.count();
    EXPECT_EQ(script.sends.load(), 1u);
    JournalCall after = job.call(key);
    EXPECT_EQ(after.seq, 2u);
    EXPECT_FALSE(after.unresolved);  // the free resend brought the answer
  }
}

TEST(AiJournal, SlowDiskStopsTheSend) {
  // Nothing is really slow here: the two clock readings around the journal write lie 6 s apart,
  // which is the figure in the expected message.
  SlowDiskClock clock(seconds(6));
  Job job(clock);
  Script script({ok("答")});
  LlmCallBudget budget;
  try {
    ask(job, script, clock, budget);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "本机磁盘写得太慢（记一次 AI 调用用了 6 秒），为免重复扣点这一步没有发出，稍后再试");
  }
  // The journal is written before the transport is called, so a write that took too long stops the
  // request while nothing has been charged.
  EXPECT_EQ(script.sends.load(), 0u);
  EXPECT_TRUE(job.files().empty());  // no temporary file, no journal
}

TEST(AiJournal, ClosedJournalRefusesSendsAndOnlyLogsLateResults) {
  platform::FakeClock clock;
  Job job(clock);
  // Closed before the first ask, so the mark that must precede each journaled send is refused and
  // the transport is not reached.
  job.journal->close();
  Script script({ok("答")});
  LlmCallBudget budget;
  EXPECT_EQ(error_of([&] { ask(job, script, clock, budget); }), "这一单的本机调用账已经收尾，不再记");
  EXPECT_EQ(script.sends.load(), 0u);
  // A ticket filled in by hand stands for a call that was still running when the journal closed.
  // Its late answer is dropped without an exception, and the book stays empty.
  JournalTicket ticket;
  ticket.journal = job.journal.get();
  ticket.key = "k";
  LlmAnswer a;
  a.text = "迟到";
  EXPECT_NO_THROW(journal_record_result(ticket, 0, a));
  EXPECT_TRUE(job.journal->book().calls.empty());
}

TEST(AiJournal, BookTextAndLookupSlots) {
  platform::FakeClock clock;
  Job job(clock);
  JournalBook b;
  b.key = "k";
  b.job = "j";
  b.calls["aa"].seq = 2;
  // Fields of a call that still have their default values are left out of the text, so only seq
  // appears for "aa".
  EXPECT_EQ(journal_book_json(b),
            R"({"format":1,"key":"k","job":"j","created_at":0,"updated_at":0,"calls":{"aa":{"seq":2}}})");
  LlmAnswer a0, a1;
  a0.text = "零";
  a1.text = "一";
  journal_store_result(*job.journal, "aa", 0, a0);
  journal_store_result(*job.journal, "aa", 1, a1);
  journal_store_result(*job.journal, "aa", 1, a0);  // a kept slot is never replaced
  // Slot 2 was never stored, so the highest recorded slot answers. Getting the text first stored
  // in slot 1 also shows that the second write to that slot had no effect.
  JournalLookup l = journal_lookup(*job.journal, "aa", 2);
  ASSERT_TRUE(l.answer);
  EXPECT_EQ(l.answer->text, "一");
  EXPECT_EQ(l.slot, 1u);
  EXPECT_FALSE(journal_lookup(*job.journal, "bb", 0).answer);
}

TEST(SharedSends, IdenticalRequestsInFlightSendOnce) {
  struct Case {
    Step step;
    std::optional<AiGatewayRejected::Kind> kind;  // none: both answered
  };
  // A success and a refusal, because the waiting call must be given the leader's outcome in either
  // case.
  const Case cases[] = {{ok("同答"), std::nullopt},
                        {reply(413, code_body("INPUT_TOO_LARGE")), AiGatewayRejected::Kind::InputTooLarge}};
  for (const auto& c : cases) {
    platform::FakeClock clock;
    // The job's two permits leave one for the second call, so a shortage of permits is not what
    // holds it back. If that call no longer waited for the first, the hook below would spin
    // forever and the test would hang rather than fail.
    Job job(clock);
    Script script({c.step});
    // The leader's send waits until the second call waits for it.
    script.on_send = [&] {
      while (job.context->in_flight().waiting() == 0) std::this_thread::yield();
    };
    std::string key = request_digest(Purpose::Improve, body_of("问"));
    // Each thread writes only its own pair of results, and these are read after both joins, so
    // they need no lock. The slots differ so that the journal can keep an answer for each call.
    auto run = [&](uint32_t slot, std::optional<LlmAnswer>& out, std::optional<Error>& err) {
      LlmCallBudget b;
      b.seq = slot;
      try {
        out = ask(job, script, clock, b);
      } catch (const Error& e) {
        err = e;
      }
    };
    std::optional<LlmAnswer> a1, a2;
    std::optional<Error> e1, e2;
    std::thread leader([&] { run(0, a1, e1); });
    // The second call starts once the leader's send is under way.
    while (script.sends.load() == 0) std::this_thread::yield();
    std::thread follower([&] { run(1, a2, e2); });
    leader.join();
    follower.join();
    EXPECT_EQ(script.sends.load(), 1u);
    if (!c.kind) {
      ASSERT_TRUE(a1 && a2);
      EXPECT_EQ(a1->text, "同答");
      EXPECT_EQ(a2->text, "同答");
      auto results = job.call(key).results;
      EXPECT_EQ(results.size(), 2u);  // the leader's slot and the follower's
    } else {
      ASSERT_TRUE(e1 && e2);
      // The follower must receive the typed rejection and its message, just like the leader, and
      // not a general failure.
      for (const Error* e : {&*e1, &*e2}) {
        ASSERT_NE(e->find<AiGatewayRejected>(), nullptr) << e->alternate();
        EXPECT_EQ(e->find<AiGatewayRejected>()->kind, *c.kind);
        EXPECT_EQ(e->message(), "这次交给 AI 的内容太长，请分成几段再试");
      }
    }
  }
}

// A clock whose sleeps stop the job, as a user would during a back-off.
class StopDuringSleep : public platform::FakeClock {
 public:
  // Null until the Job exists: the Job needs the clock for its construction, so the stop can only
  // be attached afterwards.
  AiStop* stop = nullptr;
  void sleep_for(milliseconds d) override {
    // The sleep is recorded first and the stop follows, so the call finds itself stopped when it
    // returns from the back-off.
    FakeClock::sleep_for(d);
    if (stop) stop->stop();
  }
};

TEST(SharedSends, StopsEndTheCall) {
  {
    StopDuringSleep clock;
    Job job(clock);
    clock.stop = &job.context->stop();
    // The 502 leads to a back-off, during which the clock stops the job. The good second reply
    // must therefore stay unused.
    Script script({reply(502, code_body("LLM_FAILED")), ok("答")});
    LlmCallBudget budget;
    EXPECT_EQ(error_of([&] { ask(job, script, clock, budget); }), "已停止，不再发起新的 AI 调用");
    EXPECT_EQ(script.sends.load(), 1u);
    // A stop lasts for the job: even a call with a new budget is refused without a send.
    LlmCallBudget again;
    EXPECT_THROW(ask(job, script, clock, again), Error);
    EXPECT_EQ(script.sends.load(), 1u);
  }
  {
    // Stopping wakes a call waiting for a send permit with the real clock.
    platform::TempDir dir;
    auto journal = std::make_shared<AiCallJournal>(dir.path(), "j", JournalBook{}, platform::system_clock());
    AiJobContext ctx(journal, 1, "k");
    // Takes the only permit, so the thread below has to block. Whether it is already waiting when
    // the stop comes or asks only afterwards, it must end with the same error.
    ctx.in_flight().acquire_permit();
    std::optional<std::string> got;
    std::thread waiter([&] {
      try {
        ctx.in_flight().acquire_permit();
      } catch (const Error& e) {
        got = e.message();
      }
    });
    ctx.stop().stop();
    waiter.join();
    EXPECT_EQ(got, "已停止，不再发起新的 AI 调用");
  }
  {
    platform::FakeClock clock;
    Job job(clock);
    // A closed queue is reported differently from a stop: message() gives the general text, and
    // alternate() adds the cause after it.
    job.context->in_flight().close_permits();
    Script script({ok("答")});
    LlmCallBudget budget;
    try {
      ask(job, script, clock, budget);
      ADD_FAILURE() << "a closed queue sent";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "AI 调用排队失败");
      EXPECT_TRUE(e.find<CallQueueClosed>());
      EXPECT_EQ(e.alternate(), "AI 调用排队失败: 调用队列已关闭");
    }
  }
}

TEST(SharedSends, ASendThatBreaksIsReportedAndReleasesTheRequest) {
  platform::FakeClock clock;
  Job job(clock);
  LlmCallBudget budget;
  // This transport throws a plain runtime_error instead of returning a failure. The call has to
  // turn it into an Error that carries the text, and must not let it escape from the sending task.
  AiCallContext ctx{&clock,
                    [](const std::string&, const std::string&, const std::map<std::string, std::string>&,
                       const std::string&, milliseconds) -> HttpResult { throw std::runtime_error("boom"); }};
  EXPECT_EQ(error_of([&] { llm_gateway_call(job.target(), {}, "", "问", budget, std::nullopt, ctx); }),
            "AI 调用失败（后台发送任务异常结束：boom）");
  // The request is free again: a later call sends.
  Script script({ok("答")});
  // If the broken send stayed registered as in flight, this identical request would wait for it
  // instead of sending.
  LlmCallBudget again;
  EXPECT_EQ(ask(job, script, clock, again).text, "答");
}

TEST(SharedSends, FinishByTimeEndsRateLimitWaits) {
  platform::FakeClock clock;
  Job job(clock);
  // The first wait ends at 4 s, inside the 5 s limit. After the second refusal the next one would
  // end at 4 + 4 = 8 s, so the call throws at once: two sends but only one sleep.
  job.context->stop().set_finish_by(clock.now() + seconds(5));
  Script script({reply(429, code_body("RATE_LIMITED", 4000)), reply(429, code_body("RATE_LIMITED", 4000))});
  LlmCallBudget budget;
  try {
    ask(job, script, clock, budget);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "rate_limited");
  }
  EXPECT_EQ(script.sends.load(), 2u);
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{seconds(4)});
}

}  // namespace
}  // namespace varo
