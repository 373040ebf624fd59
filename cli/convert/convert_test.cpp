#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/convert/conversion_task.h"
#include "cli/convert/convert_start.h"
#include "cli/convert/naming.h"
#include "cli/convert/retry.h"
#include "cli/convert/runner.h"
#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/engine_choice.h"
#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/run/events.h"
#include "core/run/placement.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using namespace convert;

Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) v.push_back(nlohmann::json::parse(line));
  return v;
}

// A run of the program in-process: its own streams, environment and folder.
struct InProcess {
  platform::TempDir dir;
  std::map<std::string, std::string> vars{{"ORAV_TOKEN", "t"}, {"ORAV_NO_AUTO_UPDATE", "1"}};
  platform::FakeClock clock;
  std::string out, err;
  bool err_terminal = false;

  fs::path file(const std::string& name, const std::string& content) {
    fs::path p = dir.path() / name;
    fs::create_directories(p.parent_path());
    platform::write_replace(p, content);
    return p;
  }
  int go(std::vector<std::string> args) {
    std::ostringstream o, e;
    std::istringstream i;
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
    events_reset_for_tests();
    events_set_sink([&o](std::string_view line) { o << line << '\n'; });
    output_claims_reset_for_tests();
    int code = 0;
    try {
      code = dispatch(parsed(args), env);
    } catch (const Error& x) {
      e << "ERROR: " << x.message() << "\n";
      code = -1;
    }
    out = o.str();
    err = e.str();
    return code;
  }
};

// A converter that turns every document into one heading with its text.
struct FakeDocuments {
  std::atomic<int> calls{0};
  FakeDocuments() {
    register_conversion_task("convert.document", [this](const ConvertContext& ctx) {
      ++calls;
      ConvertedDocument d;
      d.markdown = "# " + ctx.input.stem().string() + "\n\n" + platform::read_file(ctx.input) + "\n";
      d.outcome.char_count = d.markdown.size();
      if (ctx.input.stem() == "broken") throw Error("表格读不懂");
      if (ctx.input.stem() == "pictures") {
        d.images = {{"images/a.png", "PNG1"}, {"images/b.png", "PNG2"}};
        d.markdown = "![](images/a.png) ![](images/b.png) myimages/a.png";
      }
      return d;
    });
  }
  ~FakeDocuments() { register_conversion_task("convert.document", nullptr); }
};

