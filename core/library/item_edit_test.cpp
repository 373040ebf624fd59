/*
 * Runs the record edit, merge patch, front matter guard, body save and metadata fill against real
 * files in a throwaway library, then reads the files back from disk. The file tests share one
 * path: a test library lays out documents, a guarded handle is opened on its root, items are
 * located from their body paths, and the edit runs through that handle. Refused edits are checked
 * twice, by their code or message and by the file still holding its old content. Several tests
 * build on what earlier steps left on disk, so the order of statements within a test matters.
 */
#include "core/library/item_edit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/items/location.h"
#include "core/landing/folders.h"
#include "core/library/handle.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using json = nlohmann::json;
using testing::TestLibrary;

// Holds members that no edit below touches ("extra-member", "unknown_key", "added"), so a test can
// show that they survive. The type is the generic "webpage", and a document given this text
// already has its record file, so edits to it replace rather than create.
const char* kRecord =
    R"({"schema":"varo.item/1","id":"AAAA2222","type":"webpage","csl":{"title":"Old","extra-member":1},)"
    R"("unknown_key":{"kept":true},"added":"2024-03-01T10:00:00Z"})";

// Turns the outcome of a call into one comparable value: nothing when it returns normally, the
// refusal's code when the thrown Error carries a BodyEditRefused, and otherwise the message behind
// an "error: " prefix.
std::optional<std::string> reason_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    // The refusal travels inside the Error as an attached value, so it is looked up there instead
    // of being caught by its own type.
    if (const auto* r = e.find<BodyEditRefused>()) return r->code();
    // The prefix keeps an unexpected writer or parse error from being mistaken for a refusal code,
    // and puts its text in the test output.
    return "error: " + e.alternate();
  }
  return std::nullopt;
}

// The less obvious rows: a null already in the target stays, because just the patch's nulls
// remove; an array is replaced whole, without merging its elements; a non-object target is dropped
// when the patch is an object; and a null nested in a newly created object is left out, so
// {"bb":{"ccc":null}} becomes {"bb":{}}.
TEST(JsonMergePatch, FollowsRfc7396) {
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
  };
  for (const auto& c : cases) {
    json t = json::parse(c.target);
    json_merge_patch(t, json::parse(c.patch));
    // Both sides are compared as parsed values, so member order and spacing in the literals do not
    // count.
    EXPECT_EQ(t, json::parse(c.result)) << c.target << " + " << c.patch;
  }
}

TEST(ItemRecordEdit, MergesTypesAndKeepsWhatItDoesNotKnow) {
  TestLibrary lib;
  const auto body = lib.doc("2024-03-01", "Page", "---\ntitle: Page\n---\nbody", kRecord);
  auto h = library_open_guarded(lib.root());
  const auto loc = items::item_store_locate(body);

  // Merge and new type go in together and end in a single record. The null title removes "Old",
  // while "English" is stored in its normalized form "en", so a merged value may differ from what
  // the caller sent.
  auto r = item_record_edit(
      *h, loc, json::parse(R"({"csl":{"title":null,"language":"English"},"tags":[{"tag":"t"}]})"),
      std::string("book"));
  auto disk = json::parse(platform::read_file(loc.record));
  // The returned record must equal the file, including the new "modified" stamp, so a caller can
  // use it without reading the file again.
  EXPECT_EQ(disk, r);
  EXPECT_FALSE(disk["csl"].contains("title"));
  EXPECT_EQ(disk["csl"]["language"], "en");
  EXPECT_EQ(disk["csl"]["extra-member"], 1);
  EXPECT_EQ(disk["unknown_key"]["kept"], true);
  EXPECT_EQ(disk["type"], "book");
  EXPECT_TRUE(disk["modified"].is_string());
  EXPECT_EQ(disk["added"], "2024-03-01T10:00:00Z");

  // Refusals leave the file as it was.
  const std::string before = platform::read_file(loc.record);
  // Each row gives one bad merge or type and the start of the message it must cause.
  struct Bad {
    std::optional<json> merge;
    std::optional<std::string> type;
    std::string message;
  } bad[] = {
      {json::array({1}), std::nullopt, "--merge 要给一个 JSON 对象"},
      {json{{"id", "AAAA2222"}}, std::nullopt, "id、schema 不能改"},
      {json{{"schema", "x"}}, std::nullopt, "id、schema 不能改"},
      // Bibliographic fields belong under csl; beside it they would never be read.
      {json{{"title", "新标题"}}, std::nullopt,
       "「title」是书目信息，要写在 csl 里：--merge '{\"csl\":{\"title\":…}}'"},
      {json{{"author", json::array()}}, std::nullopt, "「author」是书目信息，要写在 csl 里"},
      {std::nullopt, std::string("Book"), "没有「Book」这种条目类型。可用：artwork 艺术品、"},
      // A record that would not be compliant is not written.
      {json{{"tags", json::array({json{{"no", "tag"}}})}}, std::nullopt, "条目不合规，没有写"},
  };
  for (const auto& b : bad) {
    try {
      item_record_edit(*h, loc, b.merge, b.type);
      ADD_FAILURE() << b.message;
    } catch (const Error& e) {
      // rfind with position 0 matches at the start alone, which makes this a prefix test. The
      // expected text can therefore stop early, as in the type row, where the message goes on to
      // list the available types.
      EXPECT_EQ(e.alternate().rfind(b.message, 0), 0u) << e.alternate();
    }
    // Checked after each row, because a write let through by one row would change the starting
    // point of the next.
    EXPECT_EQ(platform::read_file(loc.record), before);
  }

  // A record file that appears between reading and writing is not overwritten.
  const auto bare = lib.doc("2024-03-01", "Bare", "# Bare\n");
  // This document has no record file yet, so the edit below derives a record from the body and has
  // to create the file.
  const auto bare_loc = items::item_store_locate(bare);
  try {
    // The write check serves as the hook for the race: the lambda puts an item.json in place after
    // the edit has found none. Creating must then fail instead of replacing the newcomer.
    item_record_edit(*h, bare_loc, std::nullopt, std::string("thesis"),
                     [&] { lib.file("docs/2024-03-01/Bare/item.json", "{}"); });
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.alternate().find("已经有了（别处刚建的），没有覆盖"), std::string::npos) << e.alternate();
  }
  EXPECT_EQ(platform::read_file(bare_loc.record), "{}");
}

