/*
 * Builds a temporary library with two failed conversions, indexes it, and checks which inputs and
 * folders are recognised as the source of which item. The fixture writes records and kept
 * originals first, then syncs the index and takes a snapshot, because the snapshot lists what the
 * index already holds. Tests query that snapshot, or reopen the index on the same cache directory
 * and take a new one after changing markers or records. The last test needs no library: it checks
 * the text form in which the index stores what a failure is matched by.
 */
#include "core/library/failed_match.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/library/index/db.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The first item's failure starts with a digest and a size, the second's with neither, so the
// second can be matched only through its place under originals.
const std::string kKey = "7KQ2M9XA", kNoDigest = "8KQ2M9XA";

class FailedMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    source = lib.file("elsewhere/paper.pdf", "the failed bytes");
    // 16 is the byte length of the source text; with another number the size check would reject
    // the source before its digest is computed.
    failed(kKey, "Paper", json{{"size", 16}, {"sha256", file_sha256_hex(source)}});
    failed(kNoDigest, "Scan", json::object());
    // These bytes differ from the recorded digest, so a match through this path shows that the key
    // folder decides and the content is not consulted.
    lib.file("originals/" + kKey + "/paper.pdf", "edited since");
    lib.file("originals/" + kNoDigest + "/scan.pdf", "whatever");
    lib.file("originals/" + kKey + "/sub/paper.pdf", "the failed bytes");
    // The handle ends with SetUp, while the snapshot owns its paths and records; tests that need
    // the index open it again.
    auto index = index_open(lib.root(), cache.path());
    index_sync(index, false);
    snapshot = failed_items_snapshot(index);
  }
  // Calling this again with the same key and name overwrites item.json, but the index learns of it
  // only at the next index_sync.
  void failed(const std::string& key, const std::string& name, json mark) {
    json r = items::item_record_new(key, "journalArticle", "2024-01-01T00:00:00Z");
    mark["at"] = "2024-01-01T00:00:00Z";
    r["convert_failed"] = mark;
    lib.folder("docs/2024-01-01/" + name);
    lib.file("docs/2024-01-01/" + name + "/item.json", r.dump());
  }
  std::vector<std::string> ids(const fs::path& input) {
    std::vector<std::string> out;
    for (const auto& i : failed_items_for_input(snapshot, input)) out.push_back(i.id);
    return out;
  }
  testing::TestLibrary lib;
  platform::TempDir cache;
  fs::path source;
  FailedItemsSnapshot snapshot;
};

TEST_F(FailedMatch, InputsMatchByOriginalsPlaceOrByContent) {
  ASSERT_EQ(snapshot.items.size(), 2u);
  // Sixteen bytes as well, so the size check lets it through and the digest has to reject it.
  const fs::path changed = lib.file("elsewhere/changed.pdf", "the failed bytez");
  struct Case {
    fs::path input;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {lib.root() / "originals" / kKey / "paper.pdf", {kKey}},           // its own original, edited or not
      {lib.root() / "originals" / kNoDigest / "scan.pdf", {kNoDigest}},  // no digest: the place only
      {source, {kKey}},                                                  // same bytes elsewhere
      {changed, {}},                                                     // same size, one byte off
      {lib.root() / "originals" / kKey / "sub/paper.pdf", {kKey}},       // three parts: by content only
      {lib.root() / "elsewhere", {}},                                    // a folder
      {lib.root() / "missing.pdf", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.input), c.ids) << c.input;
}

TEST_F(FailedMatch, ItemFolderOfAPath) {
  const fs::path folder = lib.docs() / "2024-01-01/Paper";
  auto hit = failed_item_of_path(snapshot, folder, source);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.id, kKey);
  // A folder was given and it holds no Paper.md yet, so the item is found without a body.
  EXPECT_FALSE(hit->second);
  lib.file("docs/2024-01-01/Paper/Paper.md", "# body\n");
  hit = failed_item_of_path(snapshot, folder, source);
  ASSERT_TRUE(hit);
  // The body is guessed as the folder's name plus .md and joined to the folder as given, not to
  // its resolved form, so this comparison holds even under a linked temporary directory.
  EXPECT_EQ(hit->second, folder / "Paper.md");
  // Also 16 bytes long, so it is the digest that turns it away.
  const fs::path other = lib.file("elsewhere/other.pdf", "other bytes here");
  EXPECT_FALSE(failed_item_of_path(snapshot, folder, other));
  // Scan records no digest, so no content can belong to it; the next check succeeds because the
  // path under originals names its key.
  EXPECT_FALSE(failed_item_of_path(snapshot, lib.docs() / "2024-01-01/Scan", source));
  EXPECT_TRUE(failed_item_of_path(snapshot, lib.docs() / "2024-01-01/Scan",
                                  lib.root() / "originals" / kNoDigest / "scan.pdf"));
  EXPECT_FALSE(failed_item_of_path(snapshot, lib.docs(), source));  // docs itself
}

