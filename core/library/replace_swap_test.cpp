/*
 * Tests the swap that puts a reconverted document in the place of the old one. A Pair builds both
 * documents in a temporary library and supplies a recycle bin that records what it receives. The
 * tests then run the swap to success, refuse it, let the bin fail in the middle, or cut it off at
 * a named step and recover. Results are read back from disk, so each check covers what a user
 * would find in the folders, not just the returned value.
 */
#include "core/library/replace_swap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/library_kinds.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/landing/folders.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

using json = nlohmann::json;

std::string read(const fs::path& p) { return platform::read_file(p); }

// An old document with its record (plus what the user filled in), and its
// reconverted copy landed as a document of its own.
struct Pair {
  // The trash lambda below captures this, so a Pair has to stay where it was built; the tests make
  // it as a local and pass it by reference.
  testing::TestLibrary lib;
  fs::path old_body, new_body, bin;
  std::vector<fs::path> trashed;
  TrashFn trash = [this](const fs::path& p) {
    trashed.push_back(p);
    fs::rename(p, bin / std::to_string(trashed.size()));
  };
  explicit Pair(const std::string& user_title = {}) {
    // The bin sits beside the library root, not inside it, so trashed folders never show up in the
    // library folders the tests list.
    bin = lib.root().parent_path() / "bin";
    fs::create_directories(bin);
    old_body = lib.doc("2024-03-01", "Paper", "---\ntitle: Old title\nlanguage: en\n---\nold text\n");
    lib.file("docs/2024-03-01/Paper/images/a.png", "old picture");
    lib.file("docs/2024-03-01/Paper/Paper_zh.md", "translation");
    // The record is seeded from the page itself, then given a publisher the page does not have.
    // That makes it possible to tell derived members, which should follow the new body, from user
    // members, which should survive.
    json seed = items::item_seed_from_page(items::item_store_locate(old_body), "ABCDEFGH");
    seed["csl"]["publisher"] = "User Press";
    // The hash matches the old body as written, which marks that body as untouched since its
    // conversion.
    seed["body_sha256"] = library::sha256_hex(platform::read_file(old_body));
    // A title that differs from the page's title plays the user's own edit; with an empty argument
    // the seeded title stays.
    if (!user_title.empty()) seed["csl"]["title"] = user_title;
    lib.file("docs/2024-03-01/Paper/item.json", seed.dump(2));
    new_body = lib.doc("2024-03-02", "Paper (2)", "---\ntitle: New title\nlanguage: de\n---\nnew text\n");
    lib.file("docs/2024-03-02/Paper (2)/images/b.png", "new picture");
    lib.file("docs/2024-03-02/Paper (2)/item.json", "{}");
  }
  // Opens the library anew for each call. In `*p.handle()` the temporary lives until the end of
  // the full expression, which covers the whole swap call.
  WriteHandle handle() const { return library_open_guarded(lib.root()); }
  json record() const { return json::parse(read(old_body.parent_path() / "item.json")); }
};

