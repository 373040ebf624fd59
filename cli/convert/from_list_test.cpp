/*
 * Checks list conversion at two levels. The earlier tests call the pure steps on text built in
 * memory: lines become addresses, addresses become output paths, and ledger lines become the
 * tables from which a verdict is taken for one address at a time. The last test runs the built
 * program against an HTTP stub on loopback, where a second run over the same folder has to lean on
 * the ledger that the first one left. Order matters there, as the rerun's request count is
 * compared with the count reached after the first run.
 */
#include "cli/convert/from_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StubRequest;
using testing::StubResponse;

TEST(FromList, ReadsAddressesSkipsCommentsAndCountsOtherLines) {
  // Both line endings and the blanks around an address are cut off, and a repeat of an address
  // already taken is dropped without being counted.
  const auto r = from_list_read(
      "# papers\r\n"
      "  https://a.example/x  \r\n"
      "\n"
      "HTTPS://b.example/y\n"
      "ftp://c.example/z\n"
      "http://d.example/\n"
      "https://a.example/x\n");
  EXPECT_EQ(r.addresses, (std::vector<std::string>{"https://a.example/x", "http://d.example/"}));
  // The two counted lines are the ftp one and the one with its scheme in capitals: the scheme has
  // to be in lower case as written. Comments, blank lines and repeats do not count.
  EXPECT_EQ(r.not_address, 2u);
  const auto comments = from_list_read("# one\n\n   \n# two\n");
  EXPECT_TRUE(comments.addresses.empty());
  EXPECT_EQ(comments.not_address, 0u);
}

TEST(FromList, HashParamsAndNames) {
  // With no bytes to mix in, the hash stays at the FNV-1a offset basis.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(from_list_params(std::nullopt, false), "local|pages=None|q=false");
  // None and Some(...) keep a missing option apart from a text given for it, and a quote inside
  // the text is escaped so that it cannot close the quoted part early.
  EXPECT_EQ(from_list_params(std::string("1-3,5"), false), "local|pages=Some(\"1-3,5\")|q=false");
  EXPECT_EQ(from_list_params(std::string("a\"b"), true), "local|pages=Some(\"a\\\"b\")|q=true");

  // The first two share the stem "report" although their hosts differ; the third has a stem of its
  // own and no extension to drop.
  const std::vector<std::string> urls{"https://one.example/files/report.pdf",
                                      "https://two.example/report.pdf",
                                      "https://three.example/notes/summary"};
  const auto out = from_list_outputs(urls, "out");
  ASSERT_EQ(out.size(), 3u);
  char want[64];
  // The format wants unsigned long long, which uint64_t need not be, hence the cast. With the hash
  // padded to 16 hex digits the name has 26 characters, well within the buffer.
  std::snprintf(want, sizeof want, "report-%016llx.md", static_cast<unsigned long long>(fnv1a64(urls[0])));
  EXPECT_EQ(out[0], fs::path("out") / want);
  EXPECT_NE(out[0], out[1]);
  EXPECT_EQ(out[1].filename().string().rfind("report-", 0), 0u);
  EXPECT_EQ(out[2], fs::path("out") / "summary.md");
  // Alone in the list, the same address keeps its plain stem. A name depends on the other
  // addresses, so adding one to a list can change the planned output of another.
  EXPECT_EQ(from_list_outputs({urls[0]}, "out")[0], fs::path("out") / "report.md");
}

