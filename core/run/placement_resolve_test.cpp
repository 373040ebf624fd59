// Where a result goes in library mode when the library already holds the
// source's item: named items, items whose conversion failed, copies landed
// by earlier runs; and the beside staging of inputs inside a library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "core/landing/folders.h"
#include "core/landing/registry.h"
#include "core/library/test_library.h"
#include "core/run/beside.h"
#include "core/run/earlier_copies.h"
#include "core/run/placement.h"
#include "core/tasks/batch_ledger.h"
#include "core/work/console_capture.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using library::testing::TestLibrary;

// The target tables ask for kKey. A case that writes kOtherKey into item.json stages a folder that
// has since become another item.
constexpr const char* kKey = "ABCD2345";
constexpr const char* kOtherKey = "EFGH2345";

// `extra` is spliced in raw before the closing brace, so it has to start with a comma:
// `,"body_sha256":"00"` gives a record whose last field is body_sha256.
std::string record(const std::string& key, const std::string& extra = {}) {
  return R"({"id":")" + key + R"(","schema":"varo.item/1","type":"document")" + extra + "}";
}

// Claims, landings, earlier copies and beside stages live in the process, not in an Env, so a test
// that skipped this could meet what a previous one left behind.
void reset_all() {
  output_claims_reset_for_tests();
  landing::landing_registry_clear_for_tests();
  earlier_copies_reset_for_tests();
  landing::beside_reset_for_tests();
}

// Filled by a case's setup and copied into the Placement afterwards. `named` is keyed by the
// source path as given, `failed` and `info` by `placement_source_key`; a setup that mixes them up
// may not be found by the lookup.
struct Tables {
  std::map<fs::path, ItemTarget> named, failed;
  std::map<fs::path, NamedTargetInfo> info;
};

// What a case expects of the resolved path and its landing.
struct Want {
  std::optional<fs::path> item_body{};  // none: a new document
  std::string err{};                    // everything printed, exactly
  std::optional<std::string> note{};    // the new document's note
  // This field, `item_sync` and `baseline_fp` are compared only when `item_body` is set, and
  // `note` only when it is not.
  bool marked = false;
  bool item_sync = false;
  std::optional<std::string> baseline_fp{};
};

// `src` is built from `in`, so `in` must stay declared before it. The input lies in a temporary
// folder of its own, outside the library, and is written before any setup runs.
struct Env {
  TestLibrary lib;
  platform::TempDir in;
  fs::path src = in.path() / "paper.pdf";
  Tables t;
  Env() { platform::write_replace(src, "%PDF source"); }
  // An item folder holding just its record and no body, the state of an item with only
  // bibliographic data or of one whose conversion failed.
  fs::path folder(const std::string& item_json, const std::string& rel = "docs/2024-05-06/Paper") {
    fs::path f = lib.folder(rel);
    lib.file(rel + "/item.json", item_json);
    return f;
  }
  // A landed document with its body and record.
  fs::path body(const std::string& text, const std::string& item_json) {
    return lib.doc("2024-05-06", "Paper", text, item_json);
  }
};

// The warning printed when an item's folder cannot take the new body.
std::string refused(const std::string& reason, const fs::path& folder) {
  // `reason` is set straight into the middle of a sentence, so it must be a phrase that reads on
  // from the words before it, without a full stop. The whole text is compared exactly.
  return "⚠️  库里已有这一篇，可那一条" + reason +
         "。为了不动你放的东西，这次的正文另存成新的一条（原来那条在 " + folder.string() + "）\n";
}

std::string adopted(const fs::path& folder) { return "  正文导入库中已有的条目：" + folder.string() + "\n"; }

// `setup` returns its expectations instead of having them stored beside it, because the expected
// paths and messages contain temporary folders that exist only once the Env is made.
struct Case {
  const char* name;
  std::function<Want(Env&)> setup;
};

const std::string kText = "# 旧的正文\n";
// Computed from kText during start-up, so it must stay below it. A record whose body_sha256 equals
// this value describes an unedited body; another value means edited, and a missing one means
// unknown.
const std::string kSha = library::sha256_hex(kText);

