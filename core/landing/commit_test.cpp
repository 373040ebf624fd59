/*
 * Checks how a converted body reaches the library and what is recorded about it on the way. A
 * typical test registers a landing with `lib.begin`, commits a file from `lib.written` through
 * `body_commit`, then reads back the body, its registry entry and its item record. Fingerprints
 * link the steps: they tell whether a library copy was edited, which decides between replacing it
 * and saving beside it. `landings_finish` comes last, because it settles what the commits left in
 * the registry. Tests that install a hook remove it again, since a hook outlives the test's own
 * objects.
 */
#include "core/landing/commit.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/fs/markdown_output.h"
#include "core/landing/fingerprint.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/landing/test_lib.h"
#include "core/library/item_record.h"
#include "core/library/safe_write.h"
#include "core/records/library_records.h"
#include "libs/platform/files.h"

namespace varo::landing {
namespace {

using nlohmann::json;

using Lib = testing::TestLib;

// Front matter with its own "content_sha256" line, computed the way the
// convert command writes it.
std::string with_content_sha(const std::string& rest_of_front, const std::string& body) {
  // A hash cannot cover the line that holds it, so it is taken over the text without that line.
  // The line goes last in the block, where `stamp_content_sha256` also puts it, so the two results
  // can be compared byte for byte.
  std::string without = "---\n" + rest_of_front + "---\n" + body;
  return "---\n" + rest_of_front + "content_sha256: \"" + body_fp_of(without) + "\"\n---\n" + body;
}

// The fingerprint in the item record decides first. The front-matter line counts only when the
// record has none, and without either the state is Unknown, not Changed.
TEST(BodyFingerprint, ChecksByRecordThenByFrontMatter) {
  Lib lib;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> recorded;  // "=": the fingerprint of the bytes
    BodyCheck::State want;
  };
  // The hash covers title and body but not its own line, so appending one line to `fm` is enough
  // to break it.
  const std::string fm = with_content_sha("title: t\n", "\n正文\n");
  const Case cases[] = {
      {"recorded and equal", "正文\n", "=", BodyCheck::State::Unchanged},
      {"recorded, line ends changed", "正文\r\n", std::string(64, 'a'), BodyCheck::State::Changed},
      {"front matter hash holds", fm, std::nullopt, BodyCheck::State::Unchanged},
      {"front matter hash, body edited", fm + "多一行\n", std::nullopt, BodyCheck::State::Changed},
      {"byte-order mark added", "\xEF\xBB\xBF" + fm, std::nullopt, BodyCheck::State::Changed},
      {"no fingerprint anywhere", "---\ntitle: t\n---\n正文\n", std::nullopt, BodyCheck::State::Unknown},
      {"not UTF-8", "---\ncontent_sha256: x\n---\n\xff\n", std::nullopt, BodyCheck::State::Unknown},
  };
  // Each case gets its own landing, so a fingerprint recorded for one case cannot decide the next,
  // which may rely on having none.
  for (const auto& c : cases) {
    fs::path body = lib.begin(std::string("d") + std::to_string(lib.n++));
    platform::write_replace(body, c.bytes);
    // Cases without `recorded` leave the record's fingerprint unset, which is what sends the check
    // on to the front matter.
    if (c.recorded) body_fp_record(lib.h, body, *c.recorded == "=" ? body_fp_of(c.bytes) : *c.recorded);
    BodyCheck got = body_fp_check(body);
    EXPECT_EQ(got.state, c.want) << c.name;
    // `current` is compared for Unchanged only; the check leaves it empty for the other states.
    if (c.want == BodyCheck::State::Unchanged) {
      EXPECT_EQ(got.current, body_fp_of(c.bytes)) << c.name;
    }
  }
  // A file that cannot be read is Unknown: nothing was compared, so no edit may be claimed.
  EXPECT_EQ(body_fp_check(lib.docs / "missing.md").state, BodyCheck::State::Unknown);
}

// Covers the stamp alone first, then the whole way through the Markdown writer, where the stamped
// text must later pass the check as unedited.
TEST(BodyFingerprint, StampAddsTheLineThatTheCheckReads) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: unchanged
  };
  const std::string stamped = with_content_sha("title: t\n", "\n正文\n");
  // Texts that must come back unchanged have an empty `want`. These are the ones already stamped
  // and the ones with no closed front-matter block, where the line would have no place.
  const Case cases[] = {
      {"front matter without the line", "---\ntitle: t\n---\n\n正文\n", stamped},
      {"empty front matter", "---\n---\nx", with_content_sha("", "x")},
      {"a longer key is another key", "---\ncontent_sha256x: 1\n---\nx",
       with_content_sha("content_sha256x: 1\n", "x")},
      {"already stamped", stamped, ""},
      {"no front matter", "正文\n", ""},
      {"front matter never closed", "---\ntitle: t\n正文\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stamp_content_sha256(c.text), c.want.empty() ? c.text : c.want) << c.name;

  // Written to a landing place through the Markdown writer: stamped,
  // committed through the library, and later found unedited.
  Lib lib;
  // From here until the hook is cleared, a write to a registered landing is stamped and committed
  // through `body_commit`; other paths are written as given.
  markdown_landing_install();
  const fs::path body = lib.begin("s");
  const fs::path plain = lib.tmp.path() / "out" / "p.md";
  // The writer returns the text as it landed, with the added line, not the text passed in.
  EXPECT_EQ(write_markdown_output("---\ntitle: t\n---\n\n正文\n", body), stamped);
  // `plain` has no landing entry, so the same input reaches the file without a stamp.
  EXPECT_EQ(write_markdown_output("---\ntitle: t\n---\n\n正文\n", plain), "---\ntitle: t\n---\n\n正文\n");
  EXPECT_EQ(platform::read_file(body), stamped);
  // Two hashes are in play: the entry's covers the whole stamped file, while the one inside the
  // front matter covers the text before stamping.
  EXPECT_EQ(landing_entry(body)->body_fp, body_fp_of(stamped));
  EXPECT_EQ(body_fp_check(body).state, BodyCheck::State::Unchanged);
  // With neither an item record nor a `content_sha256` line, nothing can vouch for this file.
  EXPECT_EQ(body_fp_check(plain).state, BodyCheck::State::Unknown);
  // No temporary file is left beside either.
  for (const auto& dir : {body.parent_path(), plain.parent_path()})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_TRUE(e.path().extension() == ".md" || e.path().filename() == "item.json") << e.path();
  // Left installed, the hook would also act on Markdown written by tests that run later in the
  // same process.
  set_markdown_landing_hook({});
}

// Recording the same fingerprint twice must cost one write, and a document without an item record
// must not gain one.
TEST(BodyFingerprint, RecordWritesOnlyWhatChangesAndNeverCreatesARecord) {
  Lib lib;
  fs::path body = lib.begin("a");
  int writes = 0;
  // Writes are counted by their "rename" step, so a call that finds nothing to change adds nothing
  // to the count.
  library::set_write_fault_hook([&](std::string_view step) {
    if (step == "rename") ++writes;
  });
  body_fp_record(lib.h, body, std::string(64, 'b'));
  body_fp_record(lib.h, body, std::string(64, 'b'));
  // The hook holds a reference to the local `writes`, so it has to be removed before the test
  // returns.
  library::set_write_fault_hook({});
  EXPECT_EQ(lib.record(body)["body_sha256"], std::string(64, 'b'));
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(lib.record(body).empty());

  // A document placed directly in the library, without a landing, has no item record; the call
  // must pass over it quietly.
  fs::path loose = lib.docs / "loose.md";
  platform::write_replace(loose, "x");
  EXPECT_NO_THROW(body_fp_record(lib.h, loose, std::string(64, 'c')));
  EXPECT_FALSE(fs::exists(library::item_record_path_of_body(loose)));
}

// The comparison is on the quoted text of the line, not on the decoded address. Trailing blanks
// and a leading byte-order mark are tolerated; the unquoted form of the same address is not, nor
// is a line outside front matter.
TEST(BodyFingerprint, SourceUrlMustMatchAsWritten) {
  platform::TempDir tmp;
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"---\ntitle: x\nsource_url: \"https://a.example/p?q=\\\"1\\\"\"\n---\n", true},
      {"\xEF\xBB\xBF---\nsource_url: \"https://a.example/p?q=\\\"1\\\"\"  \n---\n", true},
      {"---\nsource_url: https://a.example/p?q=\"1\"\n---\n", false},
      {"---\nsource_url: \"https://b.example/\"\n---\n", false},
      {"source_url: \"https://a.example/p?q=\\\"1\\\"\"\n", false},
  };
  for (const auto& c : cases) {
    fs::path f = tmp.path() / "a.md";
    platform::write_replace(f, c.text);
    EXPECT_EQ(read_source_url(f, "https://a.example/p?q=\"1\""), c.want) << c.text;
  }
  // A missing file is simply no match and does not throw.
  EXPECT_FALSE(read_source_url(tmp.path() / "none.md", "x"));
}

