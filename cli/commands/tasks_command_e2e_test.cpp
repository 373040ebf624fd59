// `varo tasks list` and `varo tasks cancel`: the row layout, and every way a
// cancel answer is told, against a scripted cloud service on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands/tasks_command.h"
#include "core/tasks/task_ledger.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// Each row runs both helpers on the same uncut text, so the padded column also shows that padding
// never shortens: title60 is 120 columns wide and comes back whole for n = 40.
TEST(TasksCommand, DisplayHelpers) {
  const std::string title60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "题";
    return s;
  }();
  // Forty columns leave 39 for the text before the ellipsis. Nineteen of these characters take 38,
  // and a twentieth would make 40, so the cut falls at 19 with one column unused.
  std::string first19;
  for (int i = 0; i < 19; ++i) first19 += "题";
  struct Case {
    std::string text;
    size_t n;
    std::string truncated, padded;
  };
  // A text is kept only when it is narrower than n. With n = 40, 39 letters stay whole while 40
  // letters become 39 plus the ellipsis. The six wide characters of the third row fill exactly 12
  // columns, so they are cut to five (10 columns, where 11 are allowed), yet padding adds nothing
  // to them.
  const Case cases[] = {
      {"abc", 40, "abc", "abc" + std::string(37, ' ')},
      {title60, 40, first19 + "…", title60},
      {"网页（单篇）", 12, "网页（单篇…", "网页（单篇）"},
      {"AI 转录", 12, "AI 转录", "AI 转录     "},
      {std::string(39, 'x'), 40, std::string(39, 'x'), std::string(39, 'x') + " "},
      {std::string(40, 'x'), 40, std::string(39, 'x') + "…", std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varo::cli::truncate_display(c.text, c.n), c.truncated) << c.text;
    EXPECT_EQ(varo::cli::pad_display(c.text, c.n), c.padded) << c.text;
  }
  // "…" counts two columns: a cut title already fills its 40 columns.
  EXPECT_EQ(varo::cli::pad_display(first19 + "…", 40), first19 + "…");
  // The encoding works on UTF-8 bytes, not characters: 完 is the three bytes E5 AE 8C and gives
  // three escapes. Escaping & and = keeps a value from splitting the query string it is put into.
  const std::pair<std::string, std::string> encoded[] = {{"in progress", "in%20progress"},
                                                         {"a-b._~Z9", "a-b._~Z9"},
                                                         {"完", "%E5%AE%8C"},
                                                         {"a&b=c", "a%26b%3Dc"}};
  for (const auto& [in, out] : encoded) EXPECT_EQ(varo::cli::percent_encode_component(in), out);
  // The short form needs more than enough length. A bare date has no time part and stays as it is,
  // and "yesterday at noon" has 17 characters, one more than the 16 up to the minutes, but is no
  // timestamp. An absent value gives an empty string.
  const std::pair<std::optional<std::string>, std::string> times[] = {
      {"2025-03-04T10:20:30Z", "03-04 10:20"},
      {"2025-11-02", "2025-11-02"},
      {std::nullopt, ""},
      {"yesterday at noon", "yesterday at noon"}};
  for (const auto& [in, out] : times) EXPECT_EQ(varo::cli::task_time_text(in), out);
  EXPECT_EQ(varo::cli::task_kind_label("site-extract"), "网页（整站）");
  // The lookup is case-sensitive: the upper-case spelling gets the label of an unknown kind.
  EXPECT_EQ(varo::cli::task_kind_label("PDF-OCR"), "其他");
}

// The stub's handler captures this and reads the fields at each request, so a test changes the
// next answer by assigning to them. A copied or moved Cloud would leave the handler pointing at
// the old object. The stub is declared last so that the strings it reads are built before it and
// destroyed after it.
struct Cloud {
  std::string list_body = R"({"data":[]})";
  int cancel_status = 200;
  std::string cancel_body = "{}";
  HttpStub stub{[this](const StubRequest& q) {
    // The question mark is part of the prefix, so a list request without a query falls through to
    // the 404. Even a plain `tasks list` must therefore send a query string to pass.
    if (q.method == "GET" && q.target.rfind("/v1/tasks?", 0) == 0) return StubResponse::json(list_body);
    // Any PATCH gets the scripted answer whatever its path, so the tests have to check the path in
    // the recorded requests.
    if (q.method == "PATCH") return StubResponse::json(cancel_body, cancel_status);
    return StubResponse::text("no", 404);
  }};
};