// The guard compares the source after parsing, so a byte order mark, CRLF line ends, quotes and
// surrounding blanks in the value make no difference. The title may change freely. Dropping
// source_url and altering it give the same code, and an old text without a block or without a
// source does not hold the new text to one.
TEST(FrontMatterGuard, KeepsTheBlockAndItsSource) {
  const std::string old = "---\ntitle: A\nsource_url: https://x.org/a\n---\nbody\n";
  struct Case {
    std::string old_text, new_text;
    std::optional<std::string> refusal;
  } cases[] = {
      {old, "---\ntitle: B\nsource_url: https://x.org/a\n---\nnew\n", std::nullopt},
      {old, "\xEF\xBB\xBF---\r\ntitle: B\r\nsource_url: ' https://x.org/a '\r\n---\r\nnew", std::nullopt},
      {old, "title: B\nnew\n", "front_matter_missing"},
      {old, "---\ntitle: B\nsource_url: https://x.org/a\nnew\n", "bad_front_matter"},
      {old, "---\n[unclosed\n---\nnew\n", "bad_front_matter"},
      {old, "---\ntitle: B\n---\nnew\n", "front_matter_identity"},
      {old, "---\ntitle: B\nsource_url: https://x.org/b\n---\nnew\n", "front_matter_identity"},
      {"no block here\n", "anything", std::nullopt},
      {"---\ntitle: A\n---\nbody", "---\ntitle: B\n---\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = front_matter_guard(c.old_text, c.new_text);
    // An accepted text is expected as nullopt, so a refusal where none is due fails as clearly as
    // a wrong code.
    EXPECT_EQ(r ? std::optional(r->code()) : std::nullopt, c.refusal) << c.new_text;
  }
}

TEST(ItemBodySave, GuardsAndWrites) {
  TestLibrary lib;
  const std::string text = "---\ntitle: 笔记\nsource_url: https://x.org/a\n---\n正文\n";
  const auto body = lib.doc("2024-03-01", "Notes", text, kRecord);
  // Sits in the item's folder beside Notes.md but does not bear the folder's name, so it is not
  // the item's body.
  const auto draft = lib.file("docs/2024-03-01/Notes/draft.md", "draft");
  const auto bare = lib.doc("2024-03-01", "Bare", "# Bare\n");
  const auto translation = lib.file("docs/2024-03-01/Bare/Bare_zh.md", "译文");
  const auto topic = lib.file("topics/t/index.md", "# t\n");
  const auto inner = lib.file(".varo/x.md", "x");
  // A "source" folder inside an item's folder holds kept originals, which cannot be edited even
  // though this file is called Notes.md too. The next file lies in a "source" folder directly
  // under docs, where the name has no such meaning.
  const auto kept = lib.file("docs/2024-03-01/Notes/source/Notes.md", "kept original");
  const auto user_source = lib.file("docs/source/Loose.md", "a loose note");
  auto h = library_open_guarded(lib.root());
  const std::string sha = sha256_hex(text);
  const std::string edited = "---\ntitle: 新题\nsource_url: https://x.org/a\n---\n改过\n";

  // `expect` is the digest the body on disk should have and `fresh` the digest of the text being
  // sent. Rows about a wrong place give matching digests where the file exists, so the refusal
  // rests on the path and not on a digest.
  struct Case {
    std::filesystem::path path;
    std::string text, expect, fresh;
    std::optional<std::string> reason;
  } cases[] = {
      {lib.docs() / "2024-03-01/Notes/missing.md", edited, sha, sha256_hex(edited), "not_found"},
      {lib.docs() / "2024-03-01/Gone/Gone.md", edited, sha, sha256_hex(edited), "not_found"},
      {lib.docs() / "2024-03-01/Notes", edited, sha, sha256_hex(edited), "not_a_file"},
      {inner, "y", sha256_hex("x"), sha256_hex("y"), "not_a_file"},
      {draft, "d2", sha256_hex("draft"), sha256_hex("d2"), "not_a_doc_body"},
      {kept, "k2", sha256_hex("kept original"), sha256_hex("k2"), "not_a_doc_body"},
      {translation, "t2", sha256_hex("译文"), sha256_hex("t2"), "not_a_doc_body"},
      {topic, "t2", sha256_hex("# t\n"), sha256_hex("t2"), "not_a_doc_body"},
      {body, edited, sha, sha256_hex("something else"), "input_truncated"},
      {body, "\xFF\xFE", sha, sha256_hex("\xFF\xFE"), "not_utf8"},
      {body, edited, sha256_hex("stale"), sha256_hex(edited), "changed_on_disk"},
      {body, "", sha, sha256_hex(""), "input_empty"},
      {body, "正文\n", sha, sha256_hex("正文\n"), "front_matter_missing"},
      {body, std::string(kBodyEditLimit + 1, 'a'), sha, sha256_hex(std::string(kBodyEditLimit + 1, 'a')),
       "too_large"},
  };
  // The empty and the oversized text also lack the front matter block, yet must report input_empty
  // and too_large. Those checks therefore have to come before the front matter guard, or the user
  // would be told the wrong reason.
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of([&] { item_body_save(*h, c.path, c.text, c.expect, c.fresh); }), c.reason)
        << c.path << " " << c.text.substr(0, 20);
  }
  EXPECT_EQ(platform::read_file(body), text);
  EXPECT_EQ(platform::read_file(draft), "draft");

  // The starting digest is compared without regard to letter case.
  std::string upper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto saved = item_body_save(*h, body, edited, upper, sha256_hex(edited));
  EXPECT_EQ(platform::read_file(body), edited);
  EXPECT_EQ(saved.sha256, sha256_hex(edited));
  EXPECT_GT(saved.mtime_secs, 0);
  // The same text again writes nothing; the old digest no longer matches.
  lib.age("docs/2024-03-01/Notes/Notes.md", 100);
  // The file was set back by 100 seconds, so a rewrite would show a current time. Getting the old
  // time less 100 proves that saving identical text leaves the file alone and reports the time
  // found on disk.
  auto again = item_body_save(*h, body, edited, saved.sha256, saved.sha256);
  EXPECT_EQ(again.mtime_secs, saved.mtime_secs - 100);
  // `sha` is the digest from before the first save, so this stands for an editor still holding the
  // old version.
  EXPECT_EQ(reason_of([&] { item_body_save(*h, body, edited + "x", sha, sha256_hex(edited + "x")); }),
            "changed_on_disk");

  // A body without its record gets one first; the record is the derived one.
  const std::string bare_new = "# Bare\n\nmore\n";
  // Two files result from this one call: the record, created because there was none, and the new
  // body.
  item_body_save(*h, bare, bare_new, sha256_hex("# Bare\n"), sha256_hex(bare_new));
  EXPECT_EQ(platform::read_file(bare), bare_new);
  auto rec = json::parse(platform::read_file(lib.docs() / "2024-03-01/Bare/item.json"));
  EXPECT_EQ(rec["schema"], "varo.item/1");
  EXPECT_TRUE(rec["modified"].is_string());

  // A user's own folder may be called "source": its notes are documents.
  item_body_save(*h, user_source, "edited", sha256_hex("a loose note"), sha256_hex("edited"));
  EXPECT_EQ(platform::read_file(user_source), "edited");
  // A note that is not in a folder of its own gets a record named after it, where an item with its
  // own folder uses item.json.
  EXPECT_TRUE(std::filesystem::exists(lib.docs() / "source/Loose.item.json"));

  // Exactly the limit is fine for a body without front matter.
  const std::string big(kBodyEditLimit, 'b');
  // The limit counts bytes and is inclusive: 2097152 passes here, while one more was refused
  // above. The expected digest is that of `bare_new`, since the earlier save already replaced the
  // original text.
  item_body_save(*h, bare, big, sha256_hex(bare_new), sha256_hex(big));
  EXPECT_EQ(std::filesystem::file_size(bare), kBodyEditLimit);
  // A body outside any library is not an item body.
  platform::TempDir outside;
  const auto loose = outside.path() / "a.md";
  platform::write_replace(loose, "a");
  // Both digests are right and the file exists, so the refusal can come just from where the file
  // lies.
  EXPECT_EQ(reason_of([&] {
              item_body_save(*LibraryWriteHandle::outside(), loose, "b", sha256_hex("a"), sha256_hex("b"));
            }),
            "not_a_doc_body");
}