// Covers the three outcomes of an in-place update. State 0 means the copy was replaced, 1 that its
// body was already current, and 2 that it was edited and the result went to a new document.
TEST(BodyCommit, InPlaceUpdateOfAnUneditedCopy) {
  struct Case {
    const char* name;
    std::string library_copy;  // what the copy holds when the body is committed
    std::string result;
    std::string message;  // part of the printed line; empty: saved as new
    uint8_t state;
  };
  const std::string old_text = "---\ntitle: 旧\n---\n\n正文\n";
  // Bodies are compared trimmed and without front matter. In the first case "\n正文\n" and "正文" are
  // therefore equal, and the copy stays as it is, old title included.
  const Case cases[] = {
      {"same body, other front matter", old_text, "---\ntitle: 新\n---\n正文", "库里这份已是最新", 1},
      {"new body replaces the copy", old_text, "---\ntitle: 新\n---\n新正文\n", "正文已更新为最新版", 0},
      {"copy edited meanwhile is kept", old_text + "用户加的\n", "---\ntitle: 新\n---\n新正文\n", "", 2},
  };
  for (const auto& c : cases) {
    Lib lib;
    fs::path body = lib.begin("doc");
    platform::write_replace(body, old_text);
    // The baseline is the fingerprint of the text the run started from. It is set before the copy
    // is rewritten below, so in the third case the added line makes the file differ from it.
    landing_modify(body, [&](LandingEntry& e) { e.baseline_fp = body_fp_of(old_text); });
    platform::write_replace(body, c.library_copy);
    fs::path w = lib.written(c.result);
    std::ostringstream err;
    try {
      body_commit(w, body, err);
      // Reaching this point means nothing was thrown, which is right only for the cases that
      // expect a message.
      EXPECT_FALSE(c.message.empty()) << c.name;
      EXPECT_NE(err.str().find(c.message), std::string::npos) << c.name << err.str();
      EXPECT_EQ(landing_inplace_state(body), c.state) << c.name;
      // Only state 0 puts the new text in place; for state 1 the copy must still hold its earlier
      // bytes.
      EXPECT_EQ(platform::read_file(body), c.state == 0 ? c.result : c.library_copy) << c.name;
    } catch (const Error& e) {
      ASSERT_TRUE(c.message.empty()) << c.name << ": " << e.alternate();
      auto* changed = e.find<ChangedOnDisk>();
      ASSERT_NE(changed, nullptr) << e.alternate();
      // `saved` is set only when saving beside the copy worked; the checks below depend on its
      // path.
      ASSERT_TRUE(changed->saved) << e.alternate();
      EXPECT_EQ(e.code(), "changed_on_disk");
      EXPECT_EQ(platform::read_file(*changed->saved), c.result);
      EXPECT_EQ(platform::read_file(body), c.library_copy);  // the edited copy is untouched
      // The old landing is marked as superseded, and the new document has an entry of its own with
      // the fingerprint of the result.
      EXPECT_TRUE(landing_entry(body)->superseded);
      ASSERT_TRUE(landing_entry(*changed->saved));
      EXPECT_EQ(landing_entry(*changed->saved)->body_fp, body_fp_of(c.result));
    }
    // The temporary file must be gone after every outcome, the throwing one included.
    EXPECT_FALSE(fs::exists(w)) << c.name;
  }
}