// Grouped by where the target comes from: named by the user, failed earlier, or landed by an
// earlier run. The designated initialisers must follow the field order of Want.
const Case kCases[] = {
    {"named item without a body is adopted",
     [](Env& e) {
       fs::path f = e.folder(record(kKey));
       // The target is the folder itself and has no fingerprint, since there is no body yet to
       // compare with.
       e.t.named[e.src] = {f, kKey, std::nullopt};
       // The body is named after the item folder, Paper.md, whereas a new document takes the
       // input's name, paper.md.
       return Want{.item_body = f / "Paper.md", .err = adopted(f), .marked = true};
     }},
    {"named item holding other files is refused, the note gives the recorded reason",
     [](Env& e) {
       fs::path f = e.folder(record(kKey));
       // One extra file next to item.json is enough for the folder to be refused.
       e.lib.file("docs/2024-05-06/Paper/notes.txt", "mine");
       e.t.named[e.src] = {f, kKey, std::nullopt};
       e.t.info[placement_source_key(e.src)] = {f, "只有题录"};
       // Two different reasons are expected: the printed warning tells what is wrong with the
       // folder now, while the note kept with the new document repeats the reason recorded in
       // `info`.
       return Want{.err = refused("的文件夹里还有别的东西", f),
                   .note = "没能收进库里点名的那一条只有文献信息的条目（" + f.string() +
                           "）：那一条只有题录，这次另收成了新的一条"};
     }},
    {"named item with an unedited body is updated in place",
     [](Env& e) {
       fs::path b = e.body(kText, record(kKey, R"(,"body_sha256":")" + kSha + "\""));
       // Here the target is the body file with its fingerprint, so the result replaces that text
       // rather than adopting a folder, and nothing is printed.
       e.t.named[e.src] = {b, kKey, kSha};
       return Want{.item_body = b, .marked = true, .baseline_fp = kSha};
     }},
    {"named item replaced by another item",
     [](Env& e) {
       // The text still matches the fingerprint, but the record carries another id. Identity has
       // to hold as well, or the update would overwrite a different item.
       fs::path b = e.body(kText, record(kOtherKey));
       e.t.named[e.src] = {b, kKey, kSha};
       return Want{.err =
                       "⚠️  "
                       "库里那一条已经换成了别的条目，这次的正文另存成新的一条（原来那份在 " +
                       b.string() + "）\n"};
     }},
    {"failed item is converted again into its folder",
     [](Env& e) {
       fs::path f = e.folder(record(kKey, R"(,"convert_failed":{"reason":"timeout"})"));
       e.t.failed[placement_source_key(e.src)] = {f, kKey, std::nullopt};
       // Unlike a named item, a failed one is not marked but has `item_sync` set on its landing.
       return Want{.item_body = f / "Paper.md", .err = adopted(f), .item_sync = true};
     }},
    {"failed item refused: its own note",
     [](Env& e) {
       fs::path f = e.folder(record(kOtherKey));
       e.t.failed[placement_source_key(e.src)] = {f, kKey, std::nullopt};
       // The reason appears in the printed warning alone; the note for a failed item just says
       // where that item is.
       return Want{.err = refused("已经换成了别的条目", f),
                   .note = "没能收进库里原来那一条没转成的条目（" + f.string() + "），这次另收成了新的一条"};
     }},
    {"failed item refused with a named target without a reason: the import's reason",
     [](Env& e) {
       fs::path f = e.folder(record(kOtherKey));
       e.t.failed[placement_source_key(e.src)] = {f, kKey, std::nullopt};
       // An info entry without a reason still switches the note to the wording for named items,
       // and the reason of the refusal just met fills the gap.
       e.t.info[placement_source_key(e.src)] = {f, std::nullopt};
       return Want{.err = refused("已经换成了别的条目", f),
                   .note = "没能收进库里点名的那一条只有文献信息的条目（" + f.string() +
                           "）：那一条已经换成了别的条目，这次另收成了新的一条"};
     }},
    {"failed item whose body is already claimed is not imported",
     [](Env& e) {
       fs::path f = e.folder(record(kKey, R"(,"convert_failed":{"reason":"timeout"})"));
       e.t.failed[placement_source_key(e.src)] = {f, kKey, std::nullopt};
       // Stands for another result of the same run having taken the body first. Nothing is printed
       // in that case, so the note is the one trace of why a new document was made.
       output_path_claim(f / "Paper.md");
       return Want{.note = "没能收进库里原来那一条没转成的条目（" + f.string() + "），这次另收成了新的一条"};
     }},
    {"earlier copy unedited is updated in place",
     [](Env& e) {
       fs::path b = e.body(kText, record(kKey, R"(,"body_sha256":")" + kSha + "\""));
       earlier_copy_register(e.src, {b, kKey});
       // The registered copy holds no fingerprint, yet the landing must end up with kSha as its
       // baseline, so it has to be found while resolving.
       return Want{.item_body = b,
                   .err = "  库里上次收的那份你没改过，原地更新：" + b.string() + "\n",
                   .baseline_fp = kSha};
     }},
    {"earlier copy edited is kept",
     [](Env& e) {
       // The edit is staged from the record's side: body_sha256 is the hash of "x", which the hash
       // of kText cannot match.
       fs::path b = e.body(kText, record(kKey, R"(,"body_sha256":")" + library::sha256_hex("x") + "\""));
       earlier_copy_register(e.src, {b, kKey});
       std::string note = "库里上次收的那份你改过，没有覆盖（" + b.string() + "），这次另收成了新的一条";
       return Want{.err = "  " + note + "\n", .note = note};
     }},
    {"earlier copy of unknown state is kept",
     [](Env& e) {
       // Without body_sha256 there is nothing to compare the text with, and the copy is kept just
       // as an edited one is.
       fs::path b = e.body(kText, record(kKey));
       earlier_copy_register(e.src, {b, kKey});
       std::string note =
           "库里上次收的那份判断不了你改没改过，没有覆盖（" + b.string() + "），这次另收成了新的一条";
       return Want{.err = "  " + note + "\n", .note = note};
     }},
    {"earlier copy now of another item is skipped silently",
     [](Env& e) {
       // The hash fits but the id does not, so the text being unedited does not help. Neither a
       // message nor a note is expected.
       fs::path b = e.body(kText, record(kOtherKey, R"(,"body_sha256":")" + kSha + "\""));
       earlier_copy_register(e.src, {b, kKey});
       return Want{};
     }},
    {"earlier copy without a recorded key is skipped silently",
     [](Env& e) {
       fs::path b = e.body(kText, record(kKey, R"(,"body_sha256":")" + kSha + "\""));
       // Record and text would both fit; the missing key alone prevents the update, as the item's
       // identity cannot be confirmed.
       earlier_copy_register(e.src, {b, std::nullopt});
       return Want{};
     }},
};