TEST(ReconvertSwap, NewBodyAndImagesTakeTheOldPlace) {
  // Runs once with the title left as derived and once with one typed by the user: the first must
  // become "New title", the second must stay.
  for (const std::string user_title : {"", "My own title"}) {
    Pair p(user_title);
    // The text passed as the fourth argument is what the caller believes the old body holds;
    // reading it just before the call makes it match.
    auto r = reconvert_swap(*p.handle(), p.old_body, p.new_body, read(p.old_body), p.trash);
    EXPECT_EQ(r.body, p.old_body);
    EXPECT_EQ(r.leftover, std::nullopt);
    EXPECT_EQ(r.refresh_error, std::nullopt);
    const fs::path folder = p.old_body.parent_path();
    EXPECT_EQ(read(p.old_body), "---\ntitle: New title\nlanguage: de\n---\nnew text\n");
    EXPECT_EQ(read(folder / "images/b.png"), "new picture");
    EXPECT_FALSE(fs::exists(folder / "images/a.png"));
    EXPECT_EQ(read(folder / "Paper_zh.md"), "translation");  // sidecars stay
    // The old draft went to the bin in a folder of its own, then the emptied new folder.
    ASSERT_EQ(p.trashed.size(), 2u);
    // The draft folder is made inside the document's own folder and trashed as a whole, so body
    // and pictures reach the bin together as bin/1.
    EXPECT_EQ(p.trashed[0], folder / "Paper（重新转换前的旧稿）");
    EXPECT_EQ(read(p.bin / "1/Paper.md"), "---\ntitle: Old title\nlanguage: en\n---\nold text\n");
    EXPECT_EQ(read(p.bin / "1/images/a.png"), "old picture");
    EXPECT_EQ(p.trashed[1], p.new_body.parent_path());
    // Derived members follow the new body; what the user filled in stays.
    const json rec = p.record();
    EXPECT_EQ(rec["id"], "ABCDEFGH");
    EXPECT_EQ(rec["csl"]["publisher"], "User Press");
    EXPECT_EQ(rec["csl"]["title"], user_title.empty() ? "New title" : user_title);
    EXPECT_EQ(rec["csl"]["language"], "de");
    EXPECT_EQ(rec["body_sha256"], library::sha256_hex(read(p.old_body)));  // still proves it untouched
    // No name starting with a dot may remain, so the swap has to clear its journal and staging
    // entries when it succeeds.
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// Each case prepares one obstacle, tries the swap, and checks the error code and that bodies, old
// picture and bin are unchanged.
TEST(ReconvertSwap, RefusalsLeaveBothDocumentsAsTheyWere) {
  struct Case {
    const char* name;
    // May be empty: a case without preparation uses the Pair as built.
    std::function<void(Pair&)> make;
    // The two selectors let a case aim the swap at other paths, such as the old body on both sides
    // or a flat file directly under the date folder.
    std::function<fs::path(Pair&)> old_of;
    std::function<fs::path(Pair&)> new_of;
    std::optional<std::string> expected;  // none: the old body as it is
    std::string code;
    // Only the start is compared, since the rest of the message may hold a path that differs
    // between runs; empty skips the check.
    std::string message_start;
  };
  const auto old_of = [](Pair& p) { return p.old_body; };
  const auto new_of = [](Pair& p) { return p.new_body; };
  const Case cases[] = {
      {"itself", {}, old_of, old_of, {}, "same_doc", "新旧是同一份："},
      {"stray file in the new folder",
       [](Pair& p) { p.lib.file("docs/2024-03-02/Paper (2)/notes.txt", "x"); },
       old_of,
       new_of,
       {},
       "cannot_replace",
       ""},
      {"leftover of an earlier swap",
       [](Pair& p) { p.lib.folder("docs/2024-03-01/Paper/.images.reconvert"); },
       old_of,
       new_of,
       {},
       "cannot_replace",
       ""},
      {"old body edited meanwhile",
       {},
       old_of,
       new_of,
       std::string("what the old body held before"),
       "edited_meanwhile",
       ""},
      {"flat old body",
       [](Pair& p) { p.lib.file("docs/2024-03-01/flat.md", "---\ntitle: Flat\n---\nx\n"); },
       [](Pair& p) { return p.lib.docs() / "2024-03-01/flat.md"; },
       new_of,
       {},
       "cannot_replace",
       ""},
  };
  for (const auto& c : cases) {
    Pair p;
    if (c.make) c.make(p);
    const fs::path o = c.old_of(p), n = c.new_of(p);
    // Read after the case's preparation, so the later comparison is with the state the swap
    // actually met.
    const std::string old_text = read(o), new_text = read(n);
    try {
      // A case without its own text passes the current one, so the refusal must come from the
      // obstacle and not from a mismatch of the old body.
      reconvert_swap(*p.handle(), o, n, c.expected ? c.expected : std::optional<std::string>(old_text),
                     p.trash);
      // Reached only when the swap did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), std::optional<std::string>(c.code)) << c.name << ": " << e.alternate();
      if (!c.message_start.empty()) {
        EXPECT_EQ(e.message().rfind(c.message_start, 0), 0u) << e.message();
      }
    }
    EXPECT_EQ(read(o), old_text) << c.name;
    EXPECT_EQ(read(n), new_text) << c.name;
    EXPECT_TRUE(p.trashed.empty()) << c.name;
    EXPECT_TRUE(fs::exists(p.old_body.parent_path() / "images/a.png")) << c.name;
  }
}

TEST(ReconvertSwap, MessagesOfTheRefusals) {
  {
    Pair p;
    p.lib.file("docs/2024-03-01/flat.md", "---\ntitle: Flat\n---\nx\n");
    const fs::path flat = p.lib.docs() / "2024-03-01/flat.md";
    try {
      // With nullopt there is no earlier text to compare, so the refusal comes from the flat
      // layout alone.
      reconvert_swap(*p.handle(), flat, p.new_body, std::nullopt, p.trash);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), flat.string() + " 是早期平铺在 docs/ 里的存法，没法原地换成新结果；新结果就在 " +
                                 p.new_body.string() + "，旧的不要了可以移到回收站");
    }
  }
  {
    Pair p;
    p.lib.file("docs/2024-03-02/Paper (2)/.hidden", "ok");         // dot files are the converter's own
    p.lib.file("docs/2024-03-02/Paper (2)/Paper (2)_zh.md", "x");  // not what a conversion lands
    try {
      reconvert_swap(*p.handle(), p.old_body, p.new_body, std::nullopt, p.trash);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                p.new_body.parent_path().string() + " 里有不是转换产出的东西（Paper (2)_zh.md），没有换");
    }
    // With the translation gone only .hidden is left beside the converted files, and the same swap
    // now goes through: the dot file alone was no obstacle.
    fs::remove(p.new_body.parent_path() / "Paper (2)_zh.md");
    EXPECT_NO_THROW(reconvert_swap(*p.handle(), p.old_body, p.new_body, std::nullopt, p.trash));
  }
}