TEST(FromList, LedgerVerdictsFollowTheProductOnDisk) {
  platform::TempDir tmp;
  const fs::path a = tmp.path() / "a.md", b = tmp.path() / "b.md", old = tmp.path() / "paper.md";
  // On disk a.md has 5 bytes, b.md none and paper.md 4; the sizes in the ledger lines below are
  // set against these.
  platform::write_replace(a, "hello");
  platform::write_replace(b, "");
  platform::write_replace(old, "kept");
  const std::string p = from_list_params(std::nullopt, false);
  // The size is taken as JSON so that a line can carry text where a number belongs.
  auto done = [&](const std::string& url, const fs::path& out, const json& size) {
    return json{{"output", out.string()},
                {"output_size", size},
                {"params", p},
                {"status", "done"},
                {"url", url}}
               .dump() +
           "\n";
  };
  // For the first address 99 does not match the 5 bytes on disk, but the later line with 5
  // replaces it. The broken line must cost nothing but itself, since entries after it still count.
  // The empty_text line comes from another program version and the last line from other params, so
  // neither settles its address.
  const std::string ledger = done("https://x/a", a, 99) +
                             done("https://x/a", a, 5) +        // the later line decides
                             done("https://x/b", b, 0) +        // emptied
                             done("https://x/s", a, "5") +      // a size that is no number
                             done("https://x/paper", old, 4) +  // named by an earlier release
                             "{not json\n" +
                             json{{"cli", "0.0.1"},
                                  {"params", p},
                                  {"reason", "empty_text"},
                                  {"status", "no_output"},
                                  {"url", "https://x/v"}}
                                 .dump() +
                             "\n" +
                             json{{"cli", VARO_VERSION},
                                  {"params", p},
                                  {"reason", "garbled_text"},
                                  {"status", "no_output"},
                                  {"url", "https://x/g"}}
                                 .dump() +
                             "\n" +
                             json{{"output", a.string()},
                                  {"output_size", 5},
                                  {"params", "local|pages=Some(\"2\")|q=false"},
                                  {"status", "done"},
                                  {"url", "https://x/other"}}
                                 .dump() +
                             "\n";
  const auto tables = fromlist_ledger_load(ledger, p, VARO_VERSION);
  // The set holds a.md alone, in canonical form. So paper.md is no planned output of this run, and
  // the product recorded under that older name can be taken over.
  const std::set<fs::path> planned{fs::weakly_canonical(a)};
  // b.md has to be made again although its recorded size of 0 matches the file: an empty product
  // does not count as done. Where the size is text there is no number to compare, and the existing
  // file is accepted.
  struct Case {
    std::string url;
    fs::path planned;
    FromListVerdict::Kind kind;
    fs::path output;
  } cases[] = {
      {"https://x/a", a, FromListVerdict::Resumed, a},
      {"https://x/b", b, FromListVerdict::ToDo, {}},
      {"https://x/s", a, FromListVerdict::Resumed, a},
      {"https://x/paper", tmp.path() / "paper-0123456789abcdef.md", FromListVerdict::Resumed, old},
      {"https://x/v", tmp.path() / "v.md", FromListVerdict::ToDo, {}},
      {"https://x/g", tmp.path() / "g.md", FromListVerdict::NoOutput, {}},
      {"https://x/other", a, FromListVerdict::ToDo, {}},
  };
  for (const auto& c : cases) {
    const auto v = fromlist_verdict(c.url, c.planned, tables, planned);
    EXPECT_EQ(v.kind, c.kind) << c.url;
    // The output is compared for resumed addresses alone, as it has no meaning for the other
    // kinds.
    if (c.kind == FromListVerdict::Resumed) {
      EXPECT_EQ(v.output, c.output) << c.url;
    }
  }
  EXPECT_EQ(fromlist_verdict("https://x/g", tmp.path() / "g.md", tables, planned).reason, "garbled_text");
}

TEST(FromList, NoOutputReportCutsAtTwenty) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Entry 0 carries a reason without a wording of its own, which has to fall back to the general
  // sentence.
  for (int i = 0; i < 25; ++i)
    entries.emplace_back("https://x/" + std::to_string(i), i ? "empty_text" : "odd");
  const std::string r = from_list_no_output_report(entries);
  EXPECT_NE(r.find("以下 25 个 URL 提取不出可用文本，未写产物："), std::string::npos);
  EXPECT_NE(r.find("  · https://x/0 — 提取不出可用文本\n"), std::string::npos);
  EXPECT_NE(r.find("  · https://x/19 — 无可提取文本（疑似扫描件）\n"), std::string::npos);
  // Addresses 0 to 19 take the twenty lines; 20 to 24 are the 5 that the closing line leaves to
  // the ledger.
  EXPECT_EQ(r.find("https://x/20 "), std::string::npos);
  EXPECT_NE(r.find("  …… 其余 5 条见账本 .varo-fromlist.jsonl（`status` 为 `no_output` 的行）\n"),
            std::string::npos);
  EXPECT_EQ(from_list_no_output_report({}), "");
}