TEST(PlacementResolve, ExistingItemsAndTheirNotes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    reset_all();
    Env env;
    // Has to run after reset_all, which would wipe the claims and earlier copies some setups make,
    // and before the tables are copied into the placement below.
    Want want = c.setup(env);
    Placement p = placement_for_library(false, env.lib.docs(), 0);
    p.named_targets = std::make_shared<std::map<fs::path, ItemTarget>>(env.t.named);
    p.failed_items = std::make_shared<std::map<fs::path, ItemTarget>>(env.t.failed);
    p.named_target_info = std::make_shared<std::map<fs::path, NamedTargetInfo>>(env.t.info);
    // Started after setup and placement, so that the exact comparison covers just what resolving
    // prints.
    ConsoleCapture console;
    fs::path got = output_path_for_source(p, env.src);
    EXPECT_EQ(console.take(), want.err);
    auto entry = landing::landing_entry(got);
    ASSERT_TRUE(entry) << got;
    if (want.item_body) {
      EXPECT_EQ(got, *want.item_body);
      EXPECT_EQ(entry->target_item_key, std::optional<std::string>(kKey));
      EXPECT_EQ(entry->marked, want.marked);
      EXPECT_EQ(entry->item_sync, want.item_sync);
      EXPECT_EQ(entry->baseline_fp, want.baseline_fp);
      // An adopted folder's body is claimed and registered as adopted.
      if (!want.baseline_fp) {
        EXPECT_FALSE(output_path_free(got));
        auto pe = library::pending_entry_read(library::registration_entry_path(env.lib.docs(), got));
        ASSERT_TRUE(pe);
        EXPECT_TRUE(pe->adopted);
      }
    } else {
      EXPECT_EQ(got.parent_path().parent_path().filename(), p.today_folder);
      // `rfind` with position 0 matches at the start or not at all, which makes this a prefix
      // test.
      EXPECT_EQ(got.string().rfind(env.lib.docs().string(), 0), 0u);
      EXPECT_EQ(got.filename(), "paper.md");
      EXPECT_TRUE(entry->registration);
      EXPECT_EQ(entry->placement_note, want.note);
      EXPECT_FALSE(entry->range_part);
    }
  }
  reset_all();
}