TEST(ConvertStartTest, MarkdownOnlyInputsAreRefusedWithTheToolsHint) {
  InProcess r;
  EXPECT_EQ(r.go({"notes.md"}), 2);
  EXPECT_EQ(r.err.rfind("varo 主命令不再接受 .md 输入。检测到：notes.md\n\n请使用：\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("  varo tools translate doc.md --target zh   # 翻译（消耗 AI 点数）\n"),
            std::string::npos);
}

TEST(ConvertStartTest, MissingSingleInputIsAnOrderlyStop) {
  InProcess r;
  EXPECT_EQ(r.go({"missing.pdf"}), 1);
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
    InProcess r;
    r.err_terminal = c.terminal;
    if (c.no_color) r.vars["NO_COLOR"] = *c.no_color;
    EXPECT_EQ(r.go({"missing.pdf"}), 1);
    EXPECT_EQ(r.err, c.expected) << c.terminal << " " << c.no_color.value_or("-");
  }
  // The batch pre-check summary follows the same rule.
  InProcess r;
  r.err_terminal = true;
  r.go({"-o", (r.dir.path() / "o").string(), "a.zzz", "b.zzz"});
  EXPECT_NE(r.err.find("\033[33m⚠\033[0m 预检跳过 2 个输入"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  \033[2m·\033[0m a.zzz — "), std::string::npos) << r.err;
}

TEST(ConvertStartTest, SignInIsRequired) {
  InProcess r;
  r.vars.erase("ORAV_TOKEN");
  EXPECT_EQ(r.go({"a.docx", "-o", "out"}), 1);
  EXPECT_EQ(r.err, "! 需要登录后才能使用 varo。\n\n  请先运行: varo auth\n");
}

TEST(ConvertStartTest, NoInputsShowTheOverviewOrFailUnderJson) {
  InProcess r;
  EXPECT_EQ(r.go({}), 0);
  EXPECT_NE(r.out.find("48 种输入格式"), std::string::npos);
  EXPECT_EQ(r.go({"--json"}), -1);
  EXPECT_NE(r.err.find("没有要转换的输入"), std::string::npos);
}

TEST(ConvertStartTest, PrecheckRefusalsInSingleAndCollectMode) {
  FakeDocuments docs;
  InProcess r;
  auto good = r.file("good.docx", "hello");
  r.file("empty.docx", "");
  EXPECT_EQ(r.go({(r.dir.path() / "x.qqq").string()}), 1);
  EXPECT_NE(r.err.find("无法识别 "), std::string::npos);
  EXPECT_NE(r.err.find("支持的格式（共 "), std::string::npos);

  EXPECT_EQ(r.go({"-o", (r.dir.path() / "out").string(), "--json", good.string(), "nowhere.docx",
                  (r.dir.path() / "empty.docx").string()}),
            0)
      << r.err;
  EXPECT_NE(r.err.find("⚠ 预检跳过 2 个输入（未开始转换）：\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  · nowhere.docx — 文件不存在: nowhere.docx\n"), std::string::npos);
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["input"], good.string());

  EXPECT_EQ(r.go({"-o", (r.dir.path() / "o2").string(), "a.zzz", "b.zzz"}), -1);
  EXPECT_NE(r.err.find("2 个输入全部未通过预检，没有可转换的文件"), std::string::npos);
}

TEST(ConvertStartTest, OptionRulesThatNeedTheInputs) {
  FakeDocuments docs;
  InProcess r;
  auto good = r.file("a.docx", "x");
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

  ASSERT_EQ(r.go({"batch", a.string(), b.string(), "-o", out, "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("↩️  续传：跳过 2 个已完成文件\n"), std::string::npos) << r.err;
  EXPECT_EQ(docs.calls, 2);
  lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(l["resumed"], true);
  }

  // A deleted output makes its input to do again; the other is taken over.
  fs::remove(lines[0]["output"].get<std::string>());
  ASSERT_EQ(r.go({"batch", a.string(), b.string(), "-o", out, "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("↩️  续传：跳过 1 个已完成文件\n"), std::string::npos) << r.err;
  EXPECT_EQ(docs.calls, 3);
}

TEST(ConvertStartTest, OneFailingDocumentAmongSeveral) {
  FakeDocuments docs;
  InProcess r;
  auto a = r.file("a.docx", "x");
  auto broken = r.file("broken.docx", "x");
  const std::string out = (r.dir.path() / "out").string();
  ASSERT_EQ(r.go({"batch", a.string(), broken.string(), "-o", out, "--json"}), 0) << r.err;
  EXPECT_NE(r.err.find("\033[31m✗\033[0m 表格读不懂"), std::string::npos) << r.err;
  EXPECT_EQ(json_lines(r.out).size(), 1u);

  // Alone, the failure is the run's outcome and prints no extra line.
  ASSERT_EQ(r.go({broken.string(), "-o", out}), -1);
  EXPECT_EQ(r.err.find("\033[31m✗\033[0m 表格读不懂"), std::string::npos) << r.err;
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
  EXPECT_EQ(platform::read_file(out / "pictures.md"),
            "![](images/pictures/a.png) ![](images/pictures/b.png) myimages/a.png");
  EXPECT_EQ(platform::read_file(out / "images" / "pictures" / "a.png"), "PNG1");
}

// A PDF stage whose outcome is chosen by the file's first line.
struct FakePdf {
  FakePdf() {
    register_conversion_task("convert.pdf-local", [](const ConvertContext& ctx) {
      const std::string kind = platform::read_file(ctx.input);
      ConvertedDocument d;
      d.outcome.pages = 3;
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
  auto empty = r.file("scan.pdf", "empty");
  auto sparse = r.file("thin.pdf", "sparse");
  auto good = r.file("good.pdf", "good");
  auto garbled = r.file("broken.pdf", "garbled");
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

TEST(ConvertStartTest, StagesWithoutAConverterFailClearly) {
  InProcess r;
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
  EXPECT_EQ(r.go({a.string(), "-o", (r.dir.path() / "o").string()}), 1);
  EXPECT_NE(r.err.find("这个版本还接不上它们（convert.audio）"), std::string::npos) << r.err;
}

// A broker that sends all AI work to the cloud, or asks for a choice.
struct CloudBroker : EngineBroker {
  bool ask = false;
  EngineDecision decide(const std::string&, const fs::path&, const Cli&) override {
    if (ask) {
      struct Required {
        std::string message() const { return "要选引擎"; }
        const char* code() const { return "engine_choice_required"; }
      };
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
  auto b = r.file("b.png", "x");
  auto c = r.file("c.docx", "x");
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
  EXPECT_EQ(r.go({"batch", m1.string(), m2.string(), m3.string(), "-o", (r.dir.path() / "o3").string()}), 1);
  EXPECT_NE(r.err.find("批量文件总大小超限（1500MB），最大 1024MB"), std::string::npos) << r.err;
  EXPECT_EQ(r.go({"--paid=skip", "batch", m1.string(), m2.string(), m3.string(), c.string(), "-o",
                  (r.dir.path() / "o4").string()}),
            0)
      << r.err;

  // A group set to "ask" with nobody to ask ends the run before anything runs.
  broker->ask = true;
  EXPECT_EQ(r.go({"--json", a.string(), c.string(), "-o", (r.dir.path() / "out2").string()}), -1);
  EXPECT_NE(r.err.find("录音设成了「每次问我」"), std::string::npos) << r.err;
  EXPECT_EQ(docs.calls, 2);
  set_engine_broker(nullptr);
}

TEST(RetryTest, AttemptsAreRepeatedByTheSharedRuleOnTheInjectedClock) {
  platform::FakeClock clock;
  int attempts = 0;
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

TEST(LaneTest, WorkerCounts) {
  struct Case {
    uint64_t requested, n;
    LaneKind kind;
    uint64_t cpu, expect;
  };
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
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      ++done;
      --running;
    });
  auto order = lane_run(tasks, 3);
  EXPECT_EQ(done, 20);
  EXPECT_EQ(order.size(), 20u);
  EXPECT_LE(peak, 3);
}

TEST(NamingTest, PageSuffixAndImageLinks) {
  EXPECT_EQ(pages_suffix(std::string("1-5,10")), "-p1-5_10");
  EXPECT_EQ(pages_suffix(std::string("abc")), "");
  EXPECT_EQ(pages_suffix(std::nullopt), "");
  EXPECT_EQ(image_links_to_doc_folder("![](images/a.png) myimages/a.png images/a.png.bak (images/ab.png)",
                                      "d", {"a.png", "ab.png"}),
            "![](images/d/a.png) myimages/a.png images/a.png.bak (images/d/ab.png)");
  EXPECT_EQ(image_links_rename("![](images/d/a.png) ![](images/d/a.png.x)",
                               {{"images/d/a.png", "images/d/a-1.png"}}),
            "![](images/d/a-1.png) ![](images/d/a.png.x)");
  EXPECT_EQ(doc_image_folder_name("out/plain.md"), "plain");
  EXPECT_EQ(doc_image_folder_name("out/"), "doc");
  auto a = doc_image_folder_name("out/a b.md"), b = doc_image_folder_name("out/a(b.md");
  EXPECT_EQ(a.rfind("a_b-", 0), 0u);
  EXPECT_EQ(b.rfind("a_b-", 0), 0u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varo::cli
