/*
 * Checks how saved states and entries are read, which texts their refusals carry, and that what
 * the writers produce reads back as an equal value. Each failing input goes through
 * feeder_entry_failure, which turns a thrown ReadError into a string to compare. The state test
 * also covers the page summary text. The entry test ends with a round trip of an entry that has
 * every field set.
 */
#include "desktop/records/feeder_entry.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
namespace {

// Returns an empty string when nothing was thrown, so a comparison with EXPECT_NE and "" asks only
// that some ReadError came. Exceptions of other types pass through and fail the test.
template <class F>
std::string feeder_entry_failure(F f) {
  try {
    f();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(FeederState, ReadRules) {
  using T = SavedState::Tag;
  // The stray note has a type no note field is shown to need, yet it does no harm, since in_flight
  // looks up no fields.
  EXPECT_EQ(saved_state_from_json(R"({"state":"in_flight","note":1})").tag, T::InFlight);
  EXPECT_EQ(saved_state_from_json(R"({"reason":"encrypted","state":"failed"})").reason, "encrypted");
  EXPECT_FALSE(saved_state_from_json(R"({"state":"failed","reason":null})").reason);
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"({"state":"failed","reason":3})"); }),
            "invalid type: integer `3`, expected a string");
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"({"state":"stopped"})"); }),
            "missing field `note`");
  // chars and pages may be left out, but failed_pages must be there, even if empty.
  auto p = saved_state_from_json(R"({"state":"partial","output":"/o.md","failed_pages":[]})");
  EXPECT_FALSE(p.chars);
  EXPECT_TRUE(p.failed_pages.empty());
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"({"state":"partial"})"); }),
            "missing field `output`");
  // A page range needs its second element even when it has no end; [1] alone is too short.
  EXPECT_EQ(feeder_entry_failure(
                [] { saved_state_from_json(R"({"state":"partial","output":"o","failed_pages":[[1]]})"); }),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_NE(feeder_entry_failure([] {
              saved_state_from_json(R"({"state":"partial","output":"o","failed_pages":[[1,2,3]]})");
            }),
            "");
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"({"state":"done"})"); }),
            "unknown variant `done`, expected one of `in_flight`, `needs_ocr`, `awaiting_paid`, "
            "`awaiting_consent`, "
            "`failed`, `stopped`, `partial`");
  EXPECT_NE(feeder_entry_failure([] { saved_state_from_json(R"({"state":2})"); }), "");
  // The length in the message counts the values after the tag, hence 2 for an array of three.
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"(["failed","a","b"])"); }),
            "invalid length 2, expected fewer elements in array");
  // The array form is stricter than the object form above, where an extra field beside in_flight
  // is accepted.
  EXPECT_NE(feeder_entry_failure([] { saved_state_from_json(R"(["in_flight",1])"); }), "");
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json("{}"); }), "missing field `state`");
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"({"state":"failed","state":"failed"})"); }),
            "duplicate field `state`");
  EXPECT_EQ(feeder_entry_failure([] { saved_state_from_json(R"("failed")"); }),
            "invalid type: string \"failed\", expected internally tagged enum SavedState");

  // Pages 3 to 5 and page 9 make four.
  EXPECT_EQ(partial_pages_text({{3, 5}, {9, 9}}), "4 页没识别出来");
  // The text starts from the first range, although it is the second one that has no end.
  EXPECT_EQ(partial_pages_text({{3, 5}, {9, std::nullopt}}), "第 3 页起没识别出来");
  // Filled by position in the order of the struct's members, so reordering them would break this
  // line. It mixes a set and an unset count with a closed and an open range, so the round trip
  // passes through both ways of writing an optional.
  SavedState full{T::Partial, std::nullopt, {}, "/o.md", 10, std::nullopt, {{1, 2}, {5, std::nullopt}}};
  EXPECT_EQ(saved_state_from_json(saved_state_write(full)), full);
  SavedState failed;
  failed.tag = T::Failed;
  EXPECT_EQ(saved_state_write(failed), R"({"state":"failed","reason":null})");
}

TEST(FeederEntry, ReadAndWrite) {
  auto e = saved_entries_from_json(
      R"([{"path":"/a.pdf","kind":"document","state":{"state":"in_flight"},"note":1}])");
  // ASSERT rather than EXPECT, because the lines below index e[0].
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].paid);
  EXPECT_FALSE(e[0].no_fetch);
  // The unknown note is gone after a rewrite, and paid shows up as null although the input had no
  // such key.
  EXPECT_EQ(saved_entries_write(e),
            R"([{"path":"/a.pdf","kind":"document","state":{"state":"in_flight"},"paid":null}])");
  EXPECT_EQ(saved_entries_from_json(saved_entries_write(e)), e);

  struct Case {
    const char* text;
    // A null error means that any failure text will do.
    const char* error;
  };
  const Case cases[] = {
      {R"([{"path":"/a","kind":"document","state":{"state":"in_flight"},"no_fetch":null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"path":"/a","kind":"document","state":{"state":"in_flight"},"paid":"ocr"}])",
       "unknown variant `ocr`, expected one of `scan_ocr`, `image_ocr`, `transcribe`"},
      {R"([{"path":"/a","kind":"unsupported","state":{"state":"in_flight"}}])",
       "unknown variant `unsupported`, expected one of `document`, `markdown`, `identifier`, `audio`, "
       "`image`"},
      {R"([{"path":"/a","kind":"Document","state":{"state":"in_flight"}}])", nullptr},
      {R"([{"path":"/a","kind":"document"}])", "missing field `state`"},
      {R"([{"path":"/a"}])", "missing field `kind`"},
      {R"([{"path":"/a","path":"/b","kind":"document","state":{"state":"in_flight"}}])",
       "duplicate field `path`"},
      {R"([["/a","document",{"state":"in_flight"}]])",
       "invalid length 3, expected struct Saved with 8 elements"},
  };
  // The row with "Document" shows that kinds are matched with their letter case. The row with
  // three array elements is one short of the least the array form takes.
  for (const auto& c : cases) {
    auto got = feeder_entry_failure([&] { saved_entries_from_json(c.text); });
    if (c.error)
      EXPECT_EQ(got, c.error) << c.text;
    else
      EXPECT_NE(got, "") << c.text;
  }
  // Four elements are the shortest array accepted; task_id and the fields after it keep their
  // defaults.
  auto arr = saved_entries_from_json(R"([["/a","document",{"state":"in_flight"},null]])");
  EXPECT_FALSE(arr[0].task_id);
  EXPECT_TRUE(saved_entries_from_json("[]").empty());

  // Each of the eight fields is moved off its default, so a field that the writer or the reader
  // dropped would make the last comparison fail.
  SavedEntry full;
  full.path = "/in/b.mp3";
  full.kind = FeederEntryKind::Audio;
  full.state.tag = SavedState::Tag::Stopped;
  full.state.note.tag = SavedNoteValue::Tag::Interrupted;
  full.paid = PaidWork::Transcribe;
  full.task_id = "t1";
  full.into = "2026";
  full.land_in = "/lib/docs/2026/b";
  full.no_fetch = true;
  std::string w = saved_entries_write({full});
  // The order of the keys needs its own check, since the reader finds fields by name and would not
  // notice a swap.
  EXPECT_LT(w.find("\"task_id\""), w.find("\"into\""));
  EXPECT_EQ(saved_entries_from_json(w), std::vector<SavedEntry>{full});
}

}  // namespace
}  // namespace varo_desktop::records
