/*
 * Pins the wording, the type lookups and the derived numbers of the shared error builders. The
 * tests build errors from literal inputs and read them back through message(), alternate(), find,
 * is and the chain searches. Since whole sentences are compared, a change of wording in a builder
 * needs the same change here.
 */
#include "core/error/builders.h"

#include <gtest/gtest.h>

#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

TEST(ErrorBuilders, HotwordLimitsRoundUp) {
  // The limit is shown in whole MB, rounded up: 1,048,576 bytes reads as 1MB and a single byte
  // more as 2MB.
  EXPECT_EQ(hotword_file_too_big(1'048'576).message(), "热词表文件太大（上限 1MB），可能放错了文件");
  EXPECT_EQ(hotword_file_too_big(1'048'577).message(), "热词表文件太大（上限 2MB），可能放错了文件");
  EXPECT_EQ(hotword_file_too_big(1).find<PrefError>()->rule, "too_big");
}

TEST(ErrorBuilders, PrefIoErrorFollowsTheIoKind) {
  struct Case {
    Error cause;
    std::string text;
  };
  // The short text follows the IoKind found in the cause. A cause with no IoError in it gets the
  // general retry sentence.
  Case cases[] = {
      {Error("没有 I/O"), "没存上，再试一次。"},
      {io_error(std::make_error_code(std::errc::permission_denied)), "这个位置不能写入。"},
      {io_error(std::make_error_code(std::errc::no_space_on_device)), "电脑空间不够，腾出一些再存。"},
  };
  for (auto& c : cases) {
    Error e = pref_io_error("写入 /p 失败", c.cause);
    // The outer message differs from the PrefError's own text, so the value lies under a context
    // layer. code() still answers "pref" because context layers carry no code reader.
    EXPECT_EQ(e.message(), "写入 /p 失败：" + c.cause.alternate());
    ASSERT_NE(error_find_pref(e), nullptr);
    EXPECT_EQ(error_find_pref(e)->text, c.text);
    EXPECT_EQ(e.code(), "pref");
  }
  Error lock = hotword_lock_failed(Error("锁不上"));
  EXPECT_EQ(lock.message(), "锁不上");
  EXPECT_EQ(lock.code(), "pref");
}

TEST(ErrorBuilders, LocalEngineFailureContext) {
  // HOME ends in a slash on purpose: the log path expected below must not contain a double one.
  platform::set_env("HOME", "/home/u/");
  // Padding and the doubled full stop must go, since the expected sentence adds its own single "。"
  // after the engine's words.
  Error laid = engine_fault_over(Error("连接被重置"), "  模型崩了。。 ");
  // A file name starting with a dash must come out as ./-weird.wav, or the suggested command would
  // read it as an option.
  Error e = local_engine_failure_context(laid, "-weird.wav");
  EXPECT_EQ(e.message(),
            "本地引擎连续出错，已停下这一篇：模型崩了。可以看 /home/u/.kestrel/logs/ "
            "里的日志，或改用云端识别：`varo ./-weird.wav --engine cloud`。");
  EXPECT_TRUE(e.is<EngineFault>());
  Error plain = local_engine_failure_context(Error("x"), "a.wav");
  EXPECT_NE(plain.message().find("本地引擎没有说原因"), std::string::npos);
}

TEST(ErrorBuilders, DiskFullImportAndTypesetting) {
  Error full = import_disk_full(12, io_error(std::make_error_code(std::errc::no_space_on_device)));
  // find() gives a byte offset, so it is compared with the byte length of the expected prefix; the
  // count must follow that prefix directly.
  EXPECT_EQ(error_refusal_said(full)->find("已建成的 12 条"),
            std::string("库所在的盘满了，导入停在这里：这一趟").size());
  EXPECT_TRUE(error_is_disk_full(full));
  std::string src = "#set page()\n#let x = 1\n#bad(thing)\n";
  // "#bad" starts at byte 23, after lines of 12 and 11 bytes, hence 3:1. The warning is not in the
  // main source, so it gets no position.
  Error t = typeset_diagnostics_error(
      "排版失败",
      {{"error", "unknown function", true, src.find("#bad")}, {"warning", "font missing", false, 0}}, src);
  EXPECT_EQ(t.message(),
            "排版失败: [error] unknown function at main.typ:3:1 near `#bad(thing)`; [warning] font missing");
  EXPECT_EQ(typeset_diagnostics_error("排版失败", {}, src).message(), "排版失败（无具体错误信息）");
  EXPECT_EQ(wav_format_unsupported("ADPCM", 2).message().find("0x0002") != std::string::npos, true);
}

TEST(ErrorBuilders, RefusalAndItemShortcuts) {
  struct Case {
    Error e;
    std::string message;
    std::string alternate;
  };
  const Case cases[] = {
      {library_refusal(RefusalReason::Running, "正在跑"), "正在跑", "正在跑"},
      {library_refusal(RefusalReason::NoSpace, "没空间", io_error_other("ENOSPC")), "没空间",
       "没空间: ENOSPC"},
      {batch_refusal(BatchRefusalReason::NoBatch, "没有这一批"), "没有这一批", "没有这一批"},
      {outside_library("/x/a.md", true), "/x/a.md 经过软链，没有动它", "/x/a.md 经过软链，没有动它"},
      {outside_library("/x/a.md", false), "/x/a.md 不在库里", "/x/a.md 不在库里"},
      {not_an_item("/l/x", "是个文件夹"), "/l/x 是个文件夹", "/l/x 是个文件夹"},
      {cannot_replace("换不了"), "换不了", "换不了"},
      {config_format_error(Error("坏了 (第 1 行第 2 列)")), "配置文件格式错误",
       "配置文件格式错误: 坏了 (第 1 行第 2 列)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.alternate(), c.alternate);
  }
  // These checks pick rows by index, so a row inserted above them shifts what they test. Both
  // refusals come from one template yet remain distinct types to find.
  EXPECT_NE(cases[1].e.find<Refusal>(), nullptr);
  EXPECT_EQ(cases[1].e.find<BatchRefusal>(), nullptr);
  EXPECT_NE(cases[2].e.find<BatchRefusal>(), nullptr);
  EXPECT_TRUE(cases[4].e.find<LibraryItemError>() != nullptr);
}

}  // namespace
}  // namespace varo
