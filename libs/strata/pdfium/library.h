// The binding to the PDF engine library loaded at run time: the function
// table, the process-wide lock and owned wrappers for its handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/pdfium/fpdf_abi.h"
#include "libs/strata/error.h"
#include "libs/strata/page_text.h"

namespace strata {

// File name of the engine library on this platform.
inline constexpr const char* kPdfiumLibraryName = "libpdfium.so";

struct PdfiumApi {
#define STRATA_PDFIUM_SLOT(ret, name, params) ret(*name) params = nullptr;
  FPDF_FUNCTIONS(STRATA_PDFIUM_SLOT)
#undef STRATA_PDFIUM_SLOT
};

// The filled function table. Calling it before the library is loaded is a
// programming error and stops the process.
const PdfiumApi& pdfium();
bool pdfium_loaded();

// Guard of the process-wide lock that serialises all engine use.
using PdfiumLock = std::unique_lock<std::mutex>;

// Loads the library when needed (PDFIUM_LIB_PATH folder, then the program's
// folder; never the system's library search), calls FPDF_InitLibrary once and
// returns the lock guard. Throws StrataError (Other) when no library loads.
PdfiumLock pdfium_load();

// Locates and loads the library for the local PDF engine: PDFIUM_LIB_PATH
// (a file used as is, else a folder holding the library), or the library
// beside the program. Answers the failure text, or nothing on success.
std::optional<std::string> pdfium_path_resolve();
// The library file pdfium_path_resolve tries, from the PDFIUM_LIB_PATH value
// and the program's own file; or the failure text when the program's folder
// is unknown.
std::variant<std::filesystem::path, std::string> pdfium_library_file(const std::optional<std::string>& env,
                                                                     const std::filesystem::path& exe);

// Loads one candidate file and resolves every name into a table. Answers the
// failure text ("failed to resolve pdfium symbols from {}: {}" and the like).
std::optional<std::string> pdfium_try_load(const std::filesystem::path& file, bool strict_message);

PdfiumError last_error();

// Held while a child that loads the library itself is forked from a process
// that has not: no other thread is loading the library or inside the engine.
struct PdfiumForkGuard {
  std::unique_lock<std::mutex> load, engine;
  void unlock() {
    if (engine.owns_lock()) engine.unlock();
    if (load.owns_lock()) load.unlock();
  }
};
PdfiumForkGuard pdfium_fork_guard();
// Held while a process that has not loaded the library forks a child that
// will: no load is half done in the child's copy.
std::unique_lock<std::mutex> pdfium_load_guard();

// In a child process made by fork() while the parent held the lock (or the
// fork guard): makes the locks usable again (the thread that held them does
// not exist here).
void pdfium_lock_reset_in_child();

// Owned document; the bytes of a memory document must outlive it.
class PdfDocument {
 public:
  explicit PdfDocument(FPDF_DOCUMENT h = nullptr) : h_(h) {}
  PdfDocument(PdfDocument&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  PdfDocument& operator=(PdfDocument&& o) noexcept;
  PdfDocument(const PdfDocument&) = delete;
  ~PdfDocument();
  FPDF_DOCUMENT get() const { return h_; }

 private:
  FPDF_DOCUMENT h_;
};

class PdfPage {
 public:
  PdfPage(FPDF_PAGE h, FPDF_DOCUMENT doc) : h_(h), doc_(doc) {}
  PdfPage(PdfPage&& o) noexcept : h_(o.h_), doc_(o.doc_) { o.h_ = nullptr; }
  PdfPage(const PdfPage&) = delete;
  ~PdfPage();
  FPDF_PAGE get() const { return h_; }
  FPDF_DOCUMENT document() const { return doc_; }

