#include "core/run/duplicate.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/landing/fingerprint.h"
#include "core/landing/test_lib.h"
#include "libs/platform/files.h"

namespace varo::landing {
namespace {

using DuplicateLib = testing::TestLib;

const std::string kPage =
    "---\ntitle: A Paper\nsource_url: \"http://doi.org/10.1000/x\"\n---\n\nFindings on the deep sea.\n";

// A landed document of the library with its item record; its fingerprint
// is recorded when `recorded`.
struct Landed {
  fs::path body;
  std::string id;
};
Landed land(DuplicateLib& lib, const std::string& name, const std::string& text, bool recorded) {
  Landed l;
  l.body = lib.begin(name);
  platform::write_replace(l.body, text);
  std::ostringstream err;
  landings_finish(lib.root, err);
  if (recorded) body_fp_record(lib.h, l.body, body_fp_of(text));
  l.id = lib.record(l.body)["id"].get<std::string>();
  return l;
}

struct DuplicateOutcome {
  std::optional<ItemTarget> target;
  std::string code, message;
};
DuplicateOutcome decide(const fs::path& docs, const FoundItem& found,
                        const std::optional<std::string>& fresh) {
  DuplicateOutcome o;
  try {
    o.target = already_in_library_decide(docs, found, fresh);
  } catch (const Error& e) {
    const auto* k = e.find<AlreadyInLibrary>();
    EXPECT_TRUE(k) << e.alternate();
    if (k) {
      o.code = k->code();
      o.message = k->message();
      EXPECT_EQ(e.code(), k->code());
    }
  }
  return o;
}

TEST(AlreadyInLibraryDecide, UneditedPageCopiesAreUpdatedInPlace) {
  DuplicateLib lib;
  const Landed l = land(lib, "a", kPage, true);
  const std::string changed = kPage + "\nA second finding.\n";
  // Without the new document, or with one that differs, the copy is the target.
  for (const auto& fresh : {std::optional<std::string>(), std::optional<std::string>(changed)}) {
    DuplicateOutcome o = decide(lib.docs, {l.body, l.id, "DOI"}, fresh);
    ASSERT_TRUE(o.target) << o.message;
    EXPECT_EQ(o.target->item_path, l.body);
    EXPECT_EQ(o.target->item_key, l.id);
    EXPECT_EQ(o.target->baseline_fp, body_fp_of(kPage));
  }
  // The same body under other front matter is already there.
  DuplicateOutcome same =
      decide(lib.docs, {l.body, "", "DOI"}, "---\ntitle: Other\n---\nFindings on the deep sea.\n");
  EXPECT_FALSE(same.target);
  EXPECT_EQ(same.code, "already_in_library");
  EXPECT_EQ(same.message, "已在库中（DOI 相同），没有再收一份：" + l.body.string());
  EXPECT_EQ(platform::read_file(l.body), kPage);
}

TEST(AlreadyInLibraryDecide, CopiesThatMustStayAreKept) {
  DuplicateLib lib;
  const Landed edited = land(lib, "edited", kPage, true);
  platform::write_replace(edited.body, kPage + "\nMy own note.\n");
  const Landed unknown = land(lib, "unknown", kPage, false);
  const std::string from_file = "---\ntitle: Paper\n---\n\nThe whole paper, converted from its PDF.\n";
  const Landed file = land(lib, "file", from_file, true);
  struct Case {
    const Landed* landed;
    const char* code;
    const char* message;
  } cases[] = {
      {&edited, "kept_your_edits", "库里那份你改过，没有覆盖："},
      {&unknown, "kept_existing", "库里已有这一篇，没有覆盖原来那份："},
      {&file, "kept_existing", "库里已有这一篇，没有覆盖原来那份："},
  };
  for (const auto& c : cases) {
    const std::string before = platform::read_file(c.landed->body);
    DuplicateOutcome o = decide(lib.docs, {c.landed->body, c.landed->id, "arXiv 编号"}, kPage + "\nNew.\n");
    EXPECT_FALSE(o.target) << c.landed->body;
    EXPECT_EQ(o.code, c.code) << c.landed->body;
    EXPECT_EQ(o.message, c.message + c.landed->body.string());
    EXPECT_EQ(platform::read_file(c.landed->body), before);
  }
}

TEST(AlreadyInLibraryDecide, ItemsThatCannotTakeABodyAreNamedWithTheReason) {
  DuplicateLib lib;
  const Landed l = land(lib, "a", kPage, true);
  const fs::path link = l.body.parent_path() / "link.md";
  fs::create_symlink(l.body, link);
  const fs::path outside = lib.tmp.path() / "outside.md";
  platform::write_replace(outside, kPage);
  struct Case {
    FoundItem found;
    const char* reason;
  } cases[] = {
      {{l.body, "another-item", "ISBN"}, "已经换成了别的条目"},
      {{l.body.parent_path() / "gone.md", "", "ISBN"}, "的正文已经不在了"},
      {{link, "", "ISBN"}, "不是一份普通的文件"},
      {{outside, "", "ISBN"}, "不在库的文档文件夹里"},
  };
  for (const auto& c : cases) {
    DuplicateOutcome o = decide(lib.docs, c.found, std::nullopt);
    EXPECT_FALSE(o.target) << c.reason;
    EXPECT_EQ(o.code, "already_in_library");
    EXPECT_EQ(o.message, std::string("已在库中（ISBN 相同），可那一条") + c.reason +
                             "，正文收不进去，没有再收一份：" + c.found.body.string());
  }
}

TEST(AlreadyInLibraryDecide, ADuplicateWithinTheRunAndTheSkipCodes) {
  Error e = already_in_run("DOI");
  ASSERT_TRUE(e.find<AlreadyInLibrary>());
  EXPECT_EQ(e.code(), "already_in_library");
  EXPECT_EQ(e.message(), "这一批前面已有同一篇（DOI 相同），没有再收一份");
  for (const char* code : {"already_in_library", "kept_your_edits", "kept_existing"})
    EXPECT_TRUE(already_in_library_code(code)) << code;
  for (const char* code : {"not_found", "paid_skipped", ""})
    EXPECT_FALSE(already_in_library_code(code)) << code;
}

}  // namespace
}  // namespace varo::landing
