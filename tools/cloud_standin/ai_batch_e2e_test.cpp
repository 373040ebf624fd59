// `varo batch --translate` / `--improve` end to end against the stand-in
// cloud: folders give their Markdown files (not earlier products), clashing
// products are refused before anything is priced, a rerun skips what its
// ledger records as done, two batches exclude each other, and a batch killed
// half way resumes without paying again for the files it finished.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/aitext/batch_plan.h"
#include "libs/platform/captured_run.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"
#include "tools/cloud_standin/test_terminal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::RunResult;
using varo::testing::VaroEnv;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Chat requests whose user message contains `text`.
size_t chats_with(const varo::testing::HttpStub& stub, const std::string& text) {
  size_t n = 0;
  for (const auto& r : stub.requests_of("POST", "/v1/ai/chat/completions")) {
    const json body = json::parse(r.body);
    for (const auto& m : body["messages"])
      if (m["role"] == "user" && m["content"].get<std::string>().find(text) != std::string::npos) ++n;
  }
  return n;
}

struct Cloud : standin::testing::SignedIn {
  size_t chats() const { return standin.stub.requests_of("POST", "/v1/ai/chat/completions").size(); }
  size_t chats_with(const std::string& text) const { return ::chats_with(standin.stub, text); }
  bool exists(const std::string& name) const { return fs::exists(env.work() / name); }
  RunResult batch(std::vector<std::string> args) const {
    args.insert(args.begin(), "batch");
    for (const char* a : {"--engine", "cloud", "-y"}) args.push_back(a);
    return env.run(args);
  }
  // The ledger lines of every batch folder under the data root.
  std::vector<json> ledger() const {
    std::vector<json> out;
    const fs::path dir = env.root() / "ai-batch";
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename() == ".varo-batch.jsonl")
        for (auto& j : json_lines(platform::read_file(e.path()))) out.push_back(j);
    return out;
  }
};

