#include "core/error/error.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

struct PrefError {
  std::string what;
  std::string message() const { return "偏好出错：" + what; }
};
struct EngineFault {
  std::string message() const { return "本地引擎出错"; }
};
struct IoError {
  std::string message() const { return "磁盘已满"; }
};

TEST(ErrorTest, TypedValueFoundUnderContextLayers) {
  Error e = Error::of(PrefError{"x"});
  e.context("一").context("二").context("三");
  ASSERT_NE(e.find<PrefError>(), nullptr);
  EXPECT_EQ(e.find<PrefError>()->what, "x");
  EXPECT_EQ(e.message(), "三");
  EXPECT_EQ(e.alternate(), "三: 二: 一: 偏好出错：x");
}

TEST(ErrorTest, KindLaidAsContextAnswersDirectTestOnly) {
  Error laid = Error::of(IoError{});
  laid.context_kind(EngineFault{});
  EXPECT_TRUE(laid.is<EngineFault>());
  EXPECT_EQ(laid.find<EngineFault>(), nullptr);
  EXPECT_EQ(laid.message(), "本地引擎出错");

  Error built = Error::of(EngineFault{});
  EXPECT_TRUE(built.is<EngineFault>());
  EXPECT_NE(built.find<EngineFault>(), nullptr);
}

TEST(ErrorTest, SourceLinkIsSearchedButNotDirect) {
  Error e = Error::of(PrefError{"outer"}, Error::of(IoError{}));
  EXPECT_NE(e.find<IoError>(), nullptr);
  EXPECT_FALSE(e.is<IoError>());
  EXPECT_TRUE(e.is<PrefError>());
}

TEST(ErrorTest, WithContextWrapsForeignExceptions) {
  try {
    with_context("读取配置", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "读取配置");
    EXPECT_STREQ(e.what(), "读取配置: boom");
  }
}

}  // namespace
}  // namespace varo
