// The format dispatcher: one local document file in, Markdown with its front
// matter and extracted files out. Synchronous; callers run it on a worker
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/input/input_kind.h"

namespace platform {
class Clock;
}

namespace varo {

// One extracted file: the name the Markdown refers to it by ("/"-separated,
// pictures under "images/") and its bytes.
struct DocAsset {
  std::string name;
  std::string data;
};

// What a reader hands the dispatcher.
struct ReaderOutput {
  std::string markdown;
  std::optional<std::string> title;
  std::vector<DocAsset> assets;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  std::string format;
  std::vector<std::string> warnings;  // for the user, one line each, plain text
};

// The result of one successful conversion.
struct ConvertedDoc {
  std::string markdown;  // front matter block, one empty line, the reader's Markdown
  std::string title;
  std::string format;
  std::vector<DocAsset> assets;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  // What the user should be told although the conversion succeeded (one line
  // each, plain text); the program decides where it goes.
  std::vector<std::string> warnings;
};

// Converts the file at `path` of the detected kind. Throws varo::Error whose
// value is a CoreError (Document, Io or Defective). `clock` stamps the
// front matter (the real clock when null).
ConvertedDoc document_dispatch(const std::filesystem::path& path, InputKind kind,
                               const platform::Clock* clock = nullptr);

// One row of the dispatcher's table: the kind a reader reads, the format
// label its results carry (null when the reader names it itself, as the
// subtitle reader does by flavour), and the reader. A reader throws
// varo::Error (Document, Io or Defective) and hands back the body Markdown;
// the dispatcher adds the front matter.
struct DocumentReader {
  InputKindCode code;
  const char* label;
  ReaderOutput (*read)(const std::filesystem::path& path, InputKind kind);
};

// Every reader, one row per kind.
std::span<const DocumentReader> document_readers();
// The reader of a kind, or null when the dispatcher does not convert it.
const DocumentReader* document_reader_find(InputKindCode code);

// Whether the dispatcher converts this kind at all (it has a row in the table).
bool document_kind_routed(InputKind kind);

// The kind as the unsupported-format message prints it ("Markdown",
// "Audio(Video)", "Subtitle(Srt)").
std::string input_kind_debug_name(InputKind kind);

// Format label of a subtitle flavour ("srt", "ass", ...).
const char* subtitle_format_label(std::uint8_t sub_kind);

// A CoreError Document failure with the given message.
Error document_error(std::string message);
// A CoreError Io failure.
Error document_io_error(std::string message);

// Pictures of 10,240 bytes and more that decode are re-encoded as WebP and
// renamed "{folder}/{stem}.webp"; anything else, and a WebP that needs no
// scaling, keeps its name and bytes.
DocAsset asset_webp_name(std::string name, std::string data);
inline constexpr std::size_t kWebpThresholdBytes = 10240;

// A name not yet in `used` (then recorded there): the name itself, else
// "{stem}-{n}{ext}" in the same folder for n = 2, 3, ...
std::string asset_name_unique(std::string_view name, std::set<std::string>& used);

}  // namespace varo
