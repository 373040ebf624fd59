/*
 * Checks the queue record from text to struct and back, the stamp sequence and the choice of a
 * left-behind list. Failures are compared by their exact message where the wording is the record's
 * own, so a change to the shared reading helpers can show up here. The helper below turns a thrown
 * ReadError into text so that good and bad input can be told apart in one loop.
 */
#include "desktop/records/feeder_list.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
namespace {

// Returns an empty string when the read succeeds. Another exception type is not caught and fails
// the test by escaping.
std::string feeder_list_failure(const std::string& text) {
  try {
    feeder_list_read(text);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(FeederListFile, ReadsBothFormsStrictly) {
  // The leading and trailing blanks are accepted, and the unknown key `other` is skipped together
  // with its nested value.
  auto f = feeder_list_read(R"( {"format":1,"library":"/lib","items":[],"other":{"a":[1,{"b":2}]}} )");
  EXPECT_EQ(f.library, "/lib");
  EXPECT_FALSE(f.library_id);
  EXPECT_EQ(f.written_at, 0u);
  EXPECT_FALSE(f.moved_to);
  // An explicit null for `library_id` reads the same as leaving the key out.
  EXPECT_FALSE(feeder_list_read(R"({"format":1,"library":"/lib","library_id":null,"items":[]})").library_id);
  // Four elements are the shortest array accepted; `written_at` and `moved_to` then keep their
  // defaults.
  auto a = feeder_list_read(R"([1,"/lib","id-1",[]])");
  EXPECT_EQ(a.library_id, "id-1");

  struct Case {
    const char* text;
    const char* fails;  // "" for any failure text
  };
  // The number cases sit on the edges of the type: 4294967296 is one more than the largest u32,
  // and 1.0 is refused although its value is whole, because the parser delivers it as a float. The
  // repeated `path` inside `items` shows that the duplicate marks survive being dumped and read
  // again by the entry reader.
  for (const auto& c : std::vector<Case>{
           {R"({"format":1,"library":"/lib","items":[],"written_at":null})",
            "invalid type: null, expected u64"},
           {R"({"format":-1,"library":"/lib","items":[]})", "invalid value: integer `-1`, expected u32"},
           {R"({"format":1.0,"library":"/lib","items":[]})",
            "invalid type: floating point `1.0`, expected u32"},
           {R"({"format":4294967296,"library":"/lib","items":[]})",
            "invalid value: integer `4294967296`, expected u32"},
           {R"({"format":1,"library":"/lib","items":[],"items":[]})", "duplicate field `items`"},
           {R"({"format":1,"items":[]})", "missing field `library`"},
           {R"({"library":"/l"})", "missing field `format`"},
           {R"([])", "invalid length 0, expected struct File with 6 elements"},
           {R"([1])", "invalid length 1, expected struct File with 6 elements"},
           {R"([1,"/l"])", "invalid length 3, expected struct File with 6 elements"},
           {R"([1,"/l",null])", "invalid length 3, expected struct File with 6 elements"},
           {R"([1,"/l",null,[],0,null,7])", "invalid length 7, expected fewer elements in array"},
           {R"({"format":1,"library":"/lib","items":[{"path":"a","path":"b"}]})", "duplicate field `path`"},
           {R"({"format":1,"library":"/lib","items":[]} x)", ""},
           {"", ""},
           {"\"text\"", "invalid type: string \"text\", expected struct File"},
       }) {
    std::string got = feeder_list_failure(c.text);
    // Checked for each case, since an empty result means the text was accepted; without it the
    // cases with no fixed message would prove nothing.
    EXPECT_NE(got, "") << c.text;
    if (*c.fails) {
      EXPECT_EQ(got, c.fails) << c.text;
    }
  }
}

TEST(FeederListFile, WrittenFormReadsBack) {
  FeederList f;
  f.library = "/库";
  f.library_id = "id";
  f.written_at = 42;
  f.moved_to = "/new";
  f.items = saved_entries_from_json(
      R"([{"path":"/in/a.pdf","kind":"document","state":{"state":"in_flight"},"paid":null}])");
  // The non-ASCII library path and the set `moved_to` make this pass through the string quoting as
  // well as the numbers.
  auto back = feeder_list_read(feeder_list_write(f));
  EXPECT_EQ(back.library, f.library);
  EXPECT_EQ(back.library_id, f.library_id);
  EXPECT_EQ(back.items, f.items);
  EXPECT_EQ(back.written_at, 42u);
  EXPECT_EQ(back.moved_to, f.moved_to);
  // The byte 0xff cannot occur in UTF-8, so the write has to throw instead of producing a file
  // that will not read.
  f.library = std::string("/bad\xff");
  EXPECT_THROW(feeder_list_write(f), ReadError);

  WrittenAtStamp stamp;
  EXPECT_EQ(stamp.next(100), 100u);
  // A repeated 100 and then an earlier 50 both advance by one from the last stamp; 500 is ahead
  // again and is taken as it is.
  EXPECT_EQ(stamp.next(100), 101u);
  EXPECT_EQ(stamp.next(50), 102u);
  EXPECT_EQ(stamp.next(500), 500u);
}

TEST(FeederListFile, ListLeftBehind) {
  // Defaults describe a list that can be chosen, so a row below spells out just what makes it
  // different.
  auto list = [](std::string lib, std::optional<std::string> id, uint64_t at, uint32_t format = 1,
                 std::optional<std::string> moved = std::nullopt) {
    FeederList f;
    f.library = lib;
    f.library_id = id;
    f.written_at = at;
    f.format = format;
    if (moved) f.moved_to = *moved;
    return std::optional<FeederList>(f);
  };
  std::vector<std::optional<FeederList>> lists = {
      std::nullopt,                     // did not read
      list("/old", "id", 5),            // candidate
      list("/older", "id", 9),          // newer candidate
      list("/older2", "id", 9),         // equal stamp: the first stays
      list("/cur", "id", 99),           // the current folder
      list("/x", "other", 99),          // another library
      list("/y", std::nullopt, 99),     // no id
      list("/z", "id", 99, 2),          // another format
      list("/w", "id", 99, 1, "/cur"),  // already carried away
  };
  // Stamp 5 is taken first, 9 at index 2 replaces it, and the equal 9 at index 3 does not. The
  // rows stamped 99 would win on time alone, so each of them must fall to another condition.
  EXPECT_EQ(left_behind_list(lists, "id", "/cur"), 2u);
  EXPECT_FALSE(left_behind_list({list("/cur", "id", 1)}, "id", "/cur"));
  EXPECT_FALSE(left_behind_list({}, "id", "/cur"));
}

}  // namespace
}  // namespace varo_desktop::records