// A body may be added to an existing item that has none, but one that is already there must
// survive.
TEST(BodyCommit, ExistingItemWithoutBodyIsNeverOverwritten) {
  Lib lib;
  fs::path body = lib.docs / "2026-12-17" / "x" / "x.md";
  fs::create_directories(body.parent_path());
  landing_registry_add(lib.h, body, {});
  // The key ties the landing to an item that already exists; no body file is written before the
  // first commit.
  landing_modify(body, [](LandingEntry& e) { e.target_item_key = "ABCDEFGH"; });
  fs::path w = lib.written("正文");
  std::ostringstream err;
  body_commit(w, body, err);
  EXPECT_EQ(platform::read_file(body), "正文");
  EXPECT_EQ(landing_entry(body)->body_fp, body_fp_of("正文"));

  // The second commit finds a body at the path and must refuse it, although the first commit of
  // this same test put it there.
  fs::path w2 = lib.written("另一个");
  try {
    body_commit(w2, body, err);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "库里那一条在这次转换期间已经有了正文，没有覆盖它：" + body.string());
  }
  EXPECT_EQ(platform::read_file(body), "正文");
  // The refused result is not kept in its temporary place either.
  EXPECT_FALSE(fs::exists(w2));
}

// Without a target item, a second commit of the same landing is a normal rewrite: it expects the
// text the first one left, not an absent file.
TEST(BodyCommit, LaterWritesOfOneBodyExpectTheCurrentCopy) {
  Lib lib;
  fs::path body = lib.begin("y");
  std::ostringstream err;
  body_commit(lib.written("一"), body, err);
  body_commit(lib.written("二"), body, err);
  EXPECT_EQ(platform::read_file(body), "二");
  EXPECT_EQ(landing_entry(body)->body_fp, body_fp_of("二"));

  // A baseline of a library document that is not a landing.
  fs::path doc = lib.docs / "z.md";
  platform::write_replace(doc, "旧");
  // The baseline does not match the "旧" in the file, so the commit must take the document for
  // changed and leave it alone.
  inplace_baseline_put(doc, {lib.h, "别的"});
  try {
    body_commit(lib.written("新"), doc, err);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.find<ChangedOnDisk>(), nullptr) << e.alternate();
  }
  EXPECT_EQ(platform::read_file(doc), "旧");
}

