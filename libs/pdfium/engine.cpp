// Our build of the PDF engine library that varo loads at run time, over
// MuPDF. MuPDF has no page-object model and its structured text keeps no
// character codes, so each page is run once through a capturing device that
// records text (one object per text span, one character per glyph),
// paths and images in user space, and the text page is built from that.
//
// MuPDF reports errors with setjmp/longjmp: inside fz_try blocks only plain C
// calls and assignments happen, never C++ objects with destructors.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <mupdf/ucdn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/pdfium/font_encodings.h"
#include "libs/pdfium/fpdf_abi.h"
#include "libs/platform/heap.h"
#include "libs/textkit/utf8.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------------------
// Context, memory cap and last error

// The MuPDF heap is capped so that a hostile file fails instead of taking the
// machine's memory.
constexpr size_t kHeapCap = size_t(1536) << 20;
size_t g_heap_used = 0;

// Each block is counted at the size the C library gave it, which it tells
// again when the block is freed: MuPDF's objects are mostly a few dozen
// bytes, and a header of our own to keep the size in would double them.
void* cap_malloc(void*, size_t size) {
  if (size > kHeapCap || g_heap_used + size > kHeapCap) return nullptr;
  void* p = std::malloc(size);
  if (!p) return nullptr;
  g_heap_used += platform::heap_block_size(p);
  return p;
}
void cap_free(void*, void* p) {
  if (!p) return;
  g_heap_used -= platform::heap_block_size(p);
  std::free(p);
}
void* cap_realloc(void* u, void* p, size_t size) {
  if (!p) return cap_malloc(u, size);
  if (size == 0) {
    cap_free(u, p);
    return nullptr;
  }
  const size_t old = platform::heap_block_size(p);
  if (size > old && g_heap_used + (size - old) > kHeapCap) return nullptr;
  void* n = std::realloc(p, size);
  if (!n) return nullptr;
  g_heap_used = g_heap_used - old + platform::heap_block_size(n);
  return n;
}

const fz_alloc_context kAlloc = {nullptr, cap_malloc, cap_realloc, cap_free};

fz_context* g_ctx = nullptr;
thread_local unsigned long g_last_error = FPDF_ERR_SUCCESS;

// What the reader reported while a page's contents ran: the operators it
// did not know (their words, a few at most) and whether it gave up on
// the rest of the page.
struct SyntaxTally {
  bool counting = false;
  int unknown = 0;
  std::set<std::string> words;
  bool gave_up = false;
};
thread_local SyntaxTally g_syntax;

void on_error(void*, const char* message) {
  if (!g_syntax.counting || !message) return;
  constexpr std::string_view kUnknown = "unknown keyword: '";
  std::string_view m(message);
  if (!m.starts_with(kUnknown)) return;
  ++g_syntax.unknown;
  if (g_syntax.words.size() < 4) g_syntax.words.insert(std::string(m.substr(kUnknown.size())));
}

// Unicode map entries the reader dropped as too long, while a font loads.
thread_local int g_long_texts_dropped = 0;

void on_warning(void*, const char* message) {
  if (g_syntax.counting && message && std::strstr(message, "too many syntax errors")) g_syntax.gave_up = true;
  if (message && std::strncmp(message, "ignoring one to many mapping", 28) == 0) ++g_long_texts_dropped;
}

fz_context* ctx() {
  if (!g_ctx) {
    g_ctx = fz_new_context(&kAlloc, nullptr, 64 << 20);
    if (g_ctx) {
      fz_set_warning_callback(g_ctx, on_warning, nullptr);
      fz_set_error_callback(g_ctx, on_error, nullptr);
    }
  }
  return g_ctx;
}

// ---------------------------------------------------------------------------
// Object model

struct Doc;
struct Page;

// Glyph to the smallest character code that shows it, sorted by glyph.
using ReverseMap = std::vector<std::pair<int, unsigned>>;

// The texts, as characters, that a font's Unicode map gives single codes
// but the reader's map cannot hold (more than PDF_MRANGE_CAP of them), by
// code: an icon face names each icon so ("Arrow-Alt-Circle-Right").
using LongTexts = std::unordered_map<unsigned, std::vector<int>>;

// Which of TeX's text encodings a bitmap font's ligatures show it to have.
enum class TexEncoding { unknown, ot1, cork };

struct FontInfo {
  pdf_font_desc* desc = nullptr;
  fz_font* font = nullptr;
  std::string base_name;
  bool has_base_name = false;
  int type = FPDF_FONT_UNKNOWN;
  bool embedded = false;
  bool has_to_unicode = false;
  std::string encoding;
  bool has_encoding = false;
  bool simple = true;
  int weight = -1;
  int flags = 0;
  bool has_flags = false;
  int object = 0;  // the font dictionary's object number; 0 when direct
  // Vertical extent of the character boxes, in text space units (1 = em).
  float ascent = 0, descent = 0;
  bool has_extent = false;
  std::shared_ptr<const ReverseMap> reverse;        // built on first use
  std::shared_ptr<const LongTexts> long_texts;      // none where its map drops no entry
  std::vector<std::string> code_names;              // simple fonts: glyph name per code
  std::vector<bool> code_named;                     // simple fonts: named by the encoding's differences
  bool names_are_codes = false;                     // those names are dvips's code names
  TexEncoding tex_encoding = TexEncoding::unknown;  // read from its ligatures' advances
  float em_scale = 0;                               // type3_em_scale, once known
  float advance_scale = 0;                          // program_advance_scale, once known
  int8_t cells_by_widths = -1;                      // cells_by_pdf_widths, once known
  // Widths in ems by character code, looked up once per document for a font
  // object (else per page): extraction asks for them on every character.
  // None: the code has no width.
  std::shared_ptr<std::unordered_map<unsigned, std::optional<float>>> code_widths;
};

// Twelve bytes: a drawing's page holds millions of these.
struct Seg {
  float x = 0, y = 0;
  int8_t type = FPDF_SEGMENT_UNKNOWN;
  bool close = false;
};

struct Obj {
  int type = FPDF_PAGEOBJ_UNKNOWN;
  float l = 0, b = 0, r = 0, t = 0;
  bool has_bounds = false;
  int mcid = -1;
  bool has_fill = false, has_stroke = false;
  unsigned fill[4] = {0, 0, 0, 255}, stroke[4] = {0, 0, 0, 255};
  float stroke_width = 0;
  int fill_mode = 0;  // 0 none, 1 even-odd, 2 non-zero
  bool stroked = false;
  std::vector<Seg> segs;
  fz_image* image = nullptr;
  fz_matrix image_ctm = fz_identity;
  int render_mode = 0;
  FontInfo* font = nullptr;
  const void* source = nullptr;  // the MuPDF path or text this came from
};

struct Char {
  unsigned ucs = 0;
  unsigned code = 0;
  bool generated = false;
  bool map_error = false;
  // How many characters after this one are the rest of its glyph's text
  // read from a long Unicode map entry (LongTexts).
  uint8_t long_rest = 0;
  int obj = -1;
  float size = 0;
  float angle = 0;
  fz_matrix m = fz_identity;  // text matrix with the size divided out
  fz_rect loose = fz_empty_rect;
  fz_rect tight = fz_empty_rect;
  float advance = 0;  // along the text direction, user space
};

struct Bitmap {
  int w = 0, h = 0, stride = 0;
  unsigned char* data = nullptr;
  bool owned = false;
};

struct Doc {
  pdf_document* doc = nullptr;
  // Reverse glyph maps by font object: a composite font's map walks every
  // two-byte code, far too much work to redo on each page that uses it.
  std::unordered_map<int, std::shared_ptr<const ReverseMap>> reverse_maps;
  // The long texts of the font objects whose Unicode maps the reader cut
  // short: it warns only as it first loads a font.
  std::unordered_map<int, std::shared_ptr<const LongTexts>> long_texts;
  // Glyph widths by font object, shared by the pages that use the font.
  std::unordered_map<int, std::shared_ptr<std::unordered_map<unsigned, std::optional<float>>>> code_widths;
  // program_advance_scale by font object: it weighs every code of the font.
  std::unordered_map<int, float> advance_scales;
  // program_em_scale by font object.
  std::unordered_map<int, float> em_scales;
  // cells_by_pdf_widths by font object.
  std::unordered_map<int, int8_t> cells_by_widths;
  // Characters and objects of the page read last: pages of one document
  // are alike, so the next page's lists start at that size.
  size_t chars_hint = 0, objs_hint = 0;
  // Pages and structure trees open now: their objects are borrowed from the
  // engine's cache, which is only trimmed while none is open.
  int open_pages = 0, open_trees = 0;
  int closed_since_trim = 0;
  // Outline entries, destinations and actions handed out: their handles
  // live as long as the document, so they are kept out of the trimming.
  std::unordered_set<pdf_obj*> held;
};

struct Page {
  Doc* doc = nullptr;
  pdf_page* page = nullptr;
  fz_matrix ctm = fz_identity;  // user space -> display space (points)
  fz_rect box = fz_empty_rect;  // page box in user space
  float width = 0, height = 0;  // displayed size
  int rotation = 0;
  std::vector<std::unique_ptr<Obj>> objs;
  std::vector<Char> chars;
  std::vector<std::unique_ptr<FontInfo>> fonts;
  std::unordered_map<fz_font*, FontInfo*> font_by_fz;
  std::unordered_map<pdf_font_desc*, FontInfo*> font_by_desc;
};

struct TextPage {
  Page* page = nullptr;
};

struct GlyphPath {
  std::vector<Seg> segs;
};

// ---------------------------------------------------------------------------
// Helpers

std::string text_of(pdf_obj* o) {
  const char* s = nullptr;
  fz_try(ctx()) { s = pdf_to_text_string(ctx(), o); }
  fz_catch(ctx()) { s = nullptr; }
  return s ? std::string(s) : std::string();
}

// Writes a UTF-8 text as UTF-16LE with a terminating NUL; answers the byte
// count, and fills the buffer only when it is large enough.
unsigned long put_utf16(const std::string& s, void* buffer, unsigned long buflen) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < s.size()) {
    // Only the inline part of textkit: this library links nothing of ours.
    const textkit::Utf8Char c = textkit::utf8_char_at(s, i);
    uint32_t cp = c.len ? c.cp : 0xFFFD;
    i += c.len ? c.len : 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(uint16_t(0xD800 + (cp >> 10)));
      out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(uint16_t(cp));
    }
  }
  out.push_back(0);
  unsigned long bytes = out.size() * 2;
  if (buffer && buflen >= bytes) std::memcpy(buffer, out.data(), bytes);
  return bytes;
}

unsigned long put_bytes(const std::string& s, void* buffer, unsigned long buflen) {
  unsigned long bytes = s.size() + 1;
  if (buffer && buflen >= bytes) std::memcpy(buffer, s.c_str(), bytes);
  return bytes;
}

void to_rgba(fz_colorspace* cs, const float* color, float alpha, unsigned out[4]) {
  float rgb[3] = {0, 0, 0};
  if (cs && color) {
    fz_try(ctx()) {
      fz_convert_color(ctx(), cs, color, fz_device_rgb(ctx()), rgb, nullptr, fz_default_color_params);
    }
    fz_catch(ctx()) { rgb[0] = rgb[1] = rgb[2] = 0; }
  }
  for (int i = 0; i < 3; ++i) out[i] = unsigned(std::lround(std::clamp(rgb[i], 0.f, 1.f) * 255));
  out[3] = unsigned(std::lround(std::clamp(alpha, 0.f, 1.f) * 255));
}

pdf_obj* dget(pdf_obj* d, const char* key) {
  pdf_obj* v = nullptr;
  fz_try(ctx()) { v = pdf_dict_gets(ctx(), d, key); }
  fz_catch(ctx()) { v = nullptr; }
  return v;
}

// ---------------------------------------------------------------------------
// Fonts of a page, found by walking its resources (forms and patterns too)

// Ascender and descender (thousandths of an em) of the standard 14 fonts,
// the ones a PDF may use without a descriptor. Symbol and ZapfDingbats have
// none, so their font box stands in.
struct StdExtent {
  const char* name;
  float ascent, descent;
};
constexpr StdExtent kStdExtents[] = {
    {"Courier", 629, -157},           {"Courier-Bold", 629, -157},
    {"Courier-Oblique", 629, -157},   {"Courier-BoldOblique", 629, -157},
    {"Helvetica", 718, -207},         {"Helvetica-Bold", 718, -207},
    {"Helvetica-Oblique", 718, -207}, {"Helvetica-BoldOblique", 718, -207},
    {"Times-Roman", 683, -217},       {"Times-Bold", 676, -205},
    {"Times-Italic", 683, -205},      {"Times-BoldItalic", 683, -205},
    {"Symbol", 1010, -293},           {"ZapfDingbats", 820, -143},
};

// The standard font a base name stands for: subset tag and style suffix
// ("ABCDEF+Helvetica", "Arial,Bold", "TimesNewRomanPSMT") ignored.
const StdExtent* standard_extent(std::string name) {
  if (name.size() > 7 && name[6] == '+') name = name.substr(7);
  for (const auto& e : kStdExtents)
    if (name == e.name) return &e;
  std::string family = name.substr(0, name.find_first_of(",-"));
  bool bold = name.find("Bold") != std::string::npos;
  auto pick = [&](const char* regular, const char* bolder) {
    for (const auto& e : kStdExtents)
      if (std::string(e.name) == (bold ? bolder : regular)) return &e;
    return static_cast<const StdExtent*>(nullptr);
  };
  if (family == "Helvetica" || family == "Arial" || family == "ArialMT")
    return pick("Helvetica", "Helvetica-Bold");
  if (family == "Times" || family.rfind("TimesNewRoman", 0) == 0) return pick("Times-Roman", "Times-Bold");
  if (family == "Courier" || family.rfind("CourierNew", 0) == 0) return pick("Courier", "Courier-Bold");
  return nullptr;
}

// The character box extent: the descriptor's Ascent and Descent when given,
// the standard metrics for the standard fonts, else the descriptor's FontBBox.
// Left unset otherwise, so the loaded font's own figures apply.
void describe_extent(FontInfo& f, pdf_obj* descriptor) {
  auto set = [&](float a, float d) {
    if (a - d < 100 || a - d > 3000) return false;  // nonsense: keep looking
    f.ascent = a / 1000.f, f.descent = d / 1000.f, f.has_extent = true;
    return true;
  };
  if (f.type == FPDF_FONT_TYPE3) return;  // glyph space is the font's own matrix
  if (pdf_is_dict(ctx(), descriptor)) {
    pdf_obj* a = dget(descriptor, "Ascent");
    pdf_obj* d = dget(descriptor, "Descent");
    if (pdf_is_number(ctx(), a) && pdf_is_number(ctx(), d)) {
      float av = pdf_to_real(ctx(), a), dv = pdf_to_real(ctx(), d);
      if (dv > 0) dv = -dv;  // a positive Descent is a common writer slip
      if (av != 0 && set(av, dv)) return;
    }
  }
  if (f.has_base_name)
    if (const StdExtent* e = standard_extent(f.base_name); e && set(e->ascent, e->descent)) return;
  if (pdf_is_dict(ctx(), descriptor)) {
    pdf_obj* box = dget(descriptor, "FontBBox");
    if (pdf_array_len(ctx(), box) == 4) {
      float y0 = pdf_to_real(ctx(), pdf_array_get(ctx(), box, 1));
      float y1 = pdf_to_real(ctx(), pdf_array_get(ctx(), box, 3));
      set(std::max(y0, y1), std::min(std::min(y0, y1), 0.f));
    }
  }
}

// The number a glyph name gives after a prefix of one to three letters
// ("MT45" gives 45, its prefix "MT"), or -1 where it is no such name.
int prefixed_code(const std::string& name, std::string& prefix) {
  size_t k = 0;
  while (k < name.size() && ((name[k] >= 'A' && name[k] <= 'Z') || (name[k] >= 'a' && name[k] <= 'z'))) ++k;
  if (k == 0 || k > 3 || k == name.size() || name.size() - k > 3 || name[k] == '0') return -1;
  int v = 0;
  for (size_t i = k; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
  }
  prefix = name.substr(0, k);
  return v;
}

// A writer may name every glyph of a font by its own code after a prefix
// ("MT45" at 45, "MT97" at 97): names no glyph list holds, which say
// nothing of the character, and with no Unicode map its text was lost. The
// code reads as the base encoding has it. Only where every name the
// differences give is so made, with one prefix, and none names a code
// below the space: glyphs numbered from 1 up as they were drawn bear such
// names too, and their codes are none of the base encoding's.
void read_prefixed_code_names(FontInfo& f, const char* const* base) {
  pdf_font_desc* d = f.desc;
  if (!base || !d || f.type == FPDF_FONT_TYPE3 || f.has_to_unicode || !d->cid_to_ucs ||
      d->cid_to_ucs_len < 256)
    return;
  std::string first, prefix;
  int named = 0;
  for (int c = 0; c < 256; ++c) {
    if (!f.code_named[c]) continue;
    if (c <= 0x20 || prefixed_code(f.code_names[c], prefix) != c || (named > 0 && prefix != first)) return;
    if (named++ == 0) first = prefix;
  }
  if (named < 4) return;
  for (int c = 0; c < 256; ++c)
    if (f.code_named[c] && base[c] && d->cid_to_ucs[c] == FZ_REPLACEMENT_CHARACTER)
      if (const int u = fz_unicode_from_glyph_name(base[c]); u > 0 && u < 0x10000)
        d->cid_to_ucs[c] = (unsigned short)u;
}

void describe_font(FontInfo& f, pdf_obj* dict) {
  pdf_obj* base = dget(dict, "BaseFont");
  if (pdf_is_name(ctx(), base)) {
    f.base_name = pdf_to_name(ctx(), base);
    f.has_base_name = true;
  }
  std::string subtype = pdf_to_name(ctx(), dget(dict, "Subtype"));
  pdf_obj* descriptor = dget(dict, "FontDescriptor");
  if (subtype == "Type0") {
    f.simple = false;
    pdf_obj* desc = pdf_array_get(ctx(), dget(dict, "DescendantFonts"), 0);
    std::string ds = pdf_to_name(ctx(), dget(desc, "Subtype"));
    f.type = ds == "CIDFontType0" ? FPDF_FONT_CIDTYPE0 : FPDF_FONT_CIDTYPE2;
    descriptor = dget(desc, "FontDescriptor");
  } else if (subtype == "Type1") {
    f.type = FPDF_FONT_TYPE1;
  } else if (subtype == "MMType1") {
    f.type = FPDF_FONT_MMTYPE1;
  } else if (subtype == "TrueType") {
    f.type = FPDF_FONT_TRUETYPE;
  } else if (subtype == "Type3") {
    f.type = FPDF_FONT_TYPE3;
  }
  f.has_to_unicode = dget(dict, "ToUnicode") != nullptr;
  pdf_obj* enc = dget(dict, "Encoding");
  if (f.simple) {
    // Glyph names per code: the base encoding, then the differences.
    auto base_table = [](const std::string& n) -> const char* const* {
      if (n == "WinAnsiEncoding") return fz_glyph_name_from_win_ansi;
      if (n == "MacRomanEncoding") return fz_glyph_name_from_mac_roman;
      if (n == "MacExpertEncoding") return fz_glyph_name_from_mac_expert;
      if (n == "StandardEncoding") return fz_glyph_name_from_adobe_standard;
      return nullptr;
    };
    std::string base_name;
    if (pdf_is_name(ctx(), enc))
      base_name = pdf_to_name(ctx(), enc);
    else if (pdf_is_dict(ctx(), enc))
      base_name = pdf_to_name(ctx(), dget(enc, "BaseEncoding"));
    const char* const* table = base_table(base_name);
    // With no base encoding named, a Type1 font's own encoding applies. An
    // embedded program brings it (TeX's OT1 puts quotedblleft at 0x5C): its
    // glyph names come from the program. Without one, the standard symbol
    // faces have theirs built in (σ at 0x73 in Symbol), every other face the
    // standard encoding.
    bool program = pdf_is_dict(ctx(), descriptor) &&
                   (dget(descriptor, "FontFile") != nullptr || dget(descriptor, "FontFile3") != nullptr);
    if (!table && f.type == FPDF_FONT_TYPE1 && !program) {
      const auto* builtin = f.has_base_name ? pdfenc::builtin_encoding(f.base_name) : nullptr;
      table = builtin ? builtin->data() : fz_glyph_name_from_adobe_standard;
    }
    f.code_names.assign(256, std::string());
    f.code_named.assign(256, false);
    if (table)
      for (int c = 0; c < 256; ++c)
        if (table[c]) f.code_names[c] = table[c];
    pdf_obj* diffs = pdf_is_dict(ctx(), enc) ? dget(enc, "Differences") : nullptr;
    int n = pdf_array_len(ctx(), diffs), code = 0;
    for (int i = 0; i < n; ++i) {
      pdf_obj* item = pdf_array_get(ctx(), diffs, i);
      if (pdf_is_int(ctx(), item)) {
        code = pdf_to_int(ctx(), item);
      } else if (pdf_is_name(ctx(), item)) {
        if (code >= 0 && code < 256) {
          f.code_names[code] = pdf_to_name(ctx(), item);
          f.code_named[code] = true;
        }
        ++code;
      }
    }
    read_prefixed_code_names(f, table);
  }
  if (pdf_is_name(ctx(), enc)) {
    f.encoding = pdf_to_name(ctx(), enc);
    f.has_encoding = true;
  } else if (pdf_is_dict(ctx(), enc)) {
    pdf_obj* be = dget(enc, "BaseEncoding");
    if (pdf_is_name(ctx(), be)) {
      f.encoding = pdf_to_name(ctx(), be);
      f.has_encoding = true;
    }
  }
  if (pdf_is_dict(ctx(), descriptor)) {
    pdf_obj* fl = dget(descriptor, "Flags");
    if (pdf_is_int(ctx(), fl)) {
      f.flags = pdf_to_int(ctx(), fl);
      f.has_flags = true;
    }
    pdf_obj* w = dget(descriptor, "FontWeight");
    if (pdf_is_number(ctx(), w)) f.weight = int(pdf_to_real(ctx(), w));
  }
  describe_extent(f, descriptor);
}

// Calls `visit` with a resource dictionary and then with those of the forms
// and patterns it holds, each of them once.
template <typename Visit>
void for_each_resources(pdf_obj* res, std::set<int>& seen, int depth, Visit&& visit) {
  if (!pdf_is_dict(ctx(), res) || depth > 8) return;
  visit(res);
  for (const char* kind : {"XObject", "Pattern"}) {
    pdf_obj* xs = dget(res, kind);
    int m = pdf_dict_len(ctx(), xs);
    for (int i = 0; i < m; ++i) {
      pdf_obj* x = pdf_dict_get_val(ctx(), xs, i);
      int num = pdf_to_num(ctx(), x);
      if (num > 0 && !seen.insert(num).second) continue;
      for_each_resources(dget(x, "Resources"), seen, depth + 1, visit);
    }
  }
}

// Calls `visit` with every font dictionary of a page's resources, its forms'
// and its patterns', together with the resources it was found in.
template <typename Visit>
void for_each_font(pdf_obj* page_res, Visit&& visit) {
  std::set<int> seen;
  for_each_resources(page_res, seen, 0, [&](pdf_obj* res) {
    pdf_obj* fonts = dget(res, "Font");
    int n = pdf_dict_len(ctx(), fonts);
    for (int i = 0; i < n; ++i)
      if (pdf_obj* fd = pdf_dict_get_val(ctx(), fonts, i); pdf_is_dict(ctx(), fd)) visit(res, fd);
  });
}

// dvips names the glyphs of its bitmap fonts by their codes, two characters
// in base 36 ("BT" is 65, "CR" 99): such a name says which code of the TeX
// font the glyph is and nothing of its character.
bool dvips_code_name(const std::string& name, int code) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
  };
  return name.size() == 2 && name[0] >= 'A' && name[0] <= 'H' && digit(name[1]) >= 0 &&
         (name[0] - 'A') * 36 + digit(name[1]) == code;
}