// Two inputs resolving at the same time for one failed item: only one of
// them converts into it.
TEST(PlacementResolve, OneFailedItemTakesOneResult) {
  reset_all();
  Env env;
  fs::path f = env.folder(record(kKey, R"(,"convert_failed":{"reason":"timeout"})"));
  fs::path src2 = env.in.path() / "again.pdf";
  platform::write_replace(src2, "%PDF again");
  Placement p = placement_for_library(true, env.lib.docs(), 0);
  // Two source keys lead to the same folder, so both threads try to claim the same Paper.md.
  p.failed_items = std::make_shared<std::map<fs::path, ItemTarget>>(
      std::map<fs::path, ItemTarget>{{placement_source_key(env.src), {f, kKey, std::nullopt}},
                                     {placement_source_key(src2), {f, kKey, std::nullopt}}});
  ConsoleCapture console;
  fs::path a, b;
  std::thread ta([&] { a = output_path_for_source(p, env.src); });
  std::thread tb([&] { b = output_path_for_source(p, src2); });
  ta.join();
  tb.join();
  // Discarded, because which thread wins, and so which source is reported, differs from run to
  // run.
  console.take();
  // The sum of two bools: 0 would mean the failed item was never filled, 2 that both results share
  // one body.
  EXPECT_EQ((a == f / "Paper.md") + (b == f / "Paper.md"), 1) << a << " " << b;
  const fs::path other = a == f / "Paper.md" ? b : a;
  auto entry = landing::landing_entry(other);
  ASSERT_TRUE(entry) << other;
  EXPECT_EQ(entry->placement_note,
            "没能收进库里原来那一条没转成的条目（" + f.string() + "），这次另收成了新的一条");
  reset_all();
}

// A page selection never lands in an existing item; its new document is a
// range part.
TEST(PlacementResolve, PageSelectionMakesANewRangePart) {
  reset_all();
  Env env;
  fs::path f = env.folder(record(kKey));
  env.t.named[env.src] = {f, kKey, std::nullopt};
  Placement p = placement_for_library(false, env.lib.docs(), 0);
  p.named_targets = std::make_shared<std::map<fs::path, ItemTarget>>(env.t.named);
  p.marked_sources = std::make_shared<std::set<fs::path>>(std::set<fs::path>{env.src});
  ConsoleCapture console;
  // `source` is set here and has a named target, so the page suffix is what keeps the result out
  // of the item. The target is not even tried, hence no output.
  fs::path got = output_path_resolve(ResolveRequest{&p, env.src, "-p1-2", env.src});
  EXPECT_EQ(console.take(), "");
  EXPECT_EQ(got.filename(), "paper-p1-2.md");
  auto entry = landing::landing_entry(got);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->range_part);
  EXPECT_TRUE(entry->marked);
  EXPECT_FALSE(entry->target_item_key);
  reset_all();
}

// A web address already in the library goes into its item; any web result's
// landing is marked.
TEST(PlacementResolve, WebAddressesLandInTheirItem) {
  reset_all();
  Env env;
  fs::path b = env.body(kText, record(kKey, R"(,"body_sha256":")" + kSha + "\""));
  Placement p = placement_for_library(true, env.lib.docs(), 0);
  p.web_targets = std::make_shared<std::map<std::string, ItemTarget>>(
      std::map<std::string, ItemTarget>{{"https://example.org/a", {b, kKey, kSha}}});
  EXPECT_EQ(output_path_for_web(p, "https://example.org/a", "page-a"), b);
  // This address is not in `web_targets`, so the result becomes a new document named from the
  // input "page-b".
  fs::path other = output_path_for_web(p, "https://example.org/b", "page-b");
  EXPECT_NE(other, b);
  for (const auto& body : {b, other}) {
    auto entry = landing::landing_entry(body);
    ASSERT_TRUE(entry) << body;
    EXPECT_TRUE(entry->marked) << body;
  }
  reset_all();
}