TEST(AiBatchEndToEnd, AFolderRunSkipsProductsAndResumesFromItsLedger) {
  Cloud c;
  c.env.write("d/notes.md", "笔记第一段。\n");
  c.env.write("d/paper.md", "论文第一段。\n");
  c.env.write("d/sub/deep.md", "深处一段。\n");
  c.env.write("d/picture.png", "not markdown");

  auto first = c.batch({"d", "--translate=en"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(has(first.err, "从 d 发现 2 个 Markdown 文件")) << first.err;
  EXPECT_TRUE(has(first.err, "📝 翻译 2 个文件（2 路并发）")) << first.err;
  EXPECT_TRUE(c.exists("d/notes_en.md"));
  EXPECT_TRUE(c.exists("d/paper_en.md"));
  EXPECT_FALSE(c.exists("d/sub/deep_en.md"));  // no -r: one level only
  EXPECT_EQ(c.chats(), 2u);
  const auto lines = c.ledger();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l["status"], "done");
    EXPECT_EQ(l["params"], "translate|target=en|style=-");
  }

  // The rerun: the products are not inputs, the sources are done.
  auto second = c.batch({"d", "--translate=en", "--json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(
      has(second.err, "跳过 2 个文件（此前生成的译文、优化版、摘要或 lint / t2s 副本；要处理请点名传入）"))
      << second.err;
  EXPECT_EQ(count_of(second.err, "已做过，跳过："), 2u) << second.err;
  EXPECT_TRUE(has(second.err, "全部已做完，这次没有要跑的")) << second.err;
  EXPECT_EQ(c.chats(), 2u);
  size_t resumed = 0;
  for (const auto& l : json_lines(second.out))
    if (l.value("resumed", false)) ++resumed;
  EXPECT_EQ(resumed, 2u) << second.out;

  // An edited file runs again, alone.
  c.env.write("d/notes.md", "笔记改过了。\n");
  auto third = c.batch({"d", "--translate=en"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(c.chats_with("笔记改过了"), 1u);
  EXPECT_EQ(c.chats_with("论文第一段"), 1u);
  EXPECT_TRUE(has(platform::read_file(c.env.work() / "d/notes_en.md"), "笔记改过了。 〔en〕"));

  // Another target is another run; -r goes into the subfolder.
  auto deep = c.batch({"d", "-r", "--translate=en"});
  ASSERT_EQ(deep.exit_code, 0) << deep.err;
  EXPECT_TRUE(c.exists("d/sub/deep_en.md"));
  EXPECT_EQ(c.chats_with("论文第一段"), 1u);
}

TEST(AiBatchEndToEnd, InputsAreCheckedBeforeAnythingIsPriced) {
  Cloud c;
  c.env.write("a/x.md", "甲。\n");
  c.env.write("a/x.txt", "乙。\n");
  c.env.write("b/x.md", "丙。\n");
  c.env.write("only/sub/y.md", "丁。\n");

  // Two products of one name: refused as a usage error, nothing asked.
  auto clash = c.batch({"a/x.md", "a/x.txt", "--translate=en"});
  EXPECT_EQ(clash.exit_code, 2) << clash.err;
  EXPECT_TRUE(has(clash.err, "`a/x.md` 与 `a/x.txt` 的结果同名、会互相覆盖，只留一个再跑；什么都没做"))
      << clash.err;
  EXPECT_TRUE(c.standin.stub.requests_of("POST", "/v1/tasks/estimate").empty());
  EXPECT_EQ(c.chats(), 0u);

  // Same names in two folders are no clash; a file given twice, or again
  // through its folder, runs once.
  auto twice = c.batch({"a/x.md", "b/x.md", "a/x.md", "b", "--translate=en"});
  ASSERT_EQ(twice.exit_code, 0) << twice.err;
  EXPECT_TRUE(has(twice.err, "· b 里的 Markdown 文件都已在前面的输入里")) << twice.err;
  EXPECT_EQ(c.chats_with("甲"), 1u);
  EXPECT_EQ(c.chats_with("丙"), 1u);

  // A folder with Markdown only deeper down gets the depth hint.
  auto shallow = c.batch({"only", "--translate=en"});
  EXPECT_TRUE(
      has(shallow.err, "· only 本层没有可处理的 Markdown 文件；要处理子目录加 -r（或 --max-depth N）"))
      << shallow.err;
  EXPECT_FALSE(c.exists("only/sub/y_en.md"));

  // Option checks of the batch mode.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"a/x.md", "--prompt", "p"}, "`--prompt` 只配 `--translate` 或 `--improve` 用"},
      {{"a/x.md", "--improve"}, "AI 优化要用 `--prompt` 选模板"},
      {{"a/x.md", "--translate=en", "--beside"}, "`--beside` 不能与 `--translate` 同用：结果放在原文旁边"},
  };
  for (const auto& [args, text] : refusals) {
    auto r = c.batch(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(has(r.err, text)) << r.err;
  }
  EXPECT_EQ(c.chats(), 2u);
}

TEST(AiBatchEndToEnd, AProductFoundWithoutARecordIsAdoptedNotPaidFor) {
  Cloud c;
  const fs::path in = c.env.write("n/a.md", "原文。\n");
  const fs::path out = c.env.write("n/a_en.md", "别处译好的。\n");
  fs::last_write_time(in, fs::file_time_type::clock::now() - std::chrono::seconds(100));
  auto r = c.batch({"n/a.md", "--translate=en"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_EQ(platform::read_file(out), "别处译好的。\n");
  const auto lines = c.ledger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["params"], "unknown-source");
  // Now recorded: the rerun counts it as done.
  auto again = c.batch({"n/a.md", "--translate=en"});
  EXPECT_TRUE(has(again.err, "已做过，跳过：n/a.md")) << again.err;
  EXPECT_EQ(c.chats(), 0u);
}

TEST(AiBatchEndToEnd, ImproveRunsNeedAConfirmationAndKeepTheirOwnRecords) {
  Cloud c;
  c.env.write("m/a.md", "今天天气很好\n");
  // Nobody to ask and no --yes: priced, refused, nothing sent, nothing recorded.
  auto asked = c.env.run({"batch", "m", "--improve", "--prompt", "meeting_notes", "--engine", "cloud"});
  EXPECT_NE(asked.exit_code, 0);
  EXPECT_TRUE(has(asked.err, "没有扣任何额度。")) << asked.err;
  EXPECT_EQ(c.standin.stub.requests_of("POST", "/v1/tasks/estimate").size(), 1u);
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_TRUE(c.ledger().empty());

  auto run = c.batch({"m", "--improve", "--prompt", "meeting_notes"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(c.exists("m/a_improved-meeting_notes.md"));
  const size_t sent = c.chats();
  EXPECT_GT(sent, 0u);
  ASSERT_EQ(c.ledger().size(), 1u);
  EXPECT_EQ(c.ledger()[0]["params"], "improve|suffix=improved-meeting_notes");
  // The product is not an input of a later run over the folder.
  auto again = c.batch({"m", "--improve", "--prompt", "meeting_notes"});
  EXPECT_TRUE(has(again.err, "已做过，跳过：m/a.md")) << again.err;
  EXPECT_EQ(c.chats(), sent);
}

TEST(AiBatchEndToEnd, OnePriceQuestionCoversTheWholeBatch) {
  Cloud c;
  c.env.write("t/a.md", "甲篇。\n");
  c.env.write("t/b.md", "乙篇。\n");
  c.env.write("t/c.md", "丙篇。\n");
  const std::vector<std::string> args = {"batch", "t", "--translate=en", "--engine", "cloud"};
  auto quoted = [&] { return c.standin.stub.requests_of("POST", "/v1/tasks/estimate"); };

  // Declined on the terminal: one question for the three files, nothing charged.
  auto [no_code, no_seen] = standin::testing::run_on_terminal(c.env, args, "n");
  EXPECT_EQ(no_code, 0) << no_seen;
  EXPECT_EQ(count_of(no_seen, "继续？[Y/n]"), 1u) << no_seen;
  EXPECT_TRUE(has(no_seen, "即将翻译 3 个文件")) << no_seen;
  EXPECT_TRUE(has(no_seen, "没有扣任何额度。")) << no_seen;
  ASSERT_EQ(quoted().size(), 1u);
  EXPECT_EQ(json::parse(quoted()[0].body)["text_chars"].size(), 3u);
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_EQ(c.standin.service->charged_calls(), 0u);
  EXPECT_TRUE(c.ledger().empty());

  // Accepted once: all three run, each charged once, each recorded.
  auto [yes_code, yes_seen] = standin::testing::run_on_terminal(c.env, args, "y");
  EXPECT_EQ(yes_code, 0) << yes_seen;
  EXPECT_EQ(count_of(yes_seen, "继续？[Y/n]"), 1u) << yes_seen;
  EXPECT_EQ(quoted().size(), 2u);
  for (const char* f : {"t/a_en.md", "t/b_en.md", "t/c_en.md"}) EXPECT_TRUE(c.exists(f)) << f;
  EXPECT_EQ(c.chats(), 3u);
  EXPECT_EQ(c.standin.service->charged_calls(), 3u);
  const uint64_t charged = c.standin.service->charged_mc();
  EXPECT_GT(charged, 0u);
  EXPECT_EQ(c.ledger().size(), 3u);

  // Run again: nothing left to price or to ask, nothing charged.
  auto [again_code, again_seen] = standin::testing::run_on_terminal(c.env, args, "y");
  EXPECT_EQ(again_code, 0) << again_seen;
  EXPECT_FALSE(has(again_seen, "继续？[Y/n]")) << again_seen;
  EXPECT_TRUE(has(again_seen, "全部已做完，这次没有要跑的")) << again_seen;
  EXPECT_EQ(quoted().size(), 2u);
  EXPECT_EQ(c.standin.service->charged_mc(), charged);
}

TEST(AiBatchEndToEnd, ASecondBatchIsRefusedWhileOneRuns) {
  Cloud c;
  c.env.write("a.md", "一段。\n");
  fs::create_directories(c.env.root() / "ai-batch");
  auto held = platform::FileLock::try_acquire(c.env.root() / "ai-batch" / ".lock");
  ASSERT_TRUE(held);
  auto r = c.batch({"a.md", "--translate=en"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(has(r.err, "另一个批量翻译或 AI 优化正在进行，等它结束再来")) << r.err;
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_FALSE(c.exists("a_en.md"));
  held->release();
  auto after = c.batch({"a.md", "--translate=en"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_TRUE(c.exists("a_en.md"));
}

TEST(AiBatchEndToEnd, AnEstimateTakesNoLockAndAnUnusableLedgerFallsBackToTheProducts) {
  Cloud c;
  c.env.write("e/done.md", "做过的。\n");
  c.env.write("e/new.md", "新的一篇。\n");
  ASSERT_EQ(c.batch({"e/done.md", "--translate=en"}).exit_code, 0);
  const size_t sent = c.chats();

  // Another batch running does not keep an estimate from answering.
  auto held = platform::FileLock::try_acquire(c.env.root() / "ai-batch" / ".lock");
  ASSERT_TRUE(held);
  auto est = c.env.run({"--estimate", "batch", "e", "--translate=en", "--engine", "cloud"});
  held->release();
  ASSERT_EQ(est.exit_code, 0) << est.err;
  std::map<std::string, json> by_input;
  for (const auto& l : json_lines(est.out)) by_input[l.value("input", "")] = l;
  ASSERT_TRUE(by_input.count("e/done.md")) << est.out;
  EXPECT_EQ(by_input["e/done.md"]["exists"], true);
  ASSERT_TRUE(by_input.count("e/new.md")) << est.out;
  EXPECT_TRUE(by_input["e/new.md"].contains("quote")) << est.out;
  EXPECT_EQ(c.chats(), sent);
  EXPECT_FALSE(c.exists("e/new_en.md"));

  // The ledger's folder made unusable: a warning, and the run decides by the
  // products alone (the finished file's product is newer: not paid again).
  const fs::path dir = varo::aitext::ai_text_ledger_dir(c.env.root(), fs::canonical(c.env.work() / "e"));
  ASSERT_TRUE(fs::exists(dir / ".varo-batch.jsonl"));
  fs::remove_all(dir);
  platform::write_replace(dir, "not a folder");
  fs::last_write_time(c.env.work() / "e/done.md",
                      fs::file_time_type::clock::now() - std::chrono::seconds(100));
  auto r = c.batch({"e", "--translate=en"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "续传记录打不开，这次只按产物新旧判断")) << r.err;
  EXPECT_EQ(c.chats_with("做过的"), 1u);
  EXPECT_EQ(c.chats_with("新的一篇"), 1u);
}

// Starts varo without waiting; its output goes to files in the work folder.
int start_varo(const VaroEnv& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv{fs::absolute(varo::testing::varo_program()).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::start_with_output_files(argv, env.env, env.work(), env.dir() / "killed.out",
                                           env.dir() / "killed.err");
}

// A batch stopped half way, by Ctrl+C or killed outright, resumes without
// paying again for what it finished or for the call it cut off.
void stopped_batch_resumes(platform::StopKind how) {
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  standin::Service service("http://standin.invalid");
  // The second file's call is held until the test lets it go.
  varo::testing::HttpStub stub([&](const varo::testing::StubRequest& q) {
    if (q.target == "/v1/ai/chat/completions" && has(q.body, "第二篇")) {
      std::unique_lock lk(mu);
      if (!release) {
        arrived = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
      }
    }
    standin::Response r = service.handle({q.method, q.target, q.headers, q.body});
    return varo::testing::StubResponse{r.status, r.headers, r.body};
  });
  VaroEnv env;
  env.env["ORAV_CLOUD_URL"] = stub.base_url();
  env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  env.write("k/a.md", "第一篇。\n");
  env.write("k/b.md", "第二篇。\n");
  env.write("k/c.md", "第三篇。\n");
  const std::vector<std::string> args = {"batch",     "k/a.md", "k/b.md",   "k/c.md", "--translate=en",
                                         "--workers", "1",      "--engine", "cloud",  "-y"};
  const int pid = start_varo(env, args);
  ASSERT_GT(pid, 0);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::minutes(2), [&] { return arrived; }));
  }
  ASSERT_TRUE(platform::stop_process(pid, how));
  const platform::ChildExit end = platform::child_wait_exit(pid);
  // Neither stop lets the run end as a success.
  EXPECT_FALSE(end.signal == 0 && end.code == 0) << platform::child_exit_text(end);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(fs::exists(env.work() / "k/a_en.md"));
  EXPECT_FALSE(fs::exists(env.work() / "k/b_en.md"));
  EXPECT_EQ(chats_with(stub, "第三篇"), 0u);

  // The call cut off stays unsettled in the job's call journal; a rerun
  // gives the gateway 310 s to settle it before asking again. Shift the
  // recorded send back by that much instead of waiting.
  size_t unsettled = 0;
  for (const auto& e : fs::recursive_directory_iterator(env.root())) {
    if (!e.is_regular_file() || e.path().parent_path().filename() != "ai-calls") continue;
    json j = json::parse(platform::read_file(e.path()), nullptr, false);
    if (!j.is_object() || !j.contains("calls")) continue;
    for (auto& [key, call] : j["calls"].items())
      if (call.contains("sent_at_ms")) {
        call["sent_at_ms"] = call["sent_at_ms"].get<uint64_t>() - 400000;
        ++unsettled;
      }
    platform::write_replace(e.path(), j.dump());
  }
  EXPECT_EQ(unsettled, 1u);

  auto rerun = env.run(args);
  EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
  EXPECT_TRUE(has(rerun.err, "已做过，跳过：k/a.md")) << rerun.err;
  // The finished file was never sent again; the call cut off was asked
  // once more, under its journal's rule for unsettled sends.
  EXPECT_EQ(chats_with(stub, "第一篇"), 1u);
  EXPECT_EQ(chats_with(stub, "第二篇"), 2u);
  EXPECT_TRUE(fs::exists(env.work() / "k/b_en.md"));
  EXPECT_TRUE(fs::exists(env.work() / "k/c_en.md")) << rerun.err;
  EXPECT_EQ(chats_with(stub, "第三篇"), 1u);
  // The gateway answered the call cut off as a replay of the one it had
  // already charged: three files, three charges.
  EXPECT_EQ(service.replays(), 1u);
  EXPECT_EQ(service.charged_calls(), 3u);
}

TEST(AiBatchEndToEnd, AKilledBatchResumesWithoutPayingTwice) {
  stopped_batch_resumes(platform::StopKind::kill);
}
TEST(AiBatchEndToEnd, AnInterruptedBatchResumesWithoutPayingTwice) {
  stopped_batch_resumes(platform::StopKind::interrupt);
}

}  // namespace
