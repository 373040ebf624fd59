/*
 * Pins how an error chain answers questions about type, text and foreign exceptions. The kinds
 * declared here have just message(), which is all Error::of requires.
 */
#include "core/error/error.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

struct TestPrefError {
  std::string what;
  std::string message() const { return "偏好出错：" + what; }
};
struct TestEngineFault {
  std::string message() const { return "本地引擎出错"; }
};
struct TestIoError {
  std::string message() const { return "磁盘已满"; }
};

TEST(ErrorTest, TypedValueFoundUnderContextLayers) {
  Error e = Error::of(TestPrefError{"x"});
  e.context("一").context("二").context("三");
  ASSERT_NE(e.find<TestPrefError>(), nullptr);
  EXPECT_EQ(e.find<TestPrefError>()->what, "x");
  EXPECT_EQ(e.message(), "三");
  EXPECT_EQ(e.alternate(), "三: 二: 一: 偏好出错：x");
}

TEST(ErrorTest, KindLaidAsContextAnswersDirectTestOnly) {
  Error laid = Error::of(TestIoError{});
  // The element's type is ContextLayer and the kind goes into context_type, which is() compares
  // and find() ignores.
  laid.context_kind(TestEngineFault{});
  EXPECT_TRUE(laid.is<TestEngineFault>());
  EXPECT_EQ(laid.find<TestEngineFault>(), nullptr);
  EXPECT_EQ(laid.message(), "本地引擎出错");

  Error built = Error::of(TestEngineFault{});
  EXPECT_TRUE(built.is<TestEngineFault>());
  EXPECT_NE(built.find<TestEngineFault>(), nullptr);
}

TEST(ErrorTest, SourceLinkIsSearchedButNotDirect) {
  // Elements copied from the source are marked via_source; is() stops at the first of them, find()
  // goes on.
  Error e = Error::of(TestPrefError{"outer"}, Error::of(TestIoError{}));
  EXPECT_NE(e.find<TestIoError>(), nullptr);
  EXPECT_FALSE(e.is<TestIoError>());
  EXPECT_TRUE(e.is<TestPrefError>());
}

TEST(ErrorTest, WithContextWrapsForeignExceptions) {
  try {
    // A std::runtime_error is no Error, so with_context keeps its what() as a plain message and
    // lays the context on top.
    with_context("读取配置", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "读取配置");
    EXPECT_STREQ(e.what(), "读取配置: boom");
  }
}

}  // namespace
}  // namespace varo