TEST(ItemProvenanceSet, FillsOnlyWhatIsBlank) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  const items::Ident doi{"10.1000/x.1", items::IdentKind::Doi};
  // The empty author list tests that a blank fetched value counts as nothing found. No ids are
  // supplied, so the identifier recorded in the item comes from the Ident argument.
  FetchedMeta meta{
      "journalArticle", "crossref",
      json{{"title", "Fetched"}, {"author", json::array()}, {"DOI", "10.1000/x.1"}, {"container-title", "J"}},
      std::nullopt};

  // `filled` is compared in order: csl names sorted by byte value, which puts "DOI" before
  // "container-title", then "type", then "ids". In the first row the title of two blanks counts as
  // empty and the generic webpage type gives way. In the second the title, the type book and the
  // DOI are already there, so none of them is named.
  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> filled;
    const char* type;
  } cases[] = {
      {"Webpage",
       R"({"schema":"varo.item/1","id":"AAAA2222","type":"webpage","csl":{"title":"  "}})",
       {"DOI", "container-title", "title", "type", "ids"},
       "journalArticle"},
      {"Book",
       R"({"schema":"varo.item/1","id":"AAAA2223","type":"book","csl":{"title":"Mine"},"ids":{"doi":"10.1000/x.1"}})",
       {"DOI", "container-title"},
       "book"},
  };
  for (const auto& c : cases) {
    const auto body = lib.doc("2024-03-01", c.name, "# x\n", c.record);
    const auto loc = items::item_store_locate(body);
    EXPECT_EQ(item_provenance_set(*h, loc, doi, meta), c.filled) << c.name;
    auto rec = json::parse(platform::read_file(loc.record));
    EXPECT_EQ(rec["type"], c.type);
    EXPECT_FALSE(rec["csl"].contains("author"));  // a blank fetched value is not stored
    EXPECT_EQ(rec["provenance"]["via"], "crossref");
    // With no earlier provenance in the record, the lookup itself becomes the provenance, and
    // notes for single fields are not needed.
    EXPECT_FALSE(rec["provenance"].contains("fields"));
    // Again: nothing left to fill, nothing written.
    const std::string text = platform::read_file(loc.record);
    EXPECT_TRUE(item_provenance_set(*h, loc, doi, meta).empty());
    // The bytes are compared, so even a fresh "modified" stamp would fail: a fill that finds
    // nothing must skip the write.
    EXPECT_EQ(platform::read_file(loc.record), text);
  }
  EXPECT_EQ(json::parse(platform::read_file(lib.docs() / "2024-03-01/Book/item.json"))["csl"]["title"],
            "Mine");

  // A clipped page keeps its provenance and notes where each value came from.
  const auto clip = lib.doc(
      "2024-03-01", "Clip", "# x\n",
      R"({"schema":"varo.item/1","id":"AAAA2224","type":"webpage","csl":{},"ids":{"isbn":["9780262033848"]},)"
      R"("provenance":{"via":"clip","at":"2024-03-01T10:00:00Z"}})");
  const auto loc = items::item_store_locate(clip);
  const items::Ident isbn{"9780262033848", items::IdentKind::Isbn};
  FetchedMeta book{"book", "openlibrary", json{{"title", "Algorithms"}},
                   json{{"isbn", json::array({"9780262033848"})}}};
  // "ids" is missing from the result because the clipped record already lists this ISBN.
  EXPECT_EQ(item_provenance_set(*h, loc, isbn, book), (std::vector<std::string>{"title", "type"}));
  FetchedMeta more{"book", "loc", json{{"publisher", "MIT Press"}, {"title", "Other"}}, std::nullopt};
  // A second lookup with another ISBN adds the publisher and appends the new number to the list.
  // The title "Other" is ignored, since the first lookup has filled that field.
  EXPECT_EQ(item_provenance_set(*h, loc, items::Ident{"9780262533058", items::IdentKind::Isbn}, more),
            (std::vector<std::string>{"publisher", "ids"}));
  auto rec = json::parse(platform::read_file(loc.record));
  EXPECT_EQ(rec["provenance"]["via"], "clip");
  // The first lookup stays recorded here after the second one; the later source shows up in
  // "fields", next to the publisher it supplied.
  EXPECT_EQ(rec["provenance"]["lookup"]["via"], "openlibrary");
  EXPECT_EQ(rec["provenance"]["fields"],
            (json{{"title", "lookup:openlibrary"}, {"publisher", "lookup:loc"}}));
  EXPECT_EQ(rec["ids"]["isbn"], json::array({"9780262033848", "9780262533058"}));
}