// A new item's record is completed when its body lands; the run's settling
// then leaves it alone, unless a later write of the body changed what the
// record takes from it.
TEST(BodyCommit, ANewItemsRecordIsCompletedOnceWhenItsBodyLands) {
  Lib lib;
  // `once` is committed one time and must keep its record untouched; `twice` gets a second title,
  // so its record has to be completed again.
  const fs::path once = lib.begin("once"), twice = lib.begin("twice");
  const fs::path record = library::item_record_path_of_body(once);
  std::ostringstream err;
  body_commit(lib.written("---\ntitle: 第一版\n---\n正文\n"), once, err);
  EXPECT_EQ(lib.record(once)["csl"]["title"], "第一版");
  // A second name for the record as written: an atomic rewrite would part them.
  fs::create_hard_link(record, lib.tmp.path() / "as_written.json");

  body_commit(lib.written("---\ntitle: 甲\n---\n正文\n"), twice, err);
  body_commit(lib.written("---\ntitle: 乙\n---\n正文\n"), twice, err);

  landings_finish(lib.root, err);
  // Settling landings that went well prints nothing.
  EXPECT_EQ(err.str(), "");
  // Replacing a file by rename would leave the second name on the old file, so both names still
  // meeting in one file proves there was no rewrite. Comparing the text alone would miss a rewrite
  // with equal bytes.
  EXPECT_TRUE(fs::equivalent(record, lib.tmp.path() / "as_written.json"));  // not written again
  EXPECT_EQ(lib.record(once)["csl"]["title"], "第一版");
  EXPECT_EQ(lib.record(twice)["csl"]["title"], "乙");
  EXPECT_TRUE(lib.pending_empty());
}

