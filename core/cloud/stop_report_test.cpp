/*
 * Checks the user-facing wording of cancel receipts, the rounding of points, and which receipts
 * reach the log of unfetched tasks. The receipts are built by hand with the numeric outcomes that
 * receipt_of writes: 0 cancelled with no refund stated, 1 cancelled with one, 2 already finished,
 * 3 not confirmed. The log test steers its output through an environment variable, which is
 * process-wide and so is unset again.
 */
#include <gtest/gtest.h>

#include "core/cloud/cloud_stop.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

TEST(StopReport, LinesPerOutcome) {
  auto receipt = [](uint8_t outcome, std::string input) {
    CancelReceipt c;
    c.outcome = outcome;
    c.input = std::move(input);
    return c;
  };
  std::vector<CancelReceipt> r = {receipt(0, "/d/a.pdf"), receipt(1, "b.pdf"), receipt(1, "c.pdf"),
                                  receipt(2, "d.md"),     receipt(2, "e.wav"), receipt(3, "f.pdf")};
  // r[1] and r[2] share outcome 1. With amounts the line names the refund (15000 reads as 1.50
  // points); with all zeros it says that nothing had been charged yet.
  r[1].refund_points = 15000;
  r[1].refund_pages = 3;
  r[3].task_id = "t-9";
  r[3].work = 2;
  r[4].refetchable = true;
  r[4].work = 1;
  r[5].error = "超时";
  auto lines = stop_report_lines(r, true);
  EXPECT_EQ(lines[0], "已停止「a.pdf」：云端任务已取消，这一份不扣额度");
  EXPECT_EQ(lines[1], "已停止「b.pdf」：云端任务已取消，退回 1.50 点、3 页识别额度");
  EXPECT_EQ(lines[2], "已停止「c.pdf」：云端还没开始计费，没有扣额度");
  EXPECT_NE(lines[3].find("varo tasks resume t-9 -o <文件>"), std::string::npos);
  EXPECT_NE(lines[4].find("转写完，额度已扣；提交后 7 天内重跑"), std::string::npos);
  EXPECT_NE(lines[5].find("没能取消云端任务（超时）"), std::string::npos);
  EXPECT_NE(stop_report_lines({r[3]}, false)[0].find("这次的结果没能取回"), std::string::npos);
  // A single non-zero refund needs no separator.
  r[2].refund_pages = 12;
  EXPECT_EQ(stop_report_lines({r[2]}, true)[0], "已停止「c.pdf」：云端任务已取消，退回 12 页识别额度");
}

TEST(StopReport, PointsRoundUpToAHundredth) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0.00"},        {1, "0.01"},        {100, "0.01"},
                                                    {101, "0.02"},      {10000, "1.00"},    {12345, "1.24"},
                                                    {999999, "100.00"}, {1000000, "100.00"}};
  // 10000 units make a point, so 100 make a hundredth: 12345 is 123.45 hundredths, rounded up to
  // 1.24.
  for (const auto& [mc, text] : cases) EXPECT_EQ(points_from_mc(mc), text) << mc;
}

TEST(StopReport, UnfetchedGenerationTasksAreHandedBack) {
  platform::TempDir dir;
  const auto log = dir.path() / "unfetched.log";
  platform::write_replace(log, "");
  platform::set_env("ORAV_UNFETCHED_LOG", log.string());
  auto receipt = [](uint8_t outcome, uint8_t work, std::string task_id, bool refetchable) {
    CancelReceipt c;
    c.outcome = outcome;
    c.work = work;
    c.task_id = std::move(task_id);
    c.refetchable = refetchable;
    return c;
  };
  // Each receipt after gen-1 misses one condition: refetchable, another kind of work, not
  // finished, no task id.
  unfetched_log_receipts({receipt(2, 2, "gen-1", false), receipt(2, 2, "gen-2", true),
                          receipt(2, 0, "ocr-1", false), receipt(3, 2, "gen-3", false),
                          receipt(2, 2, "", false)});
  const std::string written = platform::read_file(log);
  platform::unset_env("ORAV_UNFETCHED_LOG");
  EXPECT_EQ(written, R"({"charged":true,"taskId":"gen-1"})"
                     "\n");
}

}  // namespace
}  // namespace varo
