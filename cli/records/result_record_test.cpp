/*
 * Pins the JSON record that describes one input's conversion: the warnings, reason code, page
 * facts and landing facts a given outcome leads to, and the keys that stay out when there is
 * nothing to say. Most tests fill a ConversionOutcome by hand, pass it to convert_result_record
 * and inspect the JSON. Landing facts arrive by two routes, the callbacks of a LandingLookups or
 * entries in the shared landing registry, so the registry tests clear the registry before they
 * fill it. Tests that compare written lines point the event sink at a string stream before they
 * build a RunEvents.
 */
#include "cli/records/result_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>

#include "cli/records/run_events.h"
#include "core/landing/registry.h"
#include "core/work/events.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

using convert::ConversionOutcome;
using convert::FailedPagesKind;
using convert::PageRange;
// End value of a page range whose last page is not known. The record writes it as null, so {9,
// kOpen} becomes [9,null].
constexpr uint64_t kOpen = std::numeric_limits<uint64_t>::max();

TEST(ResultRecordTest, TextQualityWarningsAndReason) {
  struct Case {
    ConversionOutcome outcome;
    bool ocr_used;
    nlohmann::json reason;
    std::vector<std::string> codes;
    bool suggested;
  };
  ConversionOutcome sparse, empty, garbled, fine;
  sparse.sparse_text = true;
  empty.empty_text = true;
  garbled.garbled_text = true;
  garbled.empty_text = true;  // garbled is named first
  // The first two rows differ only in ocr_used: the low_text warning stays, but OCR is no longer
  // suggested once it has been used.
  const std::vector<Case> cases = {
      {sparse, false, "low_text", {"low_text"}, true},
      {sparse, true, "low_text", {"low_text"}, false},
      {empty, false, "empty_text", {"empty_text"}, true},
      {garbled, false, "garbled_text", {"garbled_text"}, true},
      {fine, false, nullptr, {}, false},
  };
  for (const auto& c : cases) {
    auto r = convert_result_record("a.pdf", std::nullopt, c.outcome, c.ocr_used, {});
    EXPECT_EQ(r["reason"], c.reason);
    std::vector<std::string> codes;
    for (const auto& w : r["warning_items"]) codes.push_back(w["code"]);
    EXPECT_EQ(codes, c.codes);
    // warnings and warning_items describe the same findings, the first as plain texts and the
    // second as code and message, so their sizes must agree.
    EXPECT_EQ(r["warnings"].size(), c.codes.size());
    EXPECT_EQ(r["ocr_suggested"], c.suggested);
    EXPECT_EQ(r["ocr_used"], c.ocr_used);
  }
}

TEST(ResultRecordTest, FailedPagesGivePartialAndTheirReason) {
  ConversionOutcome o;
  // The three ranges cover the three wordings of the message: {3,3} is written as the single page
  // 3, {5,7} as 5-7, and the open one as "from page 9 on".
  o.failed_pages = std::vector<PageRange>{{3, 3}, {5, 7}, {9, kOpen}};
  // The failure kind decides the record's reason, here "quota"; the code of the warning item is
  // "ocr_partial".
  o.failed_kind = FailedPagesKind::CreditExhausted;
  auto r = convert_result_record("a.pdf", std::nullopt, o, true, {});
  EXPECT_EQ(r["ocr_failed_pages"], nlohmann::json::parse("[[3,3],[5,7],[9,null]]"));
  EXPECT_EQ(r["partial"], true);
  EXPECT_EQ(r["reason"], "quota");
  const std::string msg = r["warning_items"][0]["message"];
  EXPECT_EQ(r["warning_items"][0]["code"], "ocr_partial");
  EXPECT_EQ(msg,
            "第 3、5-7 页、第 9 页起（读不出总页数，终点不明）识别失败，产物里对应位置是占位说明。"
            "AI 点数不够，补充后重跑同一命令可补识别这些页，只为这些页计费");

  // The failed ranges stay as they were. With recharge set, the first warning must also say that a
  // rerun charges again for pages already recognised, and the placement note supplies the reason
  // in place of the failure.
  o.failed_kind = FailedPagesKind::Other;
  o.recharge = true;
  LandingLookups notes;
  notes.placement_note = [](const std::filesystem::path&) {
    return std::optional<std::string>("beside_unplaced");
  };
  r = convert_result_record("a.pdf", std::filesystem::path("/nowhere/a.md"), o, true, {}, notes);
  EXPECT_EQ(r["reason"], "beside_unplaced");
  EXPECT_NE(r["warnings"][0].get<std::string>().find("；注意重跑时已识别的页也会再计一次费"),
            std::string::npos);
  EXPECT_EQ(r["warnings"][1], "原来的文件夹放不回去，这份结果放在：/nowhere/a.md");
}