// The settling completes the record again from whatever it came from when
// that changed after the body landed: a body put in place with the same size,
// a seed learnt later, a record rewritten meanwhile.
TEST(BodyCommit, TheSettlingCompletesTheRecordAgainWhenWhatItCameFromChanged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& body)> change;
    std::string title;
  };
  // 甲版 and 乙版 take the same number of bytes, so a check by file size would miss the body change.
  // In the seed case the title from the seed wins over the body's, and in the record case the
  // erased title must come back from the body.
  const std::vector<Case> cases{
      {"body", [](const fs::path& b) { platform::write_replace(b, "---\ntitle: 乙版\n---\n正文\n"); },
       "乙版"},
      {"seed",
       [](const fs::path& b) {
         landing_modify(b, [](LandingEntry& e) { e.item_seed = R"({"csl":{"title":"种子题"}})"; });
       },
       "种子题"},
      {"record",
       [](const fs::path& b) {
         const fs::path rec = library::item_record_path_of_body(b);
         json r = json::parse(platform::read_file(rec));
         r["csl"].erase("title");
         platform::write_replace(rec, library::item_record_render(r));
       },
       "甲版"},
  };
  for (const auto& c : cases) {
    Lib lib;
    const fs::path body = lib.begin("c");
    std::ostringstream err;
    body_commit(lib.written("---\ntitle: 甲版\n---\n正文\n"), body, err);
    // Makes sure the record was complete before the change, so that the last check measures the
    // settling and not the commit.
    ASSERT_EQ(lib.record(body)["csl"]["title"], "甲版") << c.what;
    c.change(body);
    landings_finish(lib.root, err);
    EXPECT_EQ(err.str(), "") << c.what;
    EXPECT_EQ(lib.record(body)["csl"].value("title", ""), c.title) << c.what;
  }
}

// An item from an earlier run whose conversion failed (its record carries
// the marker with `reason`), landed into again by a run that syncs the item.
fs::path failed_item_landing_again(Lib& lib, const std::string& name, const std::string& reason) {
  fs::path body = lib.begin(name);
  // Takes the entry of the earlier run out of the registry, so that the landing added below starts
  // as a new one on an existing folder.
  landing_take(body);
  json r = lib.record(body);
  r["convert_failed"] = {{"reason", reason}, {"at", "2026-01-01T00:00:00Z"}};
  platform::write_replace(library::item_record_path_of_body(body), library::item_record_render(r));
  landing_registry_add(lib.h, body, {});
  // The target key is the id from the record itself, so the landing points at the very item that
  // carries the marker.
  landing_modify(body, [&](LandingEntry& e) {
    e.item_sync = true;
    e.target_item_key = r["id"].get<std::string>();
    e.alloc_base = lib.docs;
  });
  return body;
}

// The folder and record stay whether or not a body came, but the failure marker goes only when one
// did.
TEST(LandingFinish, ItemSyncKeepsTheFolderAndRecordsTheFingerprint) {
  for (bool body_came : {true, false}) {
    Lib lib;
    const fs::path body = failed_item_landing_again(lib, "s", "corrupt");
    const fs::path rec = library::item_record_path_of_body(body);
    std::ostringstream err;
    const std::string text = "---\ntitle: 新题\n---\n好了\n";
    // When no body came, the settling meets an item that still has only its record.
    if (body_came) body_commit(lib.written(text), body, err);
    landings_finish(lib.root, err);
    EXPECT_TRUE(fs::exists(rec)) << body_came;
    json after = lib.record(body);
    EXPECT_EQ(after.contains("convert_failed"), !body_came) << after.dump();
    if (body_came) {
      EXPECT_EQ(after["body_sha256"], body_fp_of(text));
      EXPECT_EQ(after["csl"]["title"], "新题");
    }
  }
}

