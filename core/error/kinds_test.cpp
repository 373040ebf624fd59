/*
 * Pins how typed errors behave once they are wrapped in an `Error`: which element a typed search
 * reaches, which code is reported, and how the chain is printed. Each test builds its own errors,
 * lays contexts over them and asks about the outermost value. The plain display shows the
 * outermost text, while the alternate display joins the layers with ": ". The last tests cover the
 * `CoreError` wording and the adding up of usage totals.
 */
#include "core/error/kinds.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(ErrorKinds, PrefErrorUnderContextsKeepsItsCode) {
  Error e = Error::of(PrefError{PrefError::Kind::IoFailed, "没存上，再试一次。", "", {}});
  e.context("一").context("二").context("三");
  // ASSERT stops the test here, because the next check dereferences the pointer.
  ASSERT_NE(error_find_pref(e), nullptr);
  EXPECT_EQ(error_find_pref(e)->text, "没存上，再试一次。");
  EXPECT_EQ(e.code(), "pref");
}

TEST(ErrorKinds, ContextNeverHidesTheFirstCode) {
  Error inner = Error::of(ItemTimedOut{60});
  // Both elements have a code of their own ("transient" over "timeout"), so the result shows which
  // end of the chain is asked first.
  Error outer = Error::of(Transient{"x"}, inner);
  outer.context("外层");
  // The first coded element wins, walking outermost first.
  EXPECT_EQ(outer.code(), "transient");
  // Text alone gives no code at all, which is `nullopt` and not an empty string.
  EXPECT_EQ(Error("纯文字").code(), std::nullopt);
  EXPECT_EQ(Error::of(ItemTimedOut{5}).with("上下文").code(), "timeout");
}

TEST(ErrorKinds, EngineFaultAsContextAnswersDirectTestOnly) {
  Error laid = Error::of(IoError::other("connection reset"));
  // A kind laid on as context answers `is` but not `find`; the same kind passed to `Error::of`
  // answers both. Code that needs the fields through `find` therefore misses the first form.
  laid.context_kind(EngineFault{"模型崩了", false});
  EXPECT_TRUE(laid.is<EngineFault>());
  EXPECT_EQ(laid.find<EngineFault>(), nullptr);
  Error built = Error::of(EngineFault{"x", true});
  EXPECT_TRUE(built.is<EngineFault>());
  EXPECT_NE(built.find<EngineFault>(), nullptr);
}

TEST(ErrorKinds, AlternateAndPlainDisplayOfContextOverIo) {
  Error e = io_error(std::make_error_code(std::errc::permission_denied), "写入 a.md 失败");
  EXPECT_EQ(e.message(), "写入 a.md 失败");
  // The tail comes from the standard library because the system's wording differs between
  // platforms.
  EXPECT_EQ(e.alternate(), "写入 a.md 失败: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(e.find<IoError>()->kind, IoKind::PermissionDenied);
}

TEST(ErrorKinds, WrappedIoAndDiskFullSearches) {
  struct Case {
    Error e;
    bool wrapped;
    bool full;
  };
  // `wrapped` is expected where an IoError carries a typed payload, `full` where the error code is
  // no_space_on_device, even under two contexts.
  Case cases[] = {
      {Error::of(IoError::carrying(IoKind::AlreadyExists, CreatedElsewhere{"/x/a.md"})).with("上下文"), true,
       false},
      {Error::of(IoError::carrying(IoKind::Other, ChangedSince{"/x/b.md"})), true, false},
      {io_error(std::make_error_code(std::errc::no_space_on_device), "写不下").with("外层"), false, true},
      {io_error(std::make_error_code(std::errc::permission_denied)), false, false},
      {Error("只是文字"), false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(error_is_wrapped_io(c.e), c.wrapped) << c.e.alternate();
    EXPECT_EQ(error_is_disk_full(c.e), c.full) << c.e.alternate();
  }
  EXPECT_EQ(Error::of(IoError::carrying(IoKind::AlreadyExists, CreatedElsewhere{"/x/a.md"})).message(),
            "/x/a.md 已经有了（别处刚建的），没有覆盖");
}

TEST(ErrorKinds, RefusalInstancesAreDistinctTypes) {
  Error lib = Error::of(Refusal{RefusalReason::DiskFull, "盘满了"}, Error("底层"));
  EXPECT_NE(lib.find<Refusal>(), nullptr);
  EXPECT_EQ(lib.find<BatchRefusal>(), nullptr);
  EXPECT_EQ(lib.message(), "盘满了");
  EXPECT_EQ(lib.alternate(), "盘满了: 底层");
  // The refusal's own words come back, not the "外" laid over them.
  EXPECT_EQ(error_refusal_said(lib.with("外")), "盘满了");
}

TEST(ErrorKinds, CoreErrorTextsAndCodes) {
  CoreError tool = CoreError::of(CoreError::Variant::ToolNotFound, "ffmpeg");
  // The hint is appended in full-width brackets after the tool's name.
  tool.hint = "apt install ffmpeg";
  EXPECT_EQ(tool.message(), "外部工具未安装: ffmpeg（apt install ffmpeg）");
  EXPECT_EQ(tool.code(), std::nullopt);
  CoreError site = CoreError::of(CoreError::Variant::Site, "站点出错");
  site.site = CoreError::SiteKind::Status;
  EXPECT_EQ(Error::of(site).code(), "site_error");
  CoreError enc = CoreError::of(CoreError::Variant::Defective, "加密了");
  enc.defect = CoreError::DefectKind::Encrypted;
  EXPECT_EQ(Error::of(enc).message(), "加密了");
  EXPECT_EQ(Error::of(enc).code(), "encrypted");
  EXPECT_EQ(CoreError::of(CoreError::Variant::Document, "坏了").message(), "文档转换错误: 坏了");
  CoreError st = CoreError::of(CoreError::Variant::HttpStatus, "https://x/a?k=***");
  st.status = 404;
  EXPECT_EQ(st.message(), "HTTP 404: https://x/a?k=***");
}

TEST(ErrorKinds, UsageAddAndsReportedFlag) {
  UsageTotals t{1, 2, 3, true};
  // Counts add up, while the flag is ANDed: true with false gives false. Adding a reported zero
  // afterwards cannot turn it back on.
  llm_usage_add(t, {10, 20, 30, false});
  EXPECT_EQ(t, (UsageTotals{11, 22, 33, false}));
  llm_usage_add(t, {0, 0, 0, true});
  EXPECT_FALSE(t.usage_reported);
}

}  // namespace
}  // namespace varo
