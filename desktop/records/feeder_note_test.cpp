/*
 * Pins down the reading rules of the saved note, its written form and the status lines shown for
 * it. Error messages are compared word for word through a helper that returns the thrown text.
 * Receipts from `stop_receipt_read` are not exercised here.
 */
#include "desktop/records/feeder_note.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

using json = nlohmann::json;

namespace varo_desktop::records {
namespace {

// Empty means the note was accepted. The text must be valid JSON, since a parse error is a
// different exception and would escape.
std::string feeder_note_failure(const std::string& text) {
  try {
    saved_note_read(json::parse(text));
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(FeederNote, ReadRules) {
  using T = SavedNoteValue::Tag;
  // The tag need not come first in an object, and leaving out `points` gives 0.
  auto r = saved_note_read(json::parse(R"({"pages":3,"note":"refunded","minutes":0})"));
  EXPECT_EQ(r.tag, T::Refunded);
  EXPECT_EQ(r.points, 0u);
  EXPECT_EQ(feeder_note_failure(R"({"note":"refunded","pages":1,"points":2})"), "missing field `minutes`");
  EXPECT_EQ(feeder_note_failure(R"({"note":"refunded"})"), "missing field `pages`");
  EXPECT_EQ(feeder_note_failure(R"({"note":"charged"})"), "missing field `retry_free`");
  EXPECT_EQ(feeder_note_failure(R"({"note":"charged","retry_free":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  // `pages` does not belong to this tag, so it is skipped without an error.
  EXPECT_EQ(saved_note_read(json::parse(R"({"note":"none","pages":1})")).tag, T::None);
  EXPECT_EQ(feeder_note_failure(R"({"pages":1})"), "missing field `note`");
  EXPECT_EQ(feeder_note_failure(R"({"note":"paused"})"),
            "unknown variant `paused`, expected one of `none`, `refunded`, `charged`, `unknown`, "
            "`nothing_in_flight`, `interrupted`, `unfinished`");
  // Indexes count from 0: none, refunded, charged, unknown, then nothing_in_flight at 4. The last
  // valid one is 6, so 7 must fail.
  EXPECT_EQ(saved_note_read(json::parse(R"({"note":4})")).tag, T::NothingInFlight);
  EXPECT_NE(feeder_note_failure(R"({"note":7})"), "");
  // An integer below zero is a wrong value, whereas 2.5 is a wrong type.
  EXPECT_EQ(feeder_note_failure(R"({"note":"refunded","pages":-1,"minutes":0})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(feeder_note_failure(R"({"note":"refunded","pages":2.5,"minutes":0})"),
            "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(feeder_note_failure(R"("none")"),
            "invalid type: string \"none\", expected internally tagged enum SavedNote");
  EXPECT_EQ(saved_note_read(json::parse(R"(["refunded",1,2])")).minutes, 2u);
}

TEST(FeederNote, WriteReadAndStatusLines) {
  using T = SavedNoteValue::Tag;
  // Equality compares the unused fields too, so these values leave them at their defaults.
  for (auto n : {SavedNoteValue{T::Refunded, 3, 0, 0, false}, SavedNoteValue{T::Charged, 0, 0, 0, true},
                 SavedNoteValue{T::Unfinished, 0, 0, 0, false}})
    EXPECT_EQ(saved_note_read(json::parse(saved_note_write(n))), n);
  // `points` is written even when it is 0.
  EXPECT_EQ(saved_note_write({T::Refunded, 3, 0, 0, false}),
            R"({"note":"refunded","pages":3,"minutes":0,"points":0})");
  EXPECT_EQ(stopped_status({T::Refunded, 0, 0, 12345, false}).first, "已停止，退回 1.24 点");
  EXPECT_EQ(stopped_status({T::Refunded, 0, 0, 0, false}).first, "已停止，没有扣点数");
  // Pages without points still count as a refund, but no amount is named.
  EXPECT_EQ(stopped_status({T::Refunded, 2, 0, 0, false}).first, "已停止，预扣的已退回");
  EXPECT_EQ(stopped_status({T::Charged, 0, 0, 0, false}).second,
            "停止前云端已经做完，点数已扣；重新转换会再扣一次");
  EXPECT_FALSE(stopped_status({T::NothingInFlight, 0, 0, 0, false}).second);
}

}  // namespace
}  // namespace varo_desktop::records