// dvipdfmx names them by their codes in hex ("x41" is 65, "xFE" 254).
bool hex_code_name(const std::string& name, int code) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  return name.size() == 3 && name[0] == 'x' && digit(name[1]) >= 0 && digit(name[2]) >= 0 &&
         digit(name[1]) * 16 + digit(name[2]) == code;
}

// The f-ligatures of a TeX text font drawn as a bitmap font that names its
// glyphs by their codes: OT1 has ff, fi, fl, ffi and ffl at 11 to 15, T1 at
// 27 to 31. The codes alone do not tell which encoding a font has (the math
// italic has its Greek there, OT1 its slashed O at 31), so a code reads as a
// ligature only when the font has it unmapped and its advance is that of
// its letters in the same font, a little narrower as the ligature is (from
// 92% to 103% of their sum). A code that reads as itself (pdfTeX's "a12")
// is a control character, no reading to keep. Where they stand tells the
// font's encoding (TexEncoding, above).

// The advance of a named glyph of a bitmap font, 0 where it has none.
float named_code_advance(const FontInfo& f, int code) {
  pdf_font_desc* d = f.desc;
  float a = 0;
  if (code < 0 || code > 255 || !d->font || !d->font->t3procs || !d->font->t3procs[code] ||
      !f.code_named[code])
    return 0.f;
  fz_try(ctx()) { a = fz_advance_glyph(ctx(), d->font, code, 0); }
  fz_catch(ctx()) { a = 0; }
  return a;
}

TexEncoding read_tex_ligatures(FontInfo& f) {
  pdf_font_desc* d = f.desc;
  bool cork = false, ot1 = false;
  auto found = [&] { return cork ? TexEncoding::cork : ot1 ? TexEncoding::ot1 : TexEncoding::unknown; };
  if (!d->font || !d->font->t3procs || d->cid_to_ucs_len < 256) return found();
  auto advance = [&](int code) { return named_code_advance(f, code); };
  const float ff = advance('f'), fi = advance('i'), fl = advance('l');
  if (ff <= 0) return found();
  struct Ligature {
    int code;
    unsigned short form;
    float letters;
  };
  for (int base : {11, 27}) {
    const Ligature ligatures[] = {{base, 0xFB00, 2 * ff},
                                  {base + 1, 0xFB01, fi > 0 ? ff + fi : 0},
                                  {base + 2, 0xFB02, fl > 0 ? ff + fl : 0},
                                  {base + 3, 0xFB03, fi > 0 ? 2 * ff + fi : 0},
                                  {base + 4, 0xFB04, fl > 0 ? 2 * ff + fl : 0}};
    for (const auto& l : ligatures) {
      const float a = advance(l.code);
      const unsigned short now = d->cid_to_ucs[l.code];
      // Read so on an earlier page: the font is the one it was there.
      if (now == l.form && a > 0) {
        (base == 27 ? cork : ot1) = true;
        continue;
      }
      if (a <= 0 || l.letters <= 0 || (now != FZ_REPLACEMENT_CHARACTER && now != l.code)) continue;
      if (a >= 0.92f * l.letters && a <= 1.03f * l.letters) {
        d->cid_to_ucs[l.code] = l.form;
        (base == 27 ? cork : ot1) = true;
      }
    }
  }
  return found();
}

// Where OT1's text faces and Cork put signs that ASCII has elsewhere or
// not at all: OT1's Greek capitals at 0 to 10, its curly quotes at the
// ASCII quote and backslash, its dashes at the braces, its foreign letters
// at 16 to 31; Cork's quotes, guillemets and dashes at 13 to 22, its
// dotless i and j at 25 and 26. Both have the single curly quotes at the
// ASCII apostrophe and grave, and their accents read as the spacing
// accents an outline TeX font names, so that one set over a letter joins
// it.
constexpr std::pair<int, unsigned short> kOt1Signs[] = {
    // the Greek capitals that differ from Latin ones
    {0, 0x0393},
    {1, 0x0394},
    {2, 0x0398},
    {3, 0x039B},
    {4, 0x039E},
    {5, 0x03A0},
    {6, 0x03A3},
    {7, 0x03A5},
    {8, 0x03A6},
    {9, 0x03A8},
    {10, 0x03A9},
    {16, 0x0131},
    {17, 0x0237},
    {25, 0x00DF},
    {26, 0x00E6},
    {27, 0x0153},
    {28, 0x00F8},
    {29, 0x00C6},
    {30, 0x0152},
    {31, 0x00D8},
    {0x22, 0x201D},
    {0x27, 0x2019},
    {0x3C, 0x00A1},
    {0x3E, 0x00BF},
    {0x5C, 0x201C},
    {0x60, 0x2018},
    {0x7B, 0x2013},
    {0x7C, 0x2014},
    // the accents TeX sets over a letter, as spacing accents
    {18, 0x02CB},
    {19, 0x02CA},
    {20, 0x02C7},
    {21, 0x02D8},
    {22, 0x02C9},
    {23, 0x02DA},
    {24, 0x00B8},
    {0x5E, 0x02C6},
    {0x5F, 0x02D9},
    {0x7D, 0x02DD},
    {0x7E, 0x02DC},
    {0x7F, 0x00A8}};
constexpr std::pair<int, unsigned short> kCorkSigns[] = {
    {13, 0x201A}, {14, 0x2039}, {15, 0x203A}, {16, 0x201C}, {17, 0x201D}, {18, 0x201E},   {19, 0x00AB},
    {20, 0x00BB}, {21, 0x2013}, {22, 0x2014}, {25, 0x0131}, {26, 0x0237}, {0x27, 0x2019}, {0x60, 0x2018},
    {0, 0x02CB},  {1, 0x02CA},  {2, 0x02C6},  {3, 0x02DC},  {4, 0x00A8},  {5, 0x02DD},    {6, 0x02DA},
    {7, 0x02C7},  {8, 0x02D8},  {9, 0x02C9},  {10, 0x02D9}, {11, 0x00B8}, {12, 0x02DB}};

// The upper half of TeX's Cork (T1) encoding: 128 to 191 the letters of
// Central and Eastern Europe, then Latin-1 but for OE at 215, the capital
// SS at 223 (left as it reads), oe at 247 and the sharp s at 255.
constexpr unsigned short kCorkHigh[128] = {
    0x0102, 0x0104, 0x0106, 0x010C, 0x010E, 0x011A, 0x0118, 0x011E, 0x0139, 0x013D, 0x0141, 0x0143, 0x0147,
    0x014A, 0x0150, 0x0154, 0x0158, 0x015A, 0x0160, 0x015E, 0x0164, 0x0162, 0x0170, 0x016E, 0x0178, 0x0179,
    0x017D, 0x017B, 0x0132, 0x0130, 0x0111, 0x00A7, 0x0103, 0x0105, 0x0107, 0x010D, 0x010F, 0x011B, 0x0119,
    0x011F, 0x013A, 0x013E, 0x0142, 0x0144, 0x0148, 0x014B, 0x0151, 0x0155, 0x0159, 0x015B, 0x0161, 0x015F,
    0x0165, 0x0163, 0x0171, 0x016F, 0x00FF, 0x017A, 0x017E, 0x017C, 0x0133, 0x00A1, 0x00BF, 0x00A3, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x0110, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0152, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0,      0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x0153, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00DF};

// The bare letter under each letter of Latin-1 from 192 on that bears an
// accent (Cork has the same letters there; at 255 its sharp s); 0 for the
// others.
constexpr char kLatin1Bare[64] = {'A', 'A', 'A', 'A', 'A', 'A', 0,   'C', 'E', 'E', 'E', 'E', 'I',
                                  'I', 'I', 'I', 0,   'N', 'O', 'O', 'O', 'O', 'O', 0,   0,   'U',
                                  'U', 'U', 'U', 'Y', 0,   0,   'a', 'a', 'a', 'a', 'a', 'a', 0,
                                  'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i', 0,   'n', 'o', 'o',
                                  'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   0};

// The named codes from 192 on that read nothing, read as Latin-1, where
// Cork agrees with it (but for the multiplication sign, the sharp s's and
// the division sign's places, left unread).
void read_high_codes_as_latin1(FontInfo& f) {
  pdf_font_desc* d = f.desc;
  for (int c = 0xC0; c < 0xFF; ++c)
    if (c != 0xD7 && c != 0xDF && c != 0xF7 && f.code_named[c] &&
        d->cid_to_ucs[c] == FZ_REPLACEMENT_CHARACTER)
      d->cid_to_ucs[c] = (unsigned short)c;
}

// The upper half of TeX's IL2 encoding (the Czech and Slovak faces, OT1
// below 128): from 160 on the letters of ISO 8859-2, but for the low and
// the high double quotes at 254 and 255; 0 where it has no letter.
constexpr unsigned short kIl2High[96] = {
    0,      0x0104, 0,      0x0141, 0,      0x013D, 0x015A, 0,      0,      0x0160, 0x015E, 0x0164,
    0x0179, 0,      0x017D, 0x017B, 0,      0x0105, 0,      0x0142, 0,      0x013E, 0x015B, 0,
    0,      0x0161, 0x015F, 0x0165, 0x017A, 0,      0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0,      0x0158, 0x016E, 0x00DA, 0x0170,
    0x00DC, 0x00DD, 0x0162, 0,      0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0,      0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x201E, 0x201C};

// The bare letter under each letter of IL2 from 160 on that bears an
// accent above or below it; 0 for the others, and for the d, l and t whose
// caron stands beside them as an apostrophe and may widen them.
constexpr char kIl2Bare[96] = {0,   'A', 0,   0,   0,   0,   'S', 0,   0,   'S', 'S', 0,   'Z', 0,   'Z', 'Z',
                               0,   'a', 0,   0,   0,   0,   's', 0,   0,   's', 's', 0,   'z', 0,   'z', 'z',
                               'R', 'A', 'A', 'A', 'A', 'L', 'C', 'C', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 0,
                               0,   'N', 'N', 'O', 'O', 'O', 'O', 0,   'R', 'U', 'U', 'U', 'U', 'Y', 'T', 0,
                               'r', 'a', 'a', 'a', 'a', 'l', 'c', 'c', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 0,
                               0,   'n', 'n', 'o', 'o', 'o', 'o', 0,   'r', 'u', 'u', 'u', 'u', 'y', 0,   0};

// How many accented letters of an encoding from `from` on (their bare
// letters in `bare`) whose codes read nothing are as wide as their bare
// letters where the font sets those too, -1 where one is not: TeX's text
// faces draw an accented letter as wide as its bare letter.
int accents_as_wide_as_letters(const FontInfo& f, int from, const char* bare) {
  pdf_font_desc* d = f.desc;
  int alike = 0;
  for (int c = from; c <= 0xFF; ++c) {
    const char b = bare[c - from];
    if (!b || !f.code_named[c] || d->cid_to_ucs[c] != FZ_REPLACEMENT_CHARACTER) continue;
    const float a = named_code_advance(f, c), w = named_code_advance(f, b);
    if (a <= 0 || w <= 0) continue;
    if (std::fabs(a - w) > 0.01f * w) return -1;
    ++alike;
  }
  return alike;
}

// A dvips bitmap font that sets no f-ligature (a heading's bold, a
// footnote's size, Boisik's narrow ones) does not show its encoding by
// them. The 8-bit encodings differ past ASCII (Latin-1's e grave at 232 is
// IL2's c caron, its superscript one at 185 IL2's s caron; Cyrillic's put
// no Latin letters there), and only the right reading gives each accented
// letter its bare letter's width. So the codes read as the encoding whose
// accents fit and that the widths speak for most: as Latin-1 from 192 on,
// where Cork agrees with it (but for OE, the capital SS, oe and the sharp
// s, left unread), when they speak for it at least as much; else as IL2
// from 160 on.
void read_accented_letters_by_advance(FontInfo& f) {
  pdf_font_desc* d = f.desc;
  if (!d->font || !d->font->t3procs || d->cid_to_ucs_len < 256) return;
  const int latin1 = accents_as_wide_as_letters(f, 0xC0, kLatin1Bare);
  const int il2 = accents_as_wide_as_letters(f, 0xA0, kIl2Bare);
  if (latin1 > 0 && latin1 >= il2) {
    read_high_codes_as_latin1(f);
  } else if (il2 > 0) {
    for (int c = 0xA0; c <= 0xFF; ++c)
      if (kIl2High[c - 0xA0] != 0 && f.code_named[c] && d->cid_to_ucs[c] == FZ_REPLACEMENT_CHARACTER)
        d->cid_to_ucs[c] = kIl2High[c - 0xA0];
  }
}

// Which of the glyph naming by codes a Type 3 font's differences follow:
// dvips's, pdfTeX's ("a99" for 99) or dvipdfmx's ("x63"). A font named
// "a0", "a1" and on, every code from 0 up, is one Ghostscript numbered anew
// in the order the glyphs were first used: its codes are none of the TeX
// font's. An early pdfTeX named all 256 codes so, though it drew only the
// glyphs the text sets: a font naming every code and drawing fewer than
// half of them is no such numbering (a chart of the font's glyphs, which
// draws them all, is left as it reads).
enum class CodeNames { none, dvips, pdftex, hex };
CodeNames code_name_kind(const FontInfo& f) {
  if (f.type != FPDF_FONT_TYPE3 || !f.simple || !f.desc) return CodeNames::none;
  const fz_font* font = f.desc->font;
  int named = 0, drawn = 0, dvips = 0, pdftex = 0, hex = 0, run = 0;
  for (int c = 0; c < int(f.code_named.size()); ++c) {
    if (!f.code_named[c] || f.code_names[c] == ".notdef") continue;
    ++named;
    if (font && font->t3procs && font->t3procs[c]) ++drawn;
    if (dvips_code_name(f.code_names[c], c)) ++dvips;
    if (f.code_names[c] == "a" + std::to_string(c)) ++pdftex;
    if (hex_code_name(f.code_names[c], c)) ++hex;
    if (run == c) ++run;
  }
  if (named < 2) return CodeNames::none;
  if (dvips == named) return CodeNames::dvips;
  if (pdftex == named && (run < 20 || (run == 256 && 2 * drawn < named))) return CodeNames::pdftex;
  if (hex == named && run < 20) return CodeNames::hex;
  return CodeNames::none;
}

// The characters a Unicode map gives a code, into `out`; their count, 0
// where it gives none or the map cannot be read.
int lookup_unicode(pdf_cmap* map, unsigned code, int (&out)[8]) {
  int n = 0;
  fz_try(ctx()) { n = pdf_lookup_cmap_full(map, code, out); }
  fz_catch(ctx()) { n = 0; }
  return n;
}

// The entries of a font's Unicode map (the stream `map`) longer than the
// reader keeps, read from its bfchar and bfrange sections.
std::shared_ptr<const LongTexts> read_long_texts(pdf_obj* map) {
  auto texts = std::make_shared<LongTexts>();
  fz_buffer* buf = nullptr;
  fz_try(ctx()) { buf = pdf_load_stream(ctx(), map); }
  fz_catch(ctx()) { buf = nullptr; }
  if (!buf) return texts;
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx(), buf, &data);
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // Tokens: a hex string (its bytes, kind 'h'), "[" or "]", or a word ('w').
  std::string tok;
  auto next = [&](char& kind) {
    tok.clear();
    kind = 0;
    while (at < s.size() && (space(s[at]) || s[at] == '%'))
      if (s[at] == '%')
        while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
      else
        ++at;
    if (at >= s.size()) return false;
    const char c = s[at];
    if (c == '<' && at + 1 < s.size() && s[at + 1] != '<') {
      kind = 'h';
      int half = -1;
      for (++at; at < s.size() && s[at] != '>'; ++at) {
        const int d = hex(s[at]);
        if (d < 0) continue;
        if (half < 0) {
          half = d;
        } else {
          tok.push_back(char(half * 16 + d));
          half = -1;
        }
      }
      if (half >= 0) tok.push_back(char(half * 16));
      ++at;
    } else if (c == '[' || c == ']') {
      kind = c;
      ++at;
    } else {
      kind = 'w';
      while (at < s.size() && !space(s[at]) && s[at] != '<' && s[at] != '[' && s[at] != ']' && s[at] != '%')
        tok.push_back(s[at++]);
      if (tok.empty()) tok.push_back(s[at++]);
    }
    return true;
  };
  auto code_of = [](const std::string& b) {
    unsigned code = 0;
    for (size_t k = 0; k < b.size() && k < 4; ++k) code = code << 8 | static_cast<unsigned char>(b[k]);
    return code;
  };
  // A destination of more UTF-16 units than the reader keeps, as
  // characters, with `bump` added to its last unit as a range steps it.
  auto keep = [&](unsigned code, const std::string& b, unsigned bump) {
    if (b.size() / 2 <= PDF_MRANGE_CAP) return;
    std::vector<int> units;
    for (size_t k = 0; k + 1 < b.size(); k += 2)
      units.push_back(static_cast<unsigned char>(b[k]) << 8 | static_cast<unsigned char>(b[k + 1]));
    units.back() += int(bump);
    std::vector<int> chars;
    for (size_t k = 0; k < units.size(); ++k) {
      const int u = units[k];
      if (u >= 0xD800 && u < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000)
        chars.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00));
      else
        chars.push_back(u);
    }
    (*texts)[code] = std::move(chars);
  };
  char kind = 0;
  while (next(kind)) {
    if (kind != 'w') continue;
    if (tok == "beginbfchar") {
      while (next(kind) && !(kind == 'w' && tok == "endbfchar")) {
        if (kind != 'h') continue;
        const unsigned code = code_of(tok);
        if (!next(kind)) break;
        if (kind == 'h') keep(code, tok, 0);
      }
    } else if (tok == "beginbfrange") {
      while (next(kind) && !(kind == 'w' && tok == "endbfrange")) {
        if (kind != 'h') continue;
        const unsigned lo = code_of(tok);
        if (!next(kind) || kind != 'h') continue;
        const unsigned hi = code_of(tok);
        if (!next(kind)) break;
        if (kind == 'h') {
          const std::string dst = tok;
          // A range steps only its text's last character: a simple font
          // has 256 codes, so no range of names runs longer, and one that
          // does is left as the library reads it.
          for (unsigned code = lo; code <= hi && code - lo < 256; ++code) keep(code, dst, code - lo);
        } else if (kind == '[') {
          // Only the array's strings take codes, and none past the range's
          // end; the array is read to its close all the same.
          for (unsigned code = lo; next(kind) && kind != ']';)
            if (kind == 'h') {
              if (code <= hi) keep(code, tok, 0);
              ++code;
            }
        }
      }
    }
  }
  fz_drop_buffer(ctx(), buf);
  return texts;
}

// A simple TrueType font with no encoding of its own whose Unicode map
// gives its codes characters unlike the standard encoding's reading of them
// numbers its glyphs as the writer met them (LibreOffice's subsets, "\u05D4"
// at 0x3C): a code the map leaves out (a mark's glyph whose text another glyph
// carries) is no standard character ("=" at 0x3D), but a glyph of unknown text.
void forget_encoding_beside_glyph_numbers(FontInfo& f, pdf_obj* dict) {
  pdf_font_desc* d = f.desc;
  if (!f.simple || f.type != FPDF_FONT_TRUETYPE || !d->to_unicode || !d->cid_to_ucs ||
      d->cid_to_ucs_len < 256 || dget(dict, "Encoding") != nullptr)
    return;
  std::vector<bool> mapped(256, false);
  int count = 0, alike = 0, out[8];
  for (int c = 0; c < 256; ++c) {
    const int n = lookup_unicode(d->to_unicode, unsigned(c), out);
    if (n <= 0) continue;
    mapped[size_t(c)] = true;
    ++count;
    if (n == 1 && unsigned(out[0]) == d->cid_to_ucs[c]) ++alike;
  }
  if (count < 8 || 4 * alike >= count) return;
  for (int c = 0; c < 256; ++c)
    if (!mapped[size_t(c)]) d->cid_to_ucs[c] = FZ_REPLACEMENT_CHARACTER;
}

void read_tex_encoding(FontInfo& f, CodeNames kind);

// A Type 3 font whose glyphs are named by their codes. The f-ligatures are
// read by their advances (read_tex_ligatures). When the names are dvips's
// and the font's Unicode map covers only a few of them, the map is the
// writer's reading of the names as standard glyph names ("CR" carriage
// return at "c", "CL" the centre line sign at "]", "BS" backspace at "@",
// "AE" at OT1's ffi ligature), not the text's characters: it is set aside,
// and no name is read as a glyph name, so that these codes read as every
// other code of the font.
void forget_code_name_readings(FontInfo& f) {
  const CodeNames kind = code_name_kind(f);
  if (kind == CodeNames::none) return;
  pdf_font_desc* d = f.desc;
  if (kind == CodeNames::dvips) {
    f.names_are_codes = true;
    int named = 0, mapped = 0, out[8];
    for (int c = 0; c < int(f.code_named.size()); ++c)
      if (f.code_named[c]) {
        ++named;
        if (d->to_unicode && pdf_lookup_cmap_full(d->to_unicode, unsigned(c), out) > 0) ++mapped;
      }
    if (2 * mapped >= named) return;  // a map of the text, not of the names
    if (d->to_unicode) {
      pdf_drop_cmap(ctx(), d->to_unicode);
      d->to_unicode = nullptr;
      f.has_to_unicode = false;
    }
    // No name is read as a glyph name ("AE" at 14 is OT1's ffi).
    for (size_t c = 0; c < d->cid_to_ucs_len && c < f.code_named.size(); ++c)
      if (f.code_named[c] && fz_unicode_from_glyph_name(f.code_names[c].c_str()) == d->cid_to_ucs[c])
        d->cid_to_ucs[c] = FZ_REPLACEMENT_CHARACTER;
  }
  if (d->to_unicode) return;
  f.tex_encoding = read_tex_ligatures(f);
  read_tex_encoding(f, kind);
}

// The signs and letters past ASCII of a font named by codes, by the
// encoding its ligatures show.
void read_tex_encoding(FontInfo& f, CodeNames kind) {
  pdf_font_desc* d = f.desc;
  const TexEncoding encoding = f.tex_encoding;
  const bool cork = encoding == TexEncoding::cork;
  // The quotes, dashes and letters the encoding has at codes that read as
  // themselves or as nothing.
  using Signs = std::span<const std::pair<int, unsigned short>>;
  const Signs signs = encoding == TexEncoding::ot1 ? Signs(kOt1Signs) : Signs(kCorkSigns);
  if (encoding != TexEncoding::unknown)
    for (const auto& [code, u] : signs) {
      const unsigned short now = d->cid_to_ucs[code];
      if (f.code_named[code] && (now == FZ_REPLACEMENT_CHARACTER || now == code)) d->cid_to_ucs[code] = u;
    }
  // Past ASCII a code reads as the Cork letter where the ligatures show the
  // font to be Cork-encoded (pdfTeX's names read as Latin-1, dvips's as
  // nothing). Without them the codes tell nothing: the 8-bit TeX encodings
  // differ there (Czech's puts its s caron where Latin-1 has the superscript
  // one), and the writer's base encoding is its own default, so they are
  // left as they read, but for dvips's, which read as the encoding whose
  // accented letters their widths fit (read_accented_letters_by_advance).
  // dvipdfmx's names read as nothing there, pdfTeX's as Latin-1: from 192
  // on, where Cork and Latin-1 agree (but for OE, the capital SS, oe and the
  // sharp s), they read as Latin-1 too ("fu\u00FEark", not "fu ark");
  // below, where Cork has its Polish letters and the symbol encoding its
  // euro sign at 191, they stay unread.
  if (!cork) {
    if (kind == CodeNames::dvips && encoding == TexEncoding::unknown) read_accented_letters_by_advance(f);
    if (kind == CodeNames::hex) read_high_codes_as_latin1(f);
    return;
  }
  for (int c = 128; c < 256; ++c) {
    const unsigned short now = d->cid_to_ucs[c];
    if (f.code_named[c] && kCorkHigh[c - 128] != 0 &&
        (now == FZ_REPLACEMENT_CHARACTER || (kind == CodeNames::pdftex && now == c)))
      d->cid_to_ucs[c] = kCorkHigh[c - 128];
  }
}