// Without an open library there is nothing to land in.
TEST(PlacementResolve, ItemTargetNeedsAnOpenLibrary) {
  reset_all();
  Env env;
  fs::path f = env.folder(record(kKey));
  Placement p = placement_for_output(true, env.in.path() / "out");
  ItemLanding got = item_target_land(p, ItemTarget{f, kKey, std::nullopt}, env.src);
  EXPECT_FALSE(got.body);
  // No note either: the caller gets no reason to pass on when there is no library to land in.
  EXPECT_FALSE(got.note);
  EXPECT_FALSE(landing::landing_entry(f / "Paper.md"));
}

TEST(PlacementResolve, ItemTargetFromEntry) {
  Env env;
  fs::path b = env.body(kText, record(kKey, R"(,"body_sha256":")" + kSha + "\""));
  fs::path edited = env.lib.doc("2024-05-06", "Edited", "changed", record(kKey, R"(,"body_sha256":"00")"));
  // A missing body yields the folder without a fingerprint, an unedited body yields itself with
  // its hash, and an edited one yields nothing.
  struct Row {
    std::optional<fs::path> body;
    std::optional<fs::path> want_path;
    std::optional<std::string> want_fp;
  };
  const Row rows[] = {
      {std::nullopt, b.parent_path(), std::nullopt},
      {b, b, kSha},
      {edited, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    // The folder passed is the same for all rows, so the differences come from the body alone.
    auto got = item_target_from_entry(b.parent_path(), kKey, r.body);
    ASSERT_EQ(got.has_value(), r.want_path.has_value()) << (r.body ? r.body->string() : "folder");
    if (!got) continue;
    EXPECT_EQ(got->item_path, *r.want_path);
    EXPECT_EQ(got->item_key, kKey);
    EXPECT_EQ(got->baseline_fp, r.want_fp);
  }
}

// The batch ledger's earlier outputs become earlier library copies only in
// library mode, whatever became of the output since.
TEST(PlacementResolve, LedgerPriorOutputsAreRegistered) {
  reset_all();
  Env env;
  fs::path body = env.body(kText, record(kKey));
  {
    // The inner scope closes the ledger before it is opened again below, as a later run would do.
    BatchLedger ledger = BatchLedger::open(env.lib.docs(), "document");
    // The stamp is taken while the source still has its old content. The rewrite that follows
    // makes it differ, and the earlier output must be found all the same.
    ledger.record_done(ledger.stamp(env.src), body, std::nullopt, 0, std::string(kKey));
  }
  platform::write_replace(env.src, "%PDF changed since");
  Placement out = placement_for_output(true, env.in.path() / "o");
  {
    BatchLedger ledger = BatchLedger::open(env.lib.docs(), "document");
    // The output-folder placement goes first: were it second, a copy registered by the library
    // placement would hide whether it adds one itself.
    ledger_prior_register(out, ledger, {env.src});
    EXPECT_FALSE(earlier_copy_of(env.src));
    Placement in_lib = placement_for_library(true, env.lib.docs(), 0);
    ledger_prior_register(in_lib, ledger, {env.src});
  }
  auto got = earlier_copy_of(env.src);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, body);
  EXPECT_EQ(got->item_key, std::optional<std::string>(kKey));
  reset_all();
}