TEST(ResultRecordTest, OutputFactsBodyCharsAndExtraWarnings) {
  platform::TempDir d;
  auto out = d.path() / "a.md";
  // The front matter is not part of the body count, and of "a b\n" the expected count is 2, for
  // the letters without the space and line end. The outcome's own char_count of 10 is reported
  // beside it, unchanged.
  platform::write_replace(out, "---\ntitle: x\n---\na b\n");
  ConversionOutcome o;
  o.pages = 2;
  o.char_count = 10;
  o.sparse_text = true;
  LandingLookups look;
  look.placement_note = [](const std::filesystem::path&) {
    return std::optional<std::string>("beside_unplaced_temp");
  };
  look.landing_facts = [](const std::filesystem::path&) {
    LandingFacts f;
    f.original_state = "copied";
    f.original_path = "/lib/a.pdf";
    f.original_bytes = 42;
    f.item_id = "ABCD1234";
    f.refreshed = "unchanged";
    return std::optional<LandingFacts>(f);
  };
  // Three sources give a warning here: the sparse text, the placement note and the pair passed in
  // by the caller. They are listed in that order, yet the reason is the placement note's code, not
  // that of the first warning.
  auto r = convert_result_record("a.pdf", out, o, false, {{"pages_clipped", "只转了第 1-2 页"}}, look);
  EXPECT_EQ(r["body_chars"], 2);
  EXPECT_EQ(r["pages"], 2);
  EXPECT_EQ(r["reason"], "beside_unplaced_temp");
  std::vector<std::string> codes;
  for (const auto& w : r["warning_items"]) codes.push_back(w["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"low_text", "beside_unplaced_temp", "pages_clipped"}));
  EXPECT_EQ(r["warnings"][1],
            "这份结果没能放进库，还在本机的临时目录里，系统会定期清理那里，请尽快取走：" + out.string());
  EXPECT_EQ(r["original"], nlohmann::json::parse(R"({"bytes":42,"path":"/lib/a.pdf","state":"copied"})"));
  EXPECT_EQ(r["item_id"], "ABCD1234");
  EXPECT_TRUE(r["not_landed"].is_null());
  EXPECT_EQ(r["refreshed"], "unchanged");
  // Keys are written in ascending order, without spaces.
  const std::string text = r.dump();
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  EXPECT_EQ(text.rfind("{\"body_chars\":2,\"char_count\":10,\"input\":", 0), 0u) << text;

  // Without an output nothing about the landing is said.
  r = convert_result_record("a.pdf", std::nullopt, o, false, {}, look);
  EXPECT_TRUE(r["output"].is_null());
  EXPECT_TRUE(r["body_chars"].is_null());
  // Absence has to be tested with contains(): operator[] on a mutable JSON object inserts a
  // missing key as null, which would look the same as a key that was written as null.
  for (const char* k : {"original", "item_id", "not_landed", "refreshed"}) EXPECT_FALSE(r.contains(k)) << k;
  // The same lookups were passed, but without an output the placement note no longer takes over
  // the reason, and the text-quality code shows again.
  EXPECT_EQ(r["reason"], "low_text");
}

TEST(ResultRecordTest, ShortRecords) {
  std::ostringstream out, err;
  events_reset_for_tests();
  events_set_sink([&out](std::string_view l) { out << l << '\n'; });
  // json without ndjson selects plain JSON lines, so the expected records carry no "type" key.
  // Whole lines can be compared as text because the keys come out sorted.
  RunEvents ev(out, err, true, false);
  emit_resumed_result(ev, "a.pdf", "/o/a.md");
  emit_no_output_result(ev, "b.pdf", "empty_text", true);
  EXPECT_EQ(out.str(),
            "{\"input\":\"a.pdf\",\"output\":\"/o/a.md\",\"resumed\":true}\n"
            "{\"input\":\"b.pdf\",\"ocr_suggested\":true,\"output\":null,\"reason\":\"empty_text\","
            "\"resumed\":true}\n");
}

// A path whose bytes are not UTF-8 (possible on this platform) still gives a
// record that can be written; the bad bytes show as U+FFFD.
TEST(ResultRecordTest, NonUtf8PathsAreWrittenLossily) {
  // The byte 0xff cannot occur in valid UTF-8, and dump() by default throws on such a string. The
  // replacement must therefore be done while the record is built, before anything tries to write
  // it.
  const std::string bad = std::string("/tmp/a") + '\xff' + ".md";
  ConversionOutcome o;
  LandingLookups notes;
  notes.placement_note = [](const std::filesystem::path&) {
    return std::optional<std::string>("beside_unplaced");
  };
  auto r = convert_result_record(std::string("a") + '\xfe' + ".pdf", std::filesystem::path(bad), o, false, {},
                                 notes);
  std::string text;
  ASSERT_NO_THROW(text = r.dump());
  EXPECT_EQ(r["output"], "/tmp/a\xEF\xBF\xBD.md");
  EXPECT_EQ(r["input"], "a\xEF\xBF\xBD.pdf");
  EXPECT_EQ(r["warnings"][0], "原来的文件夹放不回去，这份结果放在：/tmp/a\xEF\xBF\xBD.md");
}

// Without lookups of its own, the record reads what the landing registry holds
// for the output, and writing it stores the reason code with the landing.
TEST(ResultRecordTest, LandingRegistryFactsAndReasonCode) {
  landing::landing_registry_clear_for_tests();
  platform::TempDir d;
  const auto body = d.path() / "doc" / "doc.md";
  std::filesystem::create_directories(body.parent_path());
  platform::write_replace(body, "text\n");
  const auto copy = d.path() / "doc" / "original.pdf";
  // Five bytes on disk. The Copied row below stores a size of 0 and still expects 5, so the size
  // comes from the copy itself; the Referenced row expects its stored 77.
  platform::write_replace(copy, "12345");

  struct Case {
    landing::OriginalCopy original;
    std::optional<std::string> key;
    nlohmann::json want_original;
  };
  const std::vector<Case> cases = {
      {{landing::OriginalCopy::Kind::Copied, copy, 0},
       "KEY1",
       {{"state", "copied"}, {"path", copy.string()}, {"bytes", 5}}},
      {{landing::OriginalCopy::Kind::Referenced, "/src/a.pdf", 77},
       std::nullopt,
       {{"state", "referenced"}, {"path", "/src/a.pdf"}, {"bytes", 77}}},
      {{landing::OriginalCopy::Kind::NotApplicable, {}, 0},
       "KEY3",
       {{"state", "none"}, {"path", nullptr}, {"bytes", nullptr}}},
  };
  for (const auto& c : cases) {
    landing::LandingEntry e;
    e.original = c.original;
    if (c.key) e.registration = std::make_pair(*c.key, (d.path() / "rec.json").string());
    // Each row goes under the same body path, so the expectations hold only if a later entry takes
    // the place of the earlier one.
    landing::landing_registry_put(body, e);
    ConversionOutcome o;
    o.sparse_text = true;
    auto r = convert_result_record("a.pdf", body, o, false, {});
    EXPECT_EQ(r["original"], c.want_original);
    if (c.key) {
      EXPECT_EQ(r["item_id"], *c.key);
      EXPECT_TRUE(r.contains("not_landed"));
    } else {
      EXPECT_FALSE(r.contains("item_id"));
    }

    std::ostringstream out, err;
    events_reset_for_tests();
    events_set_sink([&out](std::string_view l) { out << l << '\n'; });
    RunEvents ev(out, err, true, false);
    emit_convert_result(ev, "a.pdf", body, o, false, {});
    auto stored = landing::landing_entry(body);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->reason_code, std::optional<std::string>("low_text"));
  }
  // No registry entry: nothing about the landing is said.
  landing::landing_registry_clear_for_tests();
  auto r = convert_result_record("a.pdf", body, ConversionOutcome{}, false, {});
  EXPECT_FALSE(r.contains("original"));
  EXPECT_FALSE(r.contains("item_id"));
}

// Checks how "refreshed" and "not_landed" follow from a registry entry. With baseline_fp set,
// inplace_latest 0 gives "updated", 1 gives "unchanged" and 2 gives no key. The last row has no
// baseline, and its note is passed on word for word as not_landed.
TEST(ResultRecordTest, InPlaceUpdatesAndPlacementNotesFromTheRegistry) {
  landing::landing_registry_clear_for_tests();
  platform::TempDir d;
  const auto body = d.path() / "doc" / "doc.md";
  std::filesystem::create_directories(body.parent_path());
  platform::write_replace(body, "text\n");
  struct Case {
    bool in_place;
    uint8_t latest;
    std::optional<std::string> note;
    nlohmann::json refreshed;  // null: no key
  } cases[] = {
      {true, 0, std::nullopt, "updated"},
      {true, 1, std::nullopt, "unchanged"},
      {true, 2, std::nullopt, nullptr},
      {false, 2, "这次另收成了新的一条", nullptr},
  };
  for (const auto& c : cases) {
    landing::LandingEntry e;
    // No registration is set in these entries, so target_item_key alone must be enough to give the
    // record its item_id.
    e.target_item_key = "KEY1";
    if (c.in_place) e.baseline_fp = std::string(64, 'a');
    e.inplace_latest = c.latest;
    e.placement_note = c.note;
    landing::landing_registry_put(body, e);
    auto r = convert_result_record("a.html", body, ConversionOutcome{}, false, {});
    EXPECT_EQ(r["item_id"], "KEY1");
    EXPECT_EQ(r["not_landed"], c.note ? nlohmann::json(*c.note) : nlohmann::json(nullptr));
    if (c.refreshed.is_null())
      EXPECT_FALSE(r.contains("refreshed")) << r.dump();
    else
      EXPECT_EQ(r["refreshed"], c.refreshed);
  }
  landing::landing_registry_clear_for_tests();
}

// Separates the codes that mean an input was passed over from those that mean a failure or a stop.
// The empty code must count as no skip.
TEST(ResultRecordTest, SkipReasons) {
  for (const char* code : {"already_in_library", "kept_your_edits", "kept_existing", "paid_skipped"})
    EXPECT_TRUE(reason_is_skip(code)) << code;
  for (const char* code : {"not_found", "unsupported", "stopped", ""})
    EXPECT_FALSE(reason_is_skip(code)) << code;
}

}  // namespace
}  // namespace varo::cli