// A bitmap face that draws no lone "f" (a heading's bold at its own
// size, "Differential" setting its "ff") gives its ligatures no letters to
// be measured against. The same face at another size on the page (the
// subsection's bold) that read as Cork tells them: where four in five of
// the lower-case letters both draw stand in one ratio of advances (within
// 2%; a design size of its own draws a letter or two wider), a code of
// 27 to 31 this face draws unread at that ratio to the other's ligature
// there (within 3%) is that ligature, and the face is Cork-encoded too.
void read_ligatures_by_sibling_faces(Page& p) {
  for (const auto& fp : p.fonts) {
    FontInfo& f = *fp;
    const CodeNames kind = code_name_kind(f);
    pdf_font_desc* d = f.desc;
    if (kind == CodeNames::none || f.tex_encoding != TexEncoding::unknown || d->to_unicode ||
        d->cid_to_ucs_len < 256 || named_code_advance(f, 'f') > 0)
      continue;
    auto unread = [&](int c) {
      return named_code_advance(f, c) > 0 &&
             (d->cid_to_ucs[c] == FZ_REPLACEMENT_CHARACTER || d->cid_to_ucs[c] == unsigned(c));
    };
    bool any = false;
    for (int c = 27; c <= 31 && !any; ++c) any = unread(c);
    if (!any) continue;
    for (const auto& sp : p.fonts) {
      const FontInfo& s = *sp;
      if (&s == &f || s.tex_encoding != TexEncoding::cork || s.desc->cid_to_ucs_len < 256) continue;
      std::vector<float> ratios;
      for (int c = 'a'; c <= 'z'; ++c) {
        const float a = named_code_advance(f, c), b = named_code_advance(s, c);
        if (a > 0 && b > 0) ratios.push_back(a / b);
      }
      if (ratios.size() < 5) continue;
      std::sort(ratios.begin(), ratios.end());
      const float k = ratios[ratios.size() / 2];
      const auto near = std::count_if(ratios.begin(), ratios.end(),
                                      [&](float r) { return r >= 0.98f * k && r <= 1.02f * k; });
      if (5 * size_t(near) < 4 * ratios.size()) continue;
      bool read = false;
      for (int c = 27; c <= 31; ++c) {
        const unsigned short form = s.desc->cid_to_ucs[c];
        const float a = named_code_advance(f, c), b = named_code_advance(s, c);
        if (!unread(c) || form < 0xFB00 || form > 0xFB04 || b <= 0) continue;
        if (a >= 0.97f * k * b && a <= 1.03f * k * b) d->cid_to_ucs[c] = form, read = true;
      }
      if (!read) continue;
      f.tex_encoding = TexEncoding::cork;
      read_tex_encoding(f, kind);
      break;
    }
  }
}

// The fonts of a page's resources, its forms' and its patterns'.
void collect_fonts(Page& p, pdf_obj* page_res) {
  for_each_font(page_res, [&](pdf_obj* res, pdf_obj* fd) {
    pdf_font_desc* desc = nullptr;
    // A warning the same as the last is only counted by the reader, not
    // reported: the last is let go first, so that this font's are heard.
    fz_flush_warnings(ctx());
    g_long_texts_dropped = 0;
    fz_try(ctx()) { desc = pdf_load_font(ctx(), p.doc->doc, res, fd); }
    fz_catch(ctx()) { desc = nullptr; }
    const bool dropped_long = g_long_texts_dropped > 0;
    if (!desc) return;
    if (p.font_by_desc.count(desc)) {
      pdf_drop_font(ctx(), desc);
      return;
    }
    auto info = std::make_unique<FontInfo>();
    info->desc = desc;
    info->font = desc->font;
    info->object = pdf_to_num(ctx(), fd);
    {
      using Widths = std::unordered_map<unsigned, std::optional<float>>;
      if (info->object > 0) {
        auto& shared = p.doc->code_widths[info->object];
        if (!shared) shared = std::make_shared<Widths>();
        info->code_widths = shared;
      } else {
        info->code_widths = std::make_shared<Widths>();
      }
    }
    // Its long texts are read once, as the reader first drops them; a page
    // after takes them from the document.
    if (dropped_long && desc->to_unicode) {
      // The warning may have come of another of its maps: a font with no
      // long text keeps none, and its glyphs look none up.
      auto texts = read_long_texts(dget(fd, "ToUnicode"));
      if (!texts->empty()) info->long_texts = std::move(texts);
      if (info->object > 0) p.doc->long_texts[info->object] = info->long_texts;
    } else if (info->object > 0) {
      if (auto it = p.doc->long_texts.find(info->object); it != p.doc->long_texts.end())
        info->long_texts = it->second;
    }
    info->embedded = desc->is_embedded != 0;
    if (!info->has_flags) info->flags = desc->flags;
    describe_font(*info, fd);
    forget_code_name_readings(*info);
    forget_encoding_beside_glyph_numbers(*info, fd);
    if (!info->has_flags) info->flags = desc->flags, info->has_flags = true;
    p.font_by_fz.emplace(desc->font, info.get());
    p.font_by_desc[desc] = info.get();
    p.fonts.push_back(std::move(info));
  });
  read_ligatures_by_sibling_faces(p);
}

std::shared_ptr<const ReverseMap> build_reverse_map(FontInfo* f) {
  auto map = std::make_shared<ReverseMap>();
  int limit = f->simple ? 256 : 65536;
  for (int code = 0; code < limit; ++code) {
    int g = -1;
    fz_try(ctx()) {
      int cid = pdf_lookup_cmap(f->desc->encoding, unsigned(code));
      g = cid < 0 ? -1 : pdf_font_cid_to_gid(ctx(), f->desc, cid);
    }
    fz_catch(ctx()) { g = -1; }
    if (g > 0) map->emplace_back(g, unsigned(code));
  }
  // Codes went in ascending, so the first entry of each glyph is its smallest code; a glyph
  // that several codes reach keeps them all.
  std::stable_sort(map->begin(), map->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  map->shrink_to_fit();
  return map;
}

unsigned code_for_gid(Doc* doc, FontInfo* f, int gid, unsigned fallback) {
  if (!f || !f->desc || gid < 0) return fallback;
  if (!f->reverse) {
    if (doc && f->object > 0) {
      auto& cached = doc->reverse_maps[f->object];
      if (!cached) cached = build_reverse_map(f);
      f->reverse = cached;
    } else {
      f->reverse = build_reverse_map(f);
    }
  }
  auto [lo, hi] = std::equal_range(f->reverse->begin(), f->reverse->end(), std::pair<int, unsigned>(gid, 0),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (lo == hi) return fallback;
  if (hi - lo == 1) return lo->second;
  // Two codes can reach one glyph (a subset whose own encoding fills codes
  // the PDF's encoding names other glyphs for): the code drawn is the one
  // that reads as the character the text names (T1's guillemet at 20, not
  // the subset's own guillemet code 187, which the PDF names "zdotaccent"),
  // else the code equal to that character, else the smallest.
  const pdf_font_desc* d = f->desc;
  auto reads_as = [&](unsigned code) -> unsigned {
    int cid = -1;
    fz_try(ctx()) { cid = pdf_lookup_cmap(d->encoding, code); }
    fz_catch(ctx()) { cid = -1; }
    if (cid < 0) return 0;
    if (d->to_unicode) {
      int out[8];
      const int n = lookup_unicode(d->to_unicode, unsigned(cid), out);
      if (n == 1) return unsigned(out[0]);
      if (n > 1) return 0;
    }
    return d->cid_to_ucs && size_t(cid) < d->cid_to_ucs_len ? d->cid_to_ucs[cid] : 0;
  };
  // Of a simple font's codes, one the PDF gives no width is passed over
  // for one it does: a subset's own encoding can reach the glyph at a code
  // the PDF's encoding leaves out and its widths skip (a subset re-encoded
  // by its maker sets "T" at 7, the page draws 84), and the glyph read at
  // that code has no advance. Only simple fonts are asked: the widths table
  // is keyed by CID, and a simple font's code is its CID.
  auto given_width = [&](unsigned code) {
    if (!d->hmtx || d->hmtx_len <= 0) return false;
    const pdf_hmtx *begin = d->hmtx, *end = begin + d->hmtx_len;
    const pdf_hmtx* h =
        std::upper_bound(begin, end, code, [](unsigned c, const pdf_hmtx& e) { return c < e.lo; });
    return h != begin && code <= (h - 1)->hi && (h - 1)->w > 0;
  };
  for (auto it = lo; it != hi; ++it) {
    if (reads_as(it->second) != fallback) continue;
    if (f->simple && !given_width(it->second))
      for (auto other = std::next(it); other != hi; ++other)
        if (given_width(other->second) && reads_as(other->second) == fallback) return other->second;
    return it->second;
  }
  for (auto it = lo; it != hi; ++it)
    if (it->second == fallback) return fallback;
  return lo->second;
}

int gid_for_code(FontInfo* f, unsigned code) {
  if (!f || !f->desc) return -1;
  int g = -1;
  fz_try(ctx()) {
    int cid = pdf_lookup_cmap(f->desc->encoding, code);
    g = cid < 0 ? -1 : pdf_font_cid_to_gid(ctx(), f->desc, cid);
  }
  fz_catch(ctx()) { g = -1; }
  return g;
}

// ---------------------------------------------------------------------------
// The capturing device

// A glyph's advance and box in its font's units, asked for every glyph
// drawn: a page draws the same few glyphs over and over. The fonts are held
// while their glyphs are kept, so that no other font takes their address.
struct GlyphMetrics {
  float advance = 0;
  fz_rect box = fz_empty_rect;
};

struct GlyphCache {
  struct Key {
    fz_font* font;
    int gid, wmode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.font) ^ (size_t(unsigned(k.gid)) * 0x9E3779B97F4A7C15ull) ^
             size_t(k.wmode);
    }
  };
  std::unordered_map<Key, GlyphMetrics, KeyHash> metrics;
  std::set<fz_font*> held;
  GlyphCache() = default;
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;
  ~GlyphCache();
};

struct Capture {
  fz_device super;
  Page* page;
  GlyphCache* glyphs = nullptr;
  std::vector<int> marks;  // marked-content stack: MCID or -1
  // Beside it, the text a sequence gives for its glyphs (/ActualText), empty
  // where it gives none, and the count of the page's characters when it began.
  struct Actual {
    std::u32string text;
    size_t start = 0;
  };
  std::vector<Actual> actual;
  const void* last_source = nullptr;
  int last_obj = -1;
  // The last path drawn, held until the next: MuPDF frees a path once it is
  // painted and may give its address to the next one, and whether it does
  // differs from run to run, so a fill and a stroke of two paths would read
  // as one path's fill-and-stroke only now and then.
  const fz_path* held_path = nullptr;
  const fz_text* held_text = nullptr;  // the same for text
  // Interpreter hooks we wrap to follow BDC/BMC/EMC.
  void (*orig_BMC)(fz_context*, pdf_processor*, const char*) = nullptr;
  void (*orig_BDC)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*orig_EMC)(fz_context*, pdf_processor*) = nullptr;
  void (*orig_Tf)(fz_context*, pdf_processor*, const char*, pdf_font_desc*, float) = nullptr;
  // The font last selected: fonts of different resources may share one
  // MuPDF font, so the selected font decides which resource a span used.
  pdf_font_desc* current_font = nullptr;
  // The clip in force, as a box on the page: one entry for every clip the
  // device was given and has not popped yet (a form's bounding box among
  // them). A path is seen only inside it.
  std::vector<fz_rect> clips;
  // Spans the clip cuts away whole, held back in drawing order while they
  // may yet start a line that goes on inside the clip: a line whose first
  // words fall outside is still one line, and its cut words are read.
  struct HeldSpan {
    std::unique_ptr<Obj> obj;
    std::vector<Char> chars;
  };
  std::vector<HeldSpan> held_spans;
  // The cut-away spans kept so, by object, and the line each goes on:
  // `leads` for those before the line's part inside the clip.
  struct CutSpan {
    int obj;
    int line;
    bool leads;
  };
  std::vector<CutSpan> cut_spans;
  int cut_lines = 0;
};

thread_local Capture* g_capture = nullptr;

// Whether the glyphs drawn[from, to) are of one text object: their boxes
// make one place.
bool one_object(const Page& p, const std::vector<size_t>& drawn, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k)
    if (p.chars[drawn[k]].obj != p.chars[drawn[from]].obj) return false;
  return true;
}

// Small capitals given their text in capitals (an acronym: the glyphs
// "csv" set a tenth of an em apart, the text "CSV") read as letters apart
// where the line's spaces are narrow. Where the glyphs, blanks at either
// end aside, are the text's letters in another case, in one run (one size,
// one upright line, each close after the last), each glyph is made to
// reach the next, so that they read as one word, in their own letters as
// the page's other small capitals read; their places stay. Returns whether
// they were.
bool spaced_small_capitals(Page& p, const std::vector<size_t>& drawn, const std::u32string& text) {
  auto blank = [&](size_t k) { return p.chars[drawn[k]].ucs == ' ' || p.chars[drawn[k]].ucs == 0xA0; };
  size_t from = 0, to = drawn.size();
  while (from < to && blank(from)) ++from;
  while (to > from && blank(to - 1)) --to;
  if (to - from < 2 || to - from != text.size() || !one_object(p, drawn, from, to)) return false;
  const Char& first = p.chars[drawn[from]];
  const float ul = std::hypot(first.m.a, first.m.b);
  if (!(ul > 0) || !(first.m.a > 0) || std::fabs(first.m.b) > 0.01f * ul || !(first.size > 0)) return false;
  bool other_case = false;
  for (size_t k = from; k < to; ++k) {
    const Char& c = p.chars[drawn[k]];
    const int own = int(c.ucs), given = int(text[k - from]);
    if (c.map_error || fz_tolower(own) != fz_tolower(given) || std::fabs(c.size - first.size) > 0.01f * first.size)
      return false;
    other_case = other_case || own != given;
    if (k == from) continue;
    const Char& b = p.chars[drawn[k - 1]];
    const float gap = c.m.e - b.m.e - b.advance;
    if (gap < -0.1f * c.size || gap > 0.3f * c.size || std::fabs(c.m.f - b.m.f) > 0.1f * c.size) return false;
  }
  if (!other_case) return false;
  for (size_t k = from; k + 1 < to; ++k) {
    Char& c = p.chars[drawn[k]];
    const Char& next = p.chars[drawn[k + 1]];
    c.advance = std::max(c.advance, next.m.e - c.m.e);
    c.loose.x1 = std::max(c.loose.x1, next.loose.x0);
  }
  return true;
}

// The glyphs of a marked sequence that gives their text (/ActualText) read
// as that text where their own reading cannot stand: a glyph of them maps to
// no character (an old Hangul syllable composed in the face, "ᄂᆞᆫ"), or their
// characters are the text's in another order (a Middle Korean tone mark
// drawn left of its syllable but written after it, "〮솅" for "솅〮"). The text
// stands where the glyphs stand, its first character holding their box and
// the rest sharing it, as a ligature's characters do. Elsewhere the glyphs'
// own reading is kept, one character at each glyph's place.
void read_actual_text(Page& p, size_t start, const std::u32string& text) {
  if (start >= p.chars.size()) return;
  std::vector<size_t> drawn;
  for (size_t i = start; i < p.chars.size(); ++i)
    if (!p.chars[i].generated) drawn.push_back(i);
  if (drawn.empty()) return;
  // Letters and marks only, a letter written left to right among them and
  // none right to left: in right-to-left text the glyphs' places order what
  // the line reads (marks set in cells of their own between its letters),
  // and a symbol's text (an emoji's) or a dash is no letter the line lacks.
  bool left_to_right = false;
  for (char32_t u : text) {
    const int gc = ucdn_get_general_category(uint32_t(u));
    const bool letter = gc == UCDN_GENERAL_CATEGORY_LU || gc == UCDN_GENERAL_CATEGORY_LL ||
                        gc == UCDN_GENERAL_CATEGORY_LT || gc == UCDN_GENERAL_CATEGORY_LM ||
                        gc == UCDN_GENERAL_CATEGORY_LO || gc == UCDN_GENERAL_CATEGORY_MN ||
                        gc == UCDN_GENERAL_CATEGORY_MC || gc == UCDN_GENERAL_CATEGORY_ME;
    const int bidi = ucdn_get_bidi_class(uint32_t(u));
    if (!letter || bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL) return;
    left_to_right = left_to_right || bidi == UCDN_BIDI_CLASS_L;
  }
  if (!left_to_right) return;
  if (spaced_small_capitals(p, drawn, text)) return;
  // Glyphs of one text object only: their boxes make one place.
  if (!one_object(p, drawn, 0, drawn.size())) return;
  bool unmapped = false;
  std::u32string own;
  for (size_t i : drawn) {
    const Char& c = p.chars[i];
    if (c.map_error || c.ucs == 0 || c.ucs == 0xFFFE || c.ucs == 0xFFFD) unmapped = true;
    own.push_back(char32_t(c.ucs));
  }
  if (!unmapped) {
    if (own == text) return;
    std::u32string a = own, b = text;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) return;
  }
  // The glyph standing first along the line gives the origin; the advance
  // reaches the end of the glyph standing furthest.
  const Char& first = p.chars[drawn[0]];
  float ux = first.m.a, uy = first.m.b;
  const float ul = std::hypot(ux, uy);
  if (!(ul > 0)) return;
  ux /= ul, uy /= ul;
  auto along = [&](const Char& c) { return (c.m.e - first.m.e) * ux + (c.m.f - first.m.f) * uy; };
  size_t lead = drawn[0];
  for (size_t i : drawn)
    if (along(p.chars[i]) < along(p.chars[lead])) lead = i;
  Char head = p.chars[lead];
  const float origin = along(head);
  float reach = 0;
  for (size_t i : drawn) {
    const Char& c = p.chars[i];
    head.loose = fz_union_rect(head.loose, c.loose);
    head.tight = fz_union_rect(head.tight, c.tight);
    reach = std::max(reach, along(c) - origin + c.advance);
  }
  head.advance = reach;
  head.map_error = false;
  p.chars.resize(drawn[0]);
  for (char32_t u : text) {
    head.ucs = unsigned(u);
    p.chars.push_back(head);
  }
}

int current_mcid(const Capture& c) {
  for (auto it = c.marks.rbegin(); it != c.marks.rend(); ++it)
    if (*it >= 0) return *it;
  return -1;
}

// MuPDF holds a text object's glyphs until its end (ET) and then shows or
// hides them all by the layers in force there. Slides that step through a
// layer each line inside one text object (a line in a layer hidden in the
// initial view, the next in one shown) would read by the layer the object
// ends in: a hidden step's line read, a shown one lost. So the glyphs held
// are given out where the content turns hidden or shown again, each under
// the layers it was drawn in, as a viewer paints them. The run processor's
// ET only gives them out: the text matrix stays and the object goes on.
void give_out_held_text(fz_context* cx, pdf_processor* proc) {
  if (proc->op_ET) proc->op_ET(cx, proc);
}

void hook_BMC(fz_context* cx, pdf_processor* proc, const char* tag) {
  if (g_capture) {
    g_capture->marks.push_back(-1);
    g_capture->actual.push_back({});
    if (g_capture->orig_BMC) g_capture->orig_BMC(cx, proc, tag);
  }
}
void hook_BDC(fz_context* cx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  if (g_capture) {
    if (proc->hidden == 0 && tag && std::strcmp(tag, "OC") == 0 &&
        pdf_is_ocg_hidden(cx, g_capture->page->doc->doc, nullptr, proc->usage, cooked))
      give_out_held_text(cx, proc);
    int mcid = -1;
    pdf_obj* v = dget(cooked ? cooked : raw, "MCID");
    if (pdf_is_int(cx, v)) mcid = pdf_to_int(cx, v);
    g_capture->marks.push_back(mcid);
    Capture::Actual actual;
    if (pdf_obj* a = dget(cooked ? cooked : raw, "ActualText"); a && pdf_is_string(cx, a)) {
      const std::string text = text_of(a);
      for (size_t i = 0; i < text.size();) {
        const textkit::Utf8Char u = textkit::utf8_char_at(text, i);
        actual.text.push_back(u.len ? u.cp : 0xFFFD);
        i += u.len ? u.len : 1;
      }
      actual.start = g_capture->page->chars.size();
    }
    g_capture->actual.push_back(std::move(actual));
    if (g_capture->orig_BDC) g_capture->orig_BDC(cx, proc, tag, raw, cooked);
  }
}
void hook_Tf(fz_context* cx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
  if (g_capture) {
    g_capture->current_font = font;
    if (g_capture->orig_Tf) g_capture->orig_Tf(cx, proc, name, font, size);
  }
}
void hook_EMC(fz_context* cx, pdf_processor* proc) {
  if (g_capture) {
    if (proc->hidden == 1) give_out_held_text(cx, proc);  // the last hidden sequence ends
    if (!g_capture->marks.empty()) g_capture->marks.pop_back();
    if (!g_capture->actual.empty()) {
      const Capture::Actual a = std::move(g_capture->actual.back());
      g_capture->actual.pop_back();
      if (!a.text.empty()) read_actual_text(*g_capture->page, a.start, a.text);
    }
    if (g_capture->orig_EMC) g_capture->orig_EMC(cx, proc);
  }
}

Obj& new_obj(Capture* c, int type, const void* source) {
  c->page->objs.push_back(std::make_unique<Obj>());
  Obj& o = *c->page->objs.back();
  o.type = type;
  o.mcid = current_mcid(*c);
  o.source = source;
  c->last_source = source;
  c->last_obj = int(c->page->objs.size()) - 1;
  return o;
}

void set_bounds(Obj& o, fz_rect r) {
  if (fz_is_empty_rect(r) && !(r.x0 <= r.x1 && r.y0 <= r.y1)) return;
  o.l = r.x0, o.b = r.y0, o.r = r.x1, o.t = r.y1;
  o.has_bounds = true;
}

struct PathWalk {
  std::vector<Seg>* out;
  fz_matrix ctm;
  float sx = 0, sy = 0;
};
void pw_move(fz_context*, void* a, float x, float y) {
  auto* w = static_cast<PathWalk*>(a);
  fz_point p = fz_transform_point_xy(x, y, w->ctm);
  w->out->push_back({p.x, p.y, FPDF_SEGMENT_MOVETO, false});
}
void pw_line(fz_context*, void* a, float x, float y) {
  auto* w = static_cast<PathWalk*>(a);
  fz_point p = fz_transform_point_xy(x, y, w->ctm);
  w->out->push_back({p.x, p.y, FPDF_SEGMENT_LINETO, false});
}
void pw_curve(fz_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto* w = static_cast<PathWalk*>(a);
  for (auto [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}, std::pair{x3, y3}}) {
    fz_point p = fz_transform_point_xy(x, y, w->ctm);
    w->out->push_back({p.x, p.y, FPDF_SEGMENT_BEZIERTO, false});
  }
}
void pw_close(fz_context*, void* a) {
  auto* w = static_cast<PathWalk*>(a);
  if (!w->out->empty()) w->out->back().close = true;
}
const fz_path_walker kWalker = {pw_move, pw_line, pw_curve, pw_close, nullptr, nullptr, nullptr, nullptr};

void keep_last_path(Capture* c, const fz_path* path) {
  if (c->held_path == path) return;
  fz_drop_path(ctx(), c->held_path);
  c->held_path = fz_keep_path(ctx(), path);
}

void keep_last_text(Capture* c, const fz_text* text) {
  if (c->held_text == text) return;
  fz_drop_text(ctx(), c->held_text);
  c->held_text = fz_keep_text(ctx(), text);
}

