/*
 * Runs literal JSON answers through parsing, splitting and wording, then compares the final texts
 * with what the user would read. The row tests share one list of three items and check both the
 * index lists and the sentences made from them. The last test calls the text functions directly,
 * with counts on both sides of their singular and plural forms.
 */
#include "desktop/shell/ops/organise.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varo_desktop::shell::ops {
namespace {

// Expected indexes below refer to this order: 0 is 甲, 1 is 乙, 2 is 丙.
const std::vector<Item> kThree = {
    {"/lib/docs/甲/甲.md", "甲"}, {"/lib/docs/乙/乙.md", "乙"}, {"/lib/docs/丙/丙.md", "丙"}};

TEST(OrganiseRows, MoveOfThreeWithOneRefusedAndOneAlreadyThere) {
  // The record `library move --json` prints: one row per document given.
  const std::string answer = R"({"results":[
    {"doc":"/lib/docs/甲/甲.md","ok":true,"to":"/lib/docs/读书/甲/甲.md"},
    {"doc":"/lib/docs/乙/乙.md","ok":false,"error":{"code":"converting","message":"里面有素材正在转换，转完再试"},"reason":"converting"},
    {"doc":"/lib//docs/丙/丙.md","ok":true,"to":"/lib/docs/丙/丙.md"}]})";
  // The third row's doc has a doubled slash yet still matches item 2; its `to` is that item's own
  // path, so index 2 lands in neither list.
  auto s = item_rows_split(kThree, item_rows_read(answer), true);
  EXPECT_EQ(s.done, (std::vector<size_t>{0}));
  EXPECT_EQ(s.failed, (std::vector<size_t>{1}));
  EXPECT_EQ(failure_list_text(kThree, s), "里面有素材正在转换，转完再试") << "one failure: its message alone";
  EXPECT_EQ(done_notice(place_text(false, std::string("读书")), kThree, s.done), "已移到「读书」：甲");
}

TEST(OrganiseRows, TrashCountsEveryOkRowAndListsEachRefusal) {
  // Covers both error shapes: a bare string for the first item, and for the third an object whose
  // message is empty, which falls back to 没有做成.
  const std::string answer = R"({"results":[
    {"doc":"/lib/docs/甲/甲.md","ok":false,"error":"这是一份素材自己的文件夹，请在这份素材上操作"},
    {"doc":"/lib/docs/乙/乙.md","ok":true,"to":"/lib/docs/乙/乙.md"},
    {"doc":"/lib/docs/丙/丙.md","ok":false,"error":{"message":""}}]})";
  auto s = item_rows_split(kThree, item_rows_read(answer), false);
  EXPECT_EQ(s.done, (std::vector<size_t>{1})) << "only a move compares the new path";
  EXPECT_EQ(failure_list_text(kThree, s),
            "「甲」：这是一份素材自己的文件夹，请在这份素材上操作\n「丙」：没有做成");
}

TEST(OrganiseRows, AnItemWithoutARowFailedAndAWrongAnswerThrows) {
  // An empty results array is still a valid record, so parsing succeeds and all three items fail
  // for want of a row.
  auto s = item_rows_split(kThree, item_rows_read(R"({"results":[]})"), false);
  EXPECT_TRUE(s.done.empty());
  EXPECT_EQ(s.failed.size(), 3u);
  EXPECT_THROW(item_rows_read("{}"), std::runtime_error);
  // Text that is not JSON must surface as the same exception type as a wrong record, not as the
  // JSON library's own parse error.
  EXPECT_THROW(item_rows_read("不是 JSON"), std::runtime_error);
}

TEST(OrganiseTexts, NoticesAndFailureTexts) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {done_notice(place_text(true, std::nullopt), kThree, {0, 1, 2}), "已移到回收站 3 份素材"},
      {done_notice(place_text(false, std::string()), kThree, {2}), "已移到库的最上层：丙"},
      {done_notice(place_text(false, std::nullopt), kThree, {0, 2}), "已移到库的最上层 2 份素材"},
      {run_failed_text("varo 没有回答，再试一次。", 1), "varo 没有回答，再试一次。"},
      {run_failed_text("varo 没有回答，再试一次。", 2),
       "varo 没有回答，再试一次。（有几项可能已经动过了，列表已重新读）"},
      {folder_renamed_text("读书笔记"), "已重命名为「读书笔记」"},
      {run_failed_diagnostic("超时"), "整理没成功：超时\n"},
      {version_trashed_text("简体版"), "「简体版」已移到回收站"},
      {version_trash_failed_text("varo 没有回答，再试一次。"), "未能移到回收站：varo 没有回答，再试一次。"},
      {version_trash_diagnostic("Timeout"), "旁件没能移到回收站：Timeout\n"},
  };
  // No label is needed here, since a mismatch prints both strings.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace varo_desktop::shell::ops