// Only the service address is replaced; the sign-in comes from signed_in_env. The Cloud must stay
// alive for as long as the returned environment runs commands against it.
varo::testing::VaroEnv env_for(const Cloud& cloud) {
  auto env = varo::testing::signed_in_env();
  env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  return env;
}

TEST(TasksCommand, ListRowsAndRequest) {
  Cloud cloud;
  auto env = env_for(cloud);
  auto r = env.run({"tasks", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An empty list is a success with a line of its own, printed to standard output like the rows
  // would be.
  EXPECT_EQ(r.out, "暂无任务记录\n");

  cloud.list_body = R"({"data":[
    {"id":"t-1","type":"audio-transcribe","status":"completed","createdAt":"2025-03-04T10:20:30Z",
     "input":{"url":"https://example.org/a"}},
    {"id":"t-2","type":"url-extract","status":"cancelled","input":{"title":"标题","filename":"f.md"}}]})";
  // The status holds a blank on purpose: it has to reach the service as %20, or the request target
  // would be broken at that point.
  r = env.run({"tasks", "list", "--status", "in progress", "--limit", "5", "--ids"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The stub also recorded the request of the first run, so the checks below look at the last one.
  const auto gets = cloud.stub.requests_of("GET", "/v1/tasks");
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets.back().target, "/v1/tasks?limit=5&status=in%20progress");
  EXPECT_EQ(gets.back().headers.at("x-api-key"), "test-token");
  // "AI 转录" is 7 columns: 5 blanks to 12 columns, 2 more to 12 characters.
  const std::string row1 = "  ✓  AI 转录" + std::string(7, ' ') + "  https://example.org/a" +
                           std::string(19, ' ') + "  03-04 10:20\n";
  // "网页（单篇）" is 12 columns and 6 characters; "标题" 4 columns and 2 characters.
  const std::string row2 =
      "  ·  网页（单篇）" + std::string(6, ' ') + "  标题" + std::string(36 + 2, ' ') + "  \n";
  // The number in the heading counts the rows received, 2 here, and not the limit of 5 that was
  // asked for.
  EXPECT_NE(r.out.find("(2 条，--limit N 查看更多)"), std::string::npos) << r.out;
  // The first task has no title, so its 21-character url fills the title cell, followed by 19
  // blanks up to 40 columns. The second has both a title and a filename and shows the title.
  // Without createdAt its last cell is empty, which leaves the two separator blanks at the end of
  // the row. Searching for both rows joined also fixes their order and that nothing stands between
  // them.
  EXPECT_NE(r.out.find(row1 + row2), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ID:\n  t-1\n  t-2\n"), std::string::npos) << r.out;

  r = env.run({"tasks", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parsing the whole of standard output fails if any human-readable line is mixed into it. The
  // receipt names its array "tasks", where the service says "data".
  const json listed = json::parse(r.out);
  ASSERT_EQ(listed["tasks"].size(), 2u);
  EXPECT_EQ(listed["tasks"][1]["id"], "t-2");

  // An answer that does not read fails the command.
  cloud.list_body = "not json";
  r = env.run({"tasks", "list"});
  EXPECT_NE(r.exit_code, 0);

  // A cloud that does not answer is said in our words with the next step,
  // not in the transfer library's English.
  env.env["ORAV_CLOUD_URL"] = "http://127.0.0.1:9";
  // The run relies on nothing listening on that loopback port, so that the connection itself fails
  // and no HTTP answer arrives.
  r = env.run({"tasks", "list"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("连不上云端（服务器没有应答），检查网络（或代理设置）是否连通，再试一次"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Couldn't"), std::string::npos) << r.err;
}

TEST(TasksCommand, CancelReceipts) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    json receipt;  // none: the command fails
    const char* error = nullptr;
  };
  // The rows fix which field decides. A refunded object means cancelled even while the status
  // still says processing, but a refunded number is ignored and the status is used. A 409 counts
  // as completed only with the code TASK_HAS_OUTPUT; another code is passed on with its message. A
  // 404 is a receipt only when the reason names the task, since an unknown route answers 404 too.
  const Case cases[] = {
      {"still running", 200, R"({"data":{"status":"processing"}})",
       json{{"code", "TASK_STILL_ACTIVE"},
            {"message", "任务仍是 processing，这次没有取消"},
            {"status", "not_cancelled"},
            {"taskId", "t-9"}}},
      {"refunded object wins", 200, R"({"refunded":{"points":3},"data":{"status":"processing"}})",
       json{{"refunded", {{"points", 3}}}, {"status", "cancelled"}, {"taskId", "t-9"}}},
      {"refunded number is ignored", 200, R"({"refunded":3,"data":{"status":"cancelled"}})",
       json{{"status", "already_ended"}, {"taskId", "t-9"}}},
      {"had a result", 409, R"({"data":{"status":"completed"},"error":{"code":"TASK_HAS_OUTPUT"}})",
       json{{"status", "completed"}, {"taskId", "t-9"}}},
      {"409 of another code", 409, R"({"data":{"status":"completed"},"error":{"code":"X","message":"m"}})",
       json{{"code", "X"}, {"message", "m"}, {"status", "not_cancelled"}, {"taskId", "t-9"}}},
      {"unknown task", 404, R"({"error":{"code":"NOT_FOUND","reason":"TASK_NOT_FOUND"}})",
       json{{"status", "not_found"}, {"taskId", "t-9"}}},
      {"other 404", 404, R"({"error":{"code":"NOT_FOUND","reason":"ROUTE"}})", nullptr, "取消失败 HTTP 404"},
      {"no status", 200, R"({"data":{}})", nullptr, "服务端答复缺任务状态"},
  };
  Cloud cloud;
  auto env = env_for(cloud);
  for (const auto& c : cases) {
    cloud.cancel_status = c.status;
    cloud.cancel_body = c.body;
    auto r = env.run({"tasks", "cancel", "t-9", "--json"});
    // A null receipt marks a row that must fail, and such a row has to set error: searching for a
    // null pointer is undefined behaviour.
    if (c.receipt.is_null()) {
      EXPECT_NE(r.exit_code, 0) << c.name;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    // The comparison is byte for byte. nlohmann::json keeps object keys sorted, so dump gives the
    // same order as the receipt whatever order the row was written in, and one newline must end
    // the output.
    EXPECT_EQ(r.out, c.receipt.dump() + "\n") << c.name;
  }
  const auto patches = cloud.stub.requests_of("PATCH", "/v1/tasks/t-9");
  ASSERT_FALSE(patches.empty());
  // A cancel is requested by setting the task's status to "failed"; there is no separate cancel
  // route or word in the request.
  EXPECT_EQ(json::parse(patches.back().body), (json{{"status", "failed"}}));
}

TEST(TasksCommand, CancelHumanForm) {
  struct Case {
    int status;
    std::string body;
    int exit_code;
    const char* err;
  };
  // Both 200 answers exit 0 and differ only in the message, while an answer that refuses the
  // cancel exits 1. The 404 here has no reason field and is still told as an unknown task.
  const Case cases[] = {
      {200, R"({"data":{"status":"failed"}})", 0, "已取消 task t-9\n"},
      {200, R"({"data":{"status":"queued"}})", 0, "任务 t-9 当前已是 queued 状态\n"},
      {409, R"({"error":{"code":"TASK_HAS_OUTPUT"}})", 1,
       "任务 t-9 未取消：任务已产出结果，无法取消退款；可在 webapp 删除产出\n"},
      {404, R"({"error":{"code":"NOT_FOUND","message":"任务不存在"}})", 1, "任务不存在或无权访问: t-9\n"},
  };
  Cloud cloud;
  auto env = env_for(cloud);
  for (const auto& c : cases) {
    cloud.cancel_status = c.status;
    cloud.cancel_body = c.body;
    auto r = env.run({"tasks", "cancel", "t-9"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.body << "\n" << r.err;
    // These sentences are expected on standard error, for the successful cancel as well.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.body << "\n" << r.err;
  }
}

TEST(TasksCommand, CancelRefusedForAnotherLibraryAndWithoutSignIn) {
  Cloud cloud;
  auto env = env_for(cloud);
  // The expected library is a directory other than the active one. The check has to come before
  // the request, because a cancel that reached the service could not be taken back by a later
  // error.
  auto r = env.run({"--expect-library", env.work().string(), "tasks", "cancel", "t-9", "--json"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(cloud.stub.requests_of("PATCH", "/v1/tasks").empty()) << "nothing may be cancelled";

  varo::testing::VaroEnv anon;
  // The address still points at the stub, so a request sent without a sign-in would show up in its
  // record.
  anon.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  r = anon.run({"tasks", "list"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("需要登录后才能使用云端任务"), std::string::npos) << r.err;
  // The record covers the whole test, so this also proves that the refused cancel above sent no
  // request of any kind.
  EXPECT_TRUE(cloud.stub.requests().empty());
}

// `tasks resume` without --json, in-process with a clock that records its
// sleeps: the answers of the service, one after the other.
TEST(TasksCommand, ResumeWaitsThenWritesTheResult) {
  using namespace std::chrono_literals;
  // The closing quote of the status is added after it, so extra must be raw JSON that begins with
  // a comma, such as ,"result":{...}.
  const auto detail = [](const std::string& status, const std::string& extra = "") {
    return R"({"data":{"id":"t-1","type":"summarize","status":")" + status + "\"" + extra + "}}";
  };
  // When thrown is set, exit_code, err and written are not looked at, but the sleeps are still
  // compared.
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;  // the last one repeats
    int exit_code;
    std::vector<std::chrono::milliseconds> sleeps;
    std::string err;      // contained in standard error
    std::string written;  // the output file, when the run succeeds
    const char* thrown = nullptr;
  };
  // The result carries both text and markdown with different contents, so the written file shows
  // that text is preferred.
  const std::string done = detail("completed", R"(,"result":{"text":"# 结果\n","markdown":"no"})");
  // Seven active answers in the first row give seven waits: 300, 450, 675, then 1012.5 cut to
  // 1012, then 1518, and 2277 capped to 2000 twice. The waiting message appears once, with the
  // first status, although the second answer says queued. Ended tasks return 1, while an unknown
  // first status or a failed poll throws instead.
  const Case cases[] = {
      {"waits with growing intervals",
       {{200, detail("processing")},
        {200, detail("queued")},
        {200, detail("processing")},
        {200, detail("processing")},
        {200, detail("processing")},
        {200, detail("processing")},
        {200, detail("processing")},
        {200, done}},
       0,
       {300ms, 450ms, 675ms, 1012ms, 1518ms, 2000ms, 2000ms},
       "任务 t-1 仍在 processing 状态；轮询等待...\n[done] task t-1\n",
       "# 结果\n"},
      {"markdown when no text",
       {{200, detail("completed", R"(,"result":{"markdown":"md"})")}},
       0,
       {},
       "[done] task t-1",
       "md"},
      {"empty text is expired",
       {{200, detail("completed", R"(,"result":{"text":""})")}},
       1,
       {},
       "任务 t-1 结果已过期（保留 7 天，如需重跑请重新提交）\n",
       ""},
      {"failed without error", {{200, detail("failed")}}, 1, {}, "任务 t-1 失败: FAILED: task failed\n", ""},
      {"failed with error",
       {{200, detail("failed", R"(,"error":{"code":"E1","message":"坏了"})")}},
       1,
       {},
       "任务 t-1 失败: E1: 坏了\n",
       ""},
      {"cancelled while waiting",
       {{200, detail("queued")}, {200, detail("cancelled")}},
       1,
       {300ms},
       "任务 t-1 已取消\n",
       ""},
      {"unknown task",
       {{404, R"({"error":{"code":"NOT_FOUND","reason":"TASK_NOT_FOUND"}})"}},
       1,
       {},
       "任务不存在或无权访问: t-1\n",
       ""},
      {"pending is not a known first status", {{200, detail("pending")}}, 0, {}, "", "", "未知状态: pending"},
      {"polling refused",
       {{200, detail("queued")}, {502, "bad gateway"}},
       0,
       {300ms},
       "",
       "",
       "polling HTTP 502 bad gateway"},
  };
  for (const auto& c : cases) {
    // The counter belongs to one case, so each case starts again at its first answer.
    size_t next = 0;
    HttpStub cloud([&](const StubRequest& q) {
      // A wrong path or token gets a 400 instead of the scripted answer, so every row also checks
      // the request without an assertion of its own.
      if (q.target != "/v1/tasks/t-1" || q.headers.at("x-api-key") != "tok")
        return StubResponse::text("no", 400);
      // The index stops at the last answer, so asking more often than scripted repeats it instead
      // of reading past the end.
      const auto& a = c.answers[std::min(next++, c.answers.size() - 1)];
      return StubResponse::json(a.second, a.first);
    });
    platform::TempDir dir;
    platform::FakeClock clock;
    std::ostringstream out, err;
    // ResumeIo holds plain pointers to the streams and the clock; they are declared before it and
    // outlive the call.
    const varo::cli::ResumeIo io{cloud.base_url(), "tok", &out, &err, &clock};
    const auto file = dir.path() / "r.md";
    if (c.thrown) {
      try {
        varo::cli::tasks_resume_human(io, "t-1", file);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.thrown), std::string::npos) << c.name << ": " << e.what();
      }
    } else {
      EXPECT_EQ(varo::cli::tasks_resume_human(io, "t-1", file), c.exit_code) << c.name;
      EXPECT_NE(err.str().find(c.err), std::string::npos) << c.name << "\n" << err.str();
      std::ifstream in(file);
      std::stringstream got;
      // A file that was never written leaves the text empty, which matches the empty string in the
      // rows that end with exit 1.
      got << in.rdbuf();
      EXPECT_EQ(got.str(), c.written) << c.name;
    }
    // This runs for throwing rows too. An empty list means the first answer settled the matter and
    // no wait came before it.
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
  }
}

TEST(TasksCommand, ResumeToStandardOutput) {
  HttpStub service([](const StubRequest&) {
    return StubResponse::json(
        R"({"data":{"id":"t-7","type":"translate","status":"completed","result":{"text":"译文"}}})");
  });
  auto env = varo::testing::signed_in_env();
  env.env["ORAV_CLOUD_URL"] = service.base_url();
  auto r = env.run({"tasks", "resume", "t-7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The result text is the whole of standard output, with no newline added, and the done message
  // goes to standard error, so the output can be redirected into a file.
  EXPECT_EQ(r.out, "译文");
  EXPECT_NE(r.err.find("[done] task t-7"), std::string::npos) << r.err;
}

// `tasks resume --json`: one receipt per answer of the service, and AI text
// results written as a Markdown file inside the active library.
TEST(TasksCommand, ResumeJsonReceipts) {
  std::string answer;
  int answer_status = 200;
  HttpStub cloud([&](const StubRequest&) { return StubResponse::json(answer, answer_status); });
  // The profile is written by hand because the sidecar rows need a known active library: vault_dir
  // decides which paths count as inside it.
  varo::testing::VaroEnv env;
  const auto lib = env.dir() / "lib";
  fs::create_directories(lib / "notes");
  fs::create_directories(env.root() / "profiles/default");
  platform::write_replace(
      env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  platform::write_replace(lib / "notes/old.md", "old");
  // The id contains a blank so that the request path has to be percent-encoded while the receipt
  // keeps the id as given.
  const auto data = [](const std::string& type, const std::string& status, const std::string& extra = "") {
    return R"({"data":{"id":"t 1","type":")" + type + R"(","status":")" + status + "\"" + extra + "}}";
  };
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> extra;
    json receipt;                 // null: the command fails
    const char* error = nullptr;  // in standard error when it fails
  };
  // Every row uses the same task id, so writing a sidecar must not make a later run without
  // --sidecar answer already_imported. Some problems are receipts with exit 0, such as a
  // transcription asked for as a sidecar; a bad sidecar path, a refused kind or an unreadable
  // result fails the command. result_dropped outweighs a text that is present, and a text that is
  // a number is unreadable, not expired.
  const Case cases[] = {
      {"running", 200, data("translate", "uploading"), {}, {{"status", "uploading"}}},
      {"failed",
       200,
       data("summarize", "failed", R"(,"error":{"code":"E2","message":"m"})"),
       {},
       {{"status", "failed"}, {"code", "E2"}, {"message", "m"}}},
      {"failed without error",
       200,
       data("summarize", "failed"),
       {},
       {{"status", "failed"}, {"code", "FAILED"}, {"message", ""}}},
      {"cancelled", 200, data("ai-improve", "cancelled"), {}, {{"status", "cancelled"}}},
      {"dropped result",
       200,
       data("translate", "completed", R"(,"result":{"text":"x","result_dropped":true})"),
       {},
       {{"status", "expired"}}},
      {"unknown",
       404,
       R"({"error":{"code":"NOT_FOUND","message":"任务不存在"}})",
       {},
       {{"status", "not_found"}}},
      {"sidecar written",
       200,
       data("translate", "completed", R"(,"result":{"text":"译文"})"),
       {"--sidecar", (lib / "notes/new.md").string()},
       {{"status", "written"}, {"output", (lib / "notes/new.md").string()}}},
      {"sidecar there",
       200,
       data("translate", "completed", R"(,"result":{"text":"译文"})"),
       {"--sidecar", (lib / "notes/old.md").string()},
       {{"status", "exists"}, {"output", (lib / "notes/old.md").string()}}},
      {"transcription as sidecar",
       200,
       data("audio-transcribe", "completed", R"(,"result":{"text":"t"})"),
       {"--sidecar", (lib / "notes/t.md").string()},
       {{"status", "failed"}, {"code", "not_text_task"}, {"message", "这个任务是录音转写，不能写成旁件"}}},
      {"sidecar not markdown",
       200,
       data("translate", "completed", R"(,"result":{"text":"x"})"),
       {"--sidecar", (lib / "notes/x.txt").string()},
       nullptr,
       "取回的旁件要以 .md 结尾"},
      {"sidecar outside the library",
       200,
       data("translate", "completed", R"(,"result":{"text":"x"})"),
       {"--sidecar", (env.dir() / "x.md").string()},
       nullptr,
       "取回的旁件要写在当前库里"},
      {"other kinds are refused",
       200,
       data("office-convert", "completed"),
       {},
       nullptr,
       "这个任务是「文档转换」"},
      {"result not text",
       200,
       data("summarize", "completed", R"(,"result":{"text":5})"),
       {},
       nullptr,
       "服务端给的结果读不懂"},
      {"odd status", 200, data("summarize", "paused"), {}, nullptr, "任务处在看不懂的状态：paused"},
  };
  for (const auto& c : cases) {
    answer = c.body;
    answer_status = c.status;
    std::vector<std::string> args = {"tasks", "resume", "t 1", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = env.run(args);
    if (c.receipt.is_null()) {
      EXPECT_NE(r.exit_code, 0) << c.name;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    json want = c.receipt;
    // The rows leave out taskId because it is the same for all; keys are sorted, so adding it last
    // does not change the order in the dump.
    want["taskId"] = "t 1";
    EXPECT_EQ(r.out, want.dump() + "\n") << c.name;
  }
  EXPECT_EQ(cloud.requests().back().target, "/v1/tasks/t%201");
  EXPECT_EQ(platform::read_file(lib / "notes/new.md"), "译文");
  // The "exists" receipt must mean that the earlier file was left alone, not replaced by the
  // fetched text.
  EXPECT_EQ(platform::read_file(lib / "notes/old.md"), "old");
}

// A task the library's ledger already points at is answered without asking
// the service; once its document is gone the service is asked again.
TEST(TasksCommand, ResumeJsonAlreadyInTheLibrary) {
  // The scripted result is empty and therefore reads as expired, a status that can be told apart
  // from the ledger's already_imported.
  HttpStub cloud([](const StubRequest&) {
    return StubResponse::json(R"({"data":{"type":"translate","status":"completed","result":{"text":""}}})");
  });
  varo::testing::VaroEnv env;
  const auto lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  fs::create_directories(env.root() / "profiles/default");
  platform::write_replace(
      env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  platform::write_replace(lib / "docs/a.md", "a");
  // The entry ties the task id to a document that exists. Both halves matter: the ledger entry
  // alone does not answer the second run below.
  varo::cloud_tasks_record(varo::cloud_tasks_open(lib), "t-5", lib / "docs/a.md", 1);

  auto r = env.run({"tasks", "resume", "t-5", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      json::parse(r.out),
      (json{{"output", (lib / "docs/a.md").string()}, {"status", "already_imported"}, {"taskId", "t-5"}}));
  EXPECT_TRUE(cloud.requests().empty());

  fs::remove(lib / "docs/a.md");
  r = env.run({"tasks", "resume", "t-5", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), (json{{"status", "expired"}, {"taskId", "t-5"}}));
  // The one request comes from the second run, since the first was answered from the ledger.
  EXPECT_EQ(cloud.requests().size(), 1u);
}

}  // namespace

// A fetched result without `--sidecar` becomes a document of the library,
// once per task; a transcription keeps its recording.
TEST(TasksCommand, ResumeJsonImportsIntoTheLibraryOnce) {
  std::string answer;
  HttpStub cloud([&](const StubRequest&) { return StubResponse::json(answer); });
  varo::testing::VaroEnv env;
  const auto lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  fs::create_directories(env.root() / "profiles/default");
  platform::write_replace(
      env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  // A translation whose table the model put on one line.
  answer =
      R"({"data":{"type":"translate","status":"completed","result":{"text":"译文\n\n| a | b | |---|---| | 1 | 2 |\n"}}})";
  // The blanks around the name are trimmed, the one inside is kept, and .md is added, giving "第一章
  // 译文.md".
  auto first = env.run({"tasks", "resume", "t-9", "--json", "--name", "  第一章 译文 "});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const json got = json::parse(first.out);
  EXPECT_EQ(got["status"], "imported");
  EXPECT_EQ(got["taskId"], "t-9");
  EXPECT_TRUE(got.contains("item_id")) << first.out;
  const fs::path doc = got["output"].get<std::string>();
  EXPECT_EQ(doc.filename(), "第一章 译文.md");
  // A document outside docs would make the relative path begin with "..", which has two characters
  // and fails the check.
  EXPECT_EQ(doc.lexically_relative(lib / "docs").begin()->string().size(), 4u) << doc;  // the year folder
  const std::string body = platform::read_file(doc);
  // The one-line table must be split into a header, a separator and a data row, each on its own
  // line, before the document is saved.
  EXPECT_NE(body.find("| a | b |\n|---|---|\n| 1 | 2 |"), std::string::npos) << body;
  EXPECT_TRUE(fs::is_regular_file(doc.parent_path() / "item.json"));

  // No name is given this time, yet the receipt must point at the first document: the ledger
  // answers by task id. The exact comparison also shows that this receipt has no item_id.
  auto again = env.run({"tasks", "resume", "t-9", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out),
            (json{{"output", doc.string()}, {"status", "already_imported"}, {"taskId", "t-9"}}));

  // The document gone: the next fetch lands it anew, under the default name.
  fs::remove_all(doc.parent_path());
  auto anew = env.run({"tasks", "resume", "t-9", "--json"});
  ASSERT_EQ(anew.exit_code, 0) << anew.err;
  EXPECT_EQ(json::parse(anew.out)["status"], "imported");
  EXPECT_EQ(fs::path(json::parse(anew.out)["output"].get<std::string>()).filename(), "取回的 AI 结果.md");

  // A transcription is named after its recording and keeps it.
  const fs::path wav = env.write("talk.wav", "RIFF....WAVE");
  answer = R"({"data":{"type":"audio-transcribe","status":"completed","result":{"text":"说的话"}}})";
  // A new task id is needed, because t-9 is in the ledger again and would be answered from there.
  auto heard = env.run({"tasks", "resume", "t-10", "--json", "--input", wav.string()});
  ASSERT_EQ(heard.exit_code, 0) << heard.err;
  const json h = json::parse(heard.out);
  EXPECT_EQ(h["status"], "imported");
  const fs::path tdoc = h["output"].get<std::string>();
  EXPECT_EQ(tdoc.filename(), "talk.md");
  EXPECT_EQ(platform::read_file(tdoc), "说的话");
  bool kept = false;
  // The test does not fix where the recording is kept, so it searches the whole library and
  // compares the bytes as well as the name.
  for (const auto& e : fs::recursive_directory_iterator(lib))
    kept = kept || (e.path().filename() == "talk.wav" && platform::read_file(e.path()) == "RIFF....WAVE");
  EXPECT_TRUE(kept);
}
