/*
 * Checks the strict parser, the record readers and writers and the lenient convert_failed mark
 * through small JSON texts. Most failures are compared by the start of the message, because
 * callers see that wording. Round trips feed a writer's output back to its reader, which ties the
 * two field tables together.
 */
#include "core/records/library_records.h"

#include <gtest/gtest.h>

namespace varo::records {
namespace {

using nlohmann::json;

// Returns "" when f does not throw, so comparing with "" tells success from failure. Other
// exception types pass through and fail the test.
template <class F>
std::string error_of(F f) {
  try {
    f();
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "";
}

// Lets a test state the wording without the place that follows it.
bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(StrictJson, ParserErrorsCarryThePlace) {
  // Columns count from 1: the stray x is the tenth character.
  EXPECT_EQ(error_of([] { json_parse_strict("{\"a\": 1} x"); }), "trailing characters at line 1 column 10");
  EXPECT_TRUE(starts(error_of([] { json_parse_strict("{\"a\": }"); }), "expected value at line 1 column 7"));
  EXPECT_TRUE(starts(error_of([] { json_parse_strict("{\"a\": 1,}"); }), "key must be a string"));
  // 200 open brackets pass the limit of 128, so the depth is reported before the missing end of
  // the text.
  std::string deep(200, '[');
  EXPECT_TRUE(starts(error_of([&] { json_parse_strict(deep); }), "recursion limit exceeded"));
  JNode n = json_parse_strict("{\"k\": \"a\\u00e9\\ud83d\\ude00\", \"k\": [1, -2, 2.5, true, null]}");
  ASSERT_EQ(n.members.size(), 2u) << "repeated keys are kept";
  EXPECT_EQ(n.members[0].value.s, "a\xC3\xA9\xF0\x9F\x98\x80");
  // The first "k" is gone here, since a plain tree keeps the last value of a repeated key.
  EXPECT_EQ(n.to_json(), json::parse("{\"k\": [1, -2, 2.5, true, null]}"));
}

TEST(MoveJournal, Fields) {
  auto j = journal_read(
      R"({"from":"/a","to":"/b","staging":"/s","token":"t","files":2,"bytes":0,"extra":{"x":[1]}})");
  EXPECT_EQ(j.from, "/a");
  EXPECT_EQ(j.bytes, 0u);
  // Column 60 is the closing brace, where the object ends without the field.
  EXPECT_EQ(error_of([] { journal_read(R"({"from":"/a","to":"/b","staging":"/s","token":"t","files":2})"); }),
            "missing field `bytes` at line 1 column 60");
  // None of these is a uint64_t: negative, fractional, quoted and null. Only the failure matters
  // here, not its wording.
  for (const char* bad : {"-1", "2.5", "\"3\"", "null"})
    EXPECT_NE(error_of([&] {
                journal_read(
                    std::string(R"({"from":"/a","to":"/b","staging":"/s","token":"t","bytes":1,"files":)") +
                    bad + "}");
              }),
              "")
        << bad;
  // "to" is missing too, but the repeated key is reported first.
  EXPECT_TRUE(
      starts(error_of([] { journal_read(R"({"from":"/a","from":"/b"})"); }), "duplicate field `from`"));

  // The array form fills the fields by position, and the one-value array below shows that it may
  // not stop short.
  auto f = forwarded_from(json_parse_strict("[true, 3]"));
  EXPECT_TRUE(f.ledger);
  EXPECT_EQ(f.hooks, 3u);
  EXPECT_TRUE(starts(error_of([] { forwarded_from(json_parse_strict("[true]")); }),
                     "invalid length 1, expected struct Forwarded with 2 elements"));
}

// Leaves out years, gives one move as an array and ends with an unknown nested key, so a single
// text covers the default, the array form and skipping.
const char* kPlan =
    R"({"format":1,"persist":[],"rekeys":[{"item_json":"a/item.json","old":"22222222","new":"33333333","copied":false}],
  "originals":[["x","y"]],"days":[],"cards":[{"path":"c.md","before":[]}],"stopped":[{"path":"p","reason":"文件夹名像日期，但不是真的日期，没有动"}],"later":{"deep":[[[1]]]}})";

TEST(TidyPlan, ReadWriteAndErrors) {
  Plan p = plan_read(kPlan);
  EXPECT_TRUE(p.years.empty());
  ASSERT_EQ(p.originals.size(), 1u);
  EXPECT_EQ(p.originals[0].to, "y");
  EXPECT_FALSE(p.empty());
  std::string written = plan_write(p);
  // years was absent from the text but is written as an empty list, while the unknown "later" is
  // not carried over.
  EXPECT_NE(written.find("\"years\": []"), std::string::npos);
  EXPECT_EQ(written.find("later"), std::string::npos);
  EXPECT_NE(written.find("\"before\": []"), std::string::npos);
  Plan again = plan_read(written);
  EXPECT_EQ(again.stopped[0].reason, p.stopped[0].reason);

  std::string with_null = std::string(kPlan);
  // The default of years covers a missing key only; an explicit null is refused.
  with_null.insert(with_null.find("\"stopped\""), "\"years\":null,");
  EXPECT_TRUE(starts(error_of([&] { plan_read(with_null); }), "invalid type: null, expected a sequence"));
  std::string copied_text = std::string(kPlan);
  // Puts a quoted "true" where the bare false stood, to show that strings are not converted to
  // booleans.
  copied_text.replace(copied_text.find("false"), 5, "\"true\"");
  EXPECT_TRUE(
      starts(error_of([&] { plan_read(copied_text); }), "invalid type: string \"true\", expected a boolean"));
  EXPECT_TRUE(starts(error_of([] {
                       plan_read(
                           R"({"format":1,"persist":[],"rekeys":[],"originals":[],"days":[],"cards":[]})");
                     }),
                     "missing field `stopped`"));
  // Six values reach as far as cards. years may be missing, so the failure falls on stopped, the
  // eighth field, with seven fields before it as the reported length.
  EXPECT_TRUE(starts(error_of([] { plan_read(R"([1,[],[],[],[],[]])"); }),
                     "invalid length 7, expected struct Plan with 8 elements"));
  EXPECT_TRUE(starts(
      error_of([] {
        plan_read(
            R"({"format":1,"persist":[],"rekeys":[],"originals":[["x"]],"days":[],"cards":[],"stopped":[]})");
      }),
      "invalid length 1, expected struct Move with 2 elements"));
  EXPECT_TRUE(starts(error_of([] { plan_read(std::string(kPlan) + ","); }), "trailing characters"));
  // 4294967296 is 2 to the power 32, one more than a uint32_t holds.
  EXPECT_TRUE(starts(error_of([] { plan_read(R"({"format":4294967296,"persist":[]})"); }),
                     "invalid value: integer `4294967296`, expected u32"));

  // Newlines, quotes and non-ASCII text must come back unchanged. The brackets are added because
  // file_edits_from expects a list.
  FileEdit e{"a.md", "line1\n\"q\"", "新\n文本"};
  auto back = file_edits_from(json_parse_strict("[" + file_edit_json(e).dump() + "]"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].before, e.before);
  EXPECT_EQ(back[0].after, e.after);
  EXPECT_TRUE(starts(error_of([] { created_from(json_parse_strict("{}")); }),
                     "invalid type: map, expected a sequence"));
  Plan bad;
  // The byte 0xFF cannot occur in UTF-8.
  bad.stopped.push_back(Stopped{std::string("\xff"), "r"});
  EXPECT_EQ(error_of([&] { plan_write(bad); }), "path contains invalid UTF-8 characters");
}

TEST(Registration, EntrySeedAndIdentity) {
  Entry bare = entry_read(R"({"rel":"docs/a","pid":7})");
  EXPECT_FALSE(bare.item_sha);
  EXPECT_FALSE(bare.adopted);
  EXPECT_FALSE(bare.seed);
  EXPECT_EQ(bare.finish_tries, 0u);
  EXPECT_EQ(entry_write(bare), R"({"pid":7,"rel":"docs/a"})");
  // Values given explicitly but equal to the defaults disappear when written.
  EXPECT_EQ(entry_write(entry_read(R"({"pid":7,"rel":"r","finish_tries":0,"adopted":false})")),
            R"({"pid":7,"rel":"r"})");

  Entry seeded = entry_read(
      R"({"pid":1,"rel":"r","seed":{"csl":{"b":1,"a":2,"a":3},"warnings":[{"level":"warning","code":"c","field":"f","message":"m"}],"accessed":"2024"}})");
  ASSERT_TRUE(seeded.seed);
  // Inside a map a repeated key is allowed and the last value wins, unlike a repeated field of the
  // record itself.
  EXPECT_EQ(seeded.seed->csl, json({{"a", 3}, {"b", 1}}));
  EXPECT_EQ(
      entry_write(seeded),
      R"({"pid":1,"rel":"r","seed":{"csl":{"a":3,"b":1},"warnings":[{"level":"warning","code":"c","field":"f","message":"m"}],"accessed":"2024"}})");
  Entry empty_seed;
  empty_seed.pid = 1;
  empty_seed.rel = "r";
  empty_seed.seed = SeedRecord{};
  // The seed is present but empty, and must not vanish from the text.
  EXPECT_EQ(entry_write(empty_seed), R"({"pid":1,"rel":"r","seed":{}})");
  EXPECT_TRUE(starts(
      error_of([] {
        entry_read(
            R"({"pid":1,"rel":"r","seed":{"warnings":[{"level":"info","code":"c","field":"f","message":"m"}]}})");
      }),
      "unknown variant `info`, expected `error` or `warning`"));
  EXPECT_TRUE(
      starts(error_of([] { entry_read(R"({"pid":1,"rel":"r","adopted":null})"); }), "invalid type: null"));

  auto id = library_id_read(R"({"id":"0b8f9c4e-1b2a-4c3d-8e9f-0a1b2c3d4e5f","format":1})");
  EXPECT_EQ(id.format, 1u);
  EXPECT_EQ(library_id_read(library_id_write(id)).id, id.id);
  EXPECT_TRUE(starts(error_of([] { library_id_read(R"({"id":"x","format":"1"})"); }),
                     "invalid type: string \"1\", expected u32"));
}

TEST(ConvertFailedMark, LenientRead) {
  EXPECT_FALSE(convert_failed_read(json{{"id", "x"}}));
  EXPECT_FALSE(convert_failed_read(json{{"convert_failed", "oops"}}));
  // A single bad field, here a negative size, makes the whole mark unreadable.
  EXPECT_FALSE(convert_failed_read(json{{"convert_failed", {{"size", -1}}}}));
  EXPECT_FALSE(convert_failed_read(json{{"convert_failed", {{"at", 3}}}}));
  auto other = convert_failed_read(json{{"convert_failed", {{"reason", "disk_full"}}}});
  ASSERT_TRUE(other);
  // An unknown word still counts as a failure, and the absent "at" stays empty.
  EXPECT_EQ(other->reason, FailReason::Other);
  EXPECT_EQ(other->at, "");
  auto none = convert_failed_read(json{{"convert_failed", {{"at", "t"}, {"name", nullptr}}}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->reason);
  EXPECT_FALSE(none->name);

  json item = json::object();
  convert_failed_write(item, ConvertFailed{FailReason::NoSpeech, "t", "a.mp3", 12, "ab"});
  // The mark is a plain json, whose keys are sorted, so name comes before reason whatever order
  // they were set in.
  EXPECT_EQ(item["convert_failed"].dump(),
            R"({"at":"t","name":"a.mp3","reason":"no_speech","sha256":"ab","size":12})");
  EXPECT_EQ(convert_failed_read(item)->size, std::optional<uint64_t>(12));
}

}  // namespace
}  // namespace varo::records
