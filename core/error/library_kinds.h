// The error kinds of the library commands: moving the library, moving and
// renaming items and folders, topics, reconversion and taking text files in.
// Callers recognise them by type (`Error::find`); users read `message()`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo {

// Moving the whole library folder to a new location.
struct RelocateError {
  enum class Variant : uint8_t {
    TargetMissing,
    NotWritable,
    SameLocation,
    PickedLibrary,
    Nested,
    IntoOuter,
    InsideLibrary,
    HoldsLibrary,
    TargetExists,
    NoSpace,
    Symlink,
    Special,
    Cancelled,
    Changed,
    Mismatch,
    Busy,
    NotALibrary,
    CurrentIsLibrary,
    Pending,
  };
  Variant variant = Variant::Busy;
  // The path the variant names (TargetMissing, NotWritable, InsideLibrary,
  // HoldsLibrary, TargetExists, Symlink, Special, Mismatch, NotALibrary).
  std::filesystem::path path;
  // NoSpace only.
  uint64_t need = 0;
  uint64_t free = 0;

  std::string message() const;
  // The stable reason code the error line carries.
  std::string code() const;
};

// Why a folder name was refused.
enum class FolderNameKind : uint8_t { Empty, SlashOrDot, BadChar, DotEnd, TooLong, Reserved, Other };
std::string folder_name_message(FolderNameKind kind);

// Moving, renaming, replacing and deleting items and folders.
struct LibraryItemError {
  enum class Variant : uint8_t {
    NotFound,
    Converting,
    OutsideLibrary,
    NotAnItem,
    SharedFolder,
    DocNameTaken,
    FolderExists,
    NoSuchFolder,
    DatedFolder,
    ArchiveFolder,
    Moving,
    FolderUnreadable,
    DatedName,
    Name,
    SameDoc,
    CannotReplace,
    EditedMeanwhile,
    TrashFailed,
  };
  Variant variant = Variant::NotFound;
  // The path of NotFound, Converting, OutsideLibrary, NotAnItem,
  // SharedFolder, FolderUnreadable, SameDoc; `old` of EditedMeanwhile.
  std::filesystem::path path;
  // `new` of EditedMeanwhile.
  std::filesystem::path other;
  bool linked = false;  // OutsideLibrary
  // `what` of NotAnItem, the folder name of DocNameTaken (`at`),
  // NoSuchFolder, DatedFolder and ArchiveFolder, the text of CannotReplace
  // and the system's reason of TrashFailed.
  std::string text;
  std::vector<std::string> names;  // DocNameTaken
  FolderNameKind name_kind = FolderNameKind::Other;

  std::string message() const;
  // The stable reason code the commands report.
  std::string code() const;
};

// Renaming a topic.
struct TopicError {
  enum class Variant : uint8_t { Empty, TooLong, NotTopic, NoFrontmatter, Complex, Changed };
  Variant variant = Variant::Empty;
  std::string message() const;
};

// A library document cannot be converted again from its source.
struct ReconvertError {
  enum class Variant : uint8_t { FromUrl, NoOriginal, Missing };
  Variant variant = Variant::NoOriginal;
  std::filesystem::path path;  // Missing: where the original was
  std::string message() const;
};

// A file handed over to be taken in as text without conversion.
struct TextIntakeError {
  enum class Variant : uint8_t { NotText, Encoding, Empty, BadName };
  Variant variant = Variant::NotText;
  std::string message() const;
};

// A deletion on a network drive, which has no recycle bin.
struct OnNetworkDrive {
  std::string message() const { return "这个位置在网络盘上，放不进回收站，没有删"; }
};

// Replacing a document's files stopped half-way.
struct PartlyReplaced {
  std::string text;
  std::vector<std::filesystem::path> trashed;
  std::optional<std::filesystem::path> leftover;
  std::optional<std::string> item_error;
  std::string message() const { return text; }
  std::string code() const { return "partly_replaced"; }
};

}  // namespace varo
