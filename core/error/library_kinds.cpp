/*
 * Turns the failures of library commands into the sentence a user reads and, for two of the types,
 * the reason code that programs match on. Every function depends only on its argument or the
 * object's own fields, so whoever raises an error has to fill the fields its variant prints before
 * the text is asked for. A refused folder name goes through a shared helper, so its wording lives
 * in one place. A value outside the enumerators ends in an empty string.
 */
#include "core/error/library_kinds.h"

#include <fmt/format.h>

#include <iterator>

namespace varo {

// The switch has no default label, so a compiler with switch warnings can point out a new variant
// that lacks a sentence. The return after it serves only values outside the enum.
std::string RelocateError::message() const {
  // Converted once for all cases; variants that name no path simply leave it unused.
  const std::string p = path.string();
  switch (variant) {
    case Variant::TargetMissing:
      return fmt::format("新位置 {} 不存在或不是文件夹", p);
    case Variant::NotWritable:
      return fmt::format("新位置 {} 写不进", p);
    case Variant::SameLocation:
      return "库已经在这个文件夹里了，请选别的文件夹，库会放进它下面";
    case Variant::PickedLibrary:
      return "选的是库本身，请选要把库放进去的那个文件夹";
    case Variant::Nested:
      return "新位置在库里面，不能把库搬进它自己";
    case Variant::IntoOuter:
      return "那里就是库外面那层同名文件夹，先把库换到别处，搬完再删掉这层空文件夹，然后换回来";
    case Variant::InsideLibrary:
      return fmt::format("新位置在另一间库 {} 里面，换个地方", p);
    case Variant::HoldsLibrary:
      return fmt::format("库里面套着另一间库 {}，先把它挪出去", p);
    case Variant::TargetExists:
      return fmt::format("新位置已经有 {} 了", p);
    case Variant::NoSpace:
      // Both figures are printed as raw bytes without scaling: 1048576 and 4096 appear exactly so.
      return fmt::format("新位置所在的盘空间不够：要 {} 字节，只剩 {} 字节", need, free);
    case Variant::Symlink:
      return fmt::format("库里有链接 {}，没法整份搬", p);
    case Variant::Special:
      return fmt::format("库里有 {}，它不是普通文件，没法整份搬", p);
    case Variant::Cancelled:
      return "停下了，库还在原来的位置";
    case Variant::Changed:
      return "搬的时候库里有文件变了，先停下；库还在原来的位置";
    case Variant::Mismatch:
      return fmt::format("{} 拷过去后对不上，库还在原来的位置", p);
    case Variant::Busy:
      return "另一个换位置正在进行";
    case Variant::NotALibrary:
      return fmt::format("{} 不是 varo 的库，请选库所在的那一层文件夹", p);
    case Variant::CurrentIsLibrary:
      return "库现在的位置还在，要换位置就整份搬";
    case Variant::Pending:
      return "上次换位置没做完，先收拾再改";
  }
  return {};
}

// Looks the code up by the variant's numeric value, so the table must follow the order of the
// enum. Special is the twelfth enumerator, value 11, and entry 11 is "special_file". Inserting an
// enumerator in the middle without a matching entry here would silently shift every later code.
std::string RelocateError::code() const {
  static const char* const kCodes[] = {
      "target_missing", "not_writable",   "same_location",      "picked_library",  "nested",
      "into_outer",     "inside_library", "holds_library",      "target_exists",   "no_space",
      "symlink",        "special_file",   "cancelled",          "library_changed", "verify_failed",
      "move_busy",      "not_a_library",  "current_is_library", "move_pending"};
  const auto i = static_cast<size_t>(variant);
  // The bound keeps a variant appended without a code from reading past the table: value 19 would
  // give "" with the present 19 entries.
  return i < std::size(kCodes) ? kCodes[i] : "";
}

std::string folder_name_message(FolderNameKind kind) {
  switch (kind) {
    case FolderNameKind::Empty:
      return "文件夹名为空";
    case FolderNameKind::SlashOrDot:
      return "名字里不能有「/」，也不能以「.」开头";
    case FolderNameKind::BadChar:
      return "名字里有不能用的字符，换一个名字";
    case FolderNameKind::DotEnd:
      return "名字不能以「.」结尾";
    case FolderNameKind::TooLong:
      // The 66 is only wording; no name is measured here, since the function receives just the
      // kind.
      return fmt::format("名字太长，最多约 {} 个字", 66);
    case FolderNameKind::Reserved:
      return "这个名字 Windows 不能用，换一个";
    case FolderNameKind::Other:
      return "这个名字不能用，换一个";
  }
  return {};
}

// `text` changes its role with the variant: a folder name, a predicate, a system reason or the
// whole sentence. Check the case below before filling it.
std::string LibraryItemError::message() const {
  const std::string p = path.string();
  switch (variant) {
    case Variant::NotFound:
      return fmt::format("找不到 {}", p);
    case Variant::Converting:
      return fmt::format("正在转换，转完再移：{}", p);
    case Variant::OutsideLibrary:
      // `linked` splits this variant into two sentences, and `code()` makes the same split; keep
      // the two in step.
      return linked ? fmt::format("{} 经过软链，没有动它", p) : fmt::format("{} 不在库里", p);
    case Variant::NotAnItem:
      // Path and text are joined by a space, so the text has to read as the rest of the sentence,
      // as in "/l/x 是一个文件夹".
      return fmt::format("{} {}", p, text);
    case Variant::SharedFolder:
      return fmt::format("这个文件夹里还有别的文档，没有动它：{}", p);
    case Variant::DocNameTaken: {
      std::string joined;
      // The separator goes before each name once something has been joined: {"a", "b"} gives
      // "a、b". An empty list leaves the sentence ending at its colon.
      for (const auto& n : names) joined += (joined.empty() ? "" : "、") + n;
      return fmt::format("「{}」里已有同名的文档，先改名再移：{}", text, joined);
    }
    case Variant::FolderExists:
      return "已有同名文件夹，换一个名字";
    case Variant::NoSuchFolder:
      return fmt::format("没有「{}」这个文件夹", text);
    case Variant::DatedFolder:
      return fmt::format("「{}」是按日期自动归档的，只能移到某一天的文件夹里", text);
    case Variant::ArchiveFolder:
      return fmt::format("「{}」是按日期自动归档的文件夹，不能改名或整个删掉", text);
    case Variant::Moving:
      return "库里另一处正在挪素材、生成卡片或写专题，做完再试";
    case Variant::FolderUnreadable:
      return fmt::format("文件夹里有读不了的地方，数不清里面有几份，没有删：{}", p);
    case Variant::DatedName:
      return "这个名字是按日期自动归档用的，换一个名字";
    case Variant::Name:
      return folder_name_message(name_kind);
    case Variant::SameDoc:
      return fmt::format("新旧是同一份：{}", p);
    case Variant::CannotReplace:
      // Passed through unchanged, so the caller supplies a complete sentence.
      return text;
    case Variant::EditedMeanwhile:
      // `path` is the document that was left alone, `other` the place where the new result can be
      // found.
      return fmt::format("{} 刚被改过，没有换；新结果还在 {}", p, other.string());
    case Variant::TrashFailed:
      return fmt::format("放不进{}：{}", "回收站", text);
  }
  return {};
}

// Spelled out as a switch, not a table, because two variants need a second field to choose their
// code: `linked` for OutsideLibrary and `name_kind` for Name.
std::string LibraryItemError::code() const {
  switch (variant) {
    case Variant::NotFound:
      return "not_found";
    case Variant::Converting:
      return "converting";
    case Variant::OutsideLibrary:
      return linked ? "through_link" : "outside_library";
    case Variant::NotAnItem:
      return "not_an_item";
    case Variant::SharedFolder:
      return "shared_folder";
    case Variant::DocNameTaken:
      return "doc_name_taken";
    case Variant::FolderExists:
      return "folder_exists";
    case Variant::NoSuchFolder:
      return "no_such_folder";
    case Variant::DatedFolder:
      return "dated_folder";
    case Variant::ArchiveFolder:
      return "archive_folder";
    case Variant::Moving:
      // Some codes differ from their enumerator's name, as here; renaming an enumerator must leave
      // the string alone, since the commands report it.
      return "repath_busy";
    case Variant::FolderUnreadable:
      return "folder_unreadable";
    case Variant::DatedName:
      return "dated_name";
    case Variant::SameDoc:
      return "same_doc";
    case Variant::CannotReplace:
      return "cannot_replace";
    case Variant::EditedMeanwhile:
      return "edited_meanwhile";
    case Variant::TrashFailed:
      return "trash_failed";
    case Variant::Name:
      // An unlisted `name_kind` drops out of this inner switch and reaches the final return. That
      // works because Name is the last case; a case added below it would be fallen into.
      switch (name_kind) {
        case FolderNameKind::Empty:
          return "name_empty";
        case FolderNameKind::SlashOrDot:
          return "name_slash";
        case FolderNameKind::BadChar:
          return "name_char";
        case FolderNameKind::DotEnd:
          return "name_dot_end";
        case FolderNameKind::TooLong:
          return "name_too_long";
        case FolderNameKind::Reserved:
          return "name_reserved";
        case FolderNameKind::Other:
          return "name_bad";
      }
  }
  return {};
}

std::string TopicError::message() const {
  switch (variant) {
    case Variant::Empty:
      return "专题名不能为空";
    case Variant::TooLong:
      // The limit of 80 appears here as text only; the length is judged before this error is made.
      return fmt::format("专题名太长（最多 {} 字）", 80);
    case Variant::NotTopic:
      return "这里不是专题文件夹（没有 _index.md）";
    case Variant::NoFrontmatter:
      return "专题的 _index.md 开头不是能读的 frontmatter";
    case Variant::Complex:
      return "专题的 _index.md 里名字的写法换一行改不对（多行、被别处引用等），请在编辑器里改";
    case Variant::Changed:
      return "专题的 _index.md 刚被别处改过，没有改名；请再试一次";
  }
  return {};
}

std::string ReconvertError::message() const {
  switch (variant) {
    case Variant::FromUrl:
      return "这份来自网址，把网址再导入一次就是重新转换";
    case Variant::NoOriginal:
      return "这份没有记下原件，没法重新转换";
    case Variant::Missing:
      // The only variant that reads `path`, which holds where the original used to be.
      return fmt::format("原件不在了（原来在 {}），库里也没有留副本，没法重新转换", path.string());
  }
  return {};
}

std::string TextIntakeError::message() const {
  switch (variant) {
    case Variant::NotText:
      // The accepted extensions are written out by hand, not taken from a list.
      return "只收 Markdown 与纯文本（.md / .markdown / .mdx / .txt），别的格式用转换";
    case Variant::Encoding:
      return "认不出这份文件的文字编码：用文本编辑器另存为 UTF-8 后再收";
    case Variant::Empty:
      return "文件是空的";
    case Variant::BadName:
      return "文件名里有无法识别的字符，改名后再收";
  }
  return {};
}

}  // namespace varo