// A body converted again into an item that carried the failure marker: the
// marker goes with the record's update; when the record cannot be written,
// both the update and the marker say so, and the marker stays for next time.
TEST(LandingFinish, ItemSyncClearsTheMarkerAndSaysWhenItCannot) {
  for (bool writable : {true, false}) {
    Lib lib;
    const fs::path body = failed_item_landing_again(lib, "m", "transient");
    const fs::path rec = library::item_record_path_of_body(body);
    std::ostringstream err;
    body_commit(lib.written("---\ntitle: 转好了\n---\n正文\n"), body, err);
    // A record that is a folder can be neither read nor replaced.
    if (!writable) {
      // The record is broken after the commit, so the body has landed and only the settling can
      // fail.
      fs::remove(rec);
      fs::create_directories(rec);
    }
    landings_finish(lib.root, err);
    const std::string text = err.str();
    if (writable) {
      EXPECT_FALSE(lib.record(body).contains("convert_failed")) << lib.record(body).dump();
      EXPECT_EQ(text.find("没能清掉"), std::string::npos) << text;
    } else {
      // The update and the marker are reported separately, and the marker's line ends with the
      // body's path so the item can be found.
      EXPECT_NE(text.find("⚠️  条目信息没能跟着新正文更新（"), std::string::npos) << text;
      EXPECT_NE(text.find("⚠️  「没转成」的记号没能清掉（"), std::string::npos) << text;
      EXPECT_NE(text.find("），下次转换时再清：" + body.string() + "\n"), std::string::npos) << text;
    }
    // Trouble with the record must not cost the item its new body.
    EXPECT_TRUE(fs::exists(body));
  }
}

// Several codes share one word, as "empty" and "type_mismatch" both become "corrupt". "disk_full"
// shows a coded failure stored as "other", which differs from having no code.
TEST(ConvertFailedReason, StableCodesMapToTheMarkersReasonWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"encrypted", "encrypted"},
      {"corrupt", "corrupt"},
      {"unrecognized", "corrupt"},
      {"type_mismatch", "corrupt"},
      {"empty", "corrupt"},
      {"undecodable", "unsupported"},
      {"unsupported", "unsupported"},
      {"timeout", "timeout"},
      {"transient", "transient"},
      {"site_unreachable", "transient"},
      {"job_failed", "transient"},
      {"quota", "quota"},
      {"local_engine_unreachable", "local_engine_unavailable"},
      {"engine_choice_required", "local_engine_unavailable"},
      {"egress_unknown", "local_engine_unavailable"},
      {"auth", "auth"},
      {"ocr_empty", "ocr_empty"},
      {"no_speech", "no_speech"},
      {"disk_full", "other"},
  };
  for (const auto& [code, word] : cases) {
    auto reason = convert_failed_reason(code);
    ASSERT_TRUE(reason) << code;
    EXPECT_EQ(records::fail_reason_word(*reason), word) << code;
  }
  // A failure without a code records no reason at all.
  EXPECT_FALSE(convert_failed_reason(""));
  Lib lib;
  fs::path body = lib.begin("r", lib.input("r.docx", "bytes"));
  // Size 5 and the hash both belong to the input "bytes", and the last member is the empty code.
  // The marker is still written and identifies the input, only without a reason.
  convert_failed_mark(lib.h, body, InputWarning{"r.docx", 5, library::sha256_hex("bytes"), ""});
  const json mark = lib.record(body)["convert_failed"];
  EXPECT_FALSE(mark.contains("reason")) << mark.dump();
  EXPECT_EQ(mark["sha256"], library::sha256_hex("bytes"));
}

}  // namespace
}  // namespace varo::landing