TEST(FromListEndToEnd, ConvertsResumesAndRefuses) {
  testing::use_built_pdf_engine();
  const std::string pdf =
      platform::read_file(testing::source_dir() / "libs/strata/testdata/tex/01-ligatures.pdf");
  // Paths other than the two named get the HTML article, so a page can be asked for under whatever
  // path gives the wanted file name.
  testing::HttpStub stub([&](const StubRequest& r) {
    if (r.target == "/paper.pdf") return StubResponse{200, {{"Content-Type", "application/pdf"}}, pdf};
    if (r.target == "/gone") return StubResponse{404, {{"Content-Type", "text/html"}}, "<p>no</p>"};
    return StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>Field notes</title></head><body><article><h1>Field notes</h1><p>"
        "A long enough paragraph of page text about rivers and their banks, written for a test "
        "that needs the page to hold an article worth keeping.</p></article></body></html>"};
  });
  auto env = testing::signed_in_env();
  // The stub listens on loopback, so the program is given the setting for fetching there.
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  // Five lines: a comment, two addresses, a repeat of the first and one with its scheme in
  // capitals. That leaves 2 to convert and 1 to report as skipped.
  env.write("list.txt", "# reading\n" + stub.base_url() + "/notes/field\n" + stub.base_url() +
                            "/paper.pdf\n" + stub.base_url() + "/notes/field\nHTTP://upper.example/\n");

  auto r = env.run({"batch", "--from-list", "list.txt", "-o", "out", "--json", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("⚠️  清单中 1 行非 http(s):// URL，已跳过"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("🌐 从清单抓取转换 2 个 URL（跳过 0 已完成）"), std::string::npos) << r.err;
  const fs::path out = env.work() / "out";
  EXPECT_NE(platform::read_file(out / "field.md").find("rivers and their banks"), std::string::npos);
  EXPECT_NE(platform::read_file(out / "paper.md").find("efficient"), std::string::npos);
  EXPECT_EQ(testing::json_lines(r.out).size(), 2u) << r.out;
  // The repeat in the list must not cause a second fetch.
  EXPECT_EQ(stub.requests_of("GET", "/notes/field").size(), 1u);

  // A rerun fetches nothing.
  const size_t before = stub.requests().size();
  auto again = env.run({"batch", "--from-list", "list.txt", "-o", "out", "-y"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("✅ 全部 2 个 URL 已处理完（续传跳过），无新任务"), std::string::npos) << again.err;
  // The count covers requests of every kind, so even a light probe of an address would show.
  EXPECT_EQ(stub.requests().size(), before);

  // An address that fails, alone: its error is the run's.
  env.write("bad.txt", stub.base_url() + "/gone\n");
  // Without retries the 404 is final at the first answer.
  auto bad = env.run({"batch", "--from-list", "bad.txt", "-o", "bad", "-y", "--retry", "0"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("❌ [1/1] " + stub.base_url() + "/gone"), std::string::npos) << bad.err;

  // The messages are searched for as parts of the error stream, so text around them may change
  // freely.
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"batch", "--from-list", "list.txt", "-o", "x", "--ocr", "smart", "-y"},
       "`--from-list` 暂只支持本地免费提取"},
      {{"batch", "--from-list", "list.txt", "-y"}, "`--from-list` 需要 `-o <目录>`"},
      {{"batch", "--from-list", "missing.txt", "-o", "x", "-y"}, "读取清单失败: missing.txt"},
  };
  env.write("empty.txt", "# nothing\n\n");
  for (const auto& c : refusals) {
    auto f = env.run(c.args);
    EXPECT_NE(f.exit_code, 0);
    EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
  }
  auto empty = env.run({"batch", "--from-list", "empty.txt", "-o", "x", "-y"});
  EXPECT_NE(empty.err.find("清单无有效 URL（需每行一个 http(s):// 链接）"), std::string::npos) << empty.err;
  // Comments and blank lines are not malformed addresses, so the notice about skipped lines must
  // be absent.
  EXPECT_EQ(empty.err.find("非 http(s)"), std::string::npos);
}

}  // namespace
}  // namespace varo::cli::convert