// The index keeps what a failure is matched by, so a batch reads no record for it; a marker kept before
// that is read from its record once and filled in; a failure recorded anew replaces the old one.
TEST_F(FailedMatch, TheIndexKeepsWhatAFailureIsMatchedBy) {
  // Opens the index afresh on each call, so it sees what was stored rather than what a snapshot
  // holds in memory.
  auto values = [&] {
    auto index = index_open(lib.root(), cache.path());
    std::vector<std::string> out;
    Stmt q(index.db, "SELECT value FROM item_ids WHERE scheme = 'varo_convert_failed' ORDER BY seq");
    while (q.step()) out.push_back(q.text(0));
    return out;
  };
  const std::string digest = file_sha256_hex(source);
  // A digest and size are kept as digest/size, and a failure without a digest as a dash.
  EXPECT_EQ(values(), (std::vector<std::string>{digest + "/16", "-"}));

  {
    auto index = index_open(lib.root(), cache.path());
    // With the stored values cleared, the snapshot has to read each item.json and write what it
    // learns back.
    index.db.exec("UPDATE item_ids SET value = '' WHERE scheme = 'varo_convert_failed'");
    snapshot = failed_items_snapshot(index);
  }
  EXPECT_EQ(ids(source), std::vector<std::string>{kKey});
  // No index_sync ran in between, so the snapshot itself restored the values.
  EXPECT_EQ(values(), (std::vector<std::string>{digest + "/16", "-"}));

  const fs::path again = lib.file("elsewhere/again.pdf", "other failed bytes");
  // No size is recorded this time: matching goes straight to the digest, and the stored value has
  // no slash part.
  failed(kKey, "Paper", json{{"sha256", file_sha256_hex(again)}});
  {
    auto index = index_open(lib.root(), cache.path());
    index_sync(index, false);
    snapshot = failed_items_snapshot(index);
  }
  EXPECT_EQ(ids(again), std::vector<std::string>{kKey});
  EXPECT_TRUE(ids(source).empty());
  // The item recorded anew now follows the untouched one in seq order, hence the swapped
  // positions.
  EXPECT_EQ(values(), (std::vector<std::string>{"-", file_sha256_hex(again)}));
}

// Given the inputs, the snapshot keeps the failed items one of them may belong to: those of its size, or
// all of them when an input is a kept original; each input still finds what it finds in the whole one.
TEST_F(FailedMatch, ASnapshotForInputsKeepsWhatTheyMayBelongTo) {
  const fs::path other_size = lib.file("elsewhere/longer.pdf", "a longer input than the failed one");
  struct Case {
    std::vector<fs::path> inputs;
    std::vector<std::string> kept;
  };
  // Scan is dropped for ordinary inputs because it has no digest to match. A kept original matches
  // by key, so its presence turns the size filter off and both items stay. A missing input
  // contributes no size, so the 16-byte failure is dropped too.
  const std::vector<Case> cases = {
      {{source}, {kKey}},
      {{other_size}, {}},
      {{other_size, source}, {kKey}},
      {{lib.root() / "originals" / kNoDigest / "scan.pdf"}, {kKey, kNoDigest}},
      {{lib.root() / "missing.pdf"}, {}},
  };
  // Copied before the loop, because ids() reads the member that each case overwrites.
  const auto whole = snapshot;
  for (const auto& c : cases) {
    {
      auto index = index_open(lib.root(), cache.path());
      snapshot = failed_items_snapshot(index, &c.inputs);
    }
    std::vector<std::string> kept;
    for (const auto& i : snapshot.items) kept.push_back(i.id);
    EXPECT_EQ(kept, c.kept) << c.inputs.front();
    for (const auto& input : c.inputs) {
      auto found = ids(input);
      std::vector<std::string> in_whole;
      for (const auto& i : failed_items_for_input(whole, input)) in_whole.push_back(i.id);
      EXPECT_EQ(found, in_whole) << input;
    }
  }
}

TEST(FailedContent, ReadsWhatItWrites) {
  struct Case {
    std::string content;
    bool read;
    std::optional<std::string> sha256;
    std::optional<uint64_t> size;
  };
  // A size must be all digits when a slash is present: abc/1x and abc/ are refused as a whole
  // instead of being read as a digest without a size.
  const Case cases[] = {
      {"abc/16", true, "abc", 16},
      {"abc", true, "abc", std::nullopt},
      {"-", true, std::nullopt, std::nullopt},
      {"", false, {}, {}},
      {"abc/1x", false, {}, {}},
      {"abc/", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto f = records::failed_content_read(c.content);
    ASSERT_EQ(f.has_value(), c.read) << c.content;
    if (!f) continue;
    EXPECT_EQ(f->sha256, c.sha256) << c.content;
    EXPECT_EQ(f->size, c.size) << c.content;
    EXPECT_EQ(records::failed_content_of(f), c.content);
  }
  // No failure at all is written the same way as a failure without a digest.
  EXPECT_EQ(records::failed_content_of(std::nullopt), "-");
}

}  // namespace
}  // namespace varo::library
