// Every knowledge note of a library (cards, topics and topic pages) with a
// stamp of its file, for bringing the index in line with the folder and for
// comparing a library with an earlier picture of it. Reads metadata only and
// never fails: what cannot be examined is listed instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace varo::library {

namespace fs = std::filesystem;

struct NoteStamp {
  int64_t mtime_ns = 0;  // since 1970; 0 before it, the largest value past range
  uint64_t size = 0;
  bool placeholder = false;  // a cloud file whose content is not on this computer
  bool operator==(const NoteStamp&) const = default;
};

enum class NoteKind : uint8_t { Card = 0, Topic = 1, TopicPage = 2 };

struct KnowledgeNote {
  fs::path file;                  // the Markdown file holding the note
  std::optional<fs::path> topic;  // the topic folder; none for cards
  fs::path path;                  // what names the note: card file, topic folder, page
  NoteStamp stamp;
  NoteKind kind = NoteKind::Card;
};

struct KnowledgeNotesWalk {
  std::vector<KnowledgeNote> notes;  // cards first, then each topic followed by its pages
  std::vector<fs::path> unexaminable;
};

KnowledgeNotesWalk knowledge_notes_walk(const fs::path& library);

enum class PathKind : uint8_t { Missing, File, Folder, Link };
// The kind of `p` without following links; throws varo::Error when the
// metadata cannot be read for another reason than "not found".
PathKind path_kind(const fs::path& p);

}  // namespace varo::library
