/*
 * Checks how long a task stays listed as its handles settle and go, and when a stop refuses a
 * registration. The registry is shared by the whole process, so the fixture resets it around each
 * test. Its notifier records accepted registrations in `seen`.
 */
#include "core/work/inflight.h"

#include <gtest/gtest.h>

#include "core/work/stop.h"

namespace varo {
namespace {

class Inflight : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_inflight_reset_for_tests();
    stop_registry_reset_for_tests();
    // Set after the resets, which would clear it. It captures the fixture, so TearDown must reset
    // again.
    cloud_submission_notifier_set([this](const std::string& in, const std::string& id, CloudWorkKind k) {
      seen.push_back(in + "|" + id + "|" + cloud_work_word(k));
    });
  }
  void TearDown() override {
    cloud_inflight_reset_for_tests();
    stop_registry_reset_for_tests();
  }
  std::vector<std::string> seen;
};

TEST_F(Inflight, SettledHoldersLeaveNothingBehind) {
  {
    auto a = cloud_task_register("https://c", "k", "t1", 2, CloudWorkKind::Ocr, "a.pdf");
    ASSERT_TRUE(a);
    auto b = cloud_task_register("https://c", "k", "t1", 2, CloudWorkKind::Ocr, "a.pdf");
    ASSERT_EQ(cloud_inflight_tasks().size(), 1u);
    EXPECT_EQ(cloud_inflight_tasks()[0].uses, 2u);
    a->settle();
    b->settle();
    // This takes uses from 2 to 1; the end of the block destroys b and brings it to 0.
    a->release();
    EXPECT_EQ(cloud_inflight_tasks().size(), 1u) << "b still holds it";
  }
  EXPECT_TRUE(cloud_inflight_tasks().empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.pdf|t1|ocr", "a.pdf|t1|ocr"}));
}

TEST_F(Inflight, UnsettledHolderKeepsTheTaskForTheStop) {
  { auto a = cloud_task_register("https://c", "k", "t2", 0, CloudWorkKind::Ocr, "b.pdf"); }
  auto left = cloud_inflight_tasks();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].unsettled);
  EXPECT_EQ(left[0].uses, 0u);
  ASSERT_TRUE(cloud_inflight_take("t2"));
  EXPECT_FALSE(cloud_inflight_take("t2"));
}

TEST_F(Inflight, StopRefusesRegistration) {
  stop_request_key("c.pdf");
  EXPECT_FALSE(cloud_task_register("https://c", "k", "t3", 0, CloudWorkKind::Ocr, "c.pdf"));
  EXPECT_TRUE(cloud_task_register("https://c", "k", "t4", 0, CloudWorkKind::Ocr, "d.pdf"));
  stop_registry_close();
  EXPECT_FALSE(cloud_task_register("https://c", "k", "t5", 0, CloudWorkKind::Ocr, "d.pdf"));
  // Only t4 was reported: a refused registration returns before the notifier runs.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace varo
