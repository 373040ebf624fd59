// The conversion tasks the convert command runs, found by stage id
// ("convert.document", "convert.pdf-local" …). Converters register here; a
// stage without a converter fails clearly instead of doing nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/file_sync.h"

namespace platform {
class Clock;
}

namespace varo::cli::convert {

// Why recognised pages failed.
enum class FailedPagesKind : uint8_t { Other, CreditExhausted, SignInExpired };

// A closed page range; `last` is UINT64_MAX when the end is unknown.
struct PageRange {
  uint64_t first = 0;
  uint64_t last = 0;
  friend bool operator==(const PageRange&, const PageRange&) = default;
};

// What a converter reports about one input.
struct ConversionOutcome {
  std::optional<uint64_t> pages;
  std::optional<std::string> lang;
  uint64_t char_count = 0;
  bool sparse_text = false;
  bool empty_text = false;
  bool garbled_text = false;
  std::optional<std::vector<PageRange>> failed_pages;
  FailedPagesKind failed_kind = FailedPagesKind::Other;
  bool recharge = false;
  // The total page count, when a page selection is active and it is known,
  // and the selection as applied.
  std::optional<uint64_t> total_pages;
  std::optional<std::string> page_selection;
};

struct ConvertedImage {
  std::string name;  // file name, may carry the "images/" folder
  std::string bytes;
};

// The product of a conversion task.
struct ConvertedDocument {
  std::string markdown;
  // Set instead of `markdown` by a converter asked to stream
  // (`ConvertContext::stream`): the document piece by piece.
  platform::TextPieces markdown_pieces;
  std::vector<ConvertedImage> images;
  // Pictures the converter wrote into the images folder itself.
  uint64_t images_written = 0;
  std::optional<std::string> engine;
  // The base name the product is given when the input names none (a web
  // page's title).
  std::optional<std::string> title;
  ConversionOutcome outcome;
  // Warnings of the converter for the result line: (code, message).
  std::vector<std::pair<std::string, std::string>> warnings;
  // The cloud's id of the task that produced it (a cloud transcription).
  std::optional<std::string> cloud_task_id;
};

// What a conversion task is told about its input.
struct ConvertContext {
  std::filesystem::path input;
  uint8_t kind = 0;
  uint8_t sub_kind = 0;
  std::optional<uint64_t> size;
  std::filesystem::path images_dir;
  std::string link_prefix = "images/";
  std::optional<std::string> pages;
  bool ocr_allowed = false;
  bool images_exported = true;
  std::string display_name;
  std::string label;   // the input as the user wrote it (a web address for a download)
  bool cloud = false;  // the AI work of this input goes to the metered cloud
  // Recognition: the engine already decided ("local", "cloud"), whether the
  // whole document is recognised (--ocr=force), and the file a downsized
  // copy in `input` stands for.
  std::optional<std::string> engine_choice;
  bool ocr_force = false;
  std::optional<std::filesystem::path> source_file;
  std::optional<std::string> ocr_model;      // --ocr-model, for the local engine
  std::vector<std::string> hotwords;         // of a cloud transcription, already checked
  std::optional<std::string> hotwords_hint;  // a failed one tells how to go without them
  // A local transcription: the speech options as given.
  std::optional<std::string> hotwords_arg;  // --hotwords
  std::optional<std::string> language, asr_model;
  bool punctuate = false, word_stamps = false;
  bool speaker_step = false;
  std::optional<uint32_t> speakers;
  // Waits of the task (a site's request spacing); none: the real clock.
  platform::Clock* clock = nullptr;
  // Told as a long input advances (pages read, pages to read); may be empty.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // One of many local PDFs: the parse child stays for the worker's next one.
  bool keep_parse_child = false;
  // The document may come back as pieces (`ConvertedDocument::markdown_pieces`).
  bool stream = false;
};

using ConversionTask = std::function<ConvertedDocument(const ConvertContext&)>;

// Installs the task of a stage id (replacing an earlier one; empty removes).
void register_conversion_task(const std::string& stage_id, ConversionTask task);
std::optional<ConversionTask> find_conversion_task(const std::string& stage_id);
// Whether a stage id belongs to the program's registry: one of its conversion
// stages (with or without a converter installed in this build) or a
// registered task.
bool conversion_stage_known(const std::string& stage_id);
// Runs the task of a stage; throws varo::Error when the stage has no task.
ConvertedDocument registered_task_run(const std::string& stage_id, const ConvertContext& ctx);

}  // namespace varo::cli::convert