void add_path(Capture* c, const fz_path* path, fz_matrix ctm, bool fill, int even_odd,
              const fz_stroke_state* stroke, fz_colorspace* cs, const float* color, float alpha) {
  // Fill-and-stroke reaches the device as two calls on the same path. The
  // last path is held (see `keep_last_path`), so no later path takes its
  // address and the pointer is proof.
  keep_last_path(c, path);
  if (!fill && c->last_source == path && c->last_obj >= 0) {
    Obj& o = *c->page->objs[c->last_obj];
    std::vector<Seg> segs;
    PathWalk pw{&segs, ctm};
    fz_try(ctx()) { fz_walk_path(ctx(), path, &kWalker, &pw); }
    fz_catch(ctx()) {}
    bool same = segs.size() == o.segs.size();
    for (size_t i = 0; same && i < segs.size(); ++i)
      same = segs[i].x == o.segs[i].x && segs[i].y == o.segs[i].y && segs[i].type == o.segs[i].type;
    if (o.type == FPDF_PAGEOBJ_PATH && !o.stroked && same) {
      o.stroked = true;
      o.has_stroke = true;
      to_rgba(cs, color, alpha, o.stroke);
      o.stroke_width = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 0;
      fz_rect r = fz_empty_rect;
      fz_try(ctx()) { r = fz_bound_path(ctx(), path, stroke, ctm); }
      fz_catch(ctx()) { r = fz_empty_rect; }
      if (!fz_is_empty_rect(r)) set_bounds(o, fz_union_rect(fz_make_rect(o.l, o.b, o.r, o.t), r));
      return;
    }
  }
  fz_rect r = fz_empty_rect;
  fz_try(ctx()) { r = fz_bound_path(ctx(), path, fill ? nullptr : stroke, ctm); }
  fz_catch(ctx()) { r = fz_empty_rect; }
  // What the clip cuts away is not drawn: an included drawing's canvas,
  // filled well past the bounding box it is shown through, reaches no
  // further than that box; a path wholly outside is not on the page.
  if (!c->clips.empty() && !fz_is_empty_rect(r)) {
    r = fz_intersect_rect(r, c->clips.back());
    if (fz_is_empty_rect(r)) return;
  }
  Obj& o = new_obj(c, FPDF_PAGEOBJ_PATH, path);
  PathWalk w{&o.segs, ctm};
  fz_try(ctx()) { fz_walk_path(ctx(), path, &kWalker, &w); }
  fz_catch(ctx()) {}
  // Grown a segment at a time, the segments may hold up to twice their
  // room, for as long as the page is open: a drawing's page holds millions.
  if (o.segs.capacity() - o.segs.size() > o.segs.size() / 4) o.segs.shrink_to_fit();
  set_bounds(o, r);
  if (fill) {
    o.fill_mode = even_odd ? 1 : 2;
    o.has_fill = true;
    to_rgba(cs, color, alpha, o.fill);
  } else {
    o.stroked = true;
    o.has_stroke = true;
    to_rgba(cs, color, alpha, o.stroke);
    o.stroke_width = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 0;
  }
}

void d_fill_path(fz_context*, fz_device* d, const fz_path* path, int even_odd, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params) {
  add_path(reinterpret_cast<Capture*>(d), path, ctm, true, even_odd, nullptr, cs, color, alpha);
}
void d_stroke_path(fz_context*, fz_device* d, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params) {
  add_path(reinterpret_cast<Capture*>(d), path, ctm, false, 0, st, cs, color, alpha);
}

float norm_angle(float a) {
  while (a < 0) a += float(2 * M_PI);
  while (a >= float(2 * M_PI)) a -= float(2 * M_PI);
  return a;
}

// The offset of `next`'s origin from `prev`'s, along and across `prev`'s
// baseline; false when `prev` has no baseline to measure along.
bool offset_in_frame(const Char& prev, const Char& next, float& along, float& across) {
  const float ul = std::hypot(prev.m.a, prev.m.b);
  if (!(ul > 0)) return false;
  const float ux = prev.m.a / ul, uy = prev.m.b / ul;
  const float dx = next.m.e - prev.m.e, dy = next.m.f - prev.m.f;
  along = dx * ux + dy * uy;
  across = -dx * uy + dy * ux;
  return true;
}

// Adds the generated space or line break PDFium-style text pages put between
// words and lines that the content stream does not separate itself.
void maybe_generate(Page& p, const Char& next) {
  if (p.chars.empty()) return;
  const Char& prev = p.chars.back();
  if (prev.generated || prev.size <= 0) return;
  if (prev.ucs == ' ' || next.ucs == ' ' || prev.ucs == '\n' || prev.ucs == '\r') return;
  float along = 0, across = 0;
  if (!offset_in_frame(prev, next, along, across)) return;
  Char g;
  g.generated = true;
  g.size = prev.size;
  g.m = prev.m;
  g.angle = prev.angle;
  g.loose = g.tight = fz_make_rect(prev.tight.x1, prev.tight.y0, prev.tight.x1, prev.tight.y1);
  if (std::fabs(across) > 0.5f * prev.size || along < -0.5f * prev.size) {
    g.ucs = '\r';
    p.chars.push_back(g);
    g.ucs = '\n';
    p.chars.push_back(g);
  } else if (along - prev.advance > 0.25f * std::min(prev.size, next.size)) {
    g.ucs = ' ';
    p.chars.push_back(g);
  }
}

// The length of (c, d), as the C library's hypotf gives it for finite values
// (the sum of squares in double precision, rounded once), without its call
// on every glyph.
float glyph_scale(float c, float d) {
  if (!std::isfinite(c) || !std::isfinite(d)) return std::hypot(c, d);
  return float(std::sqrt(double(c) * double(c) + double(d) * double(d)));
}

GlyphCache::~GlyphCache() {
  for (fz_font* f : held) fz_drop_font(ctx(), f);
}

GlyphMetrics glyph_metrics(GlyphCache& cache, fz_font* font, int gid, int wmode) {
  const GlyphCache::Key key{font, gid, wmode};
  auto it = cache.metrics.find(key);
  if (it != cache.metrics.end()) return it->second;
  GlyphMetrics m;
  fz_try(ctx()) { m.advance = fz_advance_glyph(ctx(), font, gid, wmode); }
  fz_catch(ctx()) { m.advance = 0; }
  fz_try(ctx()) { m.box = fz_bound_glyph(ctx(), font, gid, fz_identity); }
  fz_catch(ctx()) { m.box = fz_empty_rect; }
  if (cache.held.insert(font).second) fz_keep_font(ctx(), font);
  cache.metrics.emplace(key, m);
  return m;
}

// How many ems of the text's font size a Type 3 font's em is. Its glyph
// space is its own: most writers scale it so that the font size is the
// em, but Ghostscript's bitmap fonts draw in device pixels under a unit
// matrix and set the text at a size of about a hundredth of a point, so
// that boxes and gaps measured in the font size vanish. Such a font shows
// itself by its advances: ems wide instead of about half an em. Its em is
// taken as twice its median advance, as for a text face; any other font's
// is the font size.
float type3_em_scale(fz_font* font) {
  if (!font || !font->t3procs) return 1;
  std::vector<float> advances;
  for (int gid = 0; gid < 256; ++gid) {
    if (!font->t3procs[gid]) continue;
    float a = 0;
    fz_try(ctx()) { a = fz_advance_glyph(ctx(), font, gid, 0); }
    fz_catch(ctx()) { a = 0; }
    if (a > 0) advances.push_back(a);
  }
  if (advances.empty()) return 1;
  std::nth_element(advances.begin(), advances.begin() + advances.size() / 2, advances.end());
  const float median = advances[advances.size() / 2];
  return median > 4 ? 2 * median : 1;
}

// Walks a composite font's Widths code by code, each width over 50
// thousandths with its glyph and the program's advance for it in ems (0
// where it has none), until `take(width, gid, advance)` says it has enough.
// Narrower widths are skipped unread: no sample weighs them.
template <class Take>
void sample_cid_advances(const FontInfo& f, Take take) {
  const pdf_font_desc* d = f.desc;
  bool more = true;
  for (int k = 0; k < d->hmtx_len && more; ++k)
    for (int cid = d->hmtx[k].lo; cid <= d->hmtx[k].hi && more; ++cid) {
      const int wu = d->hmtx[k].w;
      if (wu <= 50) continue;
      int gid = -1;
      float a = 0;
      fz_try(ctx()) {
        gid = pdf_font_cid_to_gid(ctx(), f.desc, cid);
        a = gid > 0 ? fz_advance_glyph(ctx(), f.font, gid, 0) : 0;
      }
      fz_catch(ctx()) { a = 0; }
      more = take(wu, gid, a);
    }
}

// How many ems of the text's font size an embedded CID font's glyphs are
// drawn at. LuaTeX embeds a face drawn in 2048 or 2816 units an em under
// the usual thousandth and sets the font size that much smaller: every
// glyph is drawn that many times as large as its Widths place it, the
// kerns between glyphs make up the rest of each advance, and a reader sees
// the drawn size. The program's own advances show the ratio, and its
// glyphs' boxes must be drawn that large too (a program whose advances are
// in other units than it draws in is left alone). Only a ratio nearly every
// glyph shares, and far from one, is the face's.
float program_em_scale(Doc* doc, FontInfo& f) {
  if (f.simple || !f.desc || !f.font || f.font->t3procs || !f.embedded) return 1;
  float* cached = doc && f.object > 0 ? &doc->em_scales.try_emplace(f.object, 0.f).first->second : nullptr;
  if (cached && *cached > 0) return *cached;
  struct Sample {
    int gid;
    float w;
  };
  std::vector<Sample> samples;
  std::vector<float> ratios;
  sample_cid_advances(f, [&](int wu, int gid, float a) {
    const float w = float(wu) / 1000.f;
    if (a > 0.05f) ratios.push_back(a / w), samples.push_back({gid, w});
    return ratios.size() < 64;
  });
  auto shared_median = [](std::vector<float> v, float tolerance) -> std::optional<float> {
    if (v.size() < 8) return std::nullopt;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    const float median = v[v.size() / 2];
    const size_t agree = size_t(std::count_if(
        v.begin(), v.end(), [&](float r) { return std::fabs(r - median) <= tolerance * median; }));
    if (10 * agree < 9 * v.size()) return std::nullopt;
    return median;
  };
  float scale = 1;
  if (auto k = shared_median(ratios, 0.01f); k && !(*k < 1.5f && *k > 1 / 1.5f)) {
    // Drawn at that scale, a glyph's ink spans most of its scaled advance.
    std::vector<float> inks;
    for (const auto& sm : samples) {
      fz_rect b = fz_empty_rect;
      fz_try(ctx()) { b = fz_bound_glyph(ctx(), f.font, sm.gid, fz_identity); }
      fz_catch(ctx()) { b = fz_empty_rect; }
      if (!fz_is_empty_rect(b) && !fz_is_infinite_rect(b)) inks.push_back((b.x1 - b.x0) / sm.w);
    }
    if (inks.size() >= 8) {
      std::nth_element(inks.begin(), inks.begin() + long(inks.size() / 2), inks.end());
      const float ink = inks[inks.size() / 2];
      if (ink >= 0.5f * *k && ink <= 1.2f * *k) scale = *k;
    }
  }
  if (cached) *cached = scale;
  return scale;
}

float font_em_scale(FontInfo& f, Doc* doc = nullptr) {
  if (f.em_scale == 0)
    f.em_scale = f.font && f.font->t3procs ? type3_em_scale(f.font) : program_em_scale(doc, f);
  return f.em_scale;
}

// How much wider the PDF sets a simple font's glyphs than its embedded
// program advances them: a face condensed or expanded by its map (pdfTeX's
// ExtendFont) scales the program's FontMatrix across, which the program's
// own advances leave out, while the PDF places each glyph by its Widths.
// The character cells must span those advances, else a condensed line's
// cells overlap by a word space and an expanded word's part between its
// letters. Only a ratio every glyph shares is the face's: a few codes whose
// Widths disagree with their glyphs are the writer's, and stay as they are.
float program_advance_scale(Doc* doc, FontInfo& f) {
  if (f.advance_scale > 0) return f.advance_scale;
  float* cached =
      doc && f.object > 0 ? &doc->advance_scales.try_emplace(f.object, 0.f).first->second : nullptr;
  if (cached && *cached > 0) return f.advance_scale = *cached;
  float scale = 1;
  if (f.simple && f.desc && f.font && !f.font->t3procs && f.embedded) {
    std::vector<float> ratios;
    for (unsigned code = 0; code < 256; ++code) {
      const int gid = gid_for_code(&f, code);
      if (gid <= 0) continue;
      float w = 0, a = 0;
      fz_try(ctx()) {
        w = pdf_lookup_hmtx(ctx(), f.desc, pdf_lookup_cmap(f.desc->encoding, code)).w / 1000.f;
        a = fz_advance_glyph(ctx(), f.font, gid, 0);
      }
      fz_catch(ctx()) { w = a = 0; }
      if (w > 0.05f && a > 0.05f) ratios.push_back(w / a);
    }
    if (ratios.size() >= 8) {
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      const float median = ratios[ratios.size() / 2];
      const size_t agree = size_t(std::count_if(
          ratios.begin(), ratios.end(), [&](float r) { return std::fabs(r - median) <= 0.01f * median; }));
      if (std::fabs(median - 1) > 0.03f && 10 * agree >= 9 * ratios.size()) scale = median;
    }
  }
  if (cached) *cached = scale;
  return f.advance_scale = scale;
}

// Whether a composite font's cells span the widths the PDF places its
// glyphs by rather than its embedded program's advances. An instance of a
// variable face is embedded with its own outlines but the default
// instance's advances (a regular weight drawn with the black weight's
// widths): each glyph's program advance is off by its own amount, and the
// cells of a line's words overlap across their word spaces. Only where
// most glyphs disagree and the PDF's widths hold nearly every glyph's ink
// is that read so; a ratio the glyphs share is program_em_scale's.
bool cells_by_pdf_widths(Doc* doc, FontInfo& f) {
  if (f.cells_by_widths >= 0) return f.cells_by_widths > 0;
  int8_t* cached = doc && f.object > 0 ? &doc->cells_by_widths.try_emplace(f.object, int8_t(-1)).first->second
                                       : nullptr;
  if (cached && *cached >= 0) return (f.cells_by_widths = *cached) > 0;
  bool by_widths = false;
  const fz_font* font = f.font;
  if (!f.simple && f.desc && font && !font->t3procs && f.embedded && font->width_table &&
      font_em_scale(f, doc) == 1) {
    int samples = 0, disagree = 0, ink_held = 0;
    std::set<int> widths;
    sample_cid_advances(f, [&](int wu, int gid, float a) {
      if (!(a > 0.05f)) return true;
      const float w = float(wu) / 1000.f;
      fz_rect b = fz_empty_rect;
      bool bounded = true;
      fz_try(ctx()) { b = fz_bound_glyph(ctx(), f.font, gid, fz_identity); }
      fz_catch(ctx()) { bounded = false; }
      // A glyph the subset left empty says nothing of its advance.
      if (!bounded || fz_is_infinite_rect(b) || !(b.x1 - b.x0 > 0.01f) || !(b.y1 - b.y0 > 0.01f)) return true;
      ++samples;
      widths.insert(wu);
      if (std::fabs(a - w) > 0.05f * w) ++disagree;
      if (b.x1 <= w + 0.05f && b.x0 >= -0.05f) ++ink_held;
      return samples < 64;
    });
    by_widths = samples >= 8 && widths.size() >= 3 && 2 * disagree >= samples && 10 * ink_held >= 9 * samples;
  }
  f.cells_by_widths = by_widths ? 1 : 0;
  if (cached) *cached = f.cells_by_widths;
  return by_widths;
}

// The width the PDF gives a glyph of a font, in ems.
float pdf_glyph_width(const fz_font* font, int gid) {
  return float(gid < font->width_count ? font->width_table[gid] : font->width_default) / 1000.f;
}

// Whether `text` shows the very characters, at the very places, of the
// text objects made last: the same words drawn again to stroke them (an
// outline or a coloured edge over a paint) are those words' stroke.
bool repeats_last_text(const Capture* c, const fz_text* text, fz_matrix ctm) {
  const Page& p = *c->page;
  // The last objects' characters end the page's list.
  size_t k = p.chars.size();
  while (k > 0 && (p.chars[k - 1].generated || p.chars[k - 1].obj >= c->last_obj)) --k;
  auto next_drawn = [&] {
    while (k < p.chars.size() && p.chars[k].generated) ++k;
    return k < p.chars.size() ? &p.chars[k++] : nullptr;
  };
  size_t seen = 0;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    // Within a twentieth of an em: the edge may be set with its own kerning.
    const fz_matrix full = fz_concat(span->trm, ctm);
    const float near = 0.05f * glyph_scale(full.c, full.d);
    bool after_long = false;  // the items after a long text's glyph were not read
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.gid < 0 && after_long) continue;
      const Char* ch = next_drawn();
      const fz_point origin = fz_transform_point(fz_make_point(it.x, it.y), ctm);
      // A glyph read from a long text stands for the reader's one character.
      const bool long_text = ch && ch->long_rest > 0 && it.gid >= 0;
      if (!ch || (!long_text && ch->ucs != (it.ucs < 0 ? 0xFFFEu : unsigned(it.ucs))) ||
          !(std::fabs(ch->m.e - origin.x) <= near) || !(std::fabs(ch->m.f - origin.y) <= near))
        return false;
      if (long_text) k += ch->long_rest;
      after_long = long_text;
      ++seen;
    }
  }
  return seen > 0 && !next_drawn();
}

// The last drawn character before `end`, or nothing.
const Char* last_drawn_before(const std::vector<Char>& chars, size_t end) {
  while (end > 0)
    if (!chars[--end].generated) return &chars[end];
  return nullptr;
}

// The first drawn character from `from` on, or nothing.
const Char* first_drawn_from(const std::vector<Char>& chars, size_t from) {
  for (; from < chars.size(); ++from)
    if (!chars[from].generated) return &chars[from];
  return nullptr;
}

// Whether `next` goes on the line `prev` ends: set the same way, on its
// baseline (a sub- or superscript's shift allowed) and no more than an em
// past its pen, as the words of one line follow each other.
bool goes_on_line(const Char& prev, const Char& next) {
  if (!(prev.size > 0) || !(next.size > 0)) return false;
  float along = 0, across = 0;
  if (!offset_in_frame(prev, next, along, across)) return false;
  const float ul = std::hypot(prev.m.a, prev.m.b), vl = std::hypot(next.m.a, next.m.b);
  if (!(vl > 0)) return false;
  if ((next.m.a * (prev.m.a / ul) + next.m.b * (prev.m.b / ul)) / vl < 0.99f) return false;
  along -= prev.advance;
  const float em = std::max(prev.size, next.size);
  return std::fabs(across) <= 0.5f * em && along >= -0.5f * em && along <= em;
}

// Appends a span's characters, the spaces or line breaks generated before
// its first one made again against the character now before it. Drawn
// characters take the span's object `obj`; generated ones stay of no
// object, as they are everywhere else.
void append_span_chars(Page& p, std::vector<Char>& chars, int obj) {
  size_t from = 0;
  while (from < chars.size() && chars[from].generated) ++from;
  if (from < chars.size()) maybe_generate(p, chars[from]);
  for (size_t k = from; k < chars.size(); ++k) {
    if (!chars[k].generated) chars[k].obj = obj;
    p.chars.push_back(chars[k]);
  }
}

