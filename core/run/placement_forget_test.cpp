// A failed input's planned library output is forgotten by its converter
// before the failure is recorded; the failure marker must still be written.
#include <gtest/gtest.h>

#include <sstream>

#include "core/landing/test_lib.h"
#include "core/run/placement.h"

namespace varo {
namespace {
namespace fs = std::filesystem;
using landing::landing_entry;
using landing::testing::TestLib;

nlohmann::json item_of(const fs::path& body) {
  return nlohmann::json::parse(platform::read_file(body.parent_path() / "item.json"));
}

TEST(PlannedOutputForget, TheFailureRecordedLaterStillMarksTheItem) {
  TestLib lib;
  auto in = lib.input("c.docx", "bytes");
  const fs::path body = lib.begin("c", in);
  planned_output_forget(body);
  ASSERT_TRUE(landing_entry(body));  // left to the finishing sweep
  landing::landing_warning_record(in, "corrupt");
  std::ostringstream err;
  landing::landings_finish(lib.root, err);
  ASSERT_TRUE(fs::exists(body.parent_path())) << err.str();
  EXPECT_TRUE(item_of(body).contains("convert_failed"));
  // Already settled: nothing is handed back at the end of the run.
  forgotten_landings_release(err);
  EXPECT_TRUE(fs::exists(body.parent_path()));
}

TEST(PlannedOutputForget, AnEarlierAttemptIsHandedBackAndOneFailureMarksOneItem) {
  TestLib lib;
  auto in = lib.input("d.docx", "bytes");
  const fs::path first = lib.begin("d", in);
  planned_output_forget(first);
  const fs::path second = lib.begin("d-2", in);  // the retried attempt
  planned_output_forget(second);
  EXPECT_FALSE(landing_entry(first));
  EXPECT_FALSE(fs::exists(first.parent_path()));
  ASSERT_TRUE(landing_entry(second));

  landing::landing_warning_record(in, "corrupt");
  std::ostringstream err;
  landing::landings_finish(lib.root, err);
  EXPECT_TRUE(item_of(second).contains("convert_failed")) << err.str();
  EXPECT_TRUE(lib.pending_empty());
}

TEST(PlannedOutputForget, WithoutASweepTheEndOfTheRunHandsTheFolderBack) {
  TestLib lib;
  const fs::path body = lib.begin("e", lib.input("e.docx", "bytes"));
  planned_output_forget(body);
  ASSERT_TRUE(fs::exists(body.parent_path()));
  std::ostringstream err;
  forgotten_landings_release(err);
  EXPECT_FALSE(landing_entry(body));
  EXPECT_FALSE(fs::exists(body.parent_path())) << err.str();
  EXPECT_TRUE(lib.pending_empty());
}

}  // namespace
}  // namespace varo
