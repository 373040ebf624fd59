/*
 * Walks the cards folder and then each topic folder, and stamps each note found with the time and
 * size of its file. Folders are listed in sorted order and their entries examined without
 * following links. Failures are caught in small helpers and become entries of the unexaminable
 * list, so one bad path does not stop the rest. Cards are taken from subfolders at will, but a
 * topic subfolder counts only with an index file of its own.
 */
#include "core/library/knowledge/notes_walk.h"

#include <algorithm>
#include <system_error>

#include "core/error/error.h"
#include "core/text/utf8.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

namespace {

// Applies to files and folders alike, and to the topic folders themselves.
bool skipped_name(const std::string& name) { return name.starts_with(".") || name == "images"; }

bool md_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // The extension includes its point, so three bytes means ".md" in upper, lower or mixed case.
  if (ext.size() != 3) return false;
  return (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

// The UTF-8 names of a folder, sorted; none when it cannot be listed (then
// recorded). A missing folder lists nothing.
std::optional<std::vector<std::string>> list_sorted(const fs::path& dir, std::vector<fs::path>& bad) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    // A library without a cards or topics folder is simply empty there, not a failure.
    if (ec == std::errc::no_such_file_or_directory) return names;
    bad.push_back(dir);
    return std::nullopt;
  }
  for (; it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // Names that are not valid UTF-8 are left out without a record.
    if (is_valid_utf8(n)) names.push_back(std::move(n));
  }
  // The error came partway through: the folder is recorded, but the names read so far are still
  // returned and walked.
  if (ec) bad.push_back(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<platform::EntryStat> stat_of(const fs::path& p) {
  try {
    return platform::stat_no_follow(p);
  } catch (const std::system_error&) {
    // A failed stat becomes none, which callers treat like a missing file.
    return std::nullopt;
  }
}

bool note_push(std::vector<KnowledgeNote>& out, const fs::path& file, NoteKind kind,
               const std::optional<fs::path>& topic, const fs::path& path) {
  // Takes a fresh stat for the stamp. If the file has gone in the meantime nothing is added, and
  // the caller records the path.
  auto st = stat_of(file);
  if (!st || st->kind == platform::EntryKind::Missing) return false;
  KnowledgeNote n;
  n.file = file;
  n.topic = topic;
  n.path = path;
  n.stamp = {st->mtime_ns, st->size, false};
  n.kind = kind;
  out.push_back(std::move(n));
  return true;
}

void cards_walk(const fs::path& dir, KnowledgeNotesWalk& w) {
  auto names = list_sorted(dir, w.unexaminable);
  // Nothing to record here, as list_sorted has already done it.
  if (!names) return;
  for (const auto& name : *names) {
    if (skipped_name(name)) continue;
    const fs::path p = dir / name;
    auto st = stat_of(p);
    // The name was listed a moment ago, so a missing entry means it vanished during the walk.
    if (!st || st->kind == platform::EntryKind::Missing) {
      w.unexaminable.push_back(p);
      continue;
    }
    // Links match neither branch and are passed over silently, which also keeps the recursion from
    // looping.
    if (st->kind == platform::EntryKind::Folder) {
      cards_walk(p, w);
    } else if (st->kind == platform::EntryKind::File && md_extension(p)) {
      if (!note_push(w.notes, p, NoteKind::Card, std::nullopt, p)) w.unexaminable.push_back(p);
    }
  }
}

// The kind of `p`, or none after recording it as unexaminable.
std::optional<PathKind> kind_or_record(const fs::path& p, KnowledgeNotesWalk& w) {
  try {
    return path_kind(p);
  } catch (const Error&) {
    w.unexaminable.push_back(p);
    return std::nullopt;
  }
}

// `topic` stays the top folder through the whole recursion while `dir` descends, so pages at any
// depth carry the same topic.
void topic_walk(const fs::path& topic, const fs::path& dir, KnowledgeNotesWalk& w) {
  auto names = list_sorted(dir, w.unexaminable);
  if (!names) return;
  for (const auto& name : *names) {
    // The index is already in the list: the caller pushes it before walking the folder.
    if (skipped_name(name) || name == "_index.md") continue;
    const fs::path p = dir / name;
    auto st = stat_of(p);
    if (!st || st->kind == platform::EntryKind::Missing) {
      w.unexaminable.push_back(p);
      continue;
    }
    if (st->kind == platform::EntryKind::Folder) {
      const fs::path index = p / "_index.md";
      auto k = kind_or_record(index, w);
      // An empty optional also differs from File, so this covers both a recorded failure and a
      // folder without an index; the latter is not reported.
      if (k != PathKind::File) continue;
      // The note is named by its folder, while the file that is stamped is the index inside it.
      if (!note_push(w.notes, index, NoteKind::TopicPage, topic, p)) {
        w.unexaminable.push_back(index);
        continue;
      }
      topic_walk(topic, p, w);
    } else if (st->kind == platform::EntryKind::File && md_extension(p)) {
      if (!note_push(w.notes, p, NoteKind::TopicPage, topic, p)) w.unexaminable.push_back(p);
    }
  }
}

}  // namespace

PathKind path_kind(const fs::path& p) {
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(p);
  } catch (const std::system_error& e) {
    // Turns the platform's exception into Error with the path in front, the type that
    // kind_or_record catches.
    throw Error(p.string() + ": " + e.code().message());
  }
  if (!st) return PathKind::Missing;
  switch (st->kind) {
    case platform::EntryKind::Missing:
      return PathKind::Missing;
    case platform::EntryKind::Folder:
      return PathKind::Folder;
    case platform::EntryKind::Link:
      return PathKind::Link;
    case platform::EntryKind::File:
      return PathKind::File;
  }
  return PathKind::Missing;
}

KnowledgeNotesWalk knowledge_notes_walk(const fs::path& library) {
  KnowledgeNotesWalk w;
  cards_walk(library / "cards", w);
  const fs::path topics = library / "topics";
  auto names = list_sorted(topics, w.unexaminable);
  // The cards found so far are still returned when the topics folder cannot be listed.
  if (!names) return w;
  for (const auto& name : *names) {
    if (skipped_name(name)) continue;
    const fs::path folder = topics / name;
    // Stray files and links to folders directly under topics are not topics.
    if (kind_or_record(folder, w) != PathKind::Folder) continue;
    const fs::path index = folder / "_index.md";
    auto k = kind_or_record(index, w);
    if (k != PathKind::File) continue;
    if (!note_push(w.notes, index, NoteKind::Topic, folder, folder)) {
      w.unexaminable.push_back(index);
      continue;
    }
    // Runs after the push, which puts each topic ahead of its pages.
    topic_walk(folder, folder, w);
  }
  return w;
}

}  // namespace varo::library