void add_text(Capture* c, const fz_text* text, fz_matrix ctm, int mode, fz_colorspace* cs, const float* color,
              float alpha) {
  // Fill then stroke (or clip) of the same text is one text object: the
  // second call of one text object, or the same characters drawn again in
  // their places, is a stroke or clip after a paint. The last text is held
  // as the last path is, so the pointer is proof and no other text is
  // taken for it.
  keep_last_text(c, text);
  // Words stroked and then painted in their places (a white edge under
  // black letters) are one text object too.
  const Obj* last = c->last_obj >= 0 ? c->page->objs[c->last_obj].get() : nullptr;
  const bool paint_after_stroke =
      mode == 0 && last && last->type == FPDF_PAGEOBJ_TEXT && last->render_mode == 1;
  const bool after_paint =
      mode != 0 && mode != 3 && last && last->type == FPDF_PAGEOBJ_TEXT && last->render_mode <= 1;
  if ((paint_after_stroke && repeats_last_text(c, text, ctm)) ||
      (after_paint && (c->last_source == text || repeats_last_text(c, text, ctm)))) {
    const void* first = last->source;
    for (size_t i = c->last_obj; i < c->page->objs.size(); ++i) {
      Obj& o = *c->page->objs[i];
      if (o.type != FPDF_PAGEOBJ_TEXT || o.source != first) continue;
      if (mode == 0 && o.render_mode == 1) {
        o.render_mode = 2;
        o.has_fill = true;
        to_rgba(cs, color, alpha, o.fill);
      } else if (mode == 1 && o.render_mode == 0) {
        o.render_mode = 2;
        o.has_stroke = true;
        to_rgba(cs, color, alpha, o.stroke);
      }
    }
    return;
  }
  Page& p = *c->page;
  int first_obj = -1;
  // A span the clip in force cuts away whole is not drawn (the labels of a
  // picture shown through a window onto part of it): it is no text of the
  // page. One that the clip's edge crosses is kept whole, and so are the
  // spans cut away before and after it along its line: the window cuts
  // the line, not its words (a framed panel's lines running past its edge,
  // a turned paragraph whose line starts fall outside its box).
  const fz_rect clip = c->clips.empty() ? fz_infinite_rect : c->clips.back();
  const bool clipped = !fz_is_infinite_rect(clip);
  for (fz_text_span* span = text->head; span; span = span->next) {
    const size_t chars_before = p.chars.size();
    const int last_obj_before = c->last_obj;
    const void* last_source_before = c->last_source;
    Obj& o = new_obj(c, FPDF_PAGEOBJ_TEXT, text);
    int oi = int(p.objs.size()) - 1;
    bool shown = !clipped;
    if (first_obj < 0) first_obj = oi;
    // The span is no text of the page (yet): its characters and object go,
    // and the last object is again the one before it.
    auto take_back = [&] {
      p.chars.resize(chars_before);
      p.objs.pop_back();
      c->last_obj = last_obj_before;
      c->last_source = last_source_before;
      if (first_obj == oi) first_obj = -1;
    };
    o.render_mode = mode;
    o.font = nullptr;
    if (c->current_font && c->current_font->font == span->font) {
      auto dit = p.font_by_desc.find(c->current_font);
      if (dit != p.font_by_desc.end()) o.font = dit->second;
    }
    if (!o.font) {
      auto fit = p.font_by_fz.find(span->font);
      if (fit != p.font_by_fz.end()) o.font = fit->second;
    }
    if (mode == 1)
      o.has_stroke = true, to_rgba(cs, color, alpha, o.stroke);
    else
      o.has_fill = true, to_rgba(cs, color, alpha, o.fill);
    fz_rect obox = fz_empty_rect;
    float asc = 0.9f, desc = -0.2f;
    fz_try(ctx()) {
      asc = fz_font_ascender(ctx(), span->font);
      desc = fz_font_descender(ctx(), span->font);
    }
    fz_catch(ctx()) { asc = 0.9f, desc = -0.2f; }
    if (o.font && o.font->has_extent) asc = o.font->ascent, desc = o.font->descent;
    // An extent far taller than the em (a CJK font box that holds its vertical forms, taken when the
    // descriptor gives no Ascent and Descent) makes a line's boxes cover the lines around it.
    if (asc - desc <= 0.1f || asc - desc > 1.6f) asc = 0.9f, desc = -0.2f;
    const float em =
        o.font && o.font->font == span->font ? font_em_scale(*o.font, p.doc) : type3_em_scale(span->font);
    asc *= em, desc *= em;
    // The span drawn in the font object's own face, across: its program's
    // advances are the ones to scale or to set aside for the PDF's widths.
    const bool own_across = o.font && o.font->font == span->font && span->wmode == 0;
    const float advance_scale = own_across ? program_advance_scale(p.doc, *o.font) : 1;
    const bool by_widths = own_across && cells_by_pdf_widths(p.doc, *o.font);
    unsigned last_code = 0;
    // A long text holds all of its glyph's characters: any more the reader
    // gives the glyph (from a shorter entry for the same code) are not read.
    bool last_long = false;
    // A span's glyphs differ only in where they stand: their size, angle and
    // scaled matrix are read once from the span's matrix (the glyph's origin
    // moves only the matrix's translation, which is its origin mapped by ctm).
    const fz_matrix span_full = fz_concat(span->trm, ctm);
    const float size = glyph_scale(span_full.c, span_full.d);
    const float span_angle = norm_angle(std::atan2(span_full.b, span_full.a));
    // The pen moves along the baseline by the matrix's width, not its height:
    // a face stretched across (a logo's line set wider than tall) advances
    // further than its size, and measured by the size every letter would
    // stand a word space from the next. A face widened or narrowed by a few
    // per cent to justify its line (pdfTeX's font expansion) keeps the
    // size's measure, on which the word-space bar was set.
    const float width_scale = span->wmode ? size : glyph_scale(span_full.a, span_full.b);
    const float pen_scale = std::fabs(width_scale - size) > 0.1f * size ? width_scale : size;
    fz_matrix unit = span_full;
    if (size > 0) unit.a /= size, unit.b /= size, unit.c /= size, unit.d /= size;
    // A vertical font's glyphs stand upright but follow each other down the
    // page, a column a line (CJK set vertically): their text runs along the
    // frame turned a quarter clockwise, glyph after glyph along its x and
    // the columns stacked along its y, as the lines of turned text are.
    fz_matrix frame = unit;
    float angle = span_angle;
    if (span->wmode) {
      frame.a = -unit.c, frame.b = -unit.d, frame.c = unit.a, frame.d = unit.b;
      angle = norm_angle(std::atan2(frame.b, frame.a));
    }
    // A glyph's cell stands upright on its baseline however the glyphs are
    // sheared (a face slanted by its matrix): the box of the sheared cell
    // reaches a fifth of an em past each side, and neighbours overlap by
    // more than a tight word space. The cell's height is taken square to
    // the baseline.
    fz_matrix cell_shape = span_full;
    if (const float base = span_full.a * span_full.a + span_full.b * span_full.b; base > 0) {
      const float k = (span_full.a * span_full.c + span_full.b * span_full.d) / base;
      if (std::fabs(k) > 0.01f) cell_shape.c -= k * span_full.a, cell_shape.d -= k * span_full.b;
    }
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.gid < 0 && last_long) continue;
      last_long = false;
      Char ch;
      ch.obj = oi;
      fz_matrix full = span_full;
      const fz_point origin = fz_transform_point(fz_make_point(it.x, it.y), ctm);
      full.e = origin.x, full.f = origin.y;
      fz_matrix cell = cell_shape;
      cell.e = origin.x, cell.f = origin.y;
      ch.size = size * em;
      ch.m = frame;
      ch.m.e = origin.x, ch.m.f = origin.y;
      ch.angle = angle;
      if (it.ucs < 0)
        ch.ucs = 0xFFFE;
      else
        ch.ucs = unsigned(it.ucs);
      ch.map_error = it.ucs == 0xFFFD || it.ucs == 0;
      const std::vector<int>* long_text = nullptr;
      if (it.gid < 0) {
        ch.code = last_code;  // more text for the glyph before
      } else {
        ch.code = code_for_gid(p.doc, o.font, it.gid, ch.ucs);
        last_code = ch.code;
        // A text the reader's map could not hold is the glyph's, not the
        // reading of its name it fell back on.
        if (o.font && o.font->long_texts)
          if (auto lt = o.font->long_texts->find(ch.code); lt != o.font->long_texts->end()) {
            long_text = &lt->second;
            last_long = true;
            ch.ucs = unsigned(lt->second.front());
            ch.map_error = false;
            ch.long_rest = uint8_t(std::min<size_t>(lt->second.size() - 1, 255));
          }
      }
      GlyphMetrics glyph;
      if (it.gid >= 0) glyph = glyph_metrics(*c->glyphs, span->font, it.gid, span->wmode);
      // A vertical face with no vertical metrics of its own advances a full
      // em down the column, the default a PDF gives such fonts.
      if (span->wmode && it.gid >= 0 && !(glyph.advance > 0)) glyph.advance = 1.0f;
      const float adv =
          by_widths && it.gid >= 0 ? pdf_glyph_width(span->font, it.gid) : glyph.advance * advance_scale;
      ch.advance = adv * pen_scale;
      ch.loose = fz_transform_rect(fz_make_rect(0, desc, adv, asc), cell);
      fz_rect tight = fz_empty_rect;
      if (it.gid >= 0) {
        const fz_rect g = glyph.box;
        // A substitute font lacking the glyph reports its whole font box,
        // ems wide: such a box is no glyph's, the character cell stands in.
        bool plausible = !fz_is_empty_rect(g) && !fz_is_infinite_rect(g) && g.x0 > -0.5f * em &&
                         g.x1 < std::max(adv, 0.f) + 0.5f * em && g.y0 > desc - 0.5f * em &&
                         g.y1 < asc + 0.5f * em;
        tight = plausible ? fz_transform_rect(g, full) : ch.loose;
      }
      if (fz_is_empty_rect(tight) || fz_is_infinite_rect(tight)) {
        fz_point o0 = fz_transform_point_xy(0, 0, full);
        fz_point o1 = fz_transform_point_xy(adv, 0, full);
        tight = fz_make_rect(std::min(o0.x, o1.x), std::min(o0.y, o1.y), std::max(o0.x, o1.x),
                             std::max(o0.y, o1.y));
      }
      ch.tight = tight;
      // The further characters of a ligature share its glyph's boxes and
      // advance, as PDFium reports them: they are one glyph, so no gap and no
      // generated space may fall inside it.
      if (it.gid < 0 && !p.chars.empty() && p.chars.back().obj == oi && !p.chars.back().generated) {
        const Char& head = p.chars.back();
        ch.loose = head.loose, ch.tight = head.tight, ch.advance = head.advance;
      }
      obox = fz_is_empty_rect(obox) && obox.x0 > obox.x1 ? ch.loose : fz_union_rect(obox, ch.loose);
      if (!shown)
        shown = ch.loose.x0 <= clip.x1 && ch.loose.x1 >= clip.x0 && ch.loose.y0 <= clip.y1 &&
                ch.loose.y1 >= clip.y0;
      maybe_generate(p, ch);
      p.chars.push_back(ch);
      // The rest of a long text goes on in the glyph's boxes, as a
      // ligature's further characters do.
      if (long_text)
        for (size_t k = 1; k <= ch.long_rest; ++k) {
          Char more = ch;
          more.ucs = unsigned((*long_text)[k]);
          more.long_rest = 0;
          p.chars.push_back(more);
        }
    }
    const Char* head = first_drawn_from(p.chars, chars_before);
    if (!shown && span->len > 0 && head) {
      const Char* before = last_drawn_before(p.chars, chars_before);
      const bool after_held = !c->held_spans.empty() && [&] {
        const auto& last = c->held_spans.back().chars;
        const Char* end = last_drawn_before(last, last.size());
        return end && goes_on_line(*end, *head);
      }();
      // Held spans it does not go on from are no part of its line: they
      // were cut away whole.
      if (!after_held) c->held_spans.clear();
      // Going on from the kept line before it, it is kept; else it is held
      // in case the line goes on into the clip.
      const bool goes_on = c->held_spans.empty() && before && goes_on_line(*before, *head);
      if (goes_on) {
        const bool same_line = !c->cut_spans.empty() && c->cut_spans.back().obj == before->obj &&
                               !c->cut_spans.back().leads;
        c->cut_spans.push_back({oi, same_line ? c->cut_spans.back().line : ++c->cut_lines, false});
      }
      if (!goes_on) {
        set_bounds(o, obox);
        Capture::HeldSpan held{std::move(p.objs.back()), {p.chars.begin() + long(chars_before), p.chars.end()}};
        c->held_spans.push_back(std::move(held));
        take_back();
        continue;
      }
    } else if (!shown && span->len > 0) {
      take_back();
      continue;
    }
    if (!c->held_spans.empty()) {
      // The held spans start this one's line: they go in before it, in the
      // order drawn; else they were cut away whole.
      const auto& last = c->held_spans.back().chars;
      const Char* end = last_drawn_before(last, last.size());
      if (head && end && goes_on_line(*end, *head)) {
        // Their objects go in before this span's too, so that objects and
        // characters stand in one order.
        std::vector<Char> own(p.chars.begin() + long(chars_before), p.chars.end());
        p.chars.resize(chars_before);
        std::unique_ptr<Obj> own_obj = std::move(p.objs.back());
        p.objs.pop_back();
        const int line = ++c->cut_lines;
        int first_of_text = -1;
        for (auto& held : c->held_spans) {
          if (first_of_text < 0 && held.obj->source == text) first_of_text = int(p.objs.size());
          p.objs.push_back(std::move(held.obj));
          const int k = int(p.objs.size()) - 1;
          append_span_chars(p, held.chars, k);
          c->cut_spans.push_back({k, line, true});
        }
        p.objs.push_back(std::move(own_obj));
        const int moved = int(p.objs.size()) - 1;
        append_span_chars(p, own, moved);
        // This text's first object is now the first of its held spans, or
        // this span where the held ones came of text drawn before.
        if (first_obj == oi) first_obj = first_of_text >= 0 ? first_of_text : moved;
        c->last_obj = moved;
      }
      c->held_spans.clear();
    }
    set_bounds(o, obox);
  }
  if (first_obj >= 0) c->last_obj = first_obj;
}

void d_fill_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params) {
  add_text(reinterpret_cast<Capture*>(d), t, ctm, 0, cs, color, alpha);
}
void d_stroke_text(fz_context*, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params) {
  add_text(reinterpret_cast<Capture*>(d), t, ctm, 1, cs, color, alpha);
}
// Every clip the device is given is popped once: each pushes one entry,
// the clip in force narrowed by the box of what it clips to (a text clip
// keeps the clip as it is: its glyphs' boxes are no tighter bound worth the
// cost).
void push_clip(Capture* c, fz_rect r) {
  if (!c->clips.empty()) r = fz_intersect_rect(r, c->clips.back());
  c->clips.push_back(r);
}
void push_same_clip(Capture* c) { c->clips.push_back(c->clips.empty() ? fz_infinite_rect : c->clips.back()); }
void d_clip_path(fz_context*, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_rect) {
  fz_rect r = fz_infinite_rect;
  fz_try(ctx()) { r = fz_bound_path(ctx(), path, nullptr, ctm); }
  fz_catch(ctx()) { r = fz_infinite_rect; }
  push_clip(reinterpret_cast<Capture*>(d), r);
}
void d_clip_stroke_path(fz_context*, fz_device* d, const fz_path* path, const fz_stroke_state* st,
                        fz_matrix ctm, fz_rect) {
  fz_rect r = fz_infinite_rect;
  fz_try(ctx()) { r = fz_bound_path(ctx(), path, st, ctm); }
  fz_catch(ctx()) { r = fz_infinite_rect; }
  push_clip(reinterpret_cast<Capture*>(d), r);
}
void d_clip_image_mask(fz_context*, fz_device* d, fz_image*, fz_matrix ctm, fz_rect) {
  push_clip(reinterpret_cast<Capture*>(d), fz_transform_rect(fz_unit_rect, ctm));
}
// A soft mask, once made, clips like any other until it is popped.
void d_end_mask(fz_context*, fz_device* d) { push_same_clip(reinterpret_cast<Capture*>(d)); }
void d_pop_clip(fz_context*, fz_device* d) {
  auto* c = reinterpret_cast<Capture*>(d);
  if (!c->clips.empty()) c->clips.pop_back();
}
void d_clip_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix ctm, fz_rect) {
  add_text(reinterpret_cast<Capture*>(d), t, ctm, 7, nullptr, nullptr, 1);
  push_same_clip(reinterpret_cast<Capture*>(d));
}
void d_clip_stroke_text(fz_context*, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix ctm,
                        fz_rect) {
  add_text(reinterpret_cast<Capture*>(d), t, ctm, 5, nullptr, nullptr, 1);
  push_same_clip(reinterpret_cast<Capture*>(d));
}
void d_ignore_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix ctm) {
  add_text(reinterpret_cast<Capture*>(d), t, ctm, 3, nullptr, nullptr, 1);
}

void add_image(Capture* c, fz_image* img, fz_matrix ctm) {
  Obj& o = new_obj(c, FPDF_PAGEOBJ_IMAGE, img);
  o.image = fz_keep_image(ctx(), img);
  o.image_ctm = ctm;
  set_bounds(o, fz_transform_rect(fz_unit_rect, ctm));
}
void d_fill_image(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, float, fz_color_params) {
  add_image(reinterpret_cast<Capture*>(d), img, ctm);
}
void d_fill_image_mask(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, fz_colorspace*, const float*,
                       float, fz_color_params) {
  add_image(reinterpret_cast<Capture*>(d), img, ctm);
}
void d_fill_shade(fz_context*, fz_device* d, fz_shade* shade, fz_matrix ctm, float, fz_color_params) {
  auto* c = reinterpret_cast<Capture*>(d);
  Obj& o = new_obj(c, FPDF_PAGEOBJ_SHADING, shade);
  fz_rect r = fz_empty_rect;
  fz_try(ctx()) { r = fz_bound_shade(ctx(), shade, ctm); }
  fz_catch(ctx()) { r = fz_empty_rect; }
  if (!fz_is_infinite_rect(r)) set_bounds(o, r);
}

// A composite font whose descendant lacks its FontDescriptor fails to load
// in MuPDF, which then shows the two-byte codes through a one-byte stand-in
// font: the text comes out garbled. A plain descriptor lets MuPDF load a
// substitute font, and the codes map through the font's ToUnicode map or its
// registered character collection again. Only the in-memory object changes.
void mend_composite_fonts(pdf_document* doc, pdf_obj* page_res) {
  for_each_font(page_res, [&](pdf_obj*, pdf_obj* fd) {
    if (std::string(pdf_to_name(ctx(), dget(fd, "Subtype"))) != "Type0") return;
    pdf_obj* kids = dget(fd, "DescendantFonts");
    pdf_obj* cid = pdf_is_array(ctx(), kids) ? pdf_array_get(ctx(), kids, 0) : kids;
    if (!pdf_is_dict(ctx(), cid) || pdf_is_dict(ctx(), dget(cid, "FontDescriptor"))) return;
    pdf_obj* name = dget(cid, "BaseFont");
    if (!pdf_is_name(ctx(), name)) name = dget(fd, "BaseFont");
    pdf_obj* desc = nullptr;
    fz_var(desc);
    fz_try(ctx()) {
      desc = pdf_new_dict(ctx(), doc, 10);
      pdf_dict_puts_drop(ctx(), desc, "Type", pdf_new_name(ctx(), "FontDescriptor"));
      pdf_dict_puts_drop(
          ctx(), desc, "FontName",
          pdf_new_name(ctx(), pdf_is_name(ctx(), name) ? pdf_to_name(ctx(), name) : "Unnamed"));
      pdf_dict_puts_drop(ctx(), desc, "Flags", pdf_new_int(ctx(), 32));
      pdf_dict_puts_drop(ctx(), desc, "FontBBox", pdf_new_rect(ctx(), doc, fz_make_rect(0, -200, 1000, 900)));
      pdf_dict_puts_drop(ctx(), desc, "ItalicAngle", pdf_new_int(ctx(), 0));
      pdf_dict_puts_drop(ctx(), desc, "Ascent", pdf_new_int(ctx(), 880));
      pdf_dict_puts_drop(ctx(), desc, "Descent", pdf_new_int(ctx(), -120));
      pdf_dict_puts_drop(ctx(), desc, "CapHeight", pdf_new_int(ctx(), 700));
      pdf_dict_puts_drop(ctx(), desc, "StemV", pdf_new_int(ctx(), 80));
      pdf_dict_puts(ctx(), cid, "FontDescriptor", desc);
    }
    fz_always(ctx()) { pdf_drop_obj(ctx(), desc); }
    fz_catch(ctx()) {}
  });
}

constexpr size_t kFirstPageChars = 8192;

// A cut-away line part kept for its line's sake is no text of the page where
// it runs over text the page shows (panels side by side, the first one's
// lines running on under the next one's): from the first of its spans that
// does, away from the part inside the clip, its spans go. A character runs
// over shown text when the middle of its cell falls in a shown one's.
void drop_cut_text_over_text(Page& p, const std::vector<Capture::CutSpan>& cut) {
  if (cut.empty()) return;
  std::vector<int8_t> is_cut(p.objs.size(), 0);
  for (const auto& s : cut) is_cut[size_t(s.obj)] = 1;
  // A character's cell: along its baseline from its origin to its advance,
  // across from below the baseline to about the ascender, in its own frame
  // (a turned line's neighbours are not in its cells, though their boxes
  // on the page overlap).
  auto frame_of = [](const Char& ch, fz_point q, float& along, float& up) {
    const float ax = ch.m.a, ay = ch.m.b, vx = ch.m.c, vy = ch.m.d;
    const float det = ax * vy - ay * vx;
    if (!(std::fabs(det) > 1e-6f)) return false;
    const float dx = q.x - ch.m.e, dy = q.y - ch.m.f;
    along = (dx * vy - dy * vx) / det;
    up = (ax * dy - ay * dx) / det;
    return true;
  };
  std::vector<size_t> shown;
  for (size_t i = 0; i < p.chars.size(); ++i) {
    const Char& ch = p.chars[i];
    if (!ch.generated && ch.obj >= 0 && !is_cut[size_t(ch.obj)] && !fz_is_empty_rect(ch.loose) && ch.size > 0)
      shown.push_back(i);
  }
  if (shown.empty()) return;
  // The shown glyphs are searched by top within the tallest one's height; a
  // few huge ones (a watermark, a drop cap) would make that reach most of
  // the page for every cut character, so those far taller than most are
  // weighed apart, each against every cut character.
  auto height = [&](size_t i) { return p.chars[i].loose.y1 - p.chars[i].loose.y0; };
  std::vector<float> heights;
  heights.reserve(shown.size());
  for (size_t i : shown) heights.push_back(height(i));
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  const float tall = 4 * heights[heights.size() / 2];
  std::vector<size_t> huge;
  float tallest = 0;
  size_t kept = 0;
  for (size_t i : shown) {
    if (height(i) > tall) {
      huge.push_back(i);
    } else {
      shown[kept++] = i;
      tallest = std::max(tallest, height(i));
    }
  }
  shown.resize(kept);
  std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return p.chars[a].loose.y0 < p.chars[b].loose.y0; });
  // Whether the point stands in shown glyph `s`'s cell.
  auto in_cell = [&](const Char& s, fz_point mid) {
    if (mid.x < s.loose.x0 || mid.x > s.loose.x1 || mid.y < s.loose.y0 || mid.y > s.loose.y1) return false;
    float along = 0, up = 0;
    if (!frame_of(s, mid, along, up)) return false;
    return along >= 0 && along <= s.advance && up >= -0.25f * s.size && up <= 0.85f * s.size;
  };
  std::vector<int8_t> over(p.objs.size(), 0);
  for (const Char& ch : p.chars) {
    if (ch.generated || ch.obj < 0 || !is_cut[size_t(ch.obj)] || over[size_t(ch.obj)] || !(ch.size > 0)) continue;
    // The middle of the character's cell, a third of its size up.
    const float ul = std::hypot(ch.m.a, ch.m.b), vl = std::hypot(ch.m.c, ch.m.d);
    if (!(ul > 0) || !(vl > 0)) continue;
    const fz_point mid{ch.m.e + ch.m.a / ul * ch.advance / 2 + ch.m.c / vl * ch.size / 3,
                       ch.m.f + ch.m.b / ul * ch.advance / 2 + ch.m.d / vl * ch.size / 3};
    auto it = std::lower_bound(shown.begin(), shown.end(), mid.y - tallest,
                               [&](size_t i, float v) { return p.chars[i].loose.y0 < v; });
    for (; it != shown.end() && p.chars[*it].loose.y0 <= mid.y; ++it)
      if (in_cell(p.chars[*it], mid)) {
        over[size_t(ch.obj)] = 1;
        break;
      }
    for (size_t i : huge)
      if (!over[size_t(ch.obj)] && in_cell(p.chars[i], mid)) over[size_t(ch.obj)] = 1;
  }
  std::vector<int8_t> drop(p.objs.size(), 0);
  bool any = false;
  for (size_t i = 0; i < cut.size();) {
    size_t j = i;
    while (j < cut.size() && cut[j].line == cut[i].line) ++j;
    // A line's start is drawn before its part inside the clip, its end after.
    if (cut[i].leads) {
      for (size_t k = j; k-- > i;)
        if (over[size_t(cut[k].obj)]) {
          for (size_t e = i; e <= k; ++e) drop[size_t(cut[e].obj)] = 1;
          any = true;
          break;
        }
    } else {
      for (size_t k = i; k < j; ++k)
        if (over[size_t(cut[k].obj)]) {
          for (size_t e = k; e < j; ++e) drop[size_t(cut[e].obj)] = 1;
          any = true;
          break;
        }
    }
    i = j;
  }
  if (!any) return;
  std::vector<int> index(p.objs.size(), -1);
  size_t n = 0;
  for (size_t i = 0; i < p.objs.size(); ++i)
    if (!drop[i]) index[i] = int(n), p.objs[n++] = std::move(p.objs[i]);
  p.objs.resize(n);
  // The characters of the spans that go go with them, and the space made
  // before such a span; a line break made before one still ends its line.
  size_t w = 0;
  for (size_t i = 0; i < p.chars.size(); ++i) {
    Char ch = p.chars[i];
    if (ch.obj >= 0) {
      if (index[size_t(ch.obj)] < 0) {
        while (w > 0 && p.chars[w - 1].generated && p.chars[w - 1].ucs == ' ') --w;
        continue;
      }
      ch.obj = index[size_t(ch.obj)];
    }
    p.chars[w++] = ch;
  }
  p.chars.resize(w);
}

// Runs `contents` (or, given `annot`, that annotation's appearance) through
// a capturing device into the page's objects.
// With text_only, the drawing's paths, images and shadings are left out.
void run_capture(Page& p, pdf_obj* contents, pdf_annot* annot = nullptr, pdf_obj* resources = nullptr,
                 bool text_only = false) {
  Capture* cap = reinterpret_cast<Capture*>(fz_new_device_of_size(ctx(), sizeof(Capture)));
  new (&cap->marks) std::vector<int>();
  new (&cap->actual) std::vector<Capture::Actual>();
  new (&cap->clips) std::vector<fz_rect>();
  new (&cap->held_spans) std::vector<Capture::HeldSpan>();
  new (&cap->cut_spans) std::vector<Capture::CutSpan>();
  cap->cut_lines = 0;
  GlyphCache glyphs;
  cap->glyphs = &glyphs;
  cap->page = &p;
  cap->last_source = nullptr;
  cap->last_obj = -1;
  cap->current_font = nullptr;
  cap->held_path = nullptr;
  cap->held_text = nullptr;
  cap->super.fill_text = d_fill_text;
  cap->super.stroke_text = d_stroke_text;
  cap->super.clip_path = d_clip_path;
  cap->super.clip_stroke_path = d_clip_stroke_path;
  cap->super.clip_image_mask = d_clip_image_mask;
  cap->super.end_mask = d_end_mask;
  cap->super.pop_clip = d_pop_clip;
  cap->super.clip_text = d_clip_text;
  cap->super.clip_stroke_text = d_clip_stroke_text;
  cap->super.ignore_text = d_ignore_text;
  if (!text_only) {
    cap->super.fill_path = d_fill_path;
    cap->super.stroke_path = d_stroke_path;
    cap->super.fill_image = d_fill_image;
    cap->super.fill_image_mask = d_fill_image_mask;
    cap->super.fill_shade = d_fill_shade;
  }
  pdf_processor* proc = nullptr;
  g_capture = cap;
  fz_var(proc);
  fz_try(ctx()) {
    proc = pdf_new_run_processor(ctx(), &cap->super, fz_identity, "View", nullptr, nullptr, nullptr);
    cap->orig_BMC = proc->op_BMC;
    cap->orig_BDC = proc->op_BDC;
    cap->orig_EMC = proc->op_EMC;
    cap->orig_Tf = proc->op_Tf;
    proc->op_Tf = hook_Tf;
    proc->op_BMC = hook_BMC;
    proc->op_BDC = hook_BDC;
    proc->op_EMC = hook_EMC;
    if (annot)
      pdf_process_annot(ctx(), proc, annot, nullptr);
    else
      pdf_process_contents(ctx(), proc, p.doc->doc, resources ? resources : pdf_page_resources(ctx(), p.page),
                           contents, nullptr);
    pdf_close_processor(ctx(), proc);
  }
  fz_always(ctx()) {
    pdf_drop_processor(ctx(), proc);
    g_capture = nullptr;
  }
  fz_catch(ctx()) {
    // Keep what was captured before the content stream broke.
  }
  fz_try(ctx()) { fz_close_device(ctx(), &cap->super); }
  fz_catch(ctx()) {}
  drop_cut_text_over_text(p, cap->cut_spans);
  fz_drop_path(ctx(), cap->held_path);
  fz_drop_text(ctx(), cap->held_text);
  cap->held_path = nullptr;
  cap->held_text = nullptr;
  cap->marks.~vector();
  cap->actual.~vector();
  cap->clips.~vector();
  cap->held_spans.~vector();
  cap->cut_spans.~vector();
  fz_drop_device(ctx(), &cap->super);
}

