/*
 * Pins the exact sentences, flags and codes that the run_error functions produce, so a changed
 * wording or order of precedence shows up here. The tests call the functions directly with
 * hand-built errors and start no child process. Tables of cases cover the code look-ups and the
 * JSON text parser, while single expectations cover wrapped errors, trimming and the choice
 * between error object and fallback. No test depends on another.
 */
#include "desktop/cli/run_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace varo_desktop::cli {
namespace {

// Covers near misses as well as hits: different case, a leading blank, and extra characters at the
// end must all find nothing.
TEST(ReasonTable, MatchesWholeCodesOnly) {
  struct Case {
    std::optional<std::string_view> code;
    uint8_t context;
    const char* text;  // nullptr: no entry
    bool retry;
  };
  // The two `changed_on_disk` codes share a beginning but have opposite retry flags, so a prefix
  // match would be caught. `local_only` is tried at contexts 1 and 2, on both sides of the
  // boundary. "abc" is below the 4-character minimum, and "local_engine_unreachablex" has 25
  // characters, one above the maximum. "timeoutxyz" is within the bounds and has to fail in the
  // scan itself.
  const Case cases[] = {
      {"auth", 2, "登录已失效，请到「账号」退出后重新登录", false},
      {"quota", 0, "AI 点数不够了，补充后再试", true},
      {"not_found", 2, "找不到这份文件了，可能已被移走", false},
      {"changed_on_disk", 2, "这份刚在别处改过，这次的结果另存了一份", false},
      {"changed_on_disk_unsaved", 2, "这份刚在别处改过，你的修改留着；这次的结果没能另存", true},
      {"local_engine_unreachable", 3, "本地引擎没连上：打开青隼后点重试", true},
      {"tidy_running", 2, "库正在整理，整理完再试。", true},
      {"local_only", 1, "仅本地处理：可在设置中改用本地引擎，或关闭此项", false},
      {"local_only", 2, "仅本地处理：此项需云端，可在设置中关闭", false},
      {"", 2, nullptr, false},
      {std::nullopt, 2, nullptr, false},
      {"abc", 2, nullptr, false},
      {"AUTH", 2, nullptr, false},
      {" auth", 2, nullptr, false},
      {"timeoutxyz", 2, nullptr, false},
      {"local_engine_unreachablex", 2, nullptr, false},
  };
  for (const auto& c : cases) {
    auto m = cli_error_message(c.code, c.context);
    SCOPED_TRACE(std::string(c.code.value_or("<none>")));
    if (!c.text) {
      EXPECT_FALSE(m.has_value());
      // Without an entry there is nothing to dereference, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(m.has_value());
    // Both sides are C strings, and STREQ compares their characters where EXPECT_EQ would compare
    // the pointers.
    EXPECT_STREQ(m->text, c.text);
    EXPECT_EQ(m->retry, c.retry);
  }
}

// `not_found` is in both tables and must give the look-up wording. `encrypted` is in the general
// table alone, so it shows the fallback, with `entry_only` false.
TEST(ReasonTable, LookupTableWinsAndFallsBack) {
  auto busy = lookup_error_message("index_busy");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->retry);
  EXPECT_FALSE(busy->entry_only);
  auto nf = lookup_error_message("not_found");
  ASSERT_TRUE(nf);
  EXPECT_STREQ(nf->text, "没查到这一条的信息，可以只建条目，信息以后再补");
  EXPECT_TRUE(nf->entry_only);
  auto enc = lookup_error_message("encrypted");
  ASSERT_TRUE(enc);
  EXPECT_STREQ(enc->text, "文件有密码，请先去掉密码");
  EXPECT_FALSE(enc->retry);
  EXPECT_FALSE(enc->entry_only);
  EXPECT_FALSE(lookup_error_message("no_such_code_here"));
  EXPECT_FALSE(lookup_error_message(std::nullopt));
}

TEST(RunErrorText, MessagesAndDetails) {
  using K = RunError::Kind;
  auto timeout = RunError::timed_out(std::chrono::milliseconds(2500));
  // Two layers of clean-up failure around a timeout; the message must still be the one for the
  // timeout.
  auto nested = RunError::with_cleanup(RunError::with_cleanup(timeout, {"a"}), {"b"});
  EXPECT_EQ(run_error_message(nested, 2), "等待超时，已停止，请重试");
  // 2500 ms is reported as 3 seconds, since the detail rounds up.
  EXPECT_EQ(run_error_detail(timeout), "3 秒内没有返回，已停止");
  EXPECT_EQ(run_error_message(RunError::exit(3, std::nullopt, ""), 2), "操作未完成，请重试");
  EXPECT_EQ(run_error_message(RunError::exit(std::nullopt, std::nullopt, ""), 2), "操作意外中断，请重试");
  // The code is long enough to be looked up but has no row, so the result equals that of an exit
  // with no reason.
  EXPECT_EQ(run_error_message(RunError::exit(3, "unknown_reason", ""), 2), "操作未完成，请重试");
  EXPECT_EQ(run_error_message(RunError::exit(1, "encrypted", ""), 2), "文件有密码，请先去掉密码");
  EXPECT_EQ(run_error_detail(RunError::exit(2, "not_found", "boom")), "退出码 2（not_found）：boom");
  EXPECT_EQ(run_error_detail(RunError::exit(std::nullopt, std::nullopt, "x")), "被系统终止：x");
  // The reason code must be readable through a wrapper, just like the message.
  EXPECT_EQ(run_error_code(RunError::with_cleanup(RunError::exit(1, "not_found", ""), {"c"})), "not_found");
  EXPECT_FALSE(run_error_code(timeout));
  EXPECT_EQ(run_error_detail(RunError::with_cleanup(RunError::simple(K::Cancelled), {"kill failed"})),
            "已取消；另外，没能结束它留下的进程：kill failed");

  // The same error is varied step by step: code 5 without the flag, code 5 with it, then the flag
  // with code 1. The special advice may appear for the middle one alone.
  IoError denied{"denied", 5, false};
  EXPECT_EQ(run_error_message(RunError::spawn("/x/varo", denied), 2),
            "无法启动此步骤，请重新打开 varo 后重试");
  denied.job_assign = true;
  EXPECT_EQ(run_error_message(RunError::spawn("/x/varo", denied), 2),
            "当前运行环境不允许 varo 管理子进程。请从开始菜单或桌面图标打开 varo");
  denied.code = 1;
  EXPECT_EQ(run_error_message(RunError::spawn("/x/varo", denied), 2),
            "无法启动此步骤，请重新打开 varo 后重试");
  EXPECT_EQ(run_error_detail(RunError::spawn("/x/varo", {"No such file"})), "无法启动 /x/varo：No such file");
  EXPECT_EQ(run_error_message(RunError::json("bad"), 2), "可能版本不匹配，请将 varo 更新到最新版");
  EXPECT_EQ(run_error_message(RunError::simple(K::NotStarted), 2), "已取消");
  EXPECT_EQ(run_error_detail(RunError::simple(K::NotStarted)), "还没启动就停下了");
  EXPECT_EQ(run_error_detail(RunError::simple(K::TooLarge)), "返回内容超过 16 MB，已放弃");
  EXPECT_EQ(run_error_message(RunError::simple(K::Missing), 2), "varo 安装不完整，请重新安装");
}

// A child that could not be put into its run's group: the code, the advice
// for a refusal for lack of rights, the system's words; and the spawn
// failure the bridge makes of it, whose message advises the same.
TEST(RunErrorText, JobObjectFailure) {
  // `want` is the full sentence. The case with code 0 and no system text shows that the closing
  // colon stays.
  struct Case {
    uint32_t code;
    const char* system;
    const char* want;
  };
  const Case cases[] = {
      {5, "拒绝访问。", "无法管理此步骤的子进程（错误码 5）：当前运行环境不允许嵌套管理：拒绝访问。"},
      {0, "", "无法管理此步骤的子进程（错误码 0）："},
      {87, "参数错误。", "无法管理此步骤的子进程（错误码 87）：参数错误。"},
  };
  for (const auto& c : cases) EXPECT_EQ(job_object_error_text(c.code, c.system), c.want) << c.code;

  // Two different errno values have to arrive at the same code 5 and the same advice.
  for (int err : {EPERM, EACCES}) {
    IoError io = group_place_error(err);
    EXPECT_TRUE(io.job_assign);
    EXPECT_EQ(io.code, 5) << err;
    // rfind with position 0 tests for a prefix. The system's own words follow it and differ
    // between platforms, so they are not compared.
    EXPECT_EQ(io.text.rfind("无法管理此步骤的子进程（错误码 5）：当前运行环境不允许嵌套管理：", 0), 0u)
        << io.text;
    EXPECT_EQ(run_error_message(RunError::spawn("/x/varo", io), 2),
              "当前运行环境不允许 varo 管理子进程。请从开始菜单或桌面图标打开 varo");
  }
  // An errno outside the access-denied pair keeps its number, gets no nesting advice and leads to
  // the general start message.
  IoError other = group_place_error(ESRCH);
  EXPECT_EQ(other.code, ESRCH);
  EXPECT_EQ(other.text.find("嵌套管理"), std::string::npos) << other.text;
  EXPECT_EQ(run_error_message(RunError::spawn("/x/varo", other), 2),
            "无法启动此步骤，请重新打开 varo 后重试");
  EXPECT_NE(run_error_detail(RunError::spawn("/x/varo", other)).find("无法管理此步骤的子进程"),
            std::string::npos);
}

// Answers of the wrong shape say what the reader found, and where.
TEST(RunErrorText, ShapeFailures) {
  EXPECT_EQ(legacy_missing_error().text, "等确认却没给库的份数与日期");
  EXPECT_EQ(export_place_missing_error().kind, RunError::Kind::Shape);
  EXPECT_EQ(export_place_missing_error().text, "写出了却没给在哪");
  // The first case has a full place, the second has none and loses just its bracketed prefix. In
  // the third, "x" is not a number, so the text must come back unchanged.
  struct Case {
    const char *what, *text;
  } cases[] = {
      {"[json.exception.parse_error.101] parse error at line 3, column 14: syntax error while parsing value",
       "syntax error while parsing value at line 3 column 14"},
      {"[json.exception.type_error.302] type must be string, but is null",
       "type must be string, but is null"},
      {"parse error at line x, column 2: odd", "parse error at line x, column 2: odd"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto e = json_shape_error(json_read_error(c.what));
    EXPECT_EQ(e.kind, RunError::Kind::Shape) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
  }
  // Built by hand, without json_read_error, to check the joining of message and place on its own.
  EXPECT_EQ(json_shape_error({"expected value", std::make_pair(uint64_t{1}, uint64_t{1})}).text,
            "expected value at line 1 column 1");
  EXPECT_EQ(json_shape_error({"EOF while parsing", std::nullopt}).text, "EOF while parsing");
}

TEST(RunErrorText, TailChars) {
  EXPECT_EQ(tail_chars(""), "");
  EXPECT_EQ(tail_chars(" \n\t "), "");
  // 401 characters, one over the limit: the leading "b" has to go, which shows that the end is
  // kept.
  std::string s401 = "b" + std::string(400, 'a');
  EXPECT_EQ(tail_chars(s401), std::string(400, 'a'));
  // The final newline is trimmed before counting. Cutting first would leave 399 letters.
  EXPECT_EQ(tail_chars(std::string(1000, 'x') + "\n"), std::string(400, 'x'));
  // Multi-byte characters count once and are never split.
  std::string han;
  // 401 characters of three bytes each; 400 of them remain, which makes 1200 bytes.
  for (int i = 0; i < 401; ++i) han += "字";
  std::string t = tail_chars(han);
  EXPECT_EQ(t.size(), 400u * 3);
  // Invalid UTF-8 becomes U+FFFD before counting.
  EXPECT_EQ(tail_chars("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Unicode white space (ideographic space) is trimmed too.
  EXPECT_EQ(tail_chars("\xE3\x80\x80oops\xE3\x80\x80"), "oops");
}

TEST(RunErrorText, ErrorObjectMessage) {
  ErrorObjectOptions o;
  o.fallback = "没做成";
  o.prefix = "出错：";
  // Records the code handed to the callback, to show that it arrives trimmed. Each later call that
  // reaches the callback overwrites it, so it is checked straight after the `not_found` case.
  std::string asked;
  o.code_text = [&](const std::string& c) -> std::optional<std::string> {
    asked = c;
    if (c == "not_found") return std::string("找不到了");
    return std::nullopt;
  };
  RunError exit1 = RunError::exit(1, std::nullopt, "");
  // A blank message counts as none, so the fallback is used. The next case shows a real message
  // trimmed and without the prefix.
  EXPECT_EQ(error_object_message({R"({"code":"io_failed","message":"   "})", exit1}, o), "没做成");
  EXPECT_EQ(error_object_message({R"({"code":"io_failed","message":" disk full "})", exit1}, o), "disk full");
  // The callback's sentence wins over the object's own message "m".
  EXPECT_EQ(error_object_message({R"({"code":"  not_found ","message":"m"})", exit1}, o), "找不到了");
  EXPECT_EQ(asked, "not_found");
  EXPECT_EQ(error_object_message({R"({"code":"other","message":"详情"})", exit1}, o), "出错：详情");
  EXPECT_EQ(error_object_message({R"({"code":"other"})", exit1}, o), "没做成");
  EXPECT_EQ(error_object_message({std::nullopt, exit1}, o), "没做成");
  // With a reason present the table's sentence is used and not the fallback, unlike the plain exit
  // just above.
  EXPECT_EQ(error_object_message({std::nullopt, RunError::exit(1, "not_found", "")}, o),
            "找不到这份文件了，可能已被移走");
  // A cancelled run is not an Exit, so it keeps its own message even though a fallback is set.
  EXPECT_EQ(error_object_message({std::nullopt, RunError::simple(RunError::Kind::Cancelled)}, o), "已取消");
}

}  // namespace
}  // namespace varo_desktop::cli
