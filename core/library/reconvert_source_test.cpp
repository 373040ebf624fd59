/*
 * Checks both halves of the reconversion logic against small libraries built on disk. The first
 * test lays out one item for each way a source is found or missed, then compares the returned
 * path, address or exact error text. The second runs the edit check over a table of old documents,
 * and ends with a file that changed after its text was read.
 */
#include "core/library/reconvert_source.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/landing/fingerprint.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

// The fallback text makes a call that wrongly succeeds show up as a mismatch against the expected
// message; exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(ReconvertSource, FindsTheOriginalOrSaysWhyNot) {
  testing::TestLibrary lib;
  const fs::path outside = lib.root().parent_path() / "outside.pdf";
  // The ".." puts this file beside the library root, at the path held in `outside`, so it is not a
  // kept copy.
  lib.file("../outside.pdf", "pdf");
  // Kept under originals/<KEY>/ (newer layout) and in source/ (older).
  const fs::path keyed = lib.doc("2024-03-01", "Keyed", "---\nsource_file: \"a.pdf\"\n---\nx\n",
                                 R"({"id":"ABCDEFGH","schema":"varo.item/1"})");
  lib.file("originals/ABCDEFGH/a.pdf", "pdf");
  const fs::path older = lib.doc("2024-03-01", "Older", "---\nsource_file: \"b.docx\"\n---\nx\n");
  lib.file("docs/2024-03-01/Older/source/b.docx", "docx");
  const fs::path web = lib.doc("2024-03-01", "Web", "---\nsource_url: \"https://example.org/p\"\n---\nx\n");
  // With no copy kept, the lookup reaches the recorded absolute path, which exists.
  const fs::path referenced =
      lib.doc("2024-03-01", "Ref", "---\nsource_file: \"" + outside.string() + "\"\n---\nx\n");
  // An absolute path that does not exist gives the message naming it, while the next item records
  // no source at all and gets the general one.
  const fs::path gone = lib.doc("2024-03-01", "Gone", "---\nsource_file: \"/no/such/c.pdf\"\n---\nx\n");
  const fs::path none = lib.doc("2024-03-01", "None", "---\ntitle: t\n---\nx\n");
  // It names the same b.docx that is kept in Older/source, so only the mismatch between "loose"
  // and "Older" keeps the copy from being found.
  const fs::path loose = lib.file("docs/2024-03-01/Older/loose.md", "---\nsource_file: \"b.docx\"\n---\nx\n");
  const fs::path failed = lib.folder("docs/2024-03-02/Failed");
  // The mark's "name" is the hint for the search, as there is no body whose front matter could
  // give one.
  lib.file(
      "docs/2024-03-02/Failed/item.json",
      R"({"id":"BCDEFGHJ","schema":"varo.item/1","convert_failed":{"reason":"timeout","at":"2024-03-02T00:00:00Z","name":"f.pdf"}})");
  lib.file("originals/BCDEFGHJ/f.pdf", "pdf");
  // Marked as failed like the item above, but no g.pdf is placed under originals, so the search
  // itself comes up empty.
  const fs::path failed_nothing = lib.folder("docs/2024-03-02/Lost");
  lib.file(
      "docs/2024-03-02/Lost/item.json",
      R"({"id":"CDEFGHJK","schema":"varo.item/1","convert_failed":{"reason":"timeout","at":"2024-03-02T00:00:00Z","name":"g.pdf"}})");
  const fs::path unmarked = lib.folder("docs/2024-03-02/Unmarked");
  // A record without the mark is turned down before any search for a copy.
  lib.file("docs/2024-03-02/Unmarked/item.json", R"({"id":"DEFGHJKL","schema":"varo.item/1"})");

  EXPECT_EQ(reconvert_source(keyed), (lib.root() / "originals/ABCDEFGH/a.pdf").string());
  EXPECT_EQ(reconvert_source(older), (older.parent_path() / "source/b.docx").string());
  EXPECT_EQ(reconvert_source(web), "https://example.org/p");
  EXPECT_EQ(reconvert_source(referenced), outside.string());
  EXPECT_EQ(reconvert_source(failed), (lib.root() / "originals/BCDEFGHJ/f.pdf").string());
  EXPECT_EQ(error_of([&] { reconvert_source(gone); }),
            "原件不在了（原来在 /no/such/c.pdf），库里也没有留副本，没法重新转换");
  EXPECT_EQ(error_of([&] { reconvert_source(none); }), "这份没有记下原件，没法重新转换");
  // A body not named after its folder never finds a kept copy.
  EXPECT_EQ(error_of([&] { reconvert_source(loose); }), "这份没有记下原件，没法重新转换");
  EXPECT_EQ(error_of([&] { reconvert_source(failed_nothing); }),
            "库里没有留这份的原件副本，把原件再拖进来一次就是重新转换");
  EXPECT_EQ(error_of([&] { reconvert_source(unmarked); }), "这一条还没有正文，也没有转换过，没法重新转换");
  EXPECT_TRUE(item_convert_failed_in(failed));
  EXPECT_FALSE(item_convert_failed_in(unmarked));
}

TEST(ReconvertSource, EditStateOfTheOldDocument) {
  testing::TestLibrary lib;
  const std::string written = landing::stamp_content_sha256("---\ntitle: t\n---\nbody\n");
  struct Case {
    const char* name;
    std::string on_disk;
    std::string new_body;
    ProductEditState want;
  };
  const Case cases[] = {
      {"same body", written, "body\n", ProductEditState::Same},
      {"as written", written, "other\n", ProductEditState::Untouched},
      {"edited", written + "more\n", "other\n", ProductEditState::ChangedOrUnknown},
      {"saved with a byte-order mark", "\xEF\xBB\xBF" + written, "other\n",
       ProductEditState::ChangedOrUnknown},
      {"no fingerprint", "---\ntitle: t\n---\nbody\n", "other\n", ProductEditState::ChangedOrUnknown},
  };
  for (const auto& c : cases) {
    // The text on disk is also passed as the old text, so the check for a later change passes in
    // each row and the other rules decide.
    const fs::path body = lib.doc("2024-03-01", "Doc", c.on_disk);
    EXPECT_EQ(product_edit_state(body, c.on_disk, c.new_body), c.want) << c.name;
  }
  // Edited after the snapshot was taken: never counts as untouched.
  const fs::path body = lib.doc("2024-03-01", "Doc", written + "late edit\n");
  // With these same arguments and an unedited file, the "as written" row gives Untouched; reading
  // the file again is what changes the answer.
  EXPECT_EQ(product_edit_state(body, written, "other\n"), ProductEditState::ChangedOrUnknown);
}

}  // namespace
}  // namespace varo::library