// The contents between a BX and an EX, in which operators the reader does
// not know are skipped (or nothing when the streams cannot be made).
pdf_obj* contents_in_compatibility_section(pdf_document* doc, pdf_obj* contents) {
  pdf_obj* list = nullptr;
  fz_buffer* open = nullptr;
  fz_buffer* close = nullptr;
  fz_var(list);
  fz_var(open);
  fz_var(close);
  fz_try(ctx()) {
    open = fz_new_buffer_from_copied_data(ctx(), reinterpret_cast<const unsigned char*>("BX\n"), 3);
    close = fz_new_buffer_from_copied_data(ctx(), reinterpret_cast<const unsigned char*>("\nEX\n"), 4);
    const int n = pdf_is_array(ctx(), contents) ? pdf_array_len(ctx(), contents) : 1;
    list = pdf_new_array(ctx(), doc, n + 2);
    pdf_array_push_drop(ctx(), list, pdf_add_stream(ctx(), doc, open, nullptr, 0));
    if (pdf_is_array(ctx(), contents))
      for (int k = 0; k < n; ++k) pdf_array_push(ctx(), list, pdf_array_get(ctx(), contents, k));
    else
      pdf_array_push(ctx(), list, contents);
    pdf_array_push_drop(ctx(), list, pdf_add_stream(ctx(), doc, close, nullptr, 0));
  }
  fz_always(ctx()) {
    fz_drop_buffer(ctx(), open);
    fz_drop_buffer(ctx(), close);
  }
  fz_catch(ctx()) {
    pdf_drop_obj(ctx(), list);
    list = nullptr;
  }
  return list;
}

// A line annotation's caption (a dimension's figure, a remark along an
// arrow) is text the page shows. With no appearance in the file the viewer
// draws it from the annotation's own fields, but the reader's drawing of a
// line leaves the caption out: the caption is set here as the viewer sets
// it, centred on the line (or over it, for a caption "on top") and along
// it, in Helvetica at the default appearance's size. The font's codes are
// the caption's characters in turn, its ToUnicode map telling which, so
// that a caption in any script reads as written.
void capture_line_caption(Page& p, pdf_annot* annot) {
  pdf_document* doc = p.doc->doc;
  pdf_obj* obj = pdf_annot_obj(ctx(), annot);
  const char* text = nullptr;
  const char* da = nullptr;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, co_along = 0, co_across = 0;
  bool top = false;
  fz_var(text);
  fz_try(ctx()) {
    pdf_obj* line = pdf_dict_get(ctx(), obj, PDF_NAME(L));
    // A caption hidden with its annotation is none the page shows.
    const int hidden = PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW;
    if (pdf_to_bool(ctx(), dget(obj, "Cap")) && !pdf_dict_get(ctx(), obj, PDF_NAME(AP)) &&
        !(pdf_annot_flags(ctx(), annot) & hidden) && pdf_is_array(ctx(), line) &&
        pdf_array_len(ctx(), line) == 4) {
      text = pdf_dict_get_text_string(ctx(), obj, PDF_NAME(Contents));
      da = pdf_dict_get_text_string(ctx(), obj, PDF_NAME(DA));
      x0 = pdf_array_get_real(ctx(), line, 0), y0 = pdf_array_get_real(ctx(), line, 1);
      x1 = pdf_array_get_real(ctx(), line, 2), y1 = pdf_array_get_real(ctx(), line, 3);
      top = std::string_view(pdf_to_name(ctx(), dget(obj, "CP"))) == "Top";
      pdf_obj* co = dget(obj, "CO");
      if (pdf_is_array(ctx(), co) && pdf_array_len(ctx(), co) == 2)
        co_along = pdf_array_get_real(ctx(), co, 0), co_across = pdf_array_get_real(ctx(), co, 1);
    }
  }
  fz_catch(ctx()) { text = nullptr; }
  std::vector<int> runes;
  for (const char* at = text; at && *at;) {
    int c = 0;
    at += fz_chartorune(&c, at);
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    runes.push_back(c);
  }
  while (!runes.empty() && runes.back() == ' ') runes.pop_back();
  if (runes.empty()) return;
  // One code a character: a caption is a few words, far short of the
  // font's 255 codes.
  std::vector<int> chars;
  std::string shown;
  char hex[16];
  for (int c : runes) {
    auto it = std::find(chars.begin(), chars.end(), c);
    if (it == chars.end()) {
      if (chars.size() == 255) break;
      it = chars.insert(chars.end(), c);
    }
    std::snprintf(hex, sizeof hex, "%02X", unsigned(it - chars.begin() + 1));
    shown += hex;
  }
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Caption def "
      "1 begincodespacerange <00> <FF> endcodespacerange\n";
  for (size_t k = 0; k < chars.size(); k += 100) {
    const size_t n = std::min<size_t>(100, chars.size() - k);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (size_t j = k; j < k + n; ++j) {
      const unsigned c = unsigned(chars[j]);
      if (c > 0xFFFF)
        std::snprintf(hex, sizeof hex, "%04X%04X", 0xD800 + ((c - 0x10000) >> 10),
                      0xDC00 + ((c - 0x10000) & 0x3FF));
      else
        std::snprintf(hex, sizeof hex, "%04X", c);
      char code[8];
      std::snprintf(code, sizeof code, "%02X", unsigned(j + 1));
      cmap += std::string("<") + code + "> <" + hex + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // The default appearance's size ("/Helv 9 Tf"), else the viewers' 9.
  float size = 9;
  if (da && *da) {
    std::string d = da;
    if (size_t tf = d.find(" Tf"); tf != std::string::npos) {
      size_t from = d.rfind(' ', tf - 1);
      from = from == std::string::npos ? 0 : from + 1;
      const float got = std::strtof(d.substr(from, tf - from).c_str(), nullptr);
      if (got > 0 && got < 200) size = got;
    }
  }
  const float length = std::hypot(x1 - x0, y1 - y0);
  const float cs = length > 0 ? (x1 - x0) / length : 1, sn = length > 0 ? (y1 - y0) / length : 0;
  // Helvetica's letters average half an em: the caption's middle on the
  // line's, its baseline a third of an em under the line, or a fifth over
  // it on top; the caption's offset (/CO) moves it along and across.
  const float half = 0.25f * size * float(runes.size());
  const float along = co_along - half, across = co_across + (top ? 0.2f * size : -0.33f * size);
  const float ox = (x0 + x1) / 2 + cs * along - sn * across, oy = (y0 + y1) / 2 + sn * along + cs * across;
  char matrix[160];
  std::snprintf(matrix, sizeof matrix, "BT /Cap %g Tf %g %g %g %g %g %g Tm <", size, cs, sn, -sn, cs, ox, oy);
  const std::string contents = std::string(matrix) + shown + "> Tj ET\n";
  fz_buffer* map_buf = nullptr;
  fz_buffer* text_buf = nullptr;
  pdf_obj* res = nullptr;
  pdf_obj* stream = nullptr;
  fz_var(map_buf);
  fz_var(text_buf);
  fz_var(res);
  fz_var(stream);
  fz_try(ctx()) {
    map_buf = fz_new_buffer_from_copied_data(ctx(), reinterpret_cast<const unsigned char*>(cmap.data()),
                                             cmap.size());
    text_buf = fz_new_buffer_from_copied_data(ctx(), reinterpret_cast<const unsigned char*>(contents.data()),
                                              contents.size());
    res = pdf_new_dict(ctx(), doc, 1);
    pdf_obj* font = pdf_dict_puts_dict(ctx(), pdf_dict_puts_dict(ctx(), res, "Font", 1), "Cap", 4);
    pdf_dict_puts_drop(ctx(), font, "Type", pdf_new_name(ctx(), "Font"));
    pdf_dict_puts_drop(ctx(), font, "Subtype", pdf_new_name(ctx(), "Type1"));
    pdf_dict_puts_drop(ctx(), font, "BaseFont", pdf_new_name(ctx(), "Helvetica"));
    pdf_dict_puts_drop(ctx(), font, "ToUnicode", pdf_add_stream(ctx(), doc, map_buf, nullptr, 0));
    stream = pdf_add_stream(ctx(), doc, text_buf, nullptr, 0);
    collect_fonts(p, res);
    run_capture(p, stream, nullptr, res);
  }
  fz_always(ctx()) {
    fz_drop_buffer(ctx(), map_buf);
    fz_drop_buffer(ctx(), text_buf);
    pdf_drop_obj(ctx(), stream);
    pdf_drop_obj(ctx(), res);
  }
  fz_catch(ctx()) {
    // A caption that cannot be set is left out, as the reader left it.
  }
}

// A letter or a figure of any script, those of Latin-1 and of the general
// blocks (U+2000 to U+2BFF: "ª", "²", "ℓ") among them, not a sign of
// theirs: their punctuation, symbols and dingbats say nothing.
// From U+00C0 on all else counts too, "\u00D7", "\u00F7" and the general
// blocks aside: a value set in a private-use icon face, or read through a
// map that gives U+FFFD, is still the field's value.
bool says_something(unsigned c) {
  if (c >= 0xC0 && !(c >= 0x2000 && c < 0x2C00) && c != 0xD7 && c != 0xF7) return true;
  switch (ucdn_get_general_category(uint32_t(c))) {
    case UCDN_GENERAL_CATEGORY_LU:
    case UCDN_GENERAL_CATEGORY_LL:
    case UCDN_GENERAL_CATEGORY_LT:
    case UCDN_GENERAL_CATEGORY_LM:
    case UCDN_GENERAL_CATEGORY_LO:
    case UCDN_GENERAL_CATEGORY_ND:
    case UCDN_GENERAL_CATEGORY_NL:
    case UCDN_GENERAL_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// A free text annotation is text the page shows, laid on it after its
// contents (a reviewer's remark, a margin note written as one): its
// appearance is captured as the page's own text is. Other annotations are
// marks, icons and form fields, read elsewhere or not text of the page.
void capture_free_text_annotations(Page& p) {
  pdf_annot* annot = nullptr;
  fz_try(ctx()) { annot = pdf_first_annot(ctx(), p.page); }
  fz_catch(ctx()) { annot = nullptr; }
  // A writer may leave the drawing to the viewer (text, font and box
  // given, no appearance). The reader draws one as it loads the page and
  // keeps it in the annotation's own object table, seen only while that
  // table is pushed: the text is looked up and read inside it, and the
  // table popped again whatever the reading met.
  auto with_appearance = [&](pdf_annot* a, bool free_text_only, auto&& read) {
    bool pushed = false;
    pdf_obj* ap = nullptr;
    fz_var(pushed);
    fz_var(ap);
    fz_try(ctx()) {
      if (!free_text_only || pdf_annot_type(ctx(), a) == PDF_ANNOT_FREE_TEXT) {
        pdf_annot_push_local_xref(ctx(), a);
        pushed = true;
        ap = pdf_annot_ap(ctx(), a);
      }
    }
    fz_catch(ctx()) { ap = nullptr; }
    if (ap) {
      collect_fonts(p, dget(ap, "Resources"));
      read();
    }
    if (pushed) pdf_annot_pop_local_xref(ctx(), a);
  };
  for (; annot; annot = pdf_next_annot(ctx(), annot))
    with_appearance(annot, true, [&] { run_capture(p, nullptr, annot); });
  // A form field's appearance is drawn with the page too: a button's
  // caption, a text field's value, a check box's label are words the page
  // shows. The processing maps the appearance (the state /AS names) onto
  // the field's box and leaves out hidden fields; links are no widgets.
  // Only the text is taken: a field's border and shading are no rules of
  // the page, and boxes drawn around fields would read as a table's cells.
  fz_try(ctx()) { annot = pdf_first_widget(ctx(), p.page); }
  fz_catch(ctx()) { annot = nullptr; }
  for (; annot; annot = pdf_next_widget(ctx(), annot))
    with_appearance(annot, false, [&] {
      const size_t chars = p.chars.size(), objs = p.objs.size();
      run_capture(p, nullptr, annot, nullptr, true);
      // A field of punctuation alone (a clock's colons and slashes, the
      // value still to come) says nothing, and its larger type would be
      // taken for the page's own.
      if (std::none_of(p.chars.begin() + chars, p.chars.end(), [](const Char& c) { return says_something(c.ucs); })) {
        p.chars.resize(chars);
        p.objs.resize(objs);
      }
    });
  // Captions after every free text: setting one adds objects to the
  // document, which lets go of the drawings the reader keeps for the
  // annotations that have none of their own.
  fz_try(ctx()) { annot = pdf_first_annot(ctx(), p.page); }
  fz_catch(ctx()) { annot = nullptr; }
  for (; annot; annot = pdf_next_annot(ctx(), annot)) {
    enum pdf_annot_type type = PDF_ANNOT_UNKNOWN;
    fz_try(ctx()) { type = pdf_annot_type(ctx(), annot); }
    fz_catch(ctx()) { type = PDF_ANNOT_UNKNOWN; }
    if (type == PDF_ANNOT_LINE) capture_line_caption(p, annot);
  }
}

// Runs the page contents through the capturing device.
void capture_page(Page& p) {
  // The first page of a document starts with room for a full page of text:
  // memory reserved and never written costs nothing, while growing from
  // empty copies every character a dozen times over into fresh pages.
  p.chars.reserve(std::max(kFirstPageChars, p.doc->chars_hint + p.doc->chars_hint / 4));
  p.objs.reserve(p.doc->objs_hint + p.doc->objs_hint / 4);
  mend_composite_fonts(p.doc->doc, pdf_page_resources(ctx(), p.page));
  collect_fonts(p, pdf_page_resources(ctx(), p.page));
  g_syntax = SyntaxTally{};
  g_syntax.counting = true;
  pdf_obj* contents = pdf_page_contents(ctx(), p.page);
  run_capture(p, contents);
  fz_flush_warnings(ctx());
  g_syntax.counting = false;
  // The reader gives up a page after a hundred errors in its contents. A
  // writer that puts one word of its own where an operator belongs, again
  // and again (a macro's "literal" left in the stream), loses the rest of
  // the page so: with that word alone at fault, the page is read again
  // with unknown operators skipped, as a BX section skips them.
  if (g_syntax.gave_up && g_syntax.unknown >= 90 && g_syntax.words.size() == 1)
    if (pdf_obj* wrapped = contents_in_compatibility_section(p.doc->doc, contents)) {
      p.chars.clear();
      p.objs.clear();
      run_capture(p, wrapped);
      pdf_drop_obj(ctx(), wrapped);
    }
  capture_free_text_annotations(p);
  p.doc->chars_hint = p.chars.size();
  p.doc->objs_hint = p.objs.size();
}

// ---------------------------------------------------------------------------
// Structure tree

struct SElem;
struct SKid {
  SElem* el = nullptr;
  int mcid = -1;
};
struct SElem {
  pdf_obj* dict = nullptr;
  std::vector<SKid> kids;
  std::vector<int> mcids;
};
struct STree {
  Doc* doc = nullptr;
  std::vector<std::unique_ptr<SElem>> all;
  std::vector<SElem*> roots;
};

bool same_page(pdf_obj* pg, pdf_obj* page) { return !pg || pdf_to_num(ctx(), pg) == pdf_to_num(ctx(), page); }

constexpr int kMaxStructDepth = 256;

// Builds the element for `dict` when some of its content lies on `page`.
SElem* build_elem(STree& t, pdf_obj* dict, pdf_obj* pg, pdf_obj* page, std::set<int>& seen, int depth) {
  if (depth > kMaxStructDepth || !pdf_is_dict(ctx(), dict)) return nullptr;
  int num = pdf_to_num(ctx(), dict);
  if (num > 0 && !seen.insert(num).second) return nullptr;
  if (pdf_obj* own = dget(dict, "Pg")) pg = own;
  auto el = std::make_unique<SElem>();
  el->dict = dict;
  bool keep = false;
  auto visit = [&](pdf_obj* k) {
    if (pdf_is_int(ctx(), k)) {
      if (same_page(pg, page)) {
        int id = pdf_to_int(ctx(), k);
        el->kids.push_back({nullptr, id});
        el->mcids.push_back(id);
        keep = true;
      }
    } else if (pdf_is_dict(ctx(), k)) {
      std::string type = pdf_to_name(ctx(), dget(k, "Type"));
      if (type == "MCR") {
        pdf_obj* kpg = dget(k, "Pg");
        if (same_page(kpg ? kpg : pg, page) && pdf_is_int(ctx(), dget(k, "MCID"))) {
          int id = pdf_to_int(ctx(), dget(k, "MCID"));
          el->kids.push_back({nullptr, id});
          el->mcids.push_back(id);
          keep = true;
        }
      } else if (type != "OBJR") {
        if (SElem* child = build_elem(t, k, pg, page, seen, depth + 1)) {
          el->kids.push_back({child, -1});
          keep = true;
        }
      }
    }
  };
  pdf_obj* k = dget(dict, "K");
  if (pdf_is_array(ctx(), k)) {
    int n = pdf_array_len(ctx(), k);
    for (int i = 0; i < n; ++i) visit(pdf_array_get(ctx(), k, i));
  } else if (k) {
    visit(k);
  }
  if (!keep) return nullptr;
  t.all.push_back(std::move(el));
  return t.all.back().get();
}

}  // namespace

// ===========================================================================
// Exported functions

EXPORT void FPDF_InitLibrary(void) {
  // The font machinery (FreeType and its modules) is set up once here, held
  // by one standard font, rather than again in every process forked from
  // this one to parse a file.
  static fz_font* held = nullptr;
  fz_context* c = ctx();
  if (!c || held) return;
  fz_try(c) { held = fz_new_base14_font(c, "Helvetica"); }
  fz_catch(c) { held = nullptr; }
}

EXPORT unsigned long FPDF_GetLastError(void) { return g_last_error; }

namespace {

// A page tree whose links loop or lead astray (a cycle, a kid that is no
// page, a count that lies) makes MuPDF fail every page after the fault. Its
// pages are then walked once each and hung under one new flat node, in
// memory only, each keeping the attributes it inherited.
void flatten_damaged_page_tree(pdf_document* doc) {
  fz_context* c = ctx();
  pdf_obj* catalog = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
  pdf_obj* top = pdf_dict_get(c, catalog, PDF_NAME(Pages));
  if (!pdf_is_dict(c, top)) return;
  constexpr int kInherited = 4;
  pdf_obj* const keys[kInherited] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                                     PDF_NAME(Rotate)};
  struct Node {
    pdf_obj* obj;
    int next;
    pdf_obj* inherited[kInherited];
  };
  struct Leaf {
    pdf_obj* obj;
    pdf_obj* inherited[kInherited];
  };
  std::vector<Node> stack;
  std::vector<Leaf> leaves;
  std::set<int> seen;
  bool damaged = false;
  Node first{top, 0, {}};
  for (int k = 0; k < kInherited; ++k) first.inherited[k] = pdf_dict_get(c, top, keys[k]);
  if (pdf_is_indirect(c, top)) seen.insert(pdf_to_num(c, top));
  stack.push_back(first);
  while (!stack.empty()) {
    pdf_obj* kids = pdf_dict_get(c, stack.back().obj, PDF_NAME(Kids));
    if (stack.back().next >= pdf_array_len(c, kids)) {
      stack.pop_back();
      continue;
    }
    pdf_obj* kid = pdf_array_get(c, kids, stack.back().next++);
    if (pdf_is_indirect(c, kid) && !seen.insert(pdf_to_num(c, kid)).second) {
      damaged = true;  // met before: a cycle or a shared node
      continue;
    }
    if (!pdf_is_dict(c, kid)) {
      damaged = true;
      continue;
    }
    Node n{kid, 0, {}};
    for (int k = 0; k < kInherited; ++k) {
      pdf_obj* own = pdf_dict_get(c, kid, keys[k]);
      n.inherited[k] = own ? own : stack.back().inherited[k];
    }
    pdf_obj* type = pdf_dict_get(c, kid, PDF_NAME(Type));
    const bool has_kids = pdf_is_array(c, pdf_dict_get(c, kid, PDF_NAME(Kids)));
    if (pdf_name_eq(c, type, PDF_NAME(Pages)) || (!type && has_kids)) {
      stack.push_back(n);
    } else if (pdf_name_eq(c, type, PDF_NAME(Page)) || (!type && !has_kids)) {
      Leaf leaf{kid, {}};
      std::copy(n.inherited, n.inherited + kInherited, leaf.inherited);
      leaves.push_back(leaf);
    } else {
      damaged = true;
    }
  }
  const int declared = pdf_to_int(c, pdf_dict_get(c, top, PDF_NAME(Count)));
  if (leaves.empty() || (!damaged && size_t(declared) == leaves.size())) return;
  const int count = int(std::min<size_t>(leaves.size(), INT32_MAX));
  pdf_obj* flat = nullptr;
  pdf_obj* list = nullptr;
  fz_var(flat);
  fz_var(list);
  fz_try(c) {
    flat = pdf_add_new_dict(c, doc, 3);
    list = pdf_new_array(c, doc, count);
    for (int i = 0; i < count; ++i) {
      pdf_obj* page = leaves[size_t(i)].obj;
      for (int k = 0; k < kInherited; ++k)
        if (leaves[size_t(i)].inherited[k] && !pdf_dict_get(c, page, keys[k]))
          pdf_dict_put(c, page, keys[k], leaves[size_t(i)].inherited[k]);
      pdf_dict_put(c, page, PDF_NAME(Parent), flat);
      pdf_array_push(c, list, page);
    }
    pdf_dict_put(c, flat, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_dict_put(c, flat, PDF_NAME(Kids), list);
    pdf_dict_put_int(c, flat, PDF_NAME(Count), count);
    pdf_dict_put(c, catalog, PDF_NAME(Pages), flat);
  }
  fz_always(c) {
    pdf_drop_obj(c, list);
    pdf_drop_obj(c, flat);
  }
  fz_catch(c) {}
}

constexpr int kPagesPerTrim = 16;

// Documents open now, to find the one a borrowed object belongs to.
std::vector<Doc*>& open_docs() {
  static std::vector<Doc*> docs;
  return docs;
}

// Hands out `o` for as long as its document is open.
pdf_obj* hold(Doc* d, pdf_obj* o) {
  if (d && o && d->held.insert(o).second) pdf_keep_obj(ctx(), o);
  return o;
}
pdf_obj* hold(pdf_obj* owner, pdf_obj* o) {
  pdf_document* doc = owner ? pdf_get_bound_document(ctx(), owner) : nullptr;
  for (Doc* d : open_docs())
    if (d->doc == doc) return hold(d, o);
  return o;
}

// Drops the parsed objects that only the engine's cache holds, once no page
// borrows any: a long document's objects otherwise stay until it closes,
// tens of MB for a big manual. The sections of objects changed in memory
// are never touched: an object moved there can no longer be read again
// from the file.
// Finding a page walks the page tree from its root, reading every node
// before it: dropped, they would all be read again for the next page.
bool is_page_tree_node(pdf_obj* o) {
  if (!pdf_is_dict(ctx(), o)) return false;
  pdf_obj* type = pdf_dict_get(ctx(), o, PDF_NAME(Type));
  return pdf_name_eq(ctx(), type, PDF_NAME(Page)) || pdf_name_eq(ctx(), type, PDF_NAME(Pages));
}

void drop_unheld_objects(pdf_document* doc) {
  for (int x = doc->num_incremental_sections; x < doc->num_xref_sections; ++x)
    for (pdf_xref_subsec* sub = doc->xref_sections[x].subsec; sub; sub = sub->next)
      for (int e = 0; e < sub->len; ++e) {
        pdf_xref_entry& entry = sub->table[e];
        if (entry.obj && !entry.stm_buf && !entry.marked && pdf_obj_refs(ctx(), entry.obj) == 1 &&
            !is_page_tree_node(entry.obj)) {
          pdf_drop_obj(ctx(), entry.obj);
          entry.obj = nullptr;
        }
      }
}

// The layers shown as the default configuration names them, by each
// group's own object. MuPDF matches the configuration's lists against its
// groups by their contents, so of groups alike (a slide package's "step 1"
// on every page, each page's its own) it turns on only the first and the
// text of the others is never seen. A configuration with an intent stays
// as MuPDF reads it.
void show_layers_as_configured(pdf_document* doc) {
  fz_try(ctx()) {
    pdf_obj* props = pdf_dict_getp(ctx(), pdf_trailer(ctx(), doc), "Root/OCProperties");
    pdf_obj* groups = pdf_dict_get(ctx(), props, PDF_NAME(OCGs));
    pdf_obj* config = pdf_dict_get(ctx(), props, PDF_NAME(D));
    const int n = pdf_count_layers(ctx(), doc);
    if (pdf_is_dict(ctx(), config) && !pdf_dict_get(ctx(), config, PDF_NAME(Intent)) &&
        n == pdf_array_len(ctx(), groups)) {
      // The objects each list names, read once: a slide deck has a layer a step.
      auto objects_of = [&](pdf_obj* list) {
        std::unordered_set<int> nums;
        for (int i = 0, m = pdf_array_len(ctx(), list); i < m; ++i)
          if (pdf_obj* o = pdf_array_get(ctx(), list, i); pdf_is_indirect(ctx(), o))
            nums.insert(pdf_to_num(ctx(), o));
        return nums;
      };
      const auto on_list = objects_of(pdf_dict_get(ctx(), config, PDF_NAME(ON)));
      const auto off_list = objects_of(pdf_dict_get(ctx(), config, PDF_NAME(OFF)));
      const bool base_on =
          !pdf_name_eq(ctx(), pdf_dict_get(ctx(), config, PDF_NAME(BaseState)), PDF_NAME(OFF));
      for (int i = 0; i < n; ++i) {
        pdf_obj* group = pdf_array_get(ctx(), groups, i);
        if (!pdf_is_indirect(ctx(), group)) continue;
        const int num = pdf_to_num(ctx(), group);
        const bool on = !off_list.count(num) && (base_on || on_list.count(num));
        pdf_enable_layer(ctx(), doc, i, on);
      }
    }
  }
  fz_catch(ctx()) {}  // layers that cannot be read stay as MuPDF set them
}

FPDF_DOCUMENT open_doc(fz_stream* stm, const char* password) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  int failed = 0;
  fz_try(ctx()) { doc = pdf_open_document_with_stream(ctx(), stm); }
  fz_catch(ctx()) { failed = 1; }
  if (failed || !doc) {
    g_last_error = FPDF_ERR_FORMAT;
    const char* msg = fz_caught_message(ctx());
    if (msg && (std::strstr(msg, "crypt") || std::strstr(msg, "security"))) g_last_error = FPDF_ERR_SECURITY;
    return nullptr;
  }
  int needs = 0, ok = 1;
  fz_try(ctx()) {
    needs = pdf_needs_password(ctx(), doc);
    if (needs) ok = pdf_authenticate_password(ctx(), doc, password ? password : "");
  }
  fz_catch(ctx()) { ok = 0; }
  if (!ok) {
    pdf_drop_document(ctx(), doc);
    g_last_error = FPDF_ERR_PASSWORD;
    return nullptr;
  }
  flatten_damaged_page_tree(doc);
  show_layers_as_configured(doc);
  int pages = 0;
  fz_try(ctx()) { pages = pdf_count_pages(ctx(), doc); }
  fz_catch(ctx()) { pages = -1; }
  if (pages < 0) {
    pdf_drop_document(ctx(), doc);
    g_last_error = FPDF_ERR_FORMAT;
    return nullptr;
  }
  auto* d = new Doc;
  d->doc = doc;
  open_docs().push_back(d);
  // The catalog and the page tree's root are read for every page: they stay.
  fz_try(ctx()) {
    pdf_obj* root =
        hold(d, pdf_resolve_indirect(ctx(), pdf_dict_get(ctx(), pdf_trailer(ctx(), doc), PDF_NAME(Root))));
    hold(d, pdf_resolve_indirect(ctx(), pdf_dict_get(ctx(), root, PDF_NAME(Pages))));
  }
  fz_catch(ctx()) {}  // a catalog that cannot be read is only not held
  // Checking the page tree read every page object and the object streams
  // around them; none is borrowed yet.
  drop_unheld_objects(doc);
  g_last_error = FPDF_ERR_SUCCESS;
  return reinterpret_cast<FPDF_DOCUMENT>(d);
}

}  // namespace

EXPORT FPDF_DOCUMENT FPDF_LoadDocument(const char* path, const char* password) {
  if (!ctx() || !path) {
    g_last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      g_last_error = FPDF_ERR_FILE;
      return nullptr;
    }
  }
  fz_stream* stm = nullptr;
  fz_try(ctx()) { stm = fz_open_file(ctx(), path); }
  fz_catch(ctx()) { stm = nullptr; }
  if (!stm) {
    g_last_error = FPDF_ERR_FILE;
    return nullptr;
  }
  FPDF_DOCUMENT d = open_doc(stm, password);
  fz_drop_stream(ctx(), stm);
  return d;
}

EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size, const char* password) {
  if (!ctx() || !data || size < 0) {
    g_last_error = FPDF_ERR_FILE;
    return nullptr;
  }
  fz_stream* stm = nullptr;
  fz_try(ctx()) { stm = fz_open_memory(ctx(), static_cast<const unsigned char*>(data), size_t(size)); }
  fz_catch(ctx()) { stm = nullptr; }
  if (!stm) {
    g_last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  FPDF_DOCUMENT d = open_doc(stm, password);
  fz_drop_stream(ctx(), stm);
  return d;
}

EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT h) {
  auto* d = reinterpret_cast<Doc*>(h);
  if (!d) return;
  auto& docs = open_docs();
  docs.erase(std::remove(docs.begin(), docs.end(), d), docs.end());
  for (pdf_obj* o : d->held) pdf_drop_obj(ctx(), o);
  pdf_drop_document(ctx(), d->doc);
  delete d;
}

EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT h) {
  auto* d = reinterpret_cast<Doc*>(h);
  if (!d) return 0;
  int n = 0;
  fz_try(ctx()) { n = pdf_count_pages(ctx(), d->doc); }
  fz_catch(ctx()) { n = 0; }
  return n;
}

EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT h, int index) {
  auto* d = reinterpret_cast<Doc*>(h);
  if (!d || index < 0) return nullptr;
  pdf_page* page = nullptr;
  // Read in the catch: without this a page loaded before a later failure
  // could be lost there, and the whole document with it.
  fz_var(page);
  fz_rect box = fz_empty_rect;
  fz_matrix ctm = fz_identity;
  int rot = 0;
  fz_try(ctx()) {
    page = pdf_load_page(ctx(), d->doc, index);
    pdf_page_transform(ctx(), page, &box, &ctm);
    rot = pdf_to_int(ctx(), pdf_dict_get_inheritable(ctx(), page->obj, PDF_NAME(Rotate)));
  }
  fz_catch(ctx()) {
    if (page) fz_drop_page(ctx(), &page->super);
    return nullptr;
  }
  auto* p = new Page;
  p->doc = d;
  ++d->open_pages;
  p->page = page;
  p->box = box;
  p->ctm = ctm;
  rot = ((rot % 360) + 360) % 360;
  p->rotation = (rot / 90) % 4;
  fz_rect shown = fz_transform_rect(box, ctm);
  p->width = shown.x1 - shown.x0;
  p->height = shown.y1 - shown.y0;
  capture_page(*p);
  return reinterpret_cast<FPDF_PAGE>(p);
}

EXPORT void FPDF_ClosePage(FPDF_PAGE h) {
  auto* p = reinterpret_cast<Page*>(h);
  if (!p) return;
  for (auto& o : p->objs)
    if (o->image) fz_drop_image(ctx(), o->image);
  for (auto& f : p->fonts) pdf_drop_font(ctx(), f->desc);
  fz_drop_page(ctx(), &p->page->super);
  Doc* d = p->doc;
  delete p;
  // Not after every page: the objects the next pages share (fonts, the page
  // tree) are read again after each trim, whole object streams at a time.
  if (--d->open_pages == 0 && d->open_trees == 0 && ++d->closed_since_trim >= kPagesPerTrim) {
    d->closed_since_trim = 0;
    drop_unheld_objects(d->doc);
  }
}

EXPORT float FPDF_GetPageWidthF(FPDF_PAGE h) {
  auto* p = reinterpret_cast<Page*>(h);
  return p ? p->width : 0;
}
EXPORT float FPDF_GetPageHeightF(FPDF_PAGE h) {
  auto* p = reinterpret_cast<Page*>(h);
  return p ? p->height : 0;
}
EXPORT int FPDF_GetPageBoundingBox(FPDF_PAGE h, FS_RECTF* rect) {
  auto* p = reinterpret_cast<Page*>(h);
  if (!p || !rect) return 0;
  *rect = {p->box.x0, p->box.y1, p->box.x1, p->box.y0};
  return 1;
}
EXPORT int FPDFPage_GetRotation(FPDF_PAGE h) {
  auto* p = reinterpret_cast<Page*>(h);
  return p ? p->rotation : 0;
}

EXPORT int FPDF_PageToDevice(FPDF_PAGE h, int start_x, int start_y, int size_x, int size_y, int rotate,
                             double page_x, double page_y, int* device_x, int* device_y) {
  auto* p = reinterpret_cast<Page*>(h);
  if (!p || !device_x || !device_y || p->width <= 0 || p->height <= 0) return 0;
  fz_point d = fz_transform_point_xy(float(page_x), float(page_y), p->ctm);
  double nx = d.x / p->width, ny = d.y / p->height;  // 0..1 on the displayed page
  for (int i = 0; i < ((rotate % 4) + 4) % 4; ++i) {
    double t = nx;
    nx = 1 - ny;
    ny = t;
  }
  *device_x = int(std::lround(start_x + nx * size_x));
  *device_y = int(std::lround(start_y + ny * size_y));
  return 1;
}

EXPORT int FPDFPage_CountObjects(FPDF_PAGE h) {
  auto* p = reinterpret_cast<Page*>(h);
  return p ? int(p->objs.size()) : 0;
}
EXPORT FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE h, int index) {
  auto* p = reinterpret_cast<Page*>(h);
  if (!p || index < 0 || index >= int(p->objs.size())) return nullptr;
  return reinterpret_cast<FPDF_PAGEOBJECT>(p->objs[index].get());
}

#define OBJ(h) reinterpret_cast<Obj*>(h)

EXPORT int FPDFPageObj_GetType(FPDF_PAGEOBJECT h) { return h ? OBJ(h)->type : 0; }
EXPORT int FPDFPageObj_GetBounds(FPDF_PAGEOBJECT h, float* l, float* b, float* r, float* t) {
  if (!h || !OBJ(h)->has_bounds || !l || !b || !r || !t) return 0;
  *l = OBJ(h)->l, *b = OBJ(h)->b, *r = OBJ(h)->r, *t = OBJ(h)->t;
  return 1;
}
EXPORT int FPDFPageObj_GetMarkedContentID(FPDF_PAGEOBJECT h) { return h ? OBJ(h)->mcid : -1; }

namespace {
// Image pixels are capped like page renderings.
constexpr int64_t kMaxBitmapBytes = int64_t(256) << 20;

Bitmap* new_bitmap(int w, int h) {
  if (w <= 0 || h <= 0 || int64_t(w) * h * 4 > kMaxBitmapBytes) return nullptr;
  auto* b = new Bitmap;
  b->w = w, b->h = h, b->stride = w * 4;
  b->data = static_cast<unsigned char*>(std::calloc(size_t(b->stride) * h, 1));
  b->owned = true;
  if (!b->data) {
    delete b;
    return nullptr;
  }
  return b;
}
}  // namespace

EXPORT FPDF_BITMAP FPDFImageObj_GetRenderedBitmap(FPDF_DOCUMENT, FPDF_PAGE, FPDF_PAGEOBJECT h) {
  if (!h || OBJ(h)->type != FPDF_PAGEOBJ_IMAGE || !OBJ(h)->image) return nullptr;
  fz_image* img = OBJ(h)->image;
  int w = img->w, hgt = img->h;
  Bitmap* bm = new_bitmap(w, hgt);
  if (!bm) return nullptr;
  fz_pixmap* src = nullptr;
  fz_pixmap* conv = nullptr;
  fz_var(src);
  fz_var(conv);
  int ok = 1;
  fz_try(ctx()) {
    src = fz_get_pixmap_from_image(ctx(), img, nullptr, nullptr, nullptr, nullptr);
    conv = fz_convert_pixmap(ctx(), src, fz_device_rgb(ctx()), nullptr, nullptr, fz_default_color_params, 1);
    if (conv->w != w || conv->h != hgt) fz_throw(ctx(), FZ_ERROR_GENERIC, "size");
    int n = conv->n;
    for (int y = 0; y < hgt; ++y) {
      const unsigned char* s = conv->samples + size_t(y) * conv->stride;
      unsigned char* dst = bm->data + size_t(y) * bm->stride;
      for (int x = 0; x < w; ++x) {
        unsigned char r = s[0], g = n > 1 ? s[1] : s[0], b = n > 2 ? s[2] : s[0];
        unsigned char a = conv->alpha ? s[n - 1] : 255;
        dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
        s += n;
        dst += 4;
      }
    }
  }
  fz_always(ctx()) {
    fz_drop_pixmap(ctx(), conv);
    fz_drop_pixmap(ctx(), src);
  }
  fz_catch(ctx()) { ok = 0; }
  if (!ok) {
    std::free(bm->data);
    delete bm;
    return nullptr;
  }
  return reinterpret_cast<FPDF_BITMAP>(bm);
}

EXPORT int FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT h, FS_MATRIX* m) {
  if (!h || !m) return 0;
  // Captured geometry is already in page user space.
  *m = {1, 0, 0, 1, 0, 0};
  if (OBJ(h)->type == FPDF_PAGEOBJ_IMAGE) {
    const fz_matrix& c = OBJ(h)->image_ctm;
    *m = {c.a, c.b, c.c, c.d, c.e, c.f};
  }
  return 1;
}
EXPORT int FPDFPageObj_GetStrokeColor(FPDF_PAGEOBJECT h, unsigned* r, unsigned* g, unsigned* b, unsigned* a) {
  if (!h || !OBJ(h)->has_stroke || !r || !g || !b || !a) return 0;
  *r = OBJ(h)->stroke[0], *g = OBJ(h)->stroke[1], *b = OBJ(h)->stroke[2], *a = OBJ(h)->stroke[3];
  return 1;
}
EXPORT int FPDFPageObj_GetFillColor(FPDF_PAGEOBJECT h, unsigned* r, unsigned* g, unsigned* b, unsigned* a) {
  if (!h || !OBJ(h)->has_fill || !r || !g || !b || !a) return 0;
  *r = OBJ(h)->fill[0], *g = OBJ(h)->fill[1], *b = OBJ(h)->fill[2], *a = OBJ(h)->fill[3];
  return 1;
}
EXPORT int FPDFPageObj_GetStrokeWidth(FPDF_PAGEOBJECT h, float* w) {
  if (!h || !w || OBJ(h)->type != FPDF_PAGEOBJ_PATH) return 0;
  *w = OBJ(h)->stroke_width;
  return 1;
}
EXPORT int FPDFPath_GetDrawMode(FPDF_PAGEOBJECT h, int* fillmode, int* stroke) {
  if (!h || OBJ(h)->type != FPDF_PAGEOBJ_PATH || !fillmode || !stroke) return 0;
  *fillmode = OBJ(h)->fill_mode;
  *stroke = OBJ(h)->stroked ? 1 : 0;
  return 1;
}
// Form contents are captured flattened into the page's own object list.
EXPORT int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT) { return -1; }
EXPORT FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT, unsigned long) { return nullptr; }
EXPORT int FPDFPath_CountSegments(FPDF_PAGEOBJECT h) {
  return h && OBJ(h)->type == FPDF_PAGEOBJ_PATH ? int(OBJ(h)->segs.size()) : -1;
}
EXPORT FPDF_PATHSEGMENT FPDFPath_GetPathSegment(FPDF_PAGEOBJECT h, int index) {
  if (!h || index < 0 || index >= int(OBJ(h)->segs.size())) return nullptr;
  return reinterpret_cast<FPDF_PATHSEGMENT>(&OBJ(h)->segs[index]);
}
EXPORT int FPDFPathSegment_GetPoint(FPDF_PATHSEGMENT h, float* x, float* y) {
  if (!h || !x || !y) return 0;
  auto* s = reinterpret_cast<Seg*>(h);
  *x = s->x, *y = s->y;
  return 1;
}
EXPORT int FPDFPathSegment_GetType(FPDF_PATHSEGMENT h) {
  return h ? reinterpret_cast<Seg*>(h)->type : FPDF_SEGMENT_UNKNOWN;
}
EXPORT int FPDFPathSegment_GetClose(FPDF_PATHSEGMENT h) {
  return h && reinterpret_cast<Seg*>(h)->close ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Text page

#define TP(h) reinterpret_cast<TextPage*>(h)

namespace {
const Char* char_at(FPDF_TEXTPAGE h, int i) {
  if (!h || i < 0 || i >= int(TP(h)->page->chars.size())) return nullptr;
  return &TP(h)->page->chars[i];
}
Obj* char_obj(const Char* c, FPDF_TEXTPAGE h) {
  return c && c->obj >= 0 ? TP(h)->page->objs[c->obj].get() : nullptr;
}
}  // namespace

EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  if (!page) return nullptr;
  auto* t = new TextPage;
  t->page = reinterpret_cast<Page*>(page);
  return reinterpret_cast<FPDF_TEXTPAGE>(t);
}
EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE h) { delete TP(h); }
EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE h) { return h ? int(TP(h)->page->chars.size()) : -1; }
EXPORT unsigned FPDFText_GetUnicode(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? c->ucs : 0;
}
EXPORT unsigned FPDFText_GetCharCode(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? c->code : 0;
}
EXPORT double FPDFText_GetFontSize(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? c->size : 0;
}
EXPORT int FPDFText_GetFontWeight(FPDF_TEXTPAGE h, int i) {
  Obj* o = char_obj(char_at(h, i), h);
  if (!o || !o->font) return -1;
  return o->font->weight;
}
EXPORT unsigned long FPDFText_GetFontInfo(FPDF_TEXTPAGE h, int i, void* buffer, unsigned long buflen,
                                          int* flags) {
  Obj* o = char_obj(char_at(h, i), h);
  if (!o || !o->font) return 0;
  if (flags) *flags = o->font->flags;
  if (o->font->has_base_name && !o->font->base_name.empty())
    return put_bytes(o->font->base_name, buffer, buflen);
  return put_bytes(o->font->font ? std::string(o->font->font->name) : std::string(), buffer, buflen);
}
EXPORT float FPDFText_GetCharAngle(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? c->angle : -1;
}
EXPORT int FPDFText_GetCharBox(FPDF_TEXTPAGE h, int i, double* l, double* r, double* b, double* t) {
  const Char* c = char_at(h, i);
  if (!c || !l || !r || !b || !t) return 0;
  *l = c->tight.x0, *r = c->tight.x1, *b = c->tight.y0, *t = c->tight.y1;
  return 1;
}
EXPORT int FPDFText_GetLooseCharBox(FPDF_TEXTPAGE h, int i, FS_RECTF* rect) {
  const Char* c = char_at(h, i);
  if (!c || !rect) return 0;
  *rect = {c->loose.x0, c->loose.y1, c->loose.x1, c->loose.y0};
  return 1;
}
EXPORT int FPDFText_GetMatrix(FPDF_TEXTPAGE h, int i, FS_MATRIX* m) {
  const Char* c = char_at(h, i);
  if (!c || !m) return 0;
  *m = {c->m.a, c->m.b, c->m.c, c->m.d, c->m.e, c->m.f};
  return 1;
}
EXPORT int FPDFText_IsGenerated(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? (c->generated ? 1 : 0) : -1;
}
EXPORT int FPDFText_HasUnicodeMapError(FPDF_TEXTPAGE h, int i) {
  const Char* c = char_at(h, i);
  return c ? (c->map_error ? 1 : 0) : -1;
}
EXPORT FPDF_PAGEOBJECT FPDFText_GetTextObject(FPDF_TEXTPAGE h, int i) {
  return reinterpret_cast<FPDF_PAGEOBJECT>(char_obj(char_at(h, i), h));
}
EXPORT int FPDFText_GetStrokeColor(FPDF_TEXTPAGE h, int i, unsigned* r, unsigned* g, unsigned* b,
                                   unsigned* a) {
  return FPDFPageObj_GetStrokeColor(FPDFText_GetTextObject(h, i), r, g, b, a);
}
EXPORT int FPDFText_GetFillColor(FPDF_TEXTPAGE h, int i, unsigned* r, unsigned* g, unsigned* b, unsigned* a) {
  return FPDFPageObj_GetFillColor(FPDFText_GetTextObject(h, i), r, g, b, a);
}
EXPORT int FPDFText_CountRects(FPDF_TEXTPAGE h, int start, int count) {
  if (!h || start < 0) return 0;
  int n = int(TP(h)->page->chars.size()) - start;
  if (count >= 0) n = std::min(n, count);
  return std::max(n, 0);
}
EXPORT int FPDFText_GetRect(FPDF_TEXTPAGE h, int index, double* l, double* t, double* r, double* b) {
  const Char* c = char_at(h, index);
  if (!c || !l || !t || !r || !b) return 0;
  *l = c->loose.x0, *t = c->loose.y1, *r = c->loose.x1, *b = c->loose.y0;
  return 1;
}
EXPORT int FPDFText_GetText(FPDF_TEXTPAGE h, int start, int count, unsigned short* result) {
  if (!h || start < 0 || count < 0 || !result) return 0;
  const auto& cs = TP(h)->page->chars;
  int n = 0;
  for (int i = start; i < int(cs.size()) && n < count; ++i) {
    unsigned u = cs[i].ucs;
    result[n++] = u > 0xFFFF ? 0xFFFD : static_cast<unsigned short>(u);
  }
  result[n] = 0;
  return n + 1;
}
EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE h, double left, double top, double right, double bottom,
                                   unsigned short* buffer, int buflen) {
  if (!h) return 0;
  std::vector<unsigned short> out;
  for (const Char& c : TP(h)->page->chars) {
    float cx = (c.loose.x0 + c.loose.x1) / 2, cy = (c.loose.y0 + c.loose.y1) / 2;
    if (cx >= left && cx <= right && cy >= bottom && cy <= top)
      out.push_back(c.ucs > 0xFFFF ? 0xFFFD : static_cast<unsigned short>(c.ucs));
  }
  if (buffer && buflen > 0) {
    int n = std::min<int>(buflen, int(out.size()));
    std::copy(out.begin(), out.begin() + n, buffer);
    return n;
  }
  return int(out.size());
}
EXPORT int FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT h) {
  return h && OBJ(h)->type == FPDF_PAGEOBJ_TEXT ? OBJ(h)->render_mode : -1;
}

