/*
 * Runs the convert command inside the test process and checks its exit status, its two output
 * streams and the files it leaves. Most tests go through InProcess::go(), which parses the
 * arguments and calls dispatch() with streams, environment and clock of its own, while fake
 * converters registered under stage names stand in for the real stages. Converters, engine broker,
 * confirmation hooks, event sink and loopback permission are process-wide, so go() resets part of
 * that state before a run, and the fixtures or the tests take down what they installed. The retry,
 * lane, spinner and naming tests call their functions directly.
 */
#include <gtest/gtest.h>

#include "core/browser/browser.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "cli/convert/builtin_tasks.h"
#include "cli/convert/conversion_task.h"
#include "cli/convert/convert_start.h"
#include "cli/convert/naming.h"
#include "cli/convert/retry.h"
#include "cli/convert/runner.h"
#include "cli/convert/spinner.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/engine_choice.h"
#include "cli/dispatch/quotes.h"
#include "cli/dispatch/url_preflight.h"
#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/exec/executor.h"
#include "core/work/cancel.h"
#include "core/work/events.h"
#include "core/run/placement.h"
#include "core/run/retry.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using namespace convert;
using varo::testing::json_lines;

// The program name goes in front because parse_command_line() gets the whole argument vector. A
// command line that does not parse is recorded as a test failure with the parser's text, and the
// run then continues with a default Cli, so look for that failure first when later checks fail
// too.
Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

// The first bytes of a picture, so that the content check takes the file.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// A run of the program in-process: its own streams, environment and folder.
struct InProcess {
  // Inputs made by file() and the program's root both lie under this folder. It lives as long as
  // the fixture, so a second go() on the same object finds the products and records of the first;
  // the resume tests depend on that.
  platform::TempDir dir;
  // The environment the run sees through env.getenv. The token makes the run count as signed in; a
  // test erases it to get the refusal. ORAV_ROOT placed here would have no effect, because go()
  // answers that name before it looks in the map.
  std::map<std::string, std::string> vars{{"ORAV_TOKEN", "t"}, {"ORAV_NO_AUTO_UPDATE", "1"}};
  platform::FakeClock clock;
  // Replaced at the end of each go(), so a test has to check one run's text before it starts the
  // next.
  std::string out, err;
  std::optional<std::string> error_code;  // the stable code of the run's error
  bool err_terminal = false;
  std::string input;  // what standard input holds
  bool in_terminal = false;

  // The name may hold folders, as in "in/a.csv"; they are created first. The content is written
  // byte for byte, and that matters because the pre-check compares it with the kind the extension
  // promises.
  fs::path file(const std::string& name, const std::string& content) {
    fs::path p = dir.path() / name;
    fs::create_directories(p.parent_path());
    platform::write_replace(p, content);
    return p;
  }
  // Returns dispatch()'s own status for an orderly end and -1 when a varo::Error was thrown, so a
  // test can tell a refusal that was reported and returned (1 or 2) from a failure that travelled
  // up as an exception. The thrown message is added to the error text as "ERROR: ...". An
  // exception of another type is not caught here and reaches the test framework.
  int go(std::vector<std::string> args) {
    std::ostringstream o, e;
    std::istringstream i(input);
    DispatchEnv env;
    env.getenv = [this](const std::string& n) -> std::optional<std::string> {
      if (n == "ORAV_ROOT") return (dir.path() / "root").string();
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.out = &o;
    env.err = &e;
    env.in = &i;
    env.clock = &clock;
    env.stderr_terminal = err_terminal;
    env.stdin_terminal = in_terminal;
    // A test may call go() several times in one process. The expected quotes and the set of paid
    // inputs are kept per process, so without these resets a later run would start with what an
    // earlier one recorded. They are cleared before the run and not after it, which lets a test
    // read the quotes once go() has returned.
    expected_quotes_reset();
    paid_confirmation_reset();
    // Nothing but the loopback stand-ins is ever contacted.
    set_fetch_host_filter_for_tests([](const std::string& host) { return host_is_loopback(host); });
    events_reset_for_tests();
    // Events share the stream of the result lines, so json_lines(r.out) yields both kinds and
    // tests filter on "type". The sink holds a reference to the local stream o; no event may be
    // emitted through it after this call has returned.
    events_set_sink([&o](std::string_view line) { o << line << '\n'; });
    output_claims_reset_for_tests();
    int code = 0;
    // Cleared for each run, or a run that throws nothing would still show the code of the one
    // before.
    error_code.reset();
    try {
      code = dispatch(parsed(args), env);
    } catch (const Error& x) {
      e << "ERROR: " << x.message() << "\n";
      error_code = x.code();
      code = -1;
    }
    // Copied after the try block, so that whatever was printed before an exception is still there
    // to be checked.
    out = o.str();
    err = e.str();
    return code;
  }
};

// A converter that turns every document into one heading with its text.
struct FakeDocuments {
  // Atomic because the documents of a batch may be converted on several worker threads at once.
  std::atomic<int> calls{0};
  FakeDocuments() {
    // The callback keeps a pointer to this object, so the registration must not outlive it; the
    // destructor removes it.
    register_conversion_task("convert.document", [this](const ConvertContext& ctx) {
      ++calls;
      ConvertedDocument d;
      d.markdown = "# " + ctx.input.stem().string() + "\n\n" + platform::read_file(ctx.input) + "\n";
      d.outcome.char_count = d.markdown.size();
      // The file's stem steers the outcome. A "broken" document has already been counted in calls
      // when it throws, so failed attempts show up in the count as well.
      if (ctx.input.stem() == "broken") throw Error("表格读不懂");
      if (ctx.input.stem() == "pictures") {
        d.images = {{"images/a.png", "PNG1"}, {"images/b.png", "PNG2"}};
        // The last word only looks like an image link. It has to come through the link rewriting
        // unchanged, while the two real links are moved to the document's own folder.
        d.markdown = "![](images/a.png) ![](images/b.png) myimages/a.png";
      }
      return d;
    });
  }
  // Registering nullptr takes the converter away; from then on the stage counts as having none.
  ~FakeDocuments() { register_conversion_task("convert.document", nullptr); }
};

TEST(ConvertStartTest, MarkdownOnlyInputsAreRefusedWithTheToolsHint) {
  InProcess r;
  EXPECT_EQ(r.go({"notes.md"}), 2);
  // rfind() with position 0 can match only at the very start, so this checks that the message
  // opens the error text with nothing printed before it. The same form is used for prefix checks
  // further down.
  EXPECT_EQ(r.err.rfind("varo 主命令不再接受 .md 输入。检测到：notes.md\n\n请使用：\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("  varo tools translate doc.md --target zh   # 翻译（消耗 AI 点数）\n"),
            std::string::npos);
}

TEST(ConvertStartTest, MissingSingleInputIsAnOrderlyStop) {
  InProcess r;
  EXPECT_EQ(r.go({"missing.pdf"}), 1);
  // The whole error text is compared. That also proves there is no "ERROR:" line, which means the
  // stop was returned as a status and not thrown.
  EXPECT_EQ(r.err, "✗ 文件不存在: missing.pdf\n");
}

TEST(ConvertStartTest, MarksAreColouredOnlyOnATerminalWithoutNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "✗ 文件不存在: missing.pdf\n"},
      {true, std::nullopt, "\033[31m✗\033[0m 文件不存在: missing.pdf\n"},
      {true, "1", "✗ 文件不存在: missing.pdf\n"},
      {true, "", "✗ 文件不存在: missing.pdf\n"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so that a NO_COLOR set by one case does not carry over to the
    // next.
    InProcess r;
    r.err_terminal = c.terminal;
    if (c.no_color) r.vars["NO_COLOR"] = *c.no_color;
    EXPECT_EQ(r.go({"missing.pdf"}), 1);
    EXPECT_EQ(r.err, c.expected) << c.terminal << " " << c.no_color.value_or("-");
  }
  // The batch pre-check summary follows the same rule.
  InProcess r;
  r.err_terminal = true;
  // The status is of no interest here, only the summary. Two inputs are needed to get it: a single
  // refused input is reported with a ✗ line instead.
  r.go({"-o", (r.dir.path() / "o").string(), "a.zzz", "b.zzz"});
  EXPECT_NE(r.err.find("\033[33m⚠\033[0m 预检跳过 2 个输入"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  \033[2m·\033[0m a.zzz — "), std::string::npos) << r.err;
}

// A batch's failure line names its input and carries the reason of an I/O
// failure in the user's words (a full disk, not just "写入 … 失败").
TEST(ConvertStartTest, BatchFailureLinesNameTheInputAndTheReason) {
  struct Case {
    const char* what;
    Error error;
    std::string line;
  };
  // An I/O error gains its reason in brackets, taken from the error code. The input path is put in
  // front unless the message already names the file: for "in/big.docx" a message that starts with
  // "big.docx" is printed as it is, so the name does not appear twice.
  const Case cases[] = {
      {"full disk",
       io_error(std::make_error_code(std::errc::no_space_on_device), "写入 Markdown 失败: /o/big.md"),
       "in/big.docx — 写入 Markdown 失败: /o/big.md（磁盘空间不足）"},
      {"no permission",
       io_error(std::make_error_code(std::errc::permission_denied), "写入 Markdown 失败: /o/big.md"),
       "in/big.docx — 写入 Markdown 失败: /o/big.md（没有权限）"},
      {"plain", Error("文档转换错误: 解析失败: x"), "in/big.docx — 文档转换错误: 解析失败: x"},
      {"names the input", Error("big.docx 过大（150MB），最大 100MB"), "big.docx 过大（150MB），最大 100MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert::failure_line_text("in/big.docx", c.error), c.line) << c.what;
  // Progress counts pages until the last one is read. At 560 of 560 the text changes, because the
  // layout work that follows has no page count and a standing "560/560" would look stuck.
  EXPECT_EQ(convert::pdf_progress_text(12, 560), "本地解析中… 第 12/560 页");
  EXPECT_EQ(convert::pdf_progress_text(560, 560), "本地解析中… 560 页已读完，正在整理版面");
}

TEST(ConvertStartTest, SignInIsRequired) {
  InProcess r;
  r.vars.erase("ORAV_TOKEN");
  // The test never creates a.docx, yet the message is about signing in: the account is checked
  // before the inputs are looked at.
  EXPECT_EQ(r.go({"a.docx", "-o", "out"}), 1);
  EXPECT_EQ(r.err,
            "! 需要登录后才能使用 varo。\n\n  请先运行: varo auth\n  （在源码目录里也可以直接用 "
            "`scripts/varo` 运行，"
            "例如 `scripts/varo paper.docx`：它会先在本机登录再转换。）\n");
}

TEST(ConvertStartTest, NoInputsShowTheOverviewOrFailUnderJson) {
  InProcess r;
  EXPECT_EQ(r.go({}), 0);
  // The same count as the listing of an unrecognised input.
  EXPECT_NE(r.out.find("（支持 " + std::to_string(supported_ext_count()) + " 种输入格式）"),
            std::string::npos)
      << r.out;
  // Under --json the overview would not be data a caller can parse, so the lack of inputs becomes
  // a thrown error instead of help text with status 0.
  EXPECT_EQ(r.go({"--json"}), -1);
  EXPECT_NE(r.err.find("没有要转换的输入"), std::string::npos);
}

TEST(ConvertStartTest, PrecheckRefusalsInSingleAndCollectMode) {
  FakeDocuments docs;
  InProcess r;
  auto good = r.file("good.docx", "hello");
  r.file("empty.docx", "");
  // One unrecognised input is answered with the full list of formats and status 1. With several
  // inputs each refusal becomes a line of a summary, as the next run shows.
  EXPECT_EQ(r.go({(r.dir.path() / "x.qqq").string()}), 1);
  EXPECT_NE(r.err.find("无法识别 "), std::string::npos);
  EXPECT_NE(r.err.find("支持的格式（共 "), std::string::npos);

  // Two of the three inputs are refused, but one converts, so the status is 0. Refused inputs
  // appear in the summary on the error stream and get no result line, which leaves exactly one
  // line in the JSON output.
  EXPECT_EQ(r.go({"-o", (r.dir.path() / "out").string(), "--json", good.string(), "nowhere.docx",
                  (r.dir.path() / "empty.docx").string()}),
            0)
      << r.err;
  EXPECT_NE(r.err.find("⚠ 预检跳过 2 个输入（未开始转换）：\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  · nowhere.docx — 文件不存在: nowhere.docx\n"), std::string::npos);
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["input"], good.string());

  // When no input passes the pre-check there is nothing to run, and the batch ends with a thrown
  // error (-1) and not with the orderly 1 of a single refusal.
  EXPECT_EQ(r.go({"-o", (r.dir.path() / "o2").string(), "a.zzz", "b.zzz"}), -1);
  EXPECT_NE(r.err.find("2 个输入全部未通过预检，没有可转换的文件"), std::string::npos);
}

TEST(ConvertStartTest, ContentMustFitTheKindTheNamePromises) {
  FakeDocuments docs;
  InProcess r;
  // Names and contents disagree on purpose: a web page called .pdf and a PDF called .png. The
  // .docx holding plain text passes the check, so it can serve as the one good input of the batch.
  auto fake_pdf = r.file("report.pdf", "<html><body>not a pdf</body></html>");
  auto fake_png = r.file("photo.png", "%PDF-1.4 a document named as a picture");
  auto empty = r.file("empty.docx", "");
  auto good = r.file("good.docx", "fine");
  EXPECT_EQ(r.go({fake_pdf.string(), "-o", (r.dir.path() / "o1").string()}), 1);
  EXPECT_EQ(r.err.rfind("✗ " + fake_pdf.string() + " 看起来不是有效的 PDF 文件（实际类型：", 0), 0u) << r.err;
  ASSERT_EQ(r.go({"--progress", "ndjson", fake_pdf.string(), fake_png.string(), empty.string(), good.string(),
                  "-o", (r.dir.path() / "o2").string()}),
            0)
      << r.err;
  std::map<std::string, std::string> reasons;
  for (const auto& l : json_lines(r.out))
    if (l.value("type", "") == "warning") reasons[l["input"]] = l["reason"];
  // An empty file has a reason of its own and is not reported as a type mismatch. The good
  // document is absent from the map, as no warning was emitted for it.
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{fake_pdf.string(), "type_mismatch"},
                                                         {fake_png.string(), "type_mismatch"},
                                                         {empty.string(), "empty"}}));
  EXPECT_EQ(docs.calls, 1);
}

TEST(ConvertStartTest, FileNamesSplitAtSpacesAreJoinedAgain) {
  FakeDocuments docs;
  InProcess r;
  r.file("my report.docx", "hello");
  const fs::path out = r.dir.path() / "out";
  // This is what a shell passes on when "my report.docx" is typed without quotes. Neither part
  // exists as a file, but the two joined with a space do, so they are converted as one document
  // and calls stays at 1.
  ASSERT_EQ(r.go({(r.dir.path() / "my").string(), "report.docx", "-o", out.string()}), 0) << r.err;
  EXPECT_EQ(docs.calls, 1);
  EXPECT_NE(r.err.find("正在转换: my report.docx"), std::string::npos) << r.err;
}

TEST(ConvertStartTest, ListPageRulesCarryTheirOutcome) {
  FakeDocuments docs;
  InProcess r;
  auto good = r.file("a.docx", "x");
  const std::string list = "https://www.douban.com/doulist/123/";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::optional<std::string> code;
  } cases[] = {
      {{"--list-only", good.string()}, "--list-only、--select、--refresh 只用于集合页网址", "not_a_list"},
      {{"--refresh", good.string()}, "--list-only、--select、--refresh 只用于集合页网址", "not_a_list"},
      {{list, good.string()},
       "集合页网址要单独给（一次一个），不能和别的输入写在一起，什么都没做",
       std::nullopt},
  };
  // All three cases throw before any conversion starts. The two switches used without a list page
  // carry a stable code for callers; mixing a list page with another input gives only the message.
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"-o", (r.dir.path() / "o").string()});
    EXPECT_EQ(r.go(args), -1) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.error_code, c.code) << c.args[0];
  }
  EXPECT_EQ(docs.calls, 0);
}

