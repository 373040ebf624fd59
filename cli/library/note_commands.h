// The knowledge notes of a library on the command line: `library cards`,
// `card`, `topics`, `topic`, `topic-rename` and `export-topic`. All are local
// and free; the listings only read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varo::cli {

// Every relative link and image target of a Markdown text made absolute
// against `folder`; addresses, anchors and absolute targets stay.
std::string links_absolutize(std::string_view markdown, const std::filesystem::path& folder);

// Every heading lowered by `depth` levels (at most level 6); setext headings
// become ATX headings.
std::string headings_lower(std::string_view markdown, int depth);

// The "sha256:<16 hex>" digest of a material's body, or none when its front
// matter cannot be read.
std::optional<std::string> source_digest(std::string_view text);

// Why a topic rename was refused: the stable code and its message.
struct TopicRenameRefusal {
  std::string code, text;
  std::string message() const { return text; }
};

// The `_index.md` text with its front matter's title set to `title` by a
// one-line edit that is proved by parsing the result; throws a refusal
// (`topic_index_unparsed`, `topic_title_complex`). None: the title is
// already this one.
std::optional<std::string> topic_title_set(std::string_view index_text, const std::string& title);

void library_note_commands_install();

}  // namespace varo::cli