// ---------------------------------------------------------------------------
// Bitmaps and rendering

#define BM(h) reinterpret_cast<Bitmap*>(h)

EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  if (format != FPDFBitmap_BGRA) return nullptr;
  if (first_scan) {
    if (width <= 0 || height <= 0 || stride < width * 4) return nullptr;
    auto* b = new Bitmap;
    b->w = width, b->h = height, b->stride = stride;
    b->data = static_cast<unsigned char*>(first_scan);
    return reinterpret_cast<FPDF_BITMAP>(b);
  }
  return reinterpret_cast<FPDF_BITMAP>(new_bitmap(width, height));
}
EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP h) {
  if (!h) return;
  if (BM(h)->owned) std::free(BM(h)->data);
  delete BM(h);
}
EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP h) { return h ? BM(h)->w : 0; }
EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP h) { return h ? BM(h)->h : 0; }
EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP h) { return h ? BM(h)->stride : 0; }
EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP h) { return h ? BM(h)->data : nullptr; }
EXPORT int FPDFBitmap_FillRect(FPDF_BITMAP h, int left, int top, int width, int height, unsigned long color) {
  if (!h) return 0;
  Bitmap* b = BM(h);
  int x0 = std::max(left, 0), y0 = std::max(top, 0);
  int x1 = std::min(left + width, b->w), y1 = std::min(top + height, b->h);
  unsigned char px[4] = {
      static_cast<unsigned char>(color & 0xFF), static_cast<unsigned char>((color >> 8) & 0xFF),
      static_cast<unsigned char>((color >> 16) & 0xFF), static_cast<unsigned char>((color >> 24) & 0xFF)};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) std::memcpy(b->data + size_t(y) * b->stride + x * 4, px, 4);
  return 1;
}
EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bh, FPDF_PAGE ph, int start_x, int start_y, int size_x,
                                  int size_y, int rotate, int flags) {
  auto* p = reinterpret_cast<Page*>(ph);
  Bitmap* b = BM(bh);
  if (!p || !b || size_x <= 0 || size_y <= 0 || p->width <= 0 || p->height <= 0) return;
  (void)rotate;
  fz_matrix m = fz_concat(fz_scale(size_x / p->width, size_y / p->height),
                          fz_translate(float(start_x), float(start_y)));
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx()) {
    pix = fz_new_pixmap_with_data(ctx(), fz_device_bgr(ctx()), b->w, b->h, nullptr, 1, b->stride, b->data);
    dev = fz_new_draw_device(ctx(), fz_identity, pix);
    if (flags & FPDF_ANNOT)
      fz_run_page(ctx(), &p->page->super, dev, m, nullptr);
    else
      fz_run_page_contents(ctx(), &p->page->super, dev, m, nullptr);
    fz_close_device(ctx(), dev);
  }
  fz_always(ctx()) {
    fz_drop_device(ctx(), dev);
    fz_drop_pixmap(ctx(), pix);
  }
  fz_catch(ctx()) {}
}

// ---------------------------------------------------------------------------
// Fonts

#define FONT(h) reinterpret_cast<FontInfo*>(h)

EXPORT FPDF_FONT FPDFTextObj_GetFont(FPDF_PAGEOBJECT h) {
  if (!h || OBJ(h)->type != FPDF_PAGEOBJ_TEXT) return nullptr;
  return reinterpret_cast<FPDF_FONT>(OBJ(h)->font);
}
EXPORT unsigned long FPDFFont_GetBaseFontName(FPDF_FONT h, char* buffer, unsigned long length) {
  if (!h || !FONT(h)->has_base_name) return 0;
  return put_bytes(FONT(h)->base_name, buffer, length);
}
EXPORT int FPDFFont_GetType(FPDF_FONT h) { return h ? FONT(h)->type : 0; }
EXPORT int FPDFFont_GetIsEmbedded(FPDF_FONT h) { return h && FONT(h)->embedded ? 1 : 0; }
EXPORT int FPDFFont_GetAscent(FPDF_FONT h, float size, float* ascent) {
  if (!h || !ascent || !FONT(h)->desc) return 0;
  *ascent = FONT(h)->has_extent ? FONT(h)->ascent * size : FONT(h)->desc->ascent * size / 1000.f;
  return 1;
}
EXPORT int FPDFFont_GetDescent(FPDF_FONT h, float size, float* descent) {
  if (!h || !descent || !FONT(h)->desc) return 0;
  *descent = FONT(h)->has_extent ? FONT(h)->descent * size : FONT(h)->desc->descent * size / 1000.f;
  return 1;
}
EXPORT int FPDFFont_GetGlyphWidth(FPDF_FONT h, unsigned glyph, float size, float* width) {
  if (!h || !width || !FONT(h)->font) return 0;
  float adv = 0;
  int ok = 1;
  fz_try(ctx()) { adv = fz_advance_glyph(ctx(), FONT(h)->font, int(glyph), 0); }
  fz_catch(ctx()) { ok = 0; }
  if (!ok) return 0;
  *width = adv * size / font_em_scale(*FONT(h));
  return 1;
}
EXPORT int FPDFFont_GetGlyphWidthFromCharCode(FPDF_FONT h, unsigned code, float size, float* width) {
  if (!h || !width || !FONT(h)->desc || !FONT(h)->code_widths) return 0;
  auto [it, added] = FONT(h)->code_widths->try_emplace(code);
  if (added) {
    int ok = 1;
    float w = 0;
    fz_try(ctx()) {
      int cid = pdf_lookup_cmap(FONT(h)->desc->encoding, code);
      if (cid < 0) fz_throw(ctx(), FZ_ERROR_GENERIC, "no cid");
      w = pdf_lookup_hmtx(ctx(), FONT(h)->desc, cid).w / 1000.f;
    }
    fz_catch(ctx()) { ok = 0; }
    if (ok) it->second = w;
  }
  if (!it->second) return 0;
  *width = *it->second * size / font_em_scale(*FONT(h));
  return 1;
}
EXPORT FPDF_GLYPHPATH FPDFFont_GetGlyphPathFromCharCode(FPDF_FONT h, unsigned code, float size) {
  if (!h || !FONT(h)->font) return nullptr;
  int gid = gid_for_code(FONT(h), code);
  if (gid < 0) return nullptr;
  fz_path* path = nullptr;
  fz_try(ctx()) { path = fz_outline_glyph(ctx(), FONT(h)->font, gid, fz_scale(size, size)); }
  fz_catch(ctx()) { path = nullptr; }
  auto* g = new GlyphPath;
  if (path) {
    PathWalk w{&g->segs, fz_identity};
    fz_try(ctx()) { fz_walk_path(ctx(), path, &kWalker, &w); }
    fz_catch(ctx()) {}
    fz_drop_path(ctx(), path);
  }
  // Glyph paths live as long as their font; the page keeps them.
  static thread_local std::vector<std::unique_ptr<GlyphPath>> keep;
  if (keep.size() > 4096) keep.erase(keep.begin(), keep.begin() + 2048);
  keep.emplace_back(g);
  return reinterpret_cast<FPDF_GLYPHPATH>(g);
}
EXPORT int FPDFGlyphPath_CountGlyphSegments(FPDF_GLYPHPATH h) {
  return h ? int(reinterpret_cast<GlyphPath*>(h)->segs.size()) : -1;
}
EXPORT FPDF_PATHSEGMENT FPDFGlyphPath_GetGlyphPathSegment(FPDF_GLYPHPATH h, int index) {
  auto* g = reinterpret_cast<GlyphPath*>(h);
  if (!g || index < 0 || index >= int(g->segs.size())) return nullptr;
  return reinterpret_cast<FPDF_PATHSEGMENT>(&g->segs[index]);
}
EXPORT int FPDFFont_HasToUnicode(FPDF_FONT h) { return h && FONT(h)->has_to_unicode ? 1 : 0; }
EXPORT unsigned long FPDFFont_GetCharGlyphName(FPDF_FONT h, unsigned code, char* buffer,
                                               unsigned long length) {
  if (!h || !FONT(h)->font) return 0;
  // dvips's code names are no glyph names: "AE" at 14 is a ligature.
  if (FONT(h)->names_are_codes && code < FONT(h)->code_named.size() && FONT(h)->code_named[code]) return 0;
  if (code < FONT(h)->code_names.size() && !FONT(h)->code_names[code].empty())
    return put_bytes(FONT(h)->code_names[code], buffer, length);
  int gid = gid_for_code(FONT(h), code);
  if (gid < 0) return 0;
  char name[256] = {0};
  fz_try(ctx()) { fz_get_glyph_name(ctx(), FONT(h)->font, gid, name, sizeof name); }
  fz_catch(ctx()) { name[0] = 0; }
  if (!name[0]) return 0;
  return put_bytes(name, buffer, length);
}
EXPORT unsigned long FPDFFont_GetEncoding(FPDF_FONT h, char* buffer, unsigned long length) {
  if (!h || !FONT(h)->has_encoding) return 0;
  return put_bytes(FONT(h)->encoding, buffer, length);
}
EXPORT int FPDFFont_GetCharGlyphIndex(FPDF_FONT h, unsigned code) { return gid_for_code(FONT(h), code); }
EXPORT int FPDFFont_GetFontData(FPDF_FONT h, uint8_t* buffer, size_t buflen, size_t* out_len) {
  if (!h || !out_len || !FONT(h)->embedded || !FONT(h)->font || !FONT(h)->font->buffer) return 0;
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx(), FONT(h)->font->buffer, &data);
  *out_len = len;
  if (buffer && buflen >= len) std::memcpy(buffer, data, len);
  return 1;
}

// ---------------------------------------------------------------------------
// Outline, destinations, actions and links

#define PO(h) reinterpret_cast<pdf_obj*>(h)

namespace {
pdf_obj* resolve(pdf_obj* o) {
  pdf_obj* r = nullptr;
  fz_try(ctx()) { r = pdf_resolve_indirect_chain(ctx(), o); }
  fz_catch(ctx()) { r = nullptr; }
  return r;
}
pdf_obj* dest_array(Doc* d, pdf_obj* dest) {
  dest = resolve(dest);
  if (!dest) return nullptr;
  if (pdf_is_name(ctx(), dest) || pdf_is_string(ctx(), dest)) {
    pdf_obj* found = nullptr;
    fz_try(ctx()) { found = pdf_lookup_dest(ctx(), d->doc, dest); }
    fz_catch(ctx()) { found = nullptr; }
    dest = resolve(found);
  }
  if (pdf_is_dict(ctx(), dest)) dest = resolve(dget(dest, "D"));
  return pdf_is_array(ctx(), dest) ? dest : nullptr;
}
}  // namespace

EXPORT FPDF_BOOKMARK FPDFBookmark_GetFirstChild(FPDF_DOCUMENT dh, FPDF_BOOKMARK b) {
  auto* d = reinterpret_cast<Doc*>(dh);
  if (!d) return nullptr;
  pdf_obj* parent = b ? PO(b) : nullptr;
  if (!parent) {
    pdf_obj* root = nullptr;
    fz_try(ctx()) { root = pdf_dict_get(ctx(), pdf_trailer(ctx(), d->doc), PDF_NAME(Root)); }
    fz_catch(ctx()) { root = nullptr; }
    parent = resolve(dget(root, "Outlines"));
  }
  pdf_obj* first = resolve(dget(parent, "First"));
  return pdf_is_dict(ctx(), first) ? reinterpret_cast<FPDF_BOOKMARK>(hold(d, first)) : nullptr;
}
EXPORT FPDF_BOOKMARK FPDFBookmark_GetNextSibling(FPDF_DOCUMENT dh, FPDF_BOOKMARK b) {
  if (!b) return nullptr;
  pdf_obj* next = resolve(dget(PO(b), "Next"));
  return pdf_is_dict(ctx(), next) ? reinterpret_cast<FPDF_BOOKMARK>(hold(reinterpret_cast<Doc*>(dh), next))
                                  : nullptr;
}
EXPORT unsigned long FPDFBookmark_GetTitle(FPDF_BOOKMARK b, void* buffer, unsigned long buflen) {
  if (!b) return 0;
  return put_utf16(text_of(dget(PO(b), "Title")), buffer, buflen);
}
EXPORT FPDF_DEST FPDFBookmark_GetDest(FPDF_DOCUMENT dh, FPDF_BOOKMARK b) {
  if (!dh || !b) return nullptr;
  pdf_obj* dest = dget(PO(b), "Dest");
  auto* d = reinterpret_cast<Doc*>(dh);
  return dest ? reinterpret_cast<FPDF_DEST>(hold(d, dest_array(d, dest))) : nullptr;
}
EXPORT FPDF_ACTION FPDFBookmark_GetAction(FPDF_BOOKMARK b) {
  if (!b) return nullptr;
  pdf_obj* a = resolve(dget(PO(b), "A"));
  return pdf_is_dict(ctx(), a) ? reinterpret_cast<FPDF_ACTION>(hold(PO(b), a)) : nullptr;
}
EXPORT FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT dh, FPDF_ACTION a) {
  if (!dh || !a) return nullptr;
  std::string s = pdf_to_name(ctx(), dget(PO(a), "S"));
  if (s != "GoTo") return nullptr;
  auto* d = reinterpret_cast<Doc*>(dh);
  return reinterpret_cast<FPDF_DEST>(hold(d, dest_array(d, dget(PO(a), "D"))));
}
EXPORT unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT, FPDF_ACTION a, void* buffer, unsigned long buflen) {
  if (!a) return 0;
  std::string s = pdf_to_name(ctx(), dget(PO(a), "S"));
  if (s != "URI") return 0;
  pdf_obj* uri = resolve(dget(PO(a), "URI"));
  if (!pdf_is_string(ctx(), uri)) return 0;
  std::string v(pdf_to_str_buf(ctx(), uri), pdf_to_str_len(ctx(), uri));
  return put_bytes(v, buffer, buflen);
}
EXPORT int FPDFLink_Enumerate(FPDF_PAGE ph, int* start_pos, FPDF_LINK* link) {
  auto* p = reinterpret_cast<Page*>(ph);
  if (!p || !start_pos || !link) return 0;
  pdf_obj* annots = resolve(dget(p->page->obj, "Annots"));
  int n = pdf_array_len(ctx(), annots);
  for (int i = std::max(*start_pos, 0); i < n; ++i) {
    pdf_obj* a = resolve(pdf_array_get(ctx(), annots, i));
    if (pdf_is_dict(ctx(), a) && std::string(pdf_to_name(ctx(), dget(a, "Subtype"))) == "Link") {
      *start_pos = i + 1;
      *link = reinterpret_cast<FPDF_LINK>(a);
      return 1;
    }
  }
  return 0;
}
EXPORT FPDF_ACTION FPDFLink_GetAction(FPDF_LINK l) {
  if (!l) return nullptr;
  pdf_obj* a = resolve(dget(PO(l), "A"));
  return pdf_is_dict(ctx(), a) ? reinterpret_cast<FPDF_ACTION>(a) : nullptr;
}
EXPORT int FPDFLink_GetAnnotRect(FPDF_LINK l, FS_RECTF* rect) {
  if (!l || !rect) return 0;
  pdf_obj* r = resolve(dget(PO(l), "Rect"));
  if (pdf_array_len(ctx(), r) < 4) return 0;
  fz_rect box = pdf_to_rect(ctx(), r);
  *rect = {box.x0, box.y1, box.x1, box.y0};
  return 1;
}
EXPORT int FPDFLink_CountQuadPoints(FPDF_LINK l) {
  if (!l) return 0;
  return pdf_array_len(ctx(), resolve(dget(PO(l), "QuadPoints"))) / 8;
}
EXPORT int FPDFLink_GetQuadPoints(FPDF_LINK l, int index, FS_QUADPOINTSF* q) {
  if (!l || !q || index < 0 || index >= FPDFLink_CountQuadPoints(l)) return 0;
  pdf_obj* arr = resolve(dget(PO(l), "QuadPoints"));
  float v[8];
  for (int i = 0; i < 8; ++i) v[i] = pdf_to_real(ctx(), pdf_array_get(ctx(), arr, index * 8 + i));
  *q = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  return 1;
}
// The width of the border a link states it is drawn with (its /BS style's
// /W, else its /Border array's third number); 0 where its colour is the
// empty array, which draws none. A link that states no border answers 0:
// the default a reader may draw is no sign the writer framed it.
EXPORT int FPDFLink_GetBorderWidth(FPDF_LINK l, float* width) {
  if (!l || !width) return 0;
  *width = 0;
  pdf_obj* bs = resolve(dget(PO(l), "BS"));
  pdf_obj* border = resolve(dget(PO(l), "Border"));
  pdf_obj* w = pdf_is_dict(ctx(), bs) ? resolve(dget(bs, "W")) : nullptr;
  if (pdf_is_number(ctx(), w))
    *width = pdf_to_real(ctx(), w);
  else if (pdf_array_len(ctx(), border) >= 3)
    *width = pdf_to_real(ctx(), resolve(pdf_array_get(ctx(), border, 2)));
  else
    return 1;
  pdf_obj* c = resolve(dget(PO(l), "C"));
  if (pdf_is_array(ctx(), c) && pdf_array_len(ctx(), c) == 0) *width = 0;
  if (!(*width > 0)) *width = 0;
  return 1;
}
EXPORT int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT dh, FPDF_DEST dest) {
  auto* d = reinterpret_cast<Doc*>(dh);
  if (!d || !dest) return -1;
  pdf_obj* target = pdf_array_get(ctx(), PO(dest), 0);
  if (pdf_is_int(ctx(), target)) return pdf_to_int(ctx(), target);
  int n = -1;
  fz_try(ctx()) { n = pdf_lookup_page_number(ctx(), d->doc, target); }
  fz_catch(ctx()) { n = -1; }
  return n;
}
EXPORT int FPDFDest_GetLocationInPage(FPDF_DEST dest, int* has_x, int* has_y, int* has_zoom, float* x,
                                      float* y, float* zoom) {
  if (!dest || !has_x || !has_y || !has_zoom || !x || !y || !zoom) return 0;
  pdf_obj* a = PO(dest);
  std::string kind = pdf_to_name(ctx(), pdf_array_get(ctx(), a, 1));
  *has_x = *has_y = *has_zoom = 0;
  auto num = [&](int i, int* has, float* out) {
    pdf_obj* v = pdf_array_get(ctx(), a, i);
    if (pdf_is_number(ctx(), v)) *has = 1, *out = pdf_to_real(ctx(), v);
  };
  if (kind == "XYZ") {
    num(2, has_x, x);
    num(3, has_y, y);
    num(4, has_zoom, zoom);
  } else if (kind == "FitH" || kind == "FitBH") {
    num(2, has_y, y);
  } else if (kind == "FitV" || kind == "FitBV") {
    num(2, has_x, x);
  } else if (kind != "Fit" && kind != "FitB" && kind != "FitR") {
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Structure tree

#define ST(h) reinterpret_cast<STree*>(h)
#define SE(h) reinterpret_cast<SElem*>(h)

EXPORT FPDF_STRUCTTREE FPDF_StructTree_GetForPage(FPDF_PAGE ph) {
  auto* p = reinterpret_cast<Page*>(ph);
  if (!p) return nullptr;
  pdf_obj* root = nullptr;
  fz_try(ctx()) { root = pdf_dict_get(ctx(), pdf_trailer(ctx(), p->doc->doc), PDF_NAME(Root)); }
  fz_catch(ctx()) { root = nullptr; }
  pdf_obj* tree_root = resolve(dget(root, "StructTreeRoot"));
  if (!pdf_is_dict(ctx(), tree_root)) return nullptr;
  auto* t = new STree;
  t->doc = p->doc;
  ++p->doc->open_trees;
  std::set<int> seen;
  pdf_obj* k = resolve(dget(tree_root, "K"));
  auto visit = [&](pdf_obj* kid) {
    if (SElem* e = build_elem(*t, resolve(kid), nullptr, p->page->obj, seen, 0)) t->roots.push_back(e);
  };
  if (pdf_is_array(ctx(), k)) {
    int n = pdf_array_len(ctx(), k);
    for (int i = 0; i < n; ++i) visit(pdf_array_get(ctx(), k, i));
  } else if (k) {
    visit(k);
  }
  return reinterpret_cast<FPDF_STRUCTTREE>(t);
}
EXPORT void FPDF_StructTree_Close(FPDF_STRUCTTREE t) {
  if (!t) return;
  Doc* d = ST(t)->doc;
  delete ST(t);
  --d->open_trees;
}
EXPORT int FPDF_StructTree_CountChildren(FPDF_STRUCTTREE t) { return t ? int(ST(t)->roots.size()) : -1; }
EXPORT FPDF_STRUCTELEMENT FPDF_StructTree_GetChildAtIndex(FPDF_STRUCTTREE t, int i) {
  if (!t || i < 0 || i >= int(ST(t)->roots.size())) return nullptr;
  return reinterpret_cast<FPDF_STRUCTELEMENT>(ST(t)->roots[i]);
}
EXPORT unsigned long FPDF_StructElement_GetType(FPDF_STRUCTELEMENT e, void* buf, unsigned long len) {
  if (!e) return 0;
  pdf_obj* s = dget(SE(e)->dict, "S");
  if (!pdf_is_name(ctx(), s)) return 0;
  return put_utf16(pdf_to_name(ctx(), s), buf, len);
}
EXPORT unsigned long FPDF_StructElement_GetAltText(FPDF_STRUCTELEMENT e, void* buf, unsigned long len) {
  if (!e) return 0;
  pdf_obj* s = dget(SE(e)->dict, "Alt");
  if (!s) return 0;
  return put_utf16(text_of(s), buf, len);
}
EXPORT unsigned long FPDF_StructElement_GetTitle(FPDF_STRUCTELEMENT e, void* buf, unsigned long len) {
  if (!e) return 0;
  pdf_obj* s = dget(SE(e)->dict, "T");
  if (!s) return 0;
  return put_utf16(text_of(s), buf, len);
}
EXPORT int FPDF_StructElement_CountChildren(FPDF_STRUCTELEMENT e) { return e ? int(SE(e)->kids.size()) : -1; }
EXPORT FPDF_STRUCTELEMENT FPDF_StructElement_GetChildAtIndex(FPDF_STRUCTELEMENT e, int i) {
  if (!e || i < 0 || i >= int(SE(e)->kids.size())) return nullptr;
  return reinterpret_cast<FPDF_STRUCTELEMENT>(SE(e)->kids[i].el);
}
EXPORT int FPDF_StructElement_GetChildMarkedContentID(FPDF_STRUCTELEMENT e, int i) {
  if (!e || i < 0 || i >= int(SE(e)->kids.size())) return -1;
  return SE(e)->kids[i].mcid;
}
EXPORT int FPDF_StructElement_GetMarkedContentID(FPDF_STRUCTELEMENT e) {
  return e && !SE(e)->mcids.empty() ? SE(e)->mcids.front() : -1;
}
EXPORT int FPDF_StructElement_GetMarkedContentIdCount(FPDF_STRUCTELEMENT e) {
  return e ? int(SE(e)->mcids.size()) : -1;
}
EXPORT int FPDF_StructElement_GetMarkedContentIdAtIndex(FPDF_STRUCTELEMENT e, int i) {
  if (!e || i < 0 || i >= int(SE(e)->mcids.size())) return -1;
  return SE(e)->mcids[i];
}