TEST(ConvertStartTest, OptionRulesThatNeedTheInputs) {
  FakeDocuments docs;
  InProcess r;
  auto good = r.file("a.docx", "x");
  // --ocr takes a value only after an equals sign, so "smart" arrives here as an input. That is
  // why the rule can be checked only once the inputs are known, and why the hint spells out
  // `--ocr=smart`.
  EXPECT_EQ(r.go({"--ocr", "smart", good.string(), "-o", (r.dir.path() / "o").string()}), 1);
  EXPECT_NE(r.err.find("`--ocr` 带值要用等号：`--ocr=smart`"), std::string::npos) << r.err;
  EXPECT_EQ(
      r.go({"--engine", "cloud", "--ocr-model", "m", good.string(), "-o", (r.dir.path() / "o").string()}), 1);
  EXPECT_NE(r.err.find("`--ocr-model` 只对本地引擎有效：云端识别不接受指定模型。"), std::string::npos)
      << r.err;
  EXPECT_EQ(docs.calls, 0);
}

TEST(ConvertStartTest, BatchPrintsOneResultLinePerInputAndResumes) {
  FakeDocuments docs;
  InProcess r;
  auto a = r.file("in/a.csv", "1,2");
  auto b = r.file("in/b.csv", "3,4");
  const std::string out = (r.dir.path() / "out").string();
  // First run: both inputs are converted and the output folder receives the batch record that the
  // second run resumes from.
  ASSERT_EQ(r.go({"batch", a.string(), b.string(), "-o", out, "--json"}), 0) << r.err;
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  std::set<std::string> inputs;
  for (const auto& l : lines) {
    inputs.insert(l["input"].get<std::string>());
    EXPECT_FALSE(l["output"].is_null());
    EXPECT_TRUE(fs::exists(l["output"].get<std::string>()));
    EXPECT_EQ(l["ocr_used"], false);
    EXPECT_TRUE(l["warnings"].empty());
    EXPECT_EQ(l["reason"], nullptr);
  }
  EXPECT_EQ(inputs, (std::set<std::string>{a.string(), b.string()}));
  EXPECT_NE(r.err.find("📄 转换 2 个文档（"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(out) / ".varo-batch.jsonl"));
  EXPECT_EQ(docs.calls, 2);

  // The same command again. Both products are still there, so nothing is converted (calls stays at
  // 2), but each input still gets a result line and a caller sees the complete set.
  ASSERT_EQ(r.go({"batch", a.string(), b.string(), "-o", out, "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("↩️  续传：跳过 2 个已完成文件\n"), std::string::npos) << r.err;
  EXPECT_EQ(docs.calls, 2);
  lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    // A resumed line is shorter than a converted one: three fields, among them the output path,
    // which the next step uses to delete one product.
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(l["resumed"], true);
  }

  // A deleted output makes its input to do again; the other is taken over.
  fs::remove(lines[0]["output"].get<std::string>());
  ASSERT_EQ(r.go({"batch", a.string(), b.string(), "-o", out, "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("↩️  续传：跳过 1 个已完成文件\n"), std::string::npos) << r.err;
  // Two conversions from the first run, none from the second and one for the deleted product make
  // three. The record alone is not enough to skip an input; its output must still exist.
  EXPECT_EQ(docs.calls, 3);
}

TEST(ConvertStartTest, OneFailingDocumentAmongSeveral) {
  FakeDocuments docs;
  InProcess r;
  auto a = r.file("a.docx", "x");
  auto broken = r.file("broken.docx", "x");
  const std::string out = (r.dir.path() / "out").string();
  ASSERT_EQ(r.go({"batch", a.string(), broken.string(), "-o", out, "--json"}), 0) << r.err;
  // Not a terminal: the mark comes without colour.
  EXPECT_NE(r.err.find("\n✗ " + broken.string() + " — 表格读不懂"), std::string::npos) << r.err;
  // The success, and the failure with no output.
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // Which of the two lines comes first depends on the workers, so the failed one is picked by its
  // null output and not by its position.
  const auto& failed = lines[0]["output"].is_null() ? lines[0] : lines[1];
  EXPECT_EQ(fs::path(failed["input"].get<std::string>()).filename(), "broken.docx");
  EXPECT_NE(failed["error"].get<std::string>().find("表格读不懂"), std::string::npos) << failed.dump();

  // Alone, the failure is the run's outcome and prints no extra line.
  ASSERT_EQ(r.go({broken.string(), "-o", out}), -1);
  EXPECT_EQ(r.err.find("✗ 表格读不懂"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: 表格读不懂"), std::string::npos);
}

TEST(ConvertStartTest, SingleDocumentMessagesAndImageFolders) {
  FakeDocuments docs;
  InProcess r;
  auto p = r.file("pictures.docx", "x");
  const fs::path out = r.dir.path() / "out";
  fs::create_directories(out);
  ASSERT_EQ(r.go({p.string(), "-o", out.string()}), 0) << r.err;
  EXPECT_NE(r.err.find("正在转换: pictures.docx\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  已保存: " + (out / "pictures.md").string() + " (document) + 2 张图片\n"),
            std::string::npos)
      << r.err;
  // The links gain a folder named after the document, images/a.png becoming images/pictures/a.png,
  // and the files are written to that same place. Documents that share an output folder can
  // therefore each have an a.png.
  EXPECT_EQ(platform::read_file(out / "pictures.md"),
            "![](images/pictures/a.png) ![](images/pictures/b.png) myimages/a.png");
  EXPECT_EQ(platform::read_file(out / "images" / "pictures" / "a.png"), "PNG1");
}

// A PDF stage whose outcome is chosen by the word after the file's PDF header.
struct FakePdf {
  FakePdf() {
    register_conversion_task("convert.pdf-local", [](const ConvertContext& ctx) {
      // "%PDF-1.4 " is nine characters long, so "%PDF-1.4 sparse" gives "sparse". A file has to
      // hold at least nine bytes, or substr() throws; a file with exactly nine gives an empty word
      // and takes the branch of ordinary text.
      const std::string kind = platform::read_file(ctx.input).substr(9);
      ConvertedDocument d;
      d.outcome.pages = 3;
      if (kind == "fails") throw Error("PDF 解析失败");
      if (kind == "empty") {
        d.outcome.empty_text = true;
      } else if (kind == "garbled") {
        d.outcome.garbled_text = true;
        d.outcome.char_count = 500;
      } else {
        d.markdown = "# text\n";
        d.outcome.char_count = kind == "sparse" ? 120 : 900;
        d.outcome.sparse_text = kind == "sparse";
      }
      // Plays a document of seven pages from which more was asked than it has: the selection is
      // cut to 1-5 and the cut is reported as a warning, not as an error.
      if (ctx.pages) {
        d.outcome.total_pages = 7;
        d.outcome.page_selection = "1-5";
        d.warnings.emplace_back("pages_clipped", "超出了文档页数，只转了第 1-5 页（共 7 页）");
      }
      return d;
    });
  }
  ~FakePdf() { register_conversion_task("convert.pdf-local", nullptr); }
};

TEST(ConvertStartTest, LocalPdfExtractionOutcomes) {
  FakePdf pdf;
  InProcess r;
  auto empty = r.file("scan.pdf", "%PDF-1.4 empty");
  auto sparse = r.file("thin.pdf", "%PDF-1.4 sparse");
  auto good = r.file("good.pdf", "%PDF-1.4 good");
  auto garbled = r.file("broken.pdf", "%PDF-1.4 garbled");
  const auto out = r.dir.path() / "out";
  fs::create_directories(out);

  // Alone under --ocr=off: the skip advice, no output, no failure.
  ASSERT_EQ(r.go({"--ocr=off", empty.string(), "-o", out.string(), "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("正在转换: scan.pdf\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  跳过（无可提取文本）。用 `--ocr=force` 识别它"), std::string::npos);
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["output"].is_null());
  EXPECT_EQ(lines[0]["reason"], "empty_text");

  // In a batch at the default level: listed for recognition.
  ASSERT_EQ(r.go({"batch", empty.string(), sparse.string(), good.string(), garbled.string(), "-o",
                  (r.dir.path() / "b").string(), "--json"}),
            0)
      << r.err;
  EXPECT_NE(r.err.find("scan.pdf — 无可提取文本（将尝试识别）"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.pdf — 提取到的是乱码（将尝试识别）"), std::string::npos);
  EXPECT_NE(r.err.find("  thin.pdf 可能是扫描件（提取文本过少）。"), std::string::npos);
  EXPECT_NE(r.err.find("📄 本地提取 4 个文件（"), std::string::npos);
  lines = json_lines(r.out);
  std::map<std::string, nlohmann::json> by_input;
  // Keyed by file name because the lines come in no fixed order. A later line for the same input
  // would replace the earlier one.
  for (const auto& l : lines) by_input[fs::path(l["input"].get<std::string>()).filename().string()] = l;
  EXPECT_EQ(by_input["thin.pdf"]["reason"], "low_text");
  EXPECT_EQ(by_input["good.pdf"]["reason"], nullptr);
  EXPECT_EQ(by_input["scan.pdf"]["reason"], "needs_ocr");

  // A page selection: the suffix, the clipped warning on the line and in the result.
  ASSERT_EQ(r.go({good.string(), "--pages", "1-5,10", "-o", out.string(), "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("good-p1-5_10.md（第 1-5 页 / 共 7 页，900 字符）"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  good.pdf：超出了文档页数，只转了第 1-5 页（共 7 页）"), std::string::npos);
  lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["warning_items"][0]["code"], "pages_clipped");
}

// A PDF that an earlier run found without text goes to the follow-up again,
// even when every other PDF of the group failed.
TEST(ConvertStartTest, PdfsKnownWithoutTextReachTheFollowUpWhenTheRestFailed) {
  FakePdf pdf;
  InProcess r;
  auto scan = r.file("scan.pdf", "%PDF-1.4 empty");
  auto bad = r.file("bad.pdf", "%PDF-1.4 fails");
  const std::string out = (r.dir.path() / "b").string();
  // The first run puts on record that scan.pdf has no text. Its status is not checked; the
  // "needs_ocr" line is proof that the record holds what the second run needs.
  r.go({"batch", scan.string(), "-o", out, "--json"});
  ASSERT_NE(r.out.find("needs_ocr"), std::string::npos) << r.out << r.err;

  // --retry 0 leaves the failing PDF a single attempt. The point is that scan.pdf is not parsed
  // again and still gets its follow-up, although the only PDF that is parsed fails.
  r.go({"batch", scan.string(), bad.string(), "-o", out, "--json", "--retry", "0"});
  EXPECT_NE(r.err.find("续传：1 个文件上轮已确认没有内容"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  ❌ " + bad.string() + " — PDF 解析失败"), std::string::npos) << r.err;
  bool followed_up = false;
  for (const auto& l : json_lines(r.out))
    if (l.value("input", "") == scan.string() && l.value("reason", "") == "needs_ocr") followed_up = true;
  EXPECT_TRUE(followed_up) << r.out << r.err;
}

// A single PDF shows a spinner while it is parsed, only on a terminal, and
// the spinner leaves no line behind.
TEST(ConvertStartTest, TheParsingSpinnerShowsOnlyOnATerminal) {
  FakePdf pdf;
  InProcess r;
  auto good = r.file("good.pdf", "%PDF-1.4 good");
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
    r.err_terminal = terminal;
    // Each pass writes to a folder of its own, so the second conversion does not meet the product
    // of the first.
    const auto out = r.dir.path() / (terminal ? "t" : "n");
    fs::create_directories(out);
    ASSERT_EQ(r.go({good.string(), "-o", out.string()}), 0) << r.err;
    EXPECT_EQ(r.err.find("本地解析中…\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("本地解析中…") != std::string::npos, terminal) << r.err;
    if (terminal) {
      // A carriage return followed by the erase-line sequence removes the spinner, and the saved
      // line begins in the same place. The check two lines above complements it: the spinner text
      // is not ended by a line break.
      EXPECT_NE(r.err.find("本地解析中…\r\x1b[2K  已保存: "), std::string::npos) << r.err;
    }
  }
}

TEST(ConvertStartTest, StagesWithoutAConverterFailClearly) {
  InProcess r;
  // Removed explicitly, so that the test does not depend on which converters earlier tests left
  // registered.
  register_conversion_task("convert.document", nullptr);
  ConvertContext ctx;
  ctx.input = "a.docx";
  try {
    registered_task_run("convert.document", ctx);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "这类输入的转换（convert.document）在这个版本里还不可用：a.docx");
  }
  // Without an engine, AI work stops at the pre-check.
  auto a = r.file("a.mp3", "x");
  // No engine broker is installed here, so an input that needs one is refused with status 1 before
  // any converter is looked for.
  EXPECT_EQ(r.go({a.string(), "-o", (r.dir.path() / "o").string()}), 1);
  EXPECT_NE(r.err.find("这个版本还接不上它们（convert.audio）"), std::string::npos) << r.err;
}

// A broker that sends all AI work to the cloud, or asks for a choice.
struct CloudBroker : EngineBroker {
  // While set, decide() throws instead of answering. One override for any group clears it for all
  // of them, which is enough for tests that ask a single question.
  bool ask = false;
  EngineDecision decide(const std::string&, const fs::path&, const Cli&) override {
    if (ask) {
      struct Required {
        std::string message() const { return "要选引擎"; }
        const char* code() const { return "engine_choice_required"; }
      };
      // The thrown object carries a stable code next to its text, so "a choice is needed" can be
      // told apart from an ordinary failure.
      throw Error::of(Required{});
    }
    return EngineDecision::Cloud;
  }
  std::optional<std::string> local_reason(BillingGroup, bool) override { return std::nullopt; }
  void override_set(BillingGroup, EngineDecision) override { ask = false; }
};

TEST(ConvertStartTest, PaidSkipDropsBilledInputsAndConvertsTheRest) {
  FakeDocuments docs;
  auto broker = std::make_shared<CloudBroker>();
  set_engine_broker(broker);
  InProcess r;
  auto a = r.file("a.mp3", "x");
  auto b = r.file("b.png", kPng);
  auto c = r.file("c.docx", "x");
  // The recording and the picture are billed under this broker and are dropped before any work.
  // The document costs nothing, so it is converted and the status stays 0.
  ASSERT_EQ(r.go({"--paid=skip", "batch", a.string(), b.string(), c.string(), "-o",
                  (r.dir.path() / "out").string(), "--json"}),
            0)
      << r.err;
  EXPECT_NE(r.err.find("2 个文件要花额度，按 --paid=skip 跳过了（没转、没扣）："), std::string::npos)
      << r.err;
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["input"], c.string());

  // Billed inputs of more than 1 GiB together stop the batch before anything runs.
  auto m1 = r.file("m1.mp4", "x"), m2 = r.file("m2.mp4", "x"), m3 = r.file("m3.mp4", "x");
  // Each .mp4 holds one byte, but a container whose sound cannot be measured counts as 500 MiB in
  // the guard: 3 x 500 = 1500, over the limit of 1024. Two of them would count 1000 and pass.
  EXPECT_EQ(r.go({"batch", m1.string(), m2.string(), m3.string(), "-o", (r.dir.path() / "o3").string()}), 1);
  EXPECT_NE(r.err.find("批量文件总大小超限（1500MB），最大 1024MB"), std::string::npos) << r.err;
  // The same three recordings do not trip the guard here, because --paid=skip removes them before
  // the sizes are added up. Only the document remains.
  EXPECT_EQ(r.go({"--paid=skip", "batch", m1.string(), m2.string(), m3.string(), c.string(), "-o",
                  (r.dir.path() / "o4").string()}),
            0)
      << r.err;

  // A group set to "ask" with nobody to ask ends the run before anything runs.
  broker->ask = true;
  EXPECT_EQ(r.go({"--json", a.string(), c.string(), "-o", (r.dir.path() / "out2").string()}), -1);
  EXPECT_NE(r.err.find("录音设成了「每次问我」"), std::string::npos) << r.err;
  // Two is the total from the --paid=skip runs above. The run that had nobody to ask stopped
  // before its free document was converted.
  EXPECT_EQ(docs.calls, 2);
  set_engine_broker(nullptr);
}

// A registered converter for one stage that records what it was given and
// fails for inputs whose text holds "fail".
struct FakeStage {
  std::string stage;
  // Guards seen, since a stage may run on several workers. Tests read seen directly after go() has
  // returned, when no converter is running any more.
  std::mutex mu;
  std::vector<ConvertContext> seen;
  explicit FakeStage(std::string s) : stage(std::move(s)) {
    register_conversion_task(stage, [this](const ConvertContext& ctx) {
      {
        // The lock covers only the append, so that workers are not forced to run one after
        // another.
        std::lock_guard lk(mu);
        seen.push_back(ctx);
      }
      // The label is what the user gave, an address for a web page, whereas the input path may be
      // a local copy. The context is recorded before the throw, so failed attempts are counted by
      // calls().
      if (ctx.label.find("fail") != std::string::npos) throw Error("抓不到 " + ctx.label);
      ConvertedDocument d;
      d.markdown = "# " + ctx.label + "\n";
      return d;
    });
  }
  ~FakeStage() { register_conversion_task(stage, nullptr); }
  size_t calls() {
    std::lock_guard lk(mu);
    return seen.size();
  }
};

TEST(RunnerTest, AFailedWebGroupEndsTheRun) {
  struct Case {
    std::vector<std::string> pages;
    int code;
    bool document_converted;
    std::optional<std::string> err_part, err_absent;
  };
  const std::vector<Case> cases = {
      // Every page failed: the first page's error, nothing after the group runs.
      {{"https://example.com/fail1", "https://example.com/fail2", "https://example.com/fail3"},
       -1,
       false,
       "ERROR: 抓不到 https://example.com/fail1",
       std::nullopt},
      // A single page fails quietly and ends the run.
      {{"https://example.com/fail1"}, -1, false, "ERROR: 抓不到 https://example.com/fail1", "✗ 抓不到"},
      // One of two pages fails: its line is printed and the rest goes on.
      {{"https://example.com/fail1", "https://example.com/ok"},
       0,
       true,
       "✗ 抓不到 https://example.com/fail1",
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDocuments docs;
    FakeStage web("convert.url");
    InProcess r;
    auto doc = r.file("a.docx", "x");
    // One worker makes the pages run in the given order, so "the first page's error" is certain to
    // be the one of fail1.
    std::vector<std::string> args = {"-w", "1", "-o", (r.dir.path() / "out").string()};
    args.insert(args.end(), c.pages.begin(), c.pages.end());
    args.push_back(doc.string());
    EXPECT_EQ(r.go(args), c.code) << r.err;
    EXPECT_EQ(docs.calls > 0, c.document_converted) << r.err;
    if (c.err_part) {
      EXPECT_NE(r.err.find(*c.err_part), std::string::npos) << r.err;
    }
    if (c.err_absent) {
      EXPECT_EQ(r.err.find(*c.err_absent), std::string::npos) << r.err;
    }
    // Each page is tried exactly once, even after others have failed: a failure does not cut the
    // group short, and a plain Error is not repeated.
    EXPECT_EQ(web.calls(), c.pages.size());
  }
}

TEST(RunnerTest, WebPagesLandUnderTheirAddressNames) {
  FakeStage web("convert.url");
  InProcess r;
  const fs::path out = r.dir.path() / "out";
  // The first address gives its last path part with %20 decoded and the extension replaced, hence
  // "deep sea.md". The second has no path, so the host name is used and only ".md" is added.
  ASSERT_EQ(r.go({"https://example.com/papers/deep%20sea.html", "https://example.com/", "-o", out.string(),
                  "--json"}),
            0)
      << r.err;
  EXPECT_NE(r.err.find("\n🌐 抓取 2 个网页（2 路并发）"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out / "deep sea.md")) << r.err;
  EXPECT_TRUE(fs::exists(out / "example.com.md")) << r.err;
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // A page refused by the address check never reaches the converter.
  EXPECT_EQ(r.go({"http://127.0.0.1:8080/admin", "-o", out.string()}), 1);
  EXPECT_NE(r.err.find("暂时无法访问本机 / 私网地址（127.0.0.1）"), std::string::npos) << r.err;
  EXPECT_EQ(web.calls(), 2u);
}

TEST(RunnerTest, StopOnBlockLeavesTheRestOfTheGroupUnfetched) {
  // The real web stage is used here and not a fake, because the block has to be recognised from an
  // actual 403 answer.
  register_builtin_tasks();
  // The stub listens on the loopback address, which the address check refuses otherwise. The
  // permission is process-wide and is withdrawn at the end of the test.
  allow_loopback_targets_for_tests(true);
  varo::testing::HttpStub stub([](const varo::testing::StubRequest& r) {
    if (r.target == "/blocked")
      return varo::testing::StubResponse{403, {{"Content-Type", "text/html"}}, "no"};
    return varo::testing::StubResponse{
        200,
        {{"Content-Type", "text/html"}},
        "<html><head><title>Ok</title></head><body><p>fine text</p></body></html>"};
  });
  InProcess r;
  // The first page is blocked and the second is therefore not tried. No page succeeded, so the run
  // ends by throwing the error of the blocked page.
  EXPECT_EQ(r.go({"--stop-on-block", stub.base_url() + "/blocked", stub.base_url() + "/ok", "-o",
                  (r.dir.path() / "out").string() + "/"}),
            -1);
  EXPECT_NE(r.err.find("✗ " + stub.base_url() + "/ok — 前面一本被网站拦下了，这本没有取。稍后再试"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: 暂时无法访问该页面（127.0.0.1）"), std::string::npos) << r.err;
  // The blocked page was fetched once (after its PDF probe), and once more by
  // the headless browser where there is one; the next one never.
  size_t blocked = 0, next = 0;
  for (const auto& q : stub.requests()) {
    // Adding a comparison counts the matching requests. The probe for a PDF is left out because it
    // does not use GET for the whole page.
    blocked += q.method == "GET" && q.target == "/blocked";
    next += q.method == "GET" && q.target == "/ok";
  }
  EXPECT_EQ(blocked, varo::browser::browser_executable_find() ? 2u : 1u);
  EXPECT_EQ(next, 0u);
  // Without the switch the second page is fetched and lands.
  EXPECT_EQ(r.go({stub.base_url() + "/blocked", stub.base_url() + "/ok", "-o",
                  (r.dir.path() / "out2").string() + "/"}),
            0)
      << r.err;
  EXPECT_TRUE(fs::exists(r.dir.path() / "out2" / "Ok.md")) << r.err;
  allow_loopback_targets_for_tests(false);
}

TEST(RunnerTest, AddressesOfPdfsAreDownloadedAndConvertedAsPdfs) {
  FakeStage pdfs("convert.pdf-local");
  FakeStage web("convert.url");
  allow_loopback_targets_for_tests(true);
  varo::testing::HttpStub stub([](const varo::testing::StubRequest& r) {
    // The address ends in .PDF and the body begins with a PDF header, which outweighs the
    // text/plain type the server declares.
    if (r.target == "/files/Paper.PDF")
      return varo::testing::StubResponse{200, {{"Content-Type", "text/plain"}}, "%PDF-1.4 body"};
    // Nothing in this address suggests a PDF, so the declared type has to decide. It is matched
    // without regard to case or parameters, and the header may come after some leading bytes.
    if (r.target == "/download?id=7")
      return varo::testing::StubResponse{
          200, {{"Content-Type", "Application/PDF; qs=1"}}, "junk%PDF-1.5 body"};
    return varo::testing::StubResponse{200, {{"Content-Type", "text/html"}}, "<html>error page</html>"};
  });
  InProcess r;
  const fs::path out = r.dir.path() / "out";
  const std::string direct = stub.base_url() + "/files/Paper.PDF",
                    probed = stub.base_url() + "/download?id=7", fake = stub.base_url() + "/broken.pdf";
  ASSERT_EQ(r.go({direct, probed, fake, "-o", out.string() + "/", "--json"}), 0) << r.err;
  // The two PDFs went the PDF road; the ".pdf" address that served a page went the page road.
  ASSERT_EQ(pdfs.calls(), 2u);
  EXPECT_EQ(web.calls(), 1u);
  // Compared as a set because the two downloads may finish in either order. The names come from
  // the addresses: the extension is brought to lower case, and "/download?id=7" loses its query
  // and gains ".pdf".
  EXPECT_EQ(
      (std::set<std::string>{pdfs.seen[0].input.filename().string(), pdfs.seen[1].input.filename().string()}),
      (std::set<std::string>{"Paper.pdf", "download.pdf"}));
  std::set<std::string> inputs;
  for (const auto& l : json_lines(r.out)) inputs.insert(l["input"].get<std::string>());
  // Result lines name the addresses the user typed and not the temporary copies, so a caller can
  // match them to its own list.
  EXPECT_EQ(inputs, (std::set<std::string>{direct, probed, fake}));
  EXPECT_TRUE(fs::exists(out / "Paper.md")) << r.err;
  EXPECT_TRUE(fs::exists(out / "download.md")) << r.err;
  // The downloads are gone with the run.
  EXPECT_FALSE(fs::exists(pdfs.seen[0].input));
  allow_loopback_targets_for_tests(false);
}

TEST(RunnerTest, RefusedWebNoticeSkipsThePagesAndEndsWithItsError) {
  struct Declined {
    std::string message() const { return "没同意网页抓取须知"; }
    const char* code() const { return "url_notice_declined"; }
  };
  // The hook is told whether --yes was given. Throwing means refusal; returning lets the pages
  // run.
  set_web_notice_check([](bool yes) {
    if (!yes) throw Error::of(Declined{});
  });
  FakeDocuments docs;
  FakeStage web("convert.url");
  InProcess r;
  auto doc = r.file("a.docx", "x");
  // The refusal takes out only the web pages. The document is still converted, and the refusal is
  // thrown at the end, which is why the status is -1 although one input succeeded.
  EXPECT_EQ(r.go({"--progress", "ndjson", "https://example.com/a", "https://example.com/b", doc.string(),
                  "-o", (r.dir.path() / "out").string()}),
            -1);
  EXPECT_NE(r.err.find("⚠ 没同意网页抓取须知（2 个网址未转换）"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: 没同意网页抓取须知"), std::string::npos) << r.err;
  EXPECT_EQ(docs.calls, 1);
  EXPECT_EQ(web.calls(), 0u);
  int warnings = 0;
  for (const auto& l : json_lines(r.out))
    if (l.value("type", "") == "warning" && l.value("reason", "") == "url_notice_declined") ++warnings;
  // One warning for each address, so that a caller reading events learns the fate of each input
  // and not just that the notice was declined.
  EXPECT_EQ(warnings, 2);
  // With --yes the notice is accepted and the pages run.
  EXPECT_EQ(r.go({"-y", "https://example.com/a", "-o", (r.dir.path() / "out2").string()}), 0) << r.err;
  EXPECT_EQ(web.calls(), 1u);
  set_web_notice_check(nullptr);
}

// A broker for one run: asks for groups set to "ask" until this run's
// override is set, then follows it; otherwise the given decision.
struct RunBroker : EngineBroker {
  std::set<BillingGroup> ask;
  EngineDecision decision = EngineDecision::Cloud;
  std::optional<std::string> local;
  // Filled by override_set() and kept as long as the broker lives. A test that runs the command
  // again with the same broker has to clear it, or the earlier answer decides and no question is
  // asked.
  std::map<BillingGroup, EngineDecision> overrides;
  // The order of the tests is the rule: an engine named on the command line wins, then an answer
  // already given in this run, then "ask", and the default decision comes last. If "ask" came
  // before the overrides, the question would come back after it had been answered.
  EngineDecision decide(const std::string& stage, const fs::path&, const Cli& cli) override {
    // Dereferenced without a test, so decide() may be called only for stages that belong to a
    // billing group.
    const BillingGroup g = *billing_group_of(stage);
    if (cli.engine == EngineChoice::Local) return EngineDecision::Local;
    if (cli.engine == EngineChoice::Cloud) return EngineDecision::Cloud;
    if (auto it = overrides.find(g); it != overrides.end()) return it->second;
    if (ask.count(g)) {
      struct Required {
        std::string message() const { return "要选引擎"; }
        const char* code() const { return "engine_choice_required"; }
      };
      throw Error::of(Required{});
    }
    return decision;
  }
  std::optional<std::string> local_reason(BillingGroup, bool) override { return local; }
  void override_set(BillingGroup g, EngineDecision e) override { overrides[g] = e; }
};

// A RunBroker installed for one test; on leaving, even through a failed
// assertion, the broker and any cost confirmation are taken down again.
struct InstalledBroker {
  // The test and the program share the one broker, so a test can change ask, decision or overrides
  // between two runs without installing it again.
  std::shared_ptr<RunBroker> broker = std::make_shared<RunBroker>();
  InstalledBroker() { set_engine_broker(broker); }
  ~InstalledBroker() {
    set_metered_confirmation(nullptr);
    set_engine_broker(nullptr);
  }
  RunBroker* operator->() const { return broker.get(); }
};

// resize_file() fills the added length with zero bytes, so a large file is made without writing
// its content. The first bytes are set beforehand: a .pdf must keep its header to pass the content
// check.
fs::path sized_file(InProcess& r, const std::string& name, uint64_t size) {
  auto p = r.file(name, name.ends_with(".pdf") ? "%PDF-1.4\n" : "x");
  fs::resize_file(p, size);
  return p;
}

TEST(RunnerTest, DecliningMeteredWorkKeepsWhatWasConverted) {
  FakeDocuments docs;
  FakeStage audio("convert.audio");
  InstalledBroker broker;
  std::vector<std::string> asked;
  // The hook stands for the question about cost. Answering false drops the metered inputs and lets
  // the rest go on, so the run ends with 0 and the document is kept. The request lists the
  // recording alone, as documents cost nothing.
  set_metered_confirmation([&](const RunnerRequest& req) {
    for (const auto& m : req.metered) asked.push_back(m.text);
    return false;
  });
  InProcess r;
  auto doc = r.file("a.docx", "x");
  auto talk = r.file("talk.mp3", "x");
  EXPECT_EQ(r.go({doc.string(), talk.string(), "-o", (r.dir.path() / "out").string()}), 0) << r.err;
  EXPECT_EQ(docs.calls, 1);
  EXPECT_EQ(audio.calls(), 0u);
  EXPECT_EQ(asked, std::vector<std::string>{talk.string()});
  // Confirmed, the recording is transcribed and lands beside the document.
  set_metered_confirmation([](const RunnerRequest&) { return true; });
  EXPECT_EQ(r.go({doc.string(), talk.string(), "-o", (r.dir.path() / "out2").string()}), 0) << r.err;
  EXPECT_EQ(audio.calls(), 1u);
  EXPECT_TRUE(audio.seen[0].cloud);
  EXPECT_TRUE(fs::exists(r.dir.path() / "out2" / "talk.md"));
}

// A product counted as done when the cost was confirmed but gone by the
// time its group starts: the run stops instead of billing it unconfirmed.
TEST(RunnerTest, AProductChangedAfterThePaidConfirmationStopsTheRun) {
  FakeStage audio("convert.audio");
  InstalledBroker broker;
  set_metered_confirmation([](const RunnerRequest&) { return true; });
  InProcess r;
  auto talk = r.file("talk.mp3", "x");
  auto more = r.file("more.mp3", "y");
  const fs::path out = r.dir.path() / "out";
  fs::create_directories(out);
  ASSERT_EQ(r.go({"batch", talk.string(), "-o", out.string(), "--yes"}), 0) << r.err;
  ASSERT_TRUE(fs::exists(out / "talk.md"));
  ASSERT_EQ(audio.calls(), 1u);

  // Taken over again while nothing changed.
  ASSERT_EQ(r.go({"batch", talk.string(), more.string(), "-o", out.string()}), 0) << r.err;
  EXPECT_NE(r.err.find("续传：跳过 1 个已完成文件"), std::string::npos) << r.err;
  EXPECT_EQ(audio.calls(), 2u);
  // Leaves something to pay for in the last run. With both products in place there would be no
  // metered input, no confirmation and therefore no chance for the hook to interfere.
  fs::remove(out / "more.md");

  // Deleted between the confirmation and the group's start.
  set_metered_confirmation([&](const RunnerRequest&) {
    fs::remove(out / "talk.md");
    return true;
  });
  EXPECT_EQ(r.go({"batch", talk.string(), more.string(), "-o", out.string()}), -1);
  EXPECT_NE(r.err.find("「" + talk.string() + "」的产物在付费确认之后发生了变化"), std::string::npos)
      << r.err;
  // Still two calls: the run stops before the group starts, so more.mp3, which was confirmed, is
  // not billed either.
  EXPECT_EQ(audio.calls(), 2u);
}

// Recognition of pictures is retried under the shared rule in the cloud;
// on the local engine a failure ends the picture at once.
TEST(RunnerTest, APictureIsRetriedOnlyWhenItsRecognitionRunsInTheCloud) {
  InstalledBroker broker;
  set_metered_confirmation([](const RunnerRequest&) { return true; });
  std::atomic<int> calls{0};
  std::vector<bool> cloud;
  register_conversion_task("convert.image", [&](const ConvertContext& ctx) {
    cloud.push_back(ctx.cloud);
    // The first two calls fail with an error that may be retried. With --retry 2 the cloud gets 1
    // + 2 = 3 attempts and the last one succeeds; the local engine stops after its first failure
    // and the run throws.
    if (++calls <= 2) throw Error::of(Transient{"连接断了"});
    ConvertedDocument d;
    d.markdown = "# 图\n";
    return d;
  });
  InProcess r;
  auto photo = r.file("photo.png", kPng);
  struct Case {
    std::string engine;
    int code;
    int calls;
  };
  for (const auto& c : {Case{"cloud", 0, 3}, Case{"local", -1, 1}}) {
    SCOPED_TRACE(c.engine);
    calls = 0;
    cloud.clear();
    const fs::path out = r.dir.path() / ("out-" + c.engine);
    EXPECT_EQ(r.go({"batch", photo.string(), "--engine", c.engine, "--retry", "2", "-o", out.string()}),
              c.code)
        << r.err;
    EXPECT_EQ(calls.load(), c.calls);
    // Each attempt must have run on the engine the case names, so the expected list repeats one
    // value as often as there were calls. A repeat does not change over to the other engine.
    EXPECT_EQ(cloud, std::vector<bool>(static_cast<size_t>(c.calls), c.engine == "cloud"));
    EXPECT_EQ(fs::exists(out / "photo.md"), c.code == 0) << r.err;
    if (c.code == 0) {
      EXPECT_NE(r.err.find("  已保存: " + (out / "photo.md").string()), std::string::npos) << r.err;
    }
  }
  register_conversion_task("convert.image", nullptr);
}

// A picture over the local engine's limit goes to the cloud; the others of
// the group stay on the local engine, which is what was priced.
TEST(RunnerTest, OnlyThePictureOverTheLocalLimitGoesToTheCloud) {
  InstalledBroker broker;
  broker->decision = EngineDecision::Local;
  std::vector<std::string> metered;
  set_metered_confirmation([&](const RunnerRequest& req) {
    for (const auto& m : req.metered) metered.push_back(m.path.filename().string());
    return true;
  });
  FakeStage images("convert.image");
  InProcess r;
  auto small = r.file("small.png", kPng);
  auto big = r.file("big.png", kPng);
  // Only the length grows. The picture bytes at the front stay, so the file still passes as a PNG
  // and differs from small.png in size alone.
  fs::resize_file(big, 30ULL * 1000 * 1000);
  ASSERT_EQ(r.go({small.string(), big.string(), "-o", (r.dir.path() / "out").string()}), 0) << r.err;
  EXPECT_EQ(metered, std::vector<std::string>{"big.png"});
  std::map<std::string, bool> cloud;
  for (const auto& ctx : images.seen) cloud[ctx.input.filename().string()] = ctx.cloud;
  EXPECT_EQ(cloud, (std::map<std::string, bool>{{"big.png", true}, {"small.png", false}}));
}

// A single picture shows a spinner with its size instead of the converting
// line, only on a terminal; the spinner leaves no line behind.
TEST(RunnerTest, ASinglePictureShowsASizedSpinnerOnATerminal) {
  InstalledBroker broker;
  broker->decision = EngineDecision::Local;
  FakeStage images("convert.image");
  InProcess r;
  auto photo = r.file("photo.png", kPng);
  // 3145728 bytes are 3 x 1024 x 1024, which the spinner shows as "3.0 MB".
  fs::resize_file(photo, 3145728);
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
    r.err_terminal = terminal;
    const auto out = r.dir.path() / (terminal ? "t" : "n");
    ASSERT_EQ(r.go({photo.string(), "-o", out.string()}), 0) << r.err;
    EXPECT_EQ(r.err.find("正在转换"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AI 识别中（3.0 MB）...") != std::string::npos, terminal) << r.err;
    if (terminal) {
      EXPECT_NE(r.err.find("AI 识别中（3.0 MB）...\r\x1b[2K"), std::string::npos) << r.err;
    }
  }
}

TEST(ConvertSpinner, SizesInBytesKilobytesAndMegabytes) {
  // The unit is chosen from the exact size and the number is rounded afterwards. So 1023 stays in
  // bytes and 1024 becomes "1.0 KB", while 1048575 is one byte short of a megabyte and shows as
  // "1024.0 KB".
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},       {1000, "1000 B"},       {1023, "1023 B"},    {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {3145728, "3.0 MB"},
  };
  for (const auto& [bytes, size] : cases)
    EXPECT_EQ(spinner_text_sized("AI 识别中", bytes), "AI 识别中（" + size + "）...") << bytes;
}

TEST(RunnerTest, RecognitionQuotesKeepWhatTheCallerGave) {
  FakeStage scans("convert.pdf-cloud");
  InstalledBroker broker;
  broker->decision = EngineDecision::Local;
  InProcess r;
  auto a = r.file("a.pdf", "%PDF-1.4 a");
  auto b = r.file("b.pdf", "%PDF-1.4 b");
  // --ocr=force sends both PDFs to recognition, but a quote is given for the first one only. That
  // quote must be kept as it is, and the program makes one for the second.
  ASSERT_EQ(r.go({"--ocr=force", "--expect-quote", a.string() + "=v1:9:given", a.string(), b.string(), "-o",
                  (r.dir.path() / "out").string()}),
            0)
      << r.err;
  EXPECT_EQ(lookup_expected_quote(a.string()), "v1:9:given");
  auto q = lookup_expected_quote(b.string());
  ASSERT_TRUE(q);
  // b.pdf holds ten characters, so the quote made for it starts with "v1:0:10-". What follows the
  // dash is left unchecked.
  EXPECT_EQ(q->rfind("v1:0:" + std::to_string(fs::file_size(b)) + "-", 0), 0u) << *q;
  EXPECT_EQ(scans.calls(), 2u);
}

TEST(ConvertStartTest, ATooLargePdfIsRecognisedFromItsDownsizedCopy) {
  FakeStage scans("convert.pdf-cloud");
  InstalledBroker broker;
  // The metered work is confirmed; what is tested is the downsized copy.
  set_metered_confirmation([](const RunnerRequest&) { return true; });
  InProcess r;
  const fs::path small = r.file("small-copy.pdf", "%PDF small");
  set_pdf_downsizer([&](const fs::path& p, int) {
    return DownsizedPdf{small, fs::file_size(p), fs::file_size(small), 3, nullptr};
  });
  auto big = sized_file(r, "big.pdf", 150ULL * 1048576);
  ASSERT_EQ(
      r.go({"--ocr=force", "--engine", "cloud", big.string(), "-o", (r.dir.path() / "out").string() + "/"}),
      0)
      << r.err;
  // The line about the size limit is printed even though the run goes on. 150 x 1048576 bytes show
  // as 150MB, and the copy of a few bytes shows as 0MB.
  EXPECT_NE(r.err.find("✗ " + big.string() + " 过大（150MB），最大 100MB\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  正在本地瘦身…\n  ✓ 已瘦身 150MB → 0MB（重压 3 张图），继续处理\n"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(scans.calls(), 1u);
  EXPECT_EQ(scans.seen[0].input, small);
  // The converter reads the small copy, but the label stays that of the user's file, and the
  // product is called big.md and not small-copy.md.
  EXPECT_EQ(scans.seen[0].label, big.string());
  EXPECT_TRUE(fs::exists(r.dir.path() / "out" / "big.md")) << r.err;
  set_pdf_downsizer(nullptr);
}

TEST(ConvertStartTest, GroupsSetToAskUnderEstimatePaidSkipAndTheQuestion) {
  InstalledBroker broker;
  broker->ask = {BillingGroup::Scans, BillingGroup::Recordings};
  FakeStage audio("convert.audio");
  FakeStage images("convert.image");
  InProcess r;
  auto huge = sized_file(r, "huge.pdf", 150ULL * 1048576);
  auto talk = r.file("talk.mp3", "x");

  // --estimate: the scan group only the local engine can take is priced
  // there; the recordings are priced for the cloud and marked "ask".
  ASSERT_EQ(r.go({"--estimate", "--ocr=force", "--json", huge.string(), talk.string(), "-o",
                  (r.dir.path() / "o1").string()}),
            0)
      << r.err;
  std::vector<nlohmann::json> estimates;
  for (auto& l : json_lines(r.out))
    if (l.value("type", "") == "estimate" || l.contains("quota")) estimates.push_back(l);
  ASSERT_EQ(estimates.size(), 2u) << r.out;
  // The fields of an estimate stand either at the top of the line or under an "estimate" key; both
  // forms are accepted. The recording comes first although it was given second.
  const auto& talk_line = estimates[0].contains("estimate") ? estimates[0]["estimate"] : estimates[0];
  const auto& huge_line = estimates[1].contains("estimate") ? estimates[1]["estimate"] : estimates[1];
  EXPECT_EQ(talk_line["input"], talk.string());
  EXPECT_EQ(talk_line["engine"], "ask");
  EXPECT_EQ(talk_line["quota"], "audio_minutes");
  EXPECT_TRUE(talk_line["units"].is_null());
  EXPECT_EQ(huge_line["input"], huge.string());
  // The scan has 150 MB and the cloud takes at most 100, so no question is left for it: it is
  // priced for the local engine with 0 units and no quote. The recording could still go either way
  // and stays "ask".
  EXPECT_EQ(huge_line["engine"], "kestrel");
  EXPECT_EQ(huge_line["units"], 0);
  EXPECT_TRUE(huge_line["quote"].is_null());
  EXPECT_EQ(audio.calls() + images.calls(), 0u);

  // --paid=skip: the groups go to the cloud for this run and are dropped unasked.
  broker->overrides.clear();
  auto photo = r.file("photo.png", kPng);
  ASSERT_EQ(r.go({"--paid=skip", photo.string(), talk.string(), "-o", (r.dir.path() / "o2").string()}), 0)
      << r.err;
  EXPECT_NE(r.err.find("2 个文件要花额度，按 --paid=skip 跳过了（没转、没扣）：\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("每次问我"), std::string::npos) << r.err;
  EXPECT_EQ(audio.calls() + images.calls(), 0u);

  // The question on a terminal: "3" is refused, "2" sends the images to the cloud.
  broker->overrides.clear();
  std::set<BillingGroup> confirmed;
  set_metered_confirmation([&](const RunnerRequest& req) {
    confirmed = req.engine_context.confirmed;
    return true;
  });
  r.in_terminal = r.err_terminal = true;
  // Two answers, one on each line. "3" is not on offer, so the prompt is repeated and reads the
  // next line; the run goes on only because a valid answer follows.
  r.input = "3\n2\n";
  ASSERT_EQ(r.go({photo.string(), "-o", (r.dir.path() / "o3").string()}), 0) << r.err;
  EXPECT_NE(r.err.find("\n这一批有扫描件与图片 1 个，设成了「每次问我」：\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  请输入 [1/2] 里的一个数字。\n"), std::string::npos) << r.err;
  // The group answered for is marked as confirmed in the request, so the step that confirms the
  // cost knows the user has already chosen the paid engine. The recordings were not part of this
  // run and do not appear.
  EXPECT_EQ(confirmed, std::set<BillingGroup>{BillingGroup::Scans});
  EXPECT_EQ(images.calls(), 1u);
  EXPECT_TRUE(images.seen[0].cloud);

  // An empty answer cancels: nothing converted, success.
  broker->overrides.clear();
  r.input = "\n";
  // Cancelling is the user's own choice and not a failure, hence status 0. The count of image
  // calls stays at the one from the run before.
  EXPECT_EQ(r.go({photo.string(), "-o", (r.dir.path() / "o4").string()}), 0) << r.err;
  EXPECT_NE(r.err.find("已取消：这一批没有转换，也没有花额度。\n"), std::string::npos);
  EXPECT_EQ(images.calls(), 1u);
}

// The quotes fixed for the engine question are kept under each input's
// path, also where the input is shown under another label (a downloaded PDF
// shows its address).
TEST(ConvertStartTest, QuestionQuotesAreKeptUnderTheInputPath) {
  InstalledBroker broker;
  broker->ask = {BillingGroup::Scans};
  FakeStage scans("convert.pdf-cloud");
  allow_loopback_targets_for_tests(true);
  varo::testing::HttpStub stub([](const varo::testing::StubRequest&) {
    return varo::testing::StubResponse{200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4 body"};
  });
  InProcess r;
  r.file("scan.pdf", "%PDF-1.4\n");
  // The current folder belongs to the whole process, so it is put back even when an assertion ends
  // the test early. cwd is declared after r and is therefore destroyed first, which takes the
  // process out of the temporary folder before the fixture goes.
  struct Cwd {
    fs::path was = fs::current_path();
    ~Cwd() { fs::current_path(was); }
  } cwd;
  fs::current_path(r.dir.path());
  std::vector<std::pair<std::string, std::string>> quotes;
  set_metered_confirmation([&](const RunnerRequest& req) {
    quotes = req.engine_context.question_quotes;
    return true;
  });
  r.in_terminal = r.err_terminal = true;
  struct Case {
    std::string input;
    bool downloaded;  // the stage then gets the downloaded copy's path
  };
  const Case cases[] = {{"scan.pdf", false}, {stub.base_url() + "/paper.pdf", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    broker->overrides.clear();
    quotes.clear();
    r.input = "2\n";
    const size_t before = scans.calls();
    ASSERT_EQ(r.go({"--ocr=force", c.input, "-o", (r.dir.path() / ("o" + std::to_string(++n))).string()}), 0)
        << r.err;
    ASSERT_EQ(scans.calls(), before + 1) << r.err;
    // The path of a downloaded copy is not known beforehand, so it is taken from what the stage
    // was given. For the local file it is the relative name exactly as typed.
    const std::string path = c.downloaded ? scans.seen.back().input.string() : c.input;
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0].first, path);
    EXPECT_TRUE(quotes[0].second.starts_with("v1:")) << quotes[0].second;
    // "v1:unavailable" also starts with "v1:", so the prefix check alone would accept a quote that
    // could not be made.
    EXPECT_NE(quotes[0].second, "v1:unavailable");
  }
  allow_loopback_targets_for_tests(false);
}

TEST(ConvertStartTest, AnInputLeftToTheQuestionMeetsTheLimitsOfTheEngineChosen) {
  InstalledBroker broker;
  broker->ask = {BillingGroup::Scans};
  FakeDocuments docs;
  FakeStage scans("convert.image");
  InProcess r;
  r.in_terminal = r.err_terminal = true;
  r.vars["NO_COLOR"] = "1";
  // A comic archive too large for the cloud, so only the local engine is
  // offered; and over the local conversion ceiling as well.
  auto huge = r.file("huge.cbz", std::string("PK\x03\x04", 4));
  // 2^31 + 1 bytes is one byte over 2048 MiB. The message says 2049MB, so the size is rounded up
  // and is not shown as equal to the limit it exceeds.
  fs::resize_file(huge, (1ULL << 31) + 1);
  auto doc = r.file("a.docx", "x");
  const std::string ceiling =
      huge.string() + " 过大（2049MB），本地转换上限 2048MB（内存保护）。可先把它拆成多个较小的文件再转";
  struct Case {
    std::vector<std::string> inputs;
    int exit_code;
    std::string expected;
  } cases[] = {
      {{huge.string()}, 1, "✗ " + ceiling},
      {{huge.string(), doc.string()},
       0,
       "⚠ 预检跳过 1 个输入（未开始转换）：\n  · " + huge.string() + " — " + ceiling},
  };
  int n = 0;
  for (const auto& c : cases) {
    broker->overrides.clear();
    // "1" chooses the local engine. Its ceiling can be applied only now, because before the answer
    // it was open which engine's limits count. Alone, the archive ends the run with 1; beside a
    // document it becomes a skipped input and the status is 0.
    r.input = "1\n";
    auto args = c.inputs;
    args.insert(args.end(), {"-o", (r.dir.path() / ("o" + std::to_string(++n))).string()});
    EXPECT_EQ(r.go(args), c.exit_code) << r.err;
    EXPECT_NE(r.err.find("选 [1]（直接回车 = 取消，不转）："), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  EXPECT_EQ(scans.calls(), 0u);
  // One conversion over both cases: only the second contains the document, and the refused archive
  // does not hold it up.
  EXPECT_EQ(docs.calls, 1);
}

TEST(RetryTest, AttemptsAreRepeatedByTheSharedRuleOnTheInjectedClock) {
  platform::FakeClock clock;
  int attempts = 0;
  // The second field is the number of repeats and not of attempts: 2 gives three attempts,
  // numbered from 1. The pauses between them go to the fake clock, which records them, so the test
  // does not wait.
  EXPECT_THROW(run_attempts(
                   [&](uint32_t n) {
                     ++attempts;
                     EXPECT_EQ(static_cast<int>(n), attempts);
                     throw Error::of(Transient{"连接断了"});
                   },
                   {LaneKind::Web, 2, std::nullopt, std::nullopt}, &clock),
               Error);
  EXPECT_EQ(attempts, 3);
  EXPECT_FALSE(clock.sleeps().empty());

  // Local work is not repeated for a time-out.
  attempts = 0;
  // Three repeats are allowed, but on the local lane a time-out ends the work at once. The lane
  // and the kind of error decide together.
  EXPECT_THROW(run_attempts(
                   [&](uint32_t) {
                     ++attempts;
                     throw Error::of(varo::ItemTimedOut{60});
                   },
                   {LaneKind::Local, 3, std::nullopt, std::nullopt}, &clock),
               Error);
  EXPECT_EQ(attempts, 1);

  // A success after a failure gives the product of the attempt that worked.
  attempts = 0;
  int product = 0;
  run_attempts(
      [&](uint32_t n) {
        ++attempts;
        if (n == 1) throw Error::of(Transient{"x"});
        product = static_cast<int>(n);
      },
      {LaneKind::Web, 1, std::nullopt, std::nullopt}, &clock);
  EXPECT_EQ(product, 2);
}

// An attempt under a time limit runs on its own thread; it must still see
// its input's retry scope, as an attempt without a limit does.
TEST(RetryTest, TimedAttemptsKeepTheirRetryScope) {
  const std::optional<uint64_t> limits[] = {std::nullopt, 60};
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit ? "limited" : "unlimited");
    std::vector<nlohmann::json> lines;
    events_reset_for_tests();
    events_configure(EventMode::Ndjson);
    events_set_sink([&](std::string_view l) { lines.push_back(nlohmann::json::parse(l)); });
    retry_annotation_enable(true);
    platform::FakeClock clock;
    // Filled from inside the attempts, which run on another thread when there is a limit. No lock
    // is needed, since the attempts follow one another and the vectors are read after
    // run_attempts() has returned.
    std::vector<std::optional<uint64_t>> scope_ids;
    std::vector<bool> markers;
    EXPECT_THROW(run_attempts(
                     [&](uint32_t) {
                       scope_ids.push_back(current_retry_scope_id());
                       markers.push_back(retry_attempt_marker());
                       emit_warning_event("a.html", "慢", "slow");
                       throw Error::of(Transient{"连接断了"});
                     },
                     {LaneKind::Web, 2, "a.html", limit}, &clock),
                 Error);
    ASSERT_EQ(scope_ids.size(), 3u);
    // All attempts of one input share one scope id, and the marker is false for the first attempt
    // and true for the repeats. Both must hold with and without a limit.
    for (size_t i = 0; i < scope_ids.size(); ++i) {
      ASSERT_TRUE(scope_ids[i].has_value()) << i;
      EXPECT_EQ(scope_ids[i], scope_ids[0]) << i;
      EXPECT_EQ(markers[i], i > 0) << i;
    }
    std::vector<int> warned;
    std::optional<nlohmann::json> error;
    for (const auto& l : lines) {
      if (l["type"] == "warning") warned.push_back(l.value("attempts", 0));
      if (l["type"] == "error") error = l;
    }
    // With the annotation enabled, each warning carries the number of the attempt that raised it,
    // which lets a reader of the events tell repeats from separate warnings.
    EXPECT_EQ(warned, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ((*error)["input"], "a.html");
    retry_annotation_enable(false);
    events_reset_for_tests();
  }
}

// An attempt over its limit is cancelled: it can no longer land, and it has
// stopped before the repeat starts, so the two never run side by side.
TEST(RetryTest, AnAttemptOverItsLimitStopsBeforeItsRepeat) {
  platform::FakeClock clock;
  // Atomic because the attempt runs on a thread of its own. The first attempt also stops waiting
  // when the repeat has started, so a wrong order shows up as a failed check and not as a test
  // that hangs.
  std::atomic<bool> first_ended{false}, repeat_started{false};
  bool first_landed = false, repeat_saw_first_ended = false;
  uint32_t attempts = 0;
  run_attempts(
      [&](uint32_t n) {
        attempts = n;
        if (n == 1) {
          // Stands for a conversion step that checks its token.
          while (!cancel_requested() && !repeat_started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          try {
            // Claiming the right to land throws for a cancelled attempt, so first_landed stays
            // false. This is what keeps an attempt that ran too long from writing over the product
            // of its repeat.
            cancel_landing_claim();
            first_landed = true;
          } catch (const Error&) {
          }
          first_ended = true;
          throw Error::of(AttemptCancelled{});
        }
        repeat_started = true;
        repeat_saw_first_ended = first_ended;
        cancel_landing_claim();  // the repeat lands
      },
      {LaneKind::Web, 1, "slow.html", 1}, &clock);
  EXPECT_EQ(attempts, 2u);
  EXPECT_FALSE(first_landed);
  EXPECT_TRUE(repeat_saw_first_ended);

  // Without a repeat the input fails with the time-out.
  try {
    // One repeat is allowed, but local work is not repeated after a time-out, so the error comes
    // out at once. It carries the limit of 1 second, not the cancellation that ended the attempt.
    run_attempts(
        [&](uint32_t) {
          while (!cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          cancel_point();
        },
        {LaneKind::Local, 1, "big.csv", 1}, &clock);
    ADD_FAILURE() << "no time-out";
  } catch (const Error& e) {
    ASSERT_TRUE(e.is<varo::ItemTimedOut>()) << e.alternate();
    EXPECT_EQ(e.find<varo::ItemTimedOut>()->seconds, 1u);
  }
}

// Attempts that run side by side keep their own limits: each is cancelled at
// its own deadline, and one within its limit is left alone.
TEST(RetryTest, SideBySideAttemptsKeepTheirOwnLimits) {
  platform::FakeClock clock;
  struct Case {
    uint64_t limit;
    bool blocks;  // waits until cancelled
    std::optional<uint64_t> timed_out;
  } cases[] = {{1, true, 1}, {2, true, 2}, {60, false, std::nullopt}};
  // Sized before the threads start, and each thread writes only the element with its own index, so
  // no lock is needed and the vector does not move while it is written.
  std::vector<std::optional<uint64_t>> got(std::size(cases));
  std::vector<char> ran(std::size(cases), 0);  // one byte each: written from several threads
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i)
    threads.emplace_back([&, i] {
      try {
        run_attempts(
            [&](uint32_t) {
              ran[i] = 1;
              while (cases[i].blocks && !cancel_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              cancel_point();
            },
            {LaneKind::Local, 0, "in" + std::to_string(i), cases[i].limit}, &clock);
      } catch (const Error& e) {
        // Other kinds of error leave the entry empty, so the comparison below accepts only a
        // time-out that carries the limit of this very case.
        if (const auto* t = e.find<varo::ItemTimedOut>()) got[i] = t->seconds;
      }
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Without this check the third case would pass even if its body had never run, since no
    // time-out is expected there.
    EXPECT_TRUE(ran[i]) << i;
    EXPECT_EQ(got[i], cases[i].timed_out) << i;
  }
}

TEST(RetryTest, RecognitionAttemptLimits) {
  struct Case {
    std::optional<uint64_t> option;
    bool per_page;
    std::optional<uint64_t> pages;
    std::optional<uint64_t> expect;
  };
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  // With an option of 60 the limit grows by 30 for each page and does not fall below 60: 2 pages
  // give 60, 3 give 90, 100 give 3000. It stops at 604800, which 30000 pages (900000) exceed; the
  // largest page count must reach that cap too and not wrap around. An option of 0, or none, means
  // no limit. Work not counted by page keeps the option as given, so 45 stays 45.
  const std::vector<Case> cases = {
      {60, true, 1, 60},
      {60, true, 2, 60},
      {60, true, 3, 90},
      {60, true, 100, 3000},
      {60, true, 5, 150},
      {10, true, 1, 60},
      {60, true, std::nullopt, 60},
      {60, true, huge, 604800},
      {60, true, 30000, 604800},
      {0, true, 100, std::nullopt},
      {std::nullopt, true, 100, std::nullopt},
      {45, false, 100, 45},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recognition_attempt_limit(c.option, c.per_page, c.pages), c.expect)
        << c.option.value_or(0) << " " << c.per_page << " " << c.pages.value_or(0);
}

TEST(LaneTest, WorkerCounts) {
  struct Case {
    uint64_t requested, n;
    LaneKind kind;
    uint64_t cpu, expect;
  };
  // A request of 0 means the default, and the result does not exceed the number of tasks. Local
  // work takes half the processors by default (16 gives 8) and at most all of them (100 on 4 gives
  // 4). The others go by fixed values: recognition 8, at most 16; transcription 2, at most 4; web
  // 16, at most 32. The local engine gets one worker even when 7 are asked for.
  const std::vector<Case> cases = {
      {0, 10, LaneKind::Local, 4, 2},
      {100, 10, LaneKind::Local, 4, 4},
      {0, 10, LaneKind::Local, 2, 1},
      {0, 10, LaneKind::Local, 16, 8},
      {0, 3, LaneKind::Recognition, 8, 3},
      {0, 30, LaneKind::Recognition, 8, 8},
      {20, 30, LaneKind::Recognition, 8, 16},
      {0, 5, LaneKind::Transcription, 8, 2},
      {9, 5, LaneKind::Transcription, 8, 4},
      {0, 1, LaneKind::Transcription, 8, 1},
      {0, 2, LaneKind::Web, 8, 2},
      {50, 40, LaneKind::Web, 8, 32},
      {0, 40, LaneKind::Web, 8, 16},
      {7, 9, LaneKind::LocalEngine, 8, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lane_workers(c.requested, c.n, c.kind, c.cpu), c.expect)
        << c.requested << " " << c.n << " " << static_cast<int>(c.kind);
}

TEST(LaneTest, RunsEveryTaskWithBoundedConcurrency) {
  std::atomic<int> running{0}, peak{0}, done{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back([&] {
      int now = ++running;
      int p = peak.load();
      // Raises peak to now without a lock. When another thread changed peak in between, the
      // exchange fails and loads the new value into p, and the loop ends once peak is at least
      // now.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      ++done;
      --running;
    });
  // On threads of its own, on a pool with room, and on a pool smaller than
  // the lane (the waiting caller runs what no worker took).
  Executor big(4), small(1);
  // nullptr makes the lane start threads of its own. The pool with one worker is the hard case for
  // a lane of three: if the caller only waited, it would depend on a pool that has no room.
  for (Executor* pool : {static_cast<Executor*>(nullptr), &big, &small}) {
    running = 0, peak = 0, done = 0;
    auto order = lane_run(tasks, 3, pool);
    EXPECT_EQ(done, 20);
    // lane_run() returns the task indexes in an order that depends on timing. Sorted, they must be
    // 0 to 19, so each task is listed once and none twice.
    std::sort(order.begin(), order.end());
    std::vector<size_t> all(20);
    std::iota(all.begin(), all.end(), size_t(0));
    EXPECT_EQ(order, all);
    EXPECT_LE(peak, 3);
  }
}

TEST(NamingTest, PageSuffixAndImageLinks) {
  // The comma becomes an underscore to suit a file name. Text that is not a page selection adds
  // nothing, just as no selection does.
  EXPECT_EQ(pages_suffix(std::string("1-5,10")), "-p1-5_10");
  EXPECT_EQ(pages_suffix(std::string("abc")), "");
  EXPECT_EQ(pages_suffix(std::nullopt), "");
  // Only a whole link is rewritten. "myimages/a.png" has more text in front and "images/a.png.bak"
  // goes on after the name, so both stay, while "images/ab.png" changes because it is in the list
  // itself and not because it resembles a.png.
  EXPECT_EQ(image_links_to_doc_folder("![](images/a.png) myimages/a.png images/a.png.bak (images/ab.png)",
                                      "d", {"a.png", "ab.png"}),
            "![](images/d/a.png) myimages/a.png images/a.png.bak (images/d/ab.png)");
  // Renaming follows the same rule: the first link matches in full, the second continues with ".x"
  // and is left alone.
  EXPECT_EQ(image_links_rename("![](images/d/a.png) ![](images/d/a.png.x)",
                               {{"images/d/a.png", "images/d/a-1.png"}}),
            "![](images/d/a-1.png) ![](images/d/a.png.x)");
  EXPECT_EQ(doc_image_folder_name("out/plain.md"), "plain");
  EXPECT_EQ(doc_image_folder_name("out/"), "doc");
  // A space and a bracket both turn into an underscore, so the two names would share the folder
  // "a_b". The part after the dash keeps them apart and with it the pictures of the two documents.
  // A name that needs no change, such as "plain", gets no such part.
  auto a = doc_image_folder_name("out/a b.md"), b = doc_image_folder_name("out/a(b.md");
  EXPECT_EQ(a.rfind("a_b-", 0), 0u);
  EXPECT_EQ(b.rfind("a_b-", 0), 0u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varo::cli