// The fetch's day is recorded as the access date, once: a date already there
// stays, and a fill that finds nothing new leaves it alone.
TEST(ItemProvenanceSet, TheFetchDayBecomesTheAccessDate) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  // Noon UTC: the same calendar day in every zone from UTC-11 to UTC+11.
  platform::FakeClock noon(std::chrono::system_clock::time_point(std::chrono::seconds(1'711'886'400)));
  const items::Ident doi{"10.1000/x.2", items::IdentKind::Doi};
  const FetchedMeta meta{"journalArticle", "crossref", json{{"title", "Fetched"}}, std::nullopt};
  // CSL writes a date as a list of dates, each a list of year, month and day, hence the double
  // nesting.
  const json day{{"date-parts", json::array({json::array({2024, 3, 31})})}};
  const json mine{{"date-parts", json::array({json::array({2020, 1, 2})})}};
  struct Case {
    const char* name;
    const char* record;
    json accessed;
  } cases[] = {
      {"Fresh", R"({"schema":"varo.item/1","id":"AAAA2232","type":"webpage","csl":{}})", day},
      {"Dated",
       R"({"schema":"varo.item/1","id":"AAAA2233","type":"webpage","csl":{"accessed":{"date-parts":[[2020,1,2]]}}})",
       mine},
  };
  for (const auto& c : cases) {
    const auto loc = items::item_store_locate(lib.doc("2024-03-01", c.name, "# x\n", c.record));
    // Both rows expect the same names: setting the access date is not reported as a filled field,
    // so a caller cannot learn of it from the result.
    EXPECT_EQ(item_provenance_set(*h, loc, doi, meta, &noon),
              (std::vector<std::string>{"title", "type", "ids"}))
        << c.name;
    auto rec = json::parse(platform::read_file(loc.record));
    EXPECT_EQ(rec["csl"]["accessed"], c.accessed) << c.name;
    // The fetch time is stored in full even where the older access date is kept, so the two may
    // name different days.
    EXPECT_EQ(rec["provenance"]["fetched"], "2024-03-31T12:00:00Z") << c.name;
  }
  // Nothing filled: no access date either.
  const auto full = items::item_store_locate(lib.doc(
      "2024-03-01", "Full", "# x\n",
      R"({"schema":"varo.item/1","id":"AAAA2234","type":"book","csl":{"title":"Mine"},"ids":{"doi":"10.1000/x.2"}})"));
  // Title, type and DOI are all present, so there is nothing to fill. An access date added here
  // would claim a fetch that gave the record nothing.
  EXPECT_TRUE(item_provenance_set(*h, full, doi, meta, &noon).empty());
  EXPECT_FALSE(json::parse(platform::read_file(full.record))["csl"].contains("accessed"));
}

}  // namespace
}  // namespace varo::library