namespace varo::landing {
namespace {

// The name belongs to a plain file, so no folder can be made under it. Both documents must still
// get a place, with a single warning between them.
TEST(FolderAllocate, NamedFolderThatCannotTakeDocumentsFallsBackOnce) {
  testing::TestLib lib;
  platform::write_replace(lib.docs / "不是文件夹", "x");
  std::ostringstream err;
  auto a = folder_allocate(lib.h, lib.docs, "2026-12-17", "不是文件夹", "甲.md", std::nullopt, 0, err);
  auto b = folder_allocate(lib.h, lib.docs, "2026-12-17", "不是文件夹", "乙.md", std::nullopt, 0, err);
  ASSERT_TRUE(a && b);
  const std::string text = err.str();
  EXPECT_NE(text.find("库里的文件夹「不是文件夹」放不进去"), std::string::npos) << text;
  // The first and last finds agree only when the phrase occurs exactly once.
  EXPECT_EQ(text.find("放不进去"), text.rfind("放不进去"));
  // The fallback places lie under the date and are complete landings, each with a registry entry
  // and an item record.
  for (const fs::path& p : {*a, *b}) {
    EXPECT_NE(p.string().find("2026"), std::string::npos) << p;
    ASSERT_TRUE(landing_entry(p)) << p;
    EXPECT_TRUE(landing_entry(p)->registration);
    EXPECT_TRUE(fs::exists(library::item_record_path_of_body(p)));
  }
  fs::create_directories(lib.docs / "专题");
  auto named = folder_allocate(lib.h, lib.docs, "2026-12-17", "专题", "丙.md", std::nullopt, 0, err);
  ASSERT_TRUE(named);
  // Each document gets a folder of its own inside the named one, hence two parents up from the
  // body.
  EXPECT_EQ(named->parent_path().parent_path(), lib.docs / "专题");
}

// Landing again into one folder must neither duplicate an identical original nor overwrite a
// different one.
TEST(FolderAllocate, RelandingNumbersOriginalsAndKeepsAnIdenticalOne) {
  testing::TestLib lib;
  fs::path in = lib.input("表.csv", "1,2\n");
  fs::path body = lib.begin("表", in, 0);
  auto first = landing_entry(body)->original;
  ASSERT_EQ(first.kind, OriginalCopy::Kind::Copied);
  std::ostringstream err;
  OriginalCopy same = original_copy_in(lib.h, body, in, 0, true, err);
  EXPECT_EQ(same.path, first.path);  // the folder already holds this original
  // The input changes under the same name, so each new content needs a numbered name: 表.csv, then
  // 表_2.csv, then 表_3.csv.
  platform::write_replace(in, "3,4\n");
  OriginalCopy second = original_copy_in(lib.h, body, in, 0, true, err);
  platform::write_replace(in, "5,6\n");
  OriginalCopy third = original_copy_in(lib.h, body, in, 0, true, err);
  EXPECT_EQ(second.path.filename(), "表_2.csv");
  EXPECT_EQ(third.path.filename(), "表_3.csv");
  EXPECT_EQ(platform::read_file(first.path), "1,2\n");
  EXPECT_EQ(err.str(), "");
  // With 1 in place of 0 the 4-byte input is referenced instead of copied, and its size is still
  // reported. A folder given as input has no original to keep.
  OriginalCopy by_ref = original_copy_in(lib.h, body, in, 1, true, err);
  EXPECT_EQ(by_ref.kind, OriginalCopy::Kind::Referenced);
  EXPECT_EQ(by_ref.size, 4u);
  EXPECT_EQ(original_copy_in(lib.h, body, lib.tmp.path(), 0, true, err).kind,
            OriginalCopy::Kind::NotApplicable);
}

}  // namespace
}  // namespace varo::landing