 private:
  FPDF_PAGE h_;
  FPDF_DOCUMENT doc_;
};

class PdfTextPage {
 public:
  explicit PdfTextPage(FPDF_TEXTPAGE h) : h_(h) {}
  PdfTextPage(PdfTextPage&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  PdfTextPage(const PdfTextPage&) = delete;
  ~PdfTextPage();
  FPDF_TEXTPAGE get() const { return h_; }

 private:
  FPDF_TEXTPAGE h_;
};

class PdfBitmap {
 public:
  explicit PdfBitmap(FPDF_BITMAP h) : h_(h) {}
  PdfBitmap(PdfBitmap&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  PdfBitmap(const PdfBitmap&) = delete;
  ~PdfBitmap();
  FPDF_BITMAP get() const { return h_; }
  int width() const;
  int height() const;
  int stride() const;
  // BGRA pixels, stride × height bytes.
  const uint8_t* pixels() const;

 private:
  FPDF_BITMAP h_;
};

// Document.
PdfDocument load_mem_document(std::string_view data, const std::optional<std::string>& password);
PdfDocument load_document(const std::filesystem::path& path, const std::optional<std::string>& password);
int page_count(const PdfDocument& doc);
PdfPage load_page(const PdfDocument& doc, int index);
// The outline walk from `first` (FPDFBookmark_GetFirstChild(doc, null)),
// depth first, parents before children. Bounded by a visited set, a depth
// limit and an entry cap, so a looping outline ends.
void outline(const PdfDocument& doc, FPDF_BOOKMARK first, uint8_t level, std::vector<OutlineEntry>& out);

// Page.
float page_width(const PdfPage& page);
float page_height(const PdfPage& page);
int page_rotation(const PdfPage& page);
PdfTextPage load_text_page(const PdfPage& page);
// Renders at `dpi` onto white. Refuses renderings above 256 MB of pixels
// with OperationFailed.
PdfBitmap render_page(const PdfPage& page, float dpi);
// Renders the part of the page in the box (points, x from the left, y from
// the top) at `dpi` onto white, with the same size limit.
PdfBitmap render_page_region(const PdfPage& page, float x, float y, float width, float height, float dpi);
// Pixel size of a rendering: round(points × dpi / 72), NaN as 0, saturating.
int32_t render_extent(float points, float dpi);
inline constexpr int64_t kMaxRenderBytes = int64_t(256) << 20;

// Text page characters.
int char_count(const PdfTextPage& tp);
std::optional<int> char_at(const PdfTextPage& tp, int index);
std::optional<std::pair<std::string, int>> char_font_info(const PdfTextPage& tp, int index);
bool char_is_generated(const PdfTextPage& tp, int index);
bool char_has_unicode_map_error(const PdfTextPage& tp, int index);
std::optional<int> char_render_mode(const PdfTextPage& tp, int index);
bool char_font_has_space(const PdfTextPage& tp, int index);

// Fonts (borrowed handles).
std::optional<std::string> font_base_name(FPDF_FONT font);
uint8_t font_type(FPDF_FONT font);
bool font_is_embedded(FPDF_FONT font);
std::optional<float> font_glyph_width(FPDF_FONT font, uint32_t glyph, float size);
std::optional<float> font_glyph_width_from_char_code(FPDF_FONT font, uint32_t code, float size);

// Text results of the engine: UTF-16 (NUL-terminated) and byte forms.
std::string utf16le_to_utf8(const uint8_t* data, size_t units);
template <typename F>
std::optional<std::string> utf16_text(F&& call) {
  unsigned long len = call(nullptr, 0);
  if (len <= 1) return std::nullopt;
  std::vector<uint8_t> buf(len);
  unsigned long got = call(buf.data(), len);
  if (got <= 1) return std::nullopt;
  size_t units = std::min<unsigned long>(got, len) / 2;
  if (units > 0 && buf[2 * (units - 1)] == 0 && buf[2 * (units - 1) + 1] == 0) --units;
  return utf16le_to_utf8(buf.data(), units);
}
template <typename F>
std::optional<std::string> byte_text(F&& call) {
  unsigned long len = call(nullptr, 0);
  if (len == 0) return std::nullopt;
  std::vector<char> buf(len);
  unsigned long got = std::min<unsigned long>(call(buf.data(), len), len);
  if (got > 0 && buf[got - 1] == 0) --got;
  return std::string(buf.data(), got);  // callers validate UTF-8 where it matters
}

}  // namespace strata