// A new document that cannot be allocated lands flat in the documents
// folder; a pending note is printed then, as nothing keeps it.
TEST(PlacementResolve, FlatFallbackPrintsThePendingNote) {
  reset_all();
  Env env;
  fs::path b = env.body(kText, record(kKey, R"(,"body_sha256":")" + library::sha256_hex("x") + "\""));
  earlier_copy_register(env.src, {b, kKey});
  Placement p = placement_for_library(false, env.lib.docs(), 0);
  // Files where the year and the day folder would go.
  env.lib.file("docs/" + p.today_folder.substr(0, 4), "x");
  // A regular file cannot hold sub-folders, so creating the document's folder fails whichever of
  // the two is used as its parent.
  env.lib.file("docs/" + p.today_folder, "x");
  ConsoleCapture console;
  fs::path got = output_path_for_source(p, env.src);
  std::string err = console.take();
  EXPECT_EQ(got, env.lib.docs() / "paper.md");
  EXPECT_FALSE(output_path_free(got));
  const std::string note = "库里上次收的那份你改过，没有覆盖（" + b.string() + "），这次另收成了新的一条";
  // The note is expected twice: first indented, when the edited copy is passed over, and again as
  // the closing warning. What is printed between the two is not compared.
  EXPECT_EQ(err.rfind("  " + note + "\n", 0), 0u) << err;
  const std::string last = "⚠️  " + note + "\n";
  // Keeps the subtraction below from wrapping around when less was printed than expected, which
  // would make `substr` throw.
  ASSERT_GE(err.size(), last.size()) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  reset_all();
}

// Sub-folders below the scan root are mirrored under the --into folder, at
// most 16 levels deep; the warning about the cut comes once per process.
TEST(PlacementResolve, IntoFolderMirrorsAtMostSixteenLevels) {
  reset_all();
  Env env;
  Placement p = placement_for_library(true, env.lib.docs(), 0);
  p = placement_set_into(p, into_folder_normalise("课题/甲"), {env.in.path()});
  fs::path deep = env.in.path();
  for (int i = 1; i <= 20; ++i) deep /= "d" + std::to_string(i);
  const std::string warning =
      "⚠️  库里的文件夹最多 16 层，更深处的文件放进第 16 层的文件夹里\n";
  // The order matters: a.pdf uses up the warning, so b.pdf in the same deep folder must print
  // nothing.
  const std::pair<const char*, std::string> rows[] = {{"a.pdf", warning}, {"b.pdf", ""}};
  for (const auto& [name, want_err] : rows) {
    ConsoleCapture console;
    fs::path got = output_path_for_source(p, deep / name);
    EXPECT_EQ(console.take(), want_err) << name;
    // Removes the body's name and the document's own folder, leaving the part that the 16-level
    // limit applies to.
    fs::path folder = got.parent_path().parent_path().lexically_relative(env.lib.docs());
    // The two levels of 课题/甲 count towards the limit, which leaves room for 14 mirrored ones: d1
    // to d14 stay, d15 to d20 are dropped.
    EXPECT_EQ(folder, fs::path("课题/甲/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14")) << got;
  }
  reset_all();
}

// With neither staging folder usable the result gets a path that cannot be
// written, so the input fails instead of writing into the library.
TEST(PlacementResolve, BesideWithoutAnyStagingFolder) {
  reset_all();
  TestLibrary lib;
  // A file in the place of the library's own staging folder rules out the first choice; TMPDIR
  // pointing at a file rules out the second.
  lib.file(".varo/beside", "not a folder");
  platform::TempDir other;
  fs::path fake_tmp = other.path() / "tmp-file";
  platform::write_replace(fake_tmp, "x");
  const char* old = std::getenv("TMPDIR");
  // Copied because `setenv` may invalidate the pointer from `getenv`. `old` itself is later tested
  // only for null, to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", fake_tmp.c_str(), 1);
  Placement p = placement_for_output(false, std::nullopt);
  ConsoleCapture console;
  // The input lies inside the library's documents folder, which is what calls for staging instead
  // of writing next to it.
  fs::path got = output_path_for_source(p, lib.docs() / "2025" / "scan.pdf");
  std::string err = console.take();
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // The path runs through a regular file, so opening it for writing must fail.
  EXPECT_EQ(got, fake_tmp / ("varo-beside-" + landing::beside_run_tag()) / "scan.md");
  EXPECT_EQ(err.rfind("⚠️  这份的结果找不到地方暂存（库里：", 0), 0u) << err;
  EXPECT_NE(
      err.find("。为了不在整理时往库里写，不直接写到原文件旁，这份按写不进去处理：" + got.string() + "\n"),
      std::string::npos)
      << err;
  // Resolving must not have made the folder either.
  EXPECT_FALSE(fs::exists(got.parent_path()));
  reset_all();
}

}  // namespace
}  // namespace varo
