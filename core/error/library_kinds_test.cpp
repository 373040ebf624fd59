/*
 * Checks the sentences and reason codes of the library errors, first on the bare structs and then
 * wrapped in an `Error`. Two small builders fill the common fields, and tables of cases compare
 * the rendered text in full, so a change of wording or punctuation fails here. The wrapped cases
 * show that codes and types survive added contexts.
 */
#include "core/error/library_kinds.h"

#include <gtest/gtest.h>

#include "core/error/kinds.h"

namespace varo {
namespace {

using RV = RelocateError::Variant;
using LV = LibraryItemError::Variant;

// Defaults let each row name only the fields its variant prints.
RelocateError rel(RV v, std::filesystem::path p = {}, uint64_t need = 0, uint64_t free = 0) {
  RelocateError e;
  e.variant = v;
  e.path = std::move(p);
  e.need = need;
  e.free = free;
  return e;
}
// Sets the shared fields only; tests that need `linked`, `names`, `other` or `name_kind` assign
// them afterwards.
LibraryItemError item(LV v, std::filesystem::path p = {}, std::string text = {}) {
  LibraryItemError e;
  e.variant = v;
  e.path = std::move(p);
  e.text = std::move(text);
  return e;
}

TEST(LibraryKinds, RelocateMessagesFillTheirFields) {
  struct Case {
    RelocateError e;
    std::string want;
  };
  const Case cases[] = {
      {rel(RV::TargetMissing, "/x"), "新位置 /x 不存在或不是文件夹"},
      {rel(RV::NoSpace, {}, 1048576, 4096), "新位置所在的盘空间不够：要 1048576 字节，只剩 4096 字节"},
      {rel(RV::InsideLibrary, "/other"), "新位置在另一间库 /other 里面，换个地方"},
      {rel(RV::Mismatch, "/a/b.md"), "/a/b.md 拷过去后对不上，库还在原来的位置"},
      {rel(RV::NotALibrary, "/d"), "/d 不是 varo 的库，请选库所在的那一层文件夹"},
      {rel(RV::Pending), "上次换位置没做完，先收拾再改"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.want);
}

TEST(LibraryKinds, RelocateCodesReachTheErrorLine) {
  // Covers the first and the last enumerator, so an entry missing from or added to the middle of
  // the code table shows up at Pending. Several rows have codes that differ from the enumerator's
  // name, such as Mismatch and "verify_failed".
  const std::pair<RV, const char*> cases[] = {
      {RV::TargetMissing, "target_missing"},
      {RV::IntoOuter, "into_outer"},
      {RV::Special, "special_file"},
      {RV::Changed, "library_changed"},
      {RV::Mismatch, "verify_failed"},
      {RV::Busy, "move_busy"},
      {RV::CurrentIsLibrary, "current_is_library"},
      {RV::Pending, "move_pending"},
  };
  for (const auto& [v, code] : cases) {
    // Goes through `Error` instead of calling `code()` on the struct, which proves that wrapping
    // picks the code up and that a context without one does not hide it.
    Error e = Error::of(rel(v, "/x"));
    e.context("换位置");
    EXPECT_EQ(e.code(), std::optional<std::string>(code));
  }
}

TEST(LibraryKinds, ItemErrorMessages) {
  LibraryItemError taken = item(LV::DocNameTaken, {}, "2024");
  taken.names = {"a", "b"};
  // Copied before the names are cleared, so the pair differs only in the list and pins the
  // sentence for an empty one.
  LibraryItemError taken_none = taken;
  taken_none.names.clear();
  LibraryItemError linked = item(LV::OutsideLibrary, "/l/x");
  linked.linked = true;
  LibraryItemError trash = item(LV::TrashFailed, {}, "权限不够");
  LibraryItemError name = item(LV::Name);
  // This kind is rendered by `folder_name_message`, reached through the Name variant.
  name.name_kind = FolderNameKind::TooLong;
  LibraryItemError not_item = item(LV::NotAnItem, "/l/x", "是一个文件夹");
  LibraryItemError edited = item(LV::EditedMeanwhile, "/l/old.md");
  edited.other = "/l/new.md";
  struct Case {
    LibraryItemError e;
    std::string want;
  };
  const Case cases[] = {
      {taken, "「2024」里已有同名的文档，先改名再移：a、b"},
      {taken_none, "「2024」里已有同名的文档，先改名再移："},
      {linked, "/l/x 经过软链，没有动它"},
      {item(LV::OutsideLibrary, "/l/x"), "/l/x 不在库里"},
      {trash, "放不进回收站：权限不够"},
      {name, "名字太长，最多约 66 个字"},
      {not_item, "/l/x 是一个文件夹"},
      {edited, "/l/old.md 刚被改过，没有换；新结果还在 /l/new.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.want);
}

TEST(LibraryKinds, OtherKindsAndTheirChains) {
  EXPECT_EQ(TopicError{TopicError::Variant::TooLong}.message(), "专题名太长（最多 80 字）");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ((ReconvertError{ReconvertError::Variant::Missing, "/o/a.pdf"}.message()),
            "原件不在了（原来在 /o/a.pdf），库里也没有留副本，没法重新转换");
  EXPECT_EQ(TextIntakeError{TextIntakeError::Variant::Empty}.message(), "文件是空的");
  // Aggregate initialisation follows the declaration order: text, trashed, leftover, item_error.
  PartlyReplaced partly{"换了一半", {"/t/a.md"}, std::nullopt, std::nullopt};
  EXPECT_EQ(partly.message(), "换了一半");
  // Found by type under contexts, like every kind.
  Error e = Error::of(item(LV::SameDoc, "/l/a.md"));
  e.context("移动失败");
  ASSERT_NE(e.find<LibraryItemError>(), nullptr);
  EXPECT_EQ(e.alternate(), "移动失败: 新旧是同一份：/l/a.md");
  // A library refusal and a batch refusal are told apart by type.
  Error r = Error::of(Refusal{RefusalReason::DiskFull, "盘满了"}, Error::of(IoError::other("ENOSPC")));
  // The plain message stops at the refusal; only the alternate form goes on to the cause,
  // "ENOSPC".
  EXPECT_EQ(r.message(), "盘满了");
  EXPECT_EQ(r.alternate(), "盘满了: ENOSPC");
  EXPECT_EQ(r.find<BatchRefusal>(), nullptr);
}

}  // namespace
}  // namespace varo
