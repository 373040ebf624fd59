/*
 * Loads the PDFium shared library at run time, keeps its functions in one table and wraps the
 * calls in owning handles and typed helpers. The table is filled once and published by an atomic
 * flag; pdfium() aborts if it is used earlier. pdfium_load is the usual way in: it finds the
 * library, initialises the engine once and returns the engine lock, which callers hold while they
 * use the helpers and while handles are destroyed. Failures to open a document, page or bitmap are
 * thrown as StrataError, while missing details of characters and fonts come back as nullopt or
 * false.
 */
#include "libs/strata/pdfium/library.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>

#include "libs/platform/dynlib.h"
#include "libs/platform/folders.h"
#include "libs/strata/utf8.h"

namespace strata {
namespace {

// Function-local statics are built on first use, so the locks work even if called while other
// globals are still being constructed. This one guards the write to g_api and is taken only with
// load_mutex already held.
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::mutex& engine_mutex() {
  static std::mutex m;
  return m;
}
// Held for the whole of a load (the loader's own state included), so that a
// fork never copies a load half done.
std::mutex& load_mutex() {
  static std::mutex m;
  return m;
}
// Written once, before g_loaded turns true, and only read afterwards; that is why readers take no
// lock.
PdfiumApi g_api;
std::atomic<bool> g_loaded{false};
bool g_initialised = false;  // guarded by engine_mutex

// Resolves every name; answers the first missing one.
std::optional<std::string> resolve_all(const platform::SharedLibrary& lib, PdfiumApi& api) {
// Expanded once for each entry of FPDF_FUNCTIONS: looks the function up by its own name, casts it
// to its signature and returns from resolve_all at the first one missing.
#define STRATA_PDFIUM_RESOLVE(ret, name, params)                 \
  api.name = reinterpret_cast<ret(*) params>(lib.symbol(#name)); \
  if (!api.name) return std::string(#name) + ": undefined symbol";
  FPDF_FUNCTIONS(STRATA_PDFIUM_RESOLVE)
#undef STRATA_PDFIUM_RESOLVE
  return std::nullopt;
}

// Keeps a variable that is unset (nullopt) apart from one that is set to nothing, and copies the
// value out of the environment.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Answers nullopt on success and a message otherwise; `strict_message` changes only the wording.
// Success also covers the case where the engine was loaded already, and then the table in use
// stays as it is.
std::optional<std::string> pdfium_try_load(const std::filesystem::path& file, bool strict_message) {
  std::lock_guard<std::mutex> loading(load_mutex());
  std::string err;
  auto lib = platform::SharedLibrary::open(file, err);
  if (!lib) {
    if (strict_message) return "failed to load pdfium from " + file.string() + ": " + err;
    return file.string() + ": " + err;
  }
  // Filled locally first, so a library lacking one symbol never leaves a half-filled table in
  // g_api.
  PdfiumApi api;
  if (auto missing = resolve_all(*lib, api)) {
    if (strict_message) return "failed to resolve pdfium symbols: " + *missing;
    return "failed to resolve pdfium symbols from " + file.string() + ": " + *missing;
  }
  std::lock_guard<std::mutex> g(table_mutex());
  // Several threads may get this far one after another; the first to arrive sets the table. The
  // flag is stored last, so whoever sees it true also sees the whole of g_api.
  if (!g_loaded.load()) {
    g_api = api;
    lib->release();  // never unloaded
    g_loaded.store(true);
  }
  return std::nullopt;
}

std::variant<std::filesystem::path, std::string> pdfium_library_file(const std::optional<std::string>& env,
                                                                     const std::filesystem::path& exe) {
  if (env) {
    std::filesystem::path p(*env);
    std::error_code ec;
    // The setting may name the library itself or its folder. A path ending in the library's name
    // is taken without looking at the disk, so a missing file shows up as a load error; any other
    // existing file is taken as well, and the rest is treated as a folder. The error_code overload
    // keeps an unreadable path from throwing.
    if (p.filename() == kPdfiumLibraryName || std::filesystem::is_regular_file(p, ec)) return p;
    return p / kPdfiumLibraryName;
  }
  if (exe.empty()) return std::string("获取当前可执行文件路径失败");
  if (!exe.has_parent_path()) return std::string("获取可执行文件目录失败");
  return exe.parent_path() / kPdfiumLibraryName;
}

// Tries exactly one place: if PDFIUM_LIB_PATH is set, the executable's folder is not a fallback,
// as it is in pdfium_load. It neither initialises the engine nor takes its lock.
std::optional<std::string> pdfium_path_resolve() {
  if (g_loaded.load()) return std::nullopt;
  auto file = pdfium_library_file(env_value("PDFIUM_LIB_PATH"), platform::current_exe());
  if (auto* failure = std::get_if<std::string>(&file)) return *failure;
  return pdfium_try_load(std::get<std::filesystem::path>(file), true);
}

const PdfiumApi& pdfium() {
  if (!g_loaded.load()) {
    // Using the engine before loading it is a bug in the caller.
    std::abort();
  }
  return g_api;
}

bool pdfium_loaded() { return g_loaded.load(); }

// The load comes first and the engine lock after it, and the lock is handed to the caller still
// held. engine_mutex is not recursive, so a thread that holds the result must not call this again.
PdfiumLock pdfium_load() {
  if (!g_loaded.load()) {
    std::vector<std::filesystem::path> candidates;
    // Here the variable is read as a folder only; the library's name is always appended.
    if (auto v = env_value("PDFIUM_LIB_PATH"))
      candidates.push_back(std::filesystem::path(*v) / kPdfiumLibraryName);
    if (auto dir = platform::executable_dir()) candidates.push_back(*dir / kPdfiumLibraryName);
    std::string last = "no candidate folder";
    for (const auto& c : candidates) {
      auto err = pdfium_try_load(c, false);
      if (!err) break;
      last = *err;
    }
    // Asks the flag, not the last error, as another thread may have loaded the engine while this
    // one's attempts failed.
    if (!g_loaded.load())
      throw StrataError::other("could not find pdfium shared library. Last error: " + last +
                               ". Set PDFIUM_LIB_PATH to the directory containing " + kPdfiumLibraryName);
  }
  PdfiumLock lock(engine_mutex());
  // Checked under the engine lock, so two first callers can't both initialise.
  if (!g_initialised) {
    pdfium().FPDF_InitLibrary();
    g_initialised = true;
  }
  return lock;
}

// Waits until no load and no engine call is running, then keeps both out for as long as the guard
// lives. table_mutex needs no part in it: it is only taken inside a load, so it is free once
// load_mutex is held.
PdfiumForkGuard pdfium_fork_guard() {
  PdfiumForkGuard g;
  g.load = std::unique_lock<std::mutex>(load_mutex());
  g.engine = std::unique_lock<std::mutex>(engine_mutex());
  return g;
}

std::unique_lock<std::mutex> pdfium_load_guard() { return std::unique_lock<std::mutex>(load_mutex()); }

// A forked child inherits the mutexes as they stood, perhaps locked by a thread that doesn't exist
// there, and waiting on them would never end. New ones are built in place over the old; no other
// thread of the child may be using them at that moment.
void pdfium_lock_reset_in_child() {
  new (&engine_mutex()) std::mutex();
  new (&load_mutex()) std::mutex();
}

// Has to be read right after the failing call, before another engine call replaces the code.
PdfiumError last_error() { return pdfium_error_from_code(pdfium().FPDF_GetLastError()); }

// --- wrappers

PdfDocument& PdfDocument::operator=(PdfDocument&& o) noexcept {
  // Without this test a self-move would close the document and then drop its handle. The source is
  // left null, so its destructor closes nothing and each document is closed once.
  if (this != &o) {
    if (h_) pdfium().FPDF_CloseDocument(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}
PdfDocument::~PdfDocument() {
  if (h_) pdfium().FPDF_CloseDocument(h_);
}
PdfPage::~PdfPage() {
  if (h_) pdfium().FPDF_ClosePage(h_);
}
PdfTextPage::~PdfTextPage() {
  if (h_) pdfium().FPDFText_ClosePage(h_);
}
PdfBitmap::~PdfBitmap() {
  if (h_) pdfium().FPDFBitmap_Destroy(h_);
}
int PdfBitmap::width() const { return pdfium().FPDFBitmap_GetWidth(h_); }
int PdfBitmap::height() const { return pdfium().FPDFBitmap_GetHeight(h_); }
int PdfBitmap::stride() const { return pdfium().FPDFBitmap_GetStride(h_); }
// The memory belongs to the bitmap and must not be used after it is destroyed. Rows lie stride()
// bytes apart, which may be more than the width needs.
const uint8_t* PdfBitmap::pixels() const {
  return static_cast<const uint8_t*>(pdfium().FPDFBitmap_GetBuffer(h_));
}

// PDFium doesn't copy the bytes: `data` has to outlive the returned document.
PdfDocument load_mem_document(std::string_view data, const std::optional<std::string>& password) {
  // The engine takes a C string, so a password with a NUL inside would be cut there and another
  // one tried in its place.
  if (password && password->find('\0') != std::string::npos)
    throw StrataError::pdf(PdfiumError::OperationFailed);
  // The size is passed as an int; anything larger would wrap in the cast.
  if (data.size() > size_t(std::numeric_limits<int32_t>::max()))
    throw StrataError::pdf(PdfiumError::OperationFailed);
  FPDF_DOCUMENT d =
      pdfium().FPDF_LoadMemDocument(data.data(), int(data.size()), password ? password->c_str() : nullptr);
  if (!d) throw StrataError::pdf(last_error());
  return PdfDocument(d);
}

PdfDocument load_document(const std::filesystem::path& path, const std::optional<std::string>& password) {
  if (password && password->find('\0') != std::string::npos)
    throw StrataError::pdf(PdfiumError::OperationFailed);
  std::string p = path.string();
  if (p.find('\0') != std::string::npos) throw StrataError::pdf(PdfiumError::FileNotFound);
  FPDF_DOCUMENT d = pdfium().FPDF_LoadDocument(p.c_str(), password ? password->c_str() : nullptr);
  if (!d) throw StrataError::pdf(last_error());
  return PdfDocument(d);
}

int page_count(const PdfDocument& doc) { return pdfium().FPDF_GetPageCount(doc.get()); }

// A null page is reported as PageNotFound whatever the engine's reason was.
PdfPage load_page(const PdfDocument& doc, int index) {
  FPDF_PAGE p = pdfium().FPDF_LoadPage(doc.get(), index);
  if (!p) throw StrataError::pdf(PdfiumError::PageNotFound);
  return PdfPage(p, doc.get());
}

namespace {
constexpr size_t kMaxOutlineEntries = 100000;
constexpr int kMaxOutlineDepth = 64;

// Siblings are walked in a loop and only children recurse, so a long flat outline uses no stack.
// Each entry is written before its children. The entry limit counts what `out` held already.
void outline_walk(const PdfDocument& doc, FPDF_BOOKMARK item, uint8_t level, int depth,
                  std::set<FPDF_BOOKMARK>& seen, std::vector<OutlineEntry>& out) {
  const auto& api = pdfium();
  for (; item && out.size() < kMaxOutlineEntries; item = api.FPDFBookmark_GetNextSibling(doc.get(), item)) {
    // `seen` is shared by the whole walk, so an item reached a second time by any route ends the
    // sibling chain it turned up in; the chains above go on.
    if (!seen.insert(item).second) return;  // a loop in the outline
    OutlineEntry e;
    e.level = level;
    e.title = utf16_text([&](void* b, unsigned long n) {
                return api.FPDFBookmark_GetTitle(item, b, n);
              }).value_or("");
    FPDF_DEST dest = api.FPDFBookmark_GetDest(doc.get(), item);
    // A bookmark may point to its target directly or through an action; the action is asked only
    // when there is no direct one.
    if (!dest) {
      if (FPDF_ACTION a = api.FPDFBookmark_GetAction(item)) dest = api.FPDFAction_GetDest(doc.get(), a);
    }
    if (dest) {
      int idx = api.FPDFDest_GetDestPageIndex(doc.get(), dest);
      // page_index is stored even when it is negative, so has_page must be checked before it is
      // used.
      e.has_page = idx >= 0;
      e.page_index = idx;
      int hx = 0, hy = 0, hz = 0;
      float x = 0, y = 0, z = 0;
      // A destination may leave a coordinate open. Only those flagged as present are kept, so a
      // missing y is not mistaken for 0.
      if (api.FPDFDest_GetLocationInPage(dest, &hx, &hy, &hz, &x, &y, &z)) {
        if (hy) e.has_y = true, e.y = y;
        if (hx) e.has_x = true, e.x = x;
      }
    }
    out.push_back(std::move(e));
    if (depth < kMaxOutlineDepth) {
      FPDF_BOOKMARK child = api.FPDFBookmark_GetFirstChild(doc.get(), item);
      // The level stops at 255 instead of wrapping to 0. It starts from the caller's value, which
      // is why the recursion limit has its own counter. A leaf passes a null child and the loop
      // ends at once.
      outline_walk(doc, child, level == 255 ? 255 : uint8_t(level + 1), depth + 1, seen, out);
    }
  }
}
}  // namespace

void outline(const PdfDocument& doc, FPDF_BOOKMARK first, uint8_t level, std::vector<OutlineEntry>& out) {
  std::set<FPDF_BOOKMARK> seen;
  outline_walk(doc, first, level, 0, seen, out);
}

float page_width(const PdfPage& page) { return pdfium().FPDF_GetPageWidthF(page.get()); }
float page_height(const PdfPage& page) { return pdfium().FPDF_GetPageHeightF(page.get()); }
int page_rotation(const PdfPage& page) { return pdfium().FPDFPage_GetRotation(page.get()); }

PdfTextPage load_text_page(const PdfPage& page) {
  FPDF_TEXTPAGE t = pdfium().FPDFText_LoadPage(page.get());
  if (!t) throw StrataError::pdf(PdfiumError::OperationFailed);
  return PdfTextPage(t);
}

// Pixels for a length in points at 72 to the inch: 612 at 150 dpi gives 1275. NaN gives 0, and
// values beyond int32_t are clamped because the cast would be undefined.
int32_t render_extent(float points, float dpi) {
  double v = std::round(double(points) * (double(dpi) / 72.0));
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

namespace {

// A white bitmap of `w` by `h` pixels with the page drawn on it, `pw` by
// `ph` pixels with its corner at (x, y); what falls outside is clipped.
PdfBitmap render_onto_white(const PdfPage& page, int32_t w, int32_t h, int32_t x, int32_t y, int32_t pw,
                            int32_t ph) {
  // An extent of 0, from NaN or a side that rounds to no pixels, is refused here before a bitmap
  // is made.
  if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0 || int64_t(w) * int64_t(h) * 4 > kMaxRenderBytes)
    throw StrataError::pdf(PdfiumError::OperationFailed);
  const auto& api = pdfium();
  FPDF_BITMAP b = api.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
  if (!b) throw StrataError::pdf(PdfiumError::OperationFailed);
  // Owned at once, so the bitmap is destroyed if anything after this throws.
  PdfBitmap bitmap(b);
  // Opaque white goes down first, as rendering only paints what the page draws and leaves the rest
  // as it was.
  api.FPDFBitmap_FillRect(b, 0, 0, w, h, 0xFFFFFFFFul);
  api.FPDF_RenderPageBitmap(b, page.get(), x, y, pw, ph, 0, FPDF_ANNOT | FPDF_PRINTING);
  return bitmap;
}

}  // namespace

PdfBitmap render_page(const PdfPage& page, float dpi) {
  const int32_t w = render_extent(page_width(page), dpi), h = render_extent(page_height(page), dpi);
  return render_onto_white(page, w, h, 0, 0, w, h);
}

// The corner is negated to pull the box to the origin: with x = 72 at 144 dpi the page is drawn
// from column -144, and its pixel 144 lands in column 0. `x` and `y` are counted from the
// displayed page's top left.
PdfBitmap render_page_region(const PdfPage& page, float x, float y, float width, float height, float dpi) {
  // The whole page is laid out shifted so that the box's corner is the
  // bitmap's origin.
  return render_onto_white(page, render_extent(width, dpi), render_extent(height, dpi),
                           -render_extent(x, dpi), -render_extent(y, dpi),
                           render_extent(page_width(page), dpi), render_extent(page_height(page), dpi));
}

int char_count(const PdfTextPage& tp) { return pdfium().FPDFText_CountChars(tp.get()); }

std::optional<int> char_at(const PdfTextPage& tp, int index) {
  if (index < 0 || index >= char_count(tp)) return std::nullopt;
  return index;
}

std::optional<std::pair<std::string, int>> char_font_info(const PdfTextPage& tp, int index) {
  // Asked for every character: a name that fits the stack buffer takes one call.
  int flags = 0;
  char small[256];
  unsigned long n = pdfium().FPDFText_GetFontInfo(tp.get(), index, small, sizeof small, &flags);
  if (n == 0) return std::nullopt;
  const char* data = small;
  std::vector<char> buf;
  // `n` is the size needed with the closing NUL, so 256 still fits and 257 asks again with a
  // buffer of that size. The min keeps a larger second answer from reading past the buffer.
  if (n > sizeof small) {
    buf.resize(n);
    n = std::min(pdfium().FPDFText_GetFontInfo(tp.get(), index, buf.data(), n, &flags), n);
    if (n == 0) return std::nullopt;
    data = buf.data();
  }
  // The NUL is dropped only if it is there, so a name without one keeps its last character.
  if (data[n - 1] == 0) --n;
  return std::make_pair(std::string(data, n), flags);
}

// Compared with 1 because the engine answers -1 on failure, which would otherwise count as true.
bool char_is_generated(const PdfTextPage& tp, int index) {
  return pdfium().FPDFText_IsGenerated(tp.get(), index) == 1;
}
bool char_has_unicode_map_error(const PdfTextPage& tp, int index) {
  return pdfium().FPDFText_HasUnicodeMapError(tp.get(), index) == 1;
}
std::optional<int> char_render_mode(const PdfTextPage& tp, int index) {
  FPDF_PAGEOBJECT o = pdfium().FPDFText_GetTextObject(tp.get(), index);
  if (!o) return std::nullopt;
  int m = pdfium().FPDFTextObj_GetTextRenderMode(o);
  if (m < 0) return std::nullopt;
  return m;
}
bool char_font_has_space(const PdfTextPage& tp, int index) {
  FPDF_PAGEOBJECT o = pdfium().FPDFText_GetTextObject(tp.get(), index);
  if (!o) return false;
  FPDF_FONT f = pdfium().FPDFTextObj_GetFont(o);
  if (!f) return false;
  // Code 32 is tried as a character code and then as a glyph number; a positive width from either
  // counts as a space. A width of 0 or a failed query does not.
  if (auto w = font_glyph_width_from_char_code(f, 32, 1.0f); w && *w > 0) return true;
  if (auto w = font_glyph_width(f, 32, 1.0f); w && *w > 0) return true;
  return false;
}

std::optional<std::string> font_base_name(FPDF_FONT font) {
  return byte_text([&](void* b, unsigned long n) {
    return pdfium().FPDFFont_GetBaseFontName(font, static_cast<char*>(b), n);
  });
}
uint8_t font_type(FPDF_FONT font) {
  int t = pdfium().FPDFFont_GetType(font);
  // Values outside 0 to 6, the engine's -1 for failure among them, become 0.
  return t >= 0 && t <= 6 ? uint8_t(t) : 0;
}
bool font_is_embedded(FPDF_FONT font) { return pdfium().FPDFFont_GetIsEmbedded(font) != 0; }
std::optional<float> font_glyph_width(FPDF_FONT font, uint32_t glyph, float size) {
  float w = 0;
  // Failure gives nullopt, which callers can tell from a real width of 0.
  if (!pdfium().FPDFFont_GetGlyphWidth(font, glyph, size, &w)) return std::nullopt;
  return w;
}
std::optional<float> font_glyph_width_from_char_code(FPDF_FONT font, uint32_t code, float size) {
  float w = 0;
  if (!pdfium().FPDFFont_GetGlyphWidthFromCharCode(font, code, size, &w)) return std::nullopt;
  return w;
}

// `units` counts 16-bit units, so `data` must hold twice as many bytes. Units are put together
// byte by byte, which works at any alignment and on any host byte order.
std::string utf16le_to_utf8(const uint8_t* data, size_t units) {
  std::string out;
  auto put = [&](uint32_t cp) { append_utf8(out, cp); };

  for (size_t i = 0; i < units; ++i) {
    uint32_t u = data[2 * i] | (uint32_t(data[2 * i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t v = data[2 * i + 2] | (uint32_t(data[2 * i + 3]) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // `i` consumes the second half.
        put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
      // A high surrogate without its partner becomes U+FFFD, and the unit after it is not
      // consumed: it is decoded on its own in the next round. A lone low one, or a high one at the
      // very end, takes the branch below.
      put(0xFFFD);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace strata
