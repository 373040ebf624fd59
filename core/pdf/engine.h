// The local text-layer PDF engine: page selection, the parse in a child
// process with limits, and the mapping of parse failures to user messages.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/file_sync.h"
#include "libs/platform/isolate.h"

namespace varo {

// Why a PDF could not be read; the stable codes are "encrypted", "corrupt"
// and "undecodable".
struct PdfUnreadable {
  enum class Reason : uint8_t { Encrypted = 0, Corrupt = 1, Undecodable = 2 };
  Reason reason = Reason::Corrupt;
  std::string text;
  std::string message() const { return text; }
  std::string code() const;
};

// The local engine library cannot be loaded.
struct PdfEngineUnavailable {
  std::string detail;
  std::string message() const;
};

struct PdfTextOptions {
  std::optional<std::string> pages;                 // --pages
  std::optional<std::string> source;                // where the file came from, when known
  std::optional<std::filesystem::path> images_dir;  // pictures are written here when set
  std::optional<std::string> image_link_prefix;     // before a picture's name in its link
  bool isolate = true;                              // parse in a child process
  // The child stays for this thread's next parse (a run of many files):
  // one fork for the run instead of one a file, the same isolation.
  bool keep_child = false;
  platform::IsolationLimits limits;
  // Told after each page read (pages read, pages to read), in this process.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // The body is left where it was set aside as it arrived and handed back as
  // pieces (`PdfTextOutput::body_pieces`), never whole in memory.
  bool stream_body = false;
};

inline constexpr size_t kPdfBodyHeadBytes = size_t(64) << 10;

struct PdfTextOutput {
  std::optional<uint64_t> source_page_count;  // when a selection was given
  std::string body;                           // Markdown, no front matter; empty when streamed
  // Streamed (`stream_body`): the body's first bytes (at most kPdfBodyHeadBytes)
  // and the whole body, piece by piece, without the line feeds at its end.
  std::string body_head;
  platform::TextPieces body_pieces;
  std::optional<std::string> page_selection;  // normalised selection used
  uint64_t parsed_pages = 0;
  uint64_t char_count = 0;  // body and figure labels
  uint64_t image_count = 0;
  bool garbled = false;
  std::optional<std::string> title;  // first level-1 heading
  uint64_t unmapped_glyphs = 0;      // left out of the text: no Unicode for them
  uint64_t unreadable_images = 0;    // pictures the engine could not decode, left out
};

// Throws varo::Error: PdfEngineUnavailable, PdfUnreadable, page-selection
// messages, or "没能读出这份 PDF。用别的阅读器打开、另存一份再转".
PdfTextOutput pdf_text_extract(const std::filesystem::path& path, const PdfTextOptions& options);

// For a run that is about to convert this one PDF: forks its parse child now,
// which loads the engine and reads the pages while this process sets the run
// up; the run's own parse then takes that child (the pages read ahead are used
// only for the same file, whole, with its pictures; any other request is
// parsed anew). A child not taken is ended with the program. Called while this
// process runs no other thread. True when the child was started.
bool pdf_parse_head_start(const std::filesystem::path& path);
// Whether a child started by pdf_parse_head_start waits still untaken.
bool pdf_parse_head_start_waiting();

// Loads the engine library, or throws PdfEngineUnavailable.
void pdf_engine_require();

// The threads a parse lays its pages out on: an even share of the cores
// among the parses running now, no more than stand idle (`runnable`: the
// tasks the machine runs, when known) and never more than
// kPdfParseThreadsMost, whatever the machine.
inline constexpr size_t kPdfParseThreadsMost = 4;
size_t pdf_parse_thread_share(size_t cores, size_t running, std::optional<int> runnable);

// Pages of a PDF, counted by the object reader, else by the engine library.
// Throws varo::Error: "读 PDF 失败: …" when the file cannot be read,
// PdfEngineUnavailable, or "PDF 解析失败: …（pdfium 兜底亦失败: …）".
uint64_t pdf_page_count_checked(const std::filesystem::path& path);
// The same, none on any failure.
std::optional<uint64_t> pdf_page_count(const std::filesystem::path& path);

// The document information title when it looks like a real title; none for
// encrypted files, producer names, file names and the like.
std::optional<std::string> pdf_info_title(const std::string& bytes);
// The same read from the file, never held whole.
std::optional<std::string> pdf_info_title_file(const std::filesystem::path& path);
bool info_title_acceptable(const std::string& title);

// Unicode scalar values of a UTF-8 text.
uint64_t count_chars(const std::string& text);
// Script census: many unrelated scripts at once means broken font encoding.
bool text_looks_garbled(const std::string& text, uint64_t minimum = 200);
// The same over texts read as one (without joining them).
bool text_looks_garbled(std::initializer_list<std::string_view> pieces, uint64_t minimum = 200);

// The census of text_looks_garbled taken piece by piece, as the text
// arrives: a character split between two pieces counts once, whole.
class GarbledCensus {
 public:
  void add(std::string_view piece);
  bool garbled(uint64_t minimum = 200) const;

 private:
  void count(std::string_view text);
  uint64_t counted_ = 0;
  std::array<uint64_t, 64> tally_{};
  std::string carry_;  // the start of a character the last piece cut off
};

}  // namespace varo