TEST(ReconvertSwap, RecycleBinRefusingTheOldDraft) {
  {
    Pair p;  // nobody touched the new body: everything goes back
    const std::string old_text = read(p.old_body);
    // Fails for any path, so the draft cannot leave the folder and the swap has to roll back by
    // moving both sides home.
    TrashFn refuse = [](const fs::path&) { throw Error("回收站不可用"); };
    try {
      reconvert_swap(*p.handle(), p.old_body, p.new_body, old_text, refuse);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "回收站不可用");
    }
    EXPECT_EQ(read(p.old_body), old_text);
    EXPECT_EQ(read(p.old_body.parent_path() / "images/a.png"), "old picture");
    EXPECT_EQ(read(p.new_body.parent_path() / "images/b.png"), "new picture");
    EXPECT_TRUE(fs::exists(p.new_body));
    // The draft folder must be gone as well; left behind, it would hold a second copy of the old
    // document.
    EXPECT_FALSE(fs::exists(p.old_body.parent_path() / "Paper（重新转换前的旧稿）"));
  }
  {
    Pair p;  // the user already edits the new body: the swap stays, the draft is named
    // Fails only for the draft folder. By then the new text is already at old_body, so the
    // appended line lands in the new body, and rolling back would lose that edit.
    TrashFn edit_then_refuse = [&](const fs::path& f) {
      if (f.filename() != "Paper（重新转换前的旧稿）") return p.trash(f);
      std::ofstream(p.old_body, std::ios::app) << "edit\n";
      throw Error("回收站不可用");
    };
    try {
      document_replace(*p.handle(), p.old_body, p.new_body, edit_then_refuse);
      ADD_FAILURE();
    } catch (const Error& e) {
      // The typed detail has to be attached to the error, not just its code, so that callers can
      // recognise a swap that half succeeded.
      ASSERT_NE(e.find<PartlyReplaced>(), nullptr) << e.alternate();
      EXPECT_EQ(e.code(), std::optional<std::string>("partly_replaced"));
      const fs::path draft = p.old_body.parent_path() / "Paper（重新转换前的旧稿）";
      EXPECT_EQ(e.message(), "新结果已换上 " + p.old_body.string() +
                                 "，但旧稿没能放进回收站（回收站不可用），还收在「" + draft.string() +
                                 "」里，不要了可以自己移到回收站");
      EXPECT_TRUE(fs::exists(draft / "Paper.md"));
    }
    // New text plus the appended line proves that the swap stayed in place and the user's edit
    // survived.
    EXPECT_EQ(read(p.old_body), "---\ntitle: New title\nlanguage: de\n---\nnew text\nedit\n");
  }
}

TEST(ReconvertSwap, ASwapCutOffIsUndoneOrFinishedByTheNext) {
  // Unrelated to Error and to std::exception, so handlers for those types do not catch it; it
  // stands for a process that stops at that step.
  struct Died {};
  // The steps in the order the swap passes them. Only "committed" lies past the point of no
  // return, so the first three must be undone and the last finished.
  for (const char* step : {"staged", "drafted", "placed", "committed"}) {
    Pair p;
    const std::string old_text = read(p.old_body), new_text = read(p.new_body);
    set_swap_fault_hook([&](std::string_view s) {
      if (s == step) throw Died{};
    });
    EXPECT_THROW(reconvert_swap(*p.handle(), p.old_body, p.new_body, old_text, p.trash), Died) << step;
    // Cleared before going on, because the repeated swap further down would pass the same step and
    // throw again.
    set_swap_fault_hook({});
    const fs::path folder = p.old_body.parent_path();
    // The journal is what recovery works from; without it the remaining checks mean nothing, hence
    // ASSERT.
    ASSERT_TRUE(fs::exists(folder / kSwapJournal)) << step;
    swap_recover(*p.handle(), folder, p.trash);
    EXPECT_FALSE(fs::exists(folder / kSwapJournal)) << step;
    EXPECT_FALSE(fs::exists(folder / "Paper（重新转换前的旧稿）")) << step;
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_TRUE(e.path().filename() == "item.json" || e.path().filename().string()[0] != '.') << e.path();
    if (std::string_view(step) == "committed") {
      // The new body was in place: the swap is finished.
      EXPECT_EQ(read(p.old_body), new_text) << step;
      EXPECT_EQ(read(folder / "images/b.png"), "new picture");
      EXPECT_FALSE(fs::exists(p.new_body.parent_path()));
      EXPECT_EQ(p.record()["csl"]["title"], "New title");
    } else {
      // Undone: both documents as they were, and the swap can be made again.
      EXPECT_EQ(read(p.old_body), old_text) << step;
      EXPECT_EQ(read(folder / "images/a.png"), "old picture") << step;
      EXPECT_EQ(read(p.new_body), new_text) << step;
      EXPECT_EQ(read(p.new_body.parent_path() / "images/b.png"), "new picture") << step;
      // Running the swap again proves that the undo left no entry behind that would count as a
      // leftover and be refused.
      EXPECT_NO_THROW(reconvert_swap(*p.handle(), p.old_body, p.new_body, old_text, p.trash)) << step;
      EXPECT_EQ(read(p.old_body), new_text) << step;
    }
  }
}

}  // namespace
}  // namespace varo::library
