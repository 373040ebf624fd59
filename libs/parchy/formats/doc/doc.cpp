/*
 * Turns the bytes of a binary Word file into a Document of blocks, notes and assets. read_doc
 * opens the compound file and hands it with the WordDocument stream to a Reader. The Reader first
 * loads pieces, text, formatting runs, styles, lists and note positions, and only then does
 * emit_range walk the characters to build blocks. Text is addressed by character position (CP) for
 * ranges and notes, and by byte offset (FC) for formatting; per-character arrays link the two.
 * Body and notes share one builder state, so each walk ends by emptying it.
 */
#include "libs/parchy/formats/doc/doc.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/doc/word_props.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/shared/grid_table.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/officeart.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

using doc::le16;
using doc::le32;

constexpr std::uint64_t kNoLimit = UINT64_MAX;
constexpr std::size_t kPage = 512;
constexpr std::size_t kMaxDrawingRecords = 10000;
constexpr std::size_t kMaxDrawingDepth = 16;

// A stretch of text stored in one place and one encoding, with cp_end exclusive. Compressed text
// takes one byte per CP and other text two, so CP cp_start + 3 lies at offset + 3 or offset + 6.
struct Piece {
  std::uint32_t cp_start = 0, cp_end = 0;
  std::uint32_t offset = 0;  // bytes into the WordDocument stream
  bool compressed = false;
  std::optional<std::size_t> modifiers;  // index into the stored modifier lists
};

// Formatting of the bytes from fc_start up to, but not including, fc_end. The modifiers stay raw
// because char_flags can apply them only on top of a style, and picture searches the same bytes
// for a different opcode.
struct CharRun {
  std::uint32_t fc_start = 0, fc_end = 0;
  std::string modifiers;
};

// props holds only the paragraph's own settings. The styles are loaded later, so paragraph_props
// lays these over the style during emission.
struct ParaRun {
  std::uint32_t fc_start = 0, fc_end = 0;
  std::uint16_t style = 0;
  doc::ParagraphProps props;
};

// begin and end are indexes into chars_, not CPs, and end is exclusive.
struct NoteRange {
  std::string id;
  std::size_t mark = 0;  // character index of the reference mark
  std::size_t begin = 0, end = 0;
  bool endnote = false;
};

// The FIB field at `off`, 0 when the stream ends before it.
std::uint32_t fib32(std::string_view w, std::size_t off) { return le32(w, off); }

// Picks the converter name for one-byte text from a language ID. The low ten bits are the primary
// language: 1049 is 0x419, and 0x419 & 0x3FF is 25, which gives windows-1251. Chinese needs the
// full ID, since 1028 gives Big5 but 2052 gives GBK. decode_text compares these names to find the
// double-byte pages, so a renamed entry must change there too.
const char* code_page_of(std::uint16_t lid) {
  switch (lid & 0x3FF) {
    case 1:
    case 32:
    case 41:
      return "windows-1256";
    case 2:
    case 25:
    case 34:
    case 35:
      return "windows-1251";
    case 4:
      return (lid == 1028 || lid == 3076 || lid == 5124 || lid == 31748) ? "Big5" : "GBK";
    case 5:
    case 14:
    case 21:
    case 24:
    case 26:
    case 27:
    case 36:
      return "windows-1250";
    case 8:
      return "windows-1253";
    case 13:
      return "windows-1255";
    case 17:
      return "Shift_JIS";
    case 18:
      return "EUC-KR";
    case 30:
      return "windows-874";
    case 31:
    case 44:
      return "windows-1254";
    case 37:
    case 38:
    case 39:
      return "windows-1257";
    case 42:
      return "windows-1258";
    default:
      return "windows-1252";
  }
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Serves one document and one call of read(), since emission appends to members. It holds only a
// reference to the CompoundFile, which must outlive it, but owns the stream bytes that the parsing
// steps view.
class Reader {
 public:
  Reader(const CompoundFile& cf, std::string word) : cf_(cf), w_(std::move(word)) {}

  Document read();

 private:
  // --- reading ---
  void read_pieces();
  void decode_text();
  void read_char_pages();
  void read_para_pages();
  void read_notes(std::uint32_t ref_fc_off, std::uint32_t txt_fc_off, const char* prefix, std::uint32_t sub_start,
                  bool endnote);
  std::size_t index_of_cp(std::uint64_t cp) const;

  // --- properties ---
  const CharRun* char_run_at(std::uint32_t fc) const;
  const ParaRun* para_run_at(std::uint32_t fc) const;
  std::uint32_t char_flags(std::size_t i);
  doc::ParagraphProps paragraph_props(std::size_t mark, std::uint16_t& style);

  // --- emission ---
  void emit_range(std::size_t begin, std::size_t end, std::vector<Block>& out);
  void paragraph_end(std::size_t mark, bool cell_mark, std::vector<Block>& out);
  void picture(std::size_t i);
  void close_run();
  void add_inline(Inline in);
  void add_text(char32_t c, std::uint32_t flags);
  std::vector<Inline> take_paragraph();
  void end_table(std::vector<Block>& out);
  void flush_pending(std::vector<Block>& out);
  void flush_lists(std::vector<Block>& out);

  const CompoundFile& cf_;
  std::string w_, table_, data_;
  std::uint16_t lid_ = 0;
  // Holds the lists stored in the Clx and, after them, the three-byte lists made from inline
  // modifiers. Piece::modifiers indexes both sorts.
  std::vector<std::string> piece_modifiers_;
  std::vector<Piece> pieces_;
  // chars_, fcs_, cps_ and piece_of_ are parallel: entry i gives a character, its byte offset, its
  // CP and its piece. decode_text appends to all four together, and the lookups depend on equal
  // lengths.
  std::vector<char32_t> chars_;
  std::vector<std::uint32_t> fcs_, cps_, piece_of_;
  std::vector<CharRun> char_runs_;
  std::vector<ParaRun> para_runs_;
  doc::StyleSheet styles_;
  std::map<std::uint32_t, doc::ListInstance> lists_;
  doc::Numbering numbering_;
  // Maps the character index of a reference mark to the note's id.
  std::map<std::size_t, std::string> note_marks_;
  std::vector<NoteRange> notes_;
  AssetStore assets_;

  // Inline builder: the paragraph's inlines, the open run, and the open fields.
  struct Field {
    std::string instruction;
    std::vector<Inline> result;
    // Tells which part grows: the instruction before the separator character, the result after it.
    bool in_result = false;
  };
  std::vector<Inline> inlines_;
  std::string run_;
  std::uint32_t run_flags_ = 0;
  bool run_open_ = false;
  std::vector<Field> fields_;

  // Pending structures of the container being filled.
  BlockStyleGroup group_;
  // At most one of group_ and list_items_ holds content, because adding to one first flushes the
  // other. This keeps the blocks in document order.
  std::vector<FlatListItem> list_items_;
  // A table grows from the inside out: paragraphs gather in cell_blocks_, finished cells in
  // row_cells_ and finished rows in rows_, which end_table turns into one block.
  std::vector<GridRow> rows_;
  std::vector<GridCell> row_cells_;
  std::vector<Block> cell_blocks_;
  BlockStyleGroup cell_group_;

  // Flags of the last character looked up, by run, style and piece.
  struct FlagKey {
    // The address can serve as a key because char_runs_ no longer changes once emission starts.
    const CharRun* run = nullptr;
    std::uint16_t style = 0;
    std::uint32_t piece = UINT32_MAX;
    bool operator==(const FlagKey&) const = default;
  };
  FlagKey flag_key_;
  std::uint32_t flag_value_ = 0;
  bool flag_cached_ = false;
};

// The order of the steps matters: decode_text needs the pieces, read_notes needs cps_ to turn CPs
// into indexes, and emission needs all of the tables. The body is simply the characters before CP
// ccp_text.
Document Reader::read() {
  if (w_.size() <= 1 || le16(w_, 0) != 0xA5EC) throw DocumentError::malformed("invalid FIB magic", "WordDocument");
  const std::uint16_t flags = w_.size() >= 12 ? le16(w_, 10) : 0;
  // Tested before the other streams are read, so that the caller learns of the encryption and does
  // not get a parse error from scrambled tables.
  if (flags & 0x0100) throw DocumentError::encrypted();
  // Bit 0x0200 names the table stream in use, and the other one is the fallback. With neither,
  // table_ is empty and a Clx with a nonzero length is then rejected as out of bounds.
  const char* first = (flags & 0x0200) ? "1Table" : "0Table";
  const char* second = (flags & 0x0200) ? "0Table" : "1Table";
  auto try_read = [&](const char* name) -> std::optional<std::string> {
    // Only a std::runtime_error counts as an unreadable stream. DocumentError derives directly
    // from std::exception and passes through to the caller.
    try {
      return cf_.read_stream(name, kNoLimit);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  };
  table_ = try_read(first).value_or(try_read(second).value_or(""));
  data_ = try_read("Data").value_or("");
  if (w_.size() >= 8) {
    lid_ = le16(w_, 6);
    const std::uint16_t lid_fe = le16(w_, 60);
    // With bit 0x4000 set, a nonzero language at offset 60 replaces the one at offset 6 and so
    // decides the code page.
    if ((flags & 0x4000) && lid_fe != 0) lid_ = lid_fe;
  }

  read_pieces();
  decode_text();
  read_char_pages();
  read_para_pages();
  if (w_.size() >= 170) styles_ = doc::StyleSheet(table_, fib32(w_, 162), fib32(w_, 166), data_);
  lists_ = doc::read_list_instances(table_, fib32(w_, 738), fib32(w_, 742), fib32(w_, 746), fib32(w_, 750));

  // Lengths in CPs of the parts stored before the endnotes. With 1000 body CPs, 50 footnote CPs
  // and nothing else, the footnotes start at CP 1000 and the endnotes at 1050.
  const std::uint32_t ccp_text = fib32(w_, 76), ccp_ftn = fib32(w_, 80), ccp_hdd = fib32(w_, 84),
                      ccp_mcr = fib32(w_, 88), ccp_atn = fib32(w_, 92);
  read_notes(170, 178, "fn", ccp_text, false);
  read_notes(522, 530, "en", ccp_text + ccp_ftn + ccp_hdd + ccp_mcr + ccp_atn, true);

  Document d;
  emit_range(0, index_of_cp(ccp_text), d.blocks);
  for (const auto& n : notes_) {
    const std::size_t b = std::min(n.begin, chars_.size()), e = std::min(n.end, chars_.size());
    if (b >= e) continue;
    Note note;
    note.id = n.id;
    note.endnote = n.endnote;
    emit_range(b, e, note.blocks);
    d.notes.push_back(std::move(note));
  }
  d.assets = assets_.take();
  return d;
}

// Fills pieces_ from the Clx, which holds modifier lists (kind 1) followed by the piece table
// (kind 2) that ends the scan. A damaged Clx throws, as no text could be located without it, while
// a zero length leads to the fallback at the end.
void Reader::read_pieces() {
  const std::uint32_t fc_clx = fib32(w_, 418), lcb_clx = fib32(w_, 422);
  if (w_.size() >= 426 && lcb_clx != 0) {
    if (fc_clx > table_.size() || table_.size() - fc_clx < lcb_clx)
      throw DocumentError::malformed("Clx out of bounds");
    const std::string_view clx = std::string_view(table_).substr(fc_clx, lcb_clx);
    std::size_t i = 0;
    std::string_view plc;
    bool found = false;
    while (i < clx.size()) {
      const auto kind = static_cast<unsigned char>(clx[i]);
      if (kind == 0x01) {
        if (clx.size() - i < 3) throw DocumentError::malformed("bad Prc");
        const std::int16_t size = std::int16_t(le16(clx, i + 1));
        if (size >= 0 && clx.size() - i - 3 >= std::size_t(size))
          piece_modifiers_.emplace_back(clx.substr(i + 3, std::size_t(size)));
        // A negative size counts as zero, so the scan still moves past the three header bytes. A
        // size beyond the end puts i outside the Clx, which ends the loop with nothing found and
        // therefore throws.
        i += std::size_t(std::max<std::int16_t>(size, 0)) + 3;
      } else if (kind == 0x02) {
        if (clx.size() - i < 5) throw DocumentError::malformed("bad Pcdt");
        const std::uint32_t len = le32(clx, i + 1);
        if (clx.size() - i - 5 < len) throw DocumentError::malformed("PlcPcd out of bounds");
        plc = clx.substr(i + 5, len);
        found = true;
        break;
      } else {
        throw DocumentError::malformed("malformed Clx");
      }
    }
    if (!found) throw DocumentError::malformed("malformed Clx");
    if (plc.size() <= 15) throw DocumentError::malformed("empty piece table");
    // n pieces take n + 1 CPs of four bytes and n descriptors of eight, 12n + 4 bytes in all. A
    // table of 28 bytes has two pieces, with the descriptors from byte 12. Neighbouring pieces
    // share a boundary CP.
    const std::size_t n = (plc.size() - 4) / 12;
    for (std::size_t k = 0; k < n; ++k) {
      if (4 * (k + 2) > plc.size()) throw DocumentError::malformed("bad cp");
      const std::size_t pcd = 4 * (n + 1) + 8 * k;
      if (pcd + 6 > plc.size()) throw DocumentError::malformed("bad pcd");
      Piece p;
      p.cp_start = le32(plc, 4 * k);
      p.cp_end = le32(plc, 4 * (k + 1));
      const std::uint32_t fc = le32(plc, pcd + 2);
      // Bit 30 marks one-byte text, whose offset is stored doubled: 0x40000800 means byte 0x400.
      p.compressed = fc & 0x40000000u;
      p.offset = p.compressed ? (fc & 0x3FFFFFFFu) / 2 : (fc & 0x3FFFFFFFu);
      const std::uint16_t prm = pcd + 8 <= plc.size() ? le16(plc, pcd + 6) : 0;
      // An odd value is an index into the stored lists. An even one packs a single modifier, with
      // its number in bits 1 to 7 and the operand in the high byte: 0x01AA gives number 85 and
      // operand 1. That becomes the bytes 35 08 01, so later code deals with one list format only.
      if (prm & 1) {
        if ((prm >> 1) < piece_modifiers_.size()) p.modifiers = prm >> 1;
      } else if (prm != 0) {
        const unsigned isprm = (prm >> 1) & 0x7F;
        const auto value = static_cast<char>(prm >> 8);
        static const std::map<unsigned, std::uint16_t> kSingle = {{12, 0x260A}, {24, 0x2416}, {25, 0x2417},
                                                                  {85, 0x0835}, {86, 0x0836}, {87, 0x0837},
                                                                  {120, 0x2640}};
        if (auto it = kSingle.find(isprm); it != kSingle.end()) {
          std::string m(3, '\0');
          m[0] = char(it->second & 0xFF);
          m[1] = char(it->second >> 8);
          m[2] = value;
          piece_modifiers_.push_back(std::move(m));
          p.modifiers = piece_modifiers_.size() - 1;
        } else {
          spdlog::debug("[parchy::formats::doc] Prm0 sprm outside the converted model: 0x{:x}", isprm);
        }
      }
      pieces_.push_back(p);
    }
    return;
  }
  // Without a Clx the text is one contiguous run of one-byte characters. If the bounds are empty
  // or reversed no piece is added, and the document has no text.
  const std::uint32_t fc_min = fib32(w_, 24), fc_mac = fib32(w_, 28);
  if (w_.size() >= 32 && fc_min < fc_mac) pieces_.push_back({0, fc_mac - fc_min, fc_min, true, std::nullopt});
}

// Decodes the pieces in order until the CPs of all subdocuments are covered, cutting the last
// piece at that total. Each piece counts from its own cp_start, so the CPs stay right even when an
// earlier piece lies outside the stream and is left out.
void Reader::decode_text() {
  std::uint64_t wanted = 0;
  for (std::size_t off : {76, 80, 84, 88, 92, 96}) wanted += fib32(w_, off);
  std::unique_ptr<UConverter, ConverterClose> conv;
  const char* cp_name = code_page_of(w_.size() >= 8 ? lid_ : 0);
  const bool dbcs_sjis = std::string_view(cp_name) == "Shift_JIS";
  const bool dbcs_other = std::string_view(cp_name) == "GBK" || std::string_view(cp_name) == "Big5" ||
                          std::string_view(cp_name) == "EUC-KR";
  std::uint64_t read = 0;
  const std::string_view w(w_);
  for (std::size_t pi = 0; pi < pieces_.size() && read < wanted; ++pi) {
    const Piece& p = pieces_[pi];
    // Reversed bounds count as empty; the unsigned subtraction would otherwise wrap to a huge
    // length.
    const std::uint64_t own = p.cp_end > p.cp_start ? p.cp_end - p.cp_start : 0;
    const std::uint64_t take = std::min(own, wanted - read);
    const std::uint64_t bytes = p.compressed ? take : 2 * take;
    if (p.offset > w.size() || w.size() - p.offset < bytes) continue;
    const std::string_view src = w.substr(p.offset, bytes);
    std::uint32_t cp = p.cp_start;
    if (p.compressed) {
      // Opened at the first compressed piece, so a document of 16-bit text needs no converter. If
      // ICU cannot open it, ASCII still passes and each other byte or byte pair becomes U+FFFD.
      if (!conv) {
        UErrorCode err = U_ZERO_ERROR;
        conv.reset(ucnv_open(cp_name, &err));
        if (U_FAILURE(err)) conv.reset();
      }
      for (std::size_t i = 0; i < src.size();) {
        const auto b = static_cast<unsigned char>(src[i]);
        std::size_t n = 1;
        // A lead byte takes the next byte with it. Shift_JIS leaves out 0xA0 to 0xDF, because
        // half-width katakana are single bytes there and would swallow their neighbours. A lead
        // byte at the very end of the piece is decoded alone.
        if (i + 1 < src.size() &&
            ((dbcs_sjis && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) ||
             (dbcs_other && b >= 0x81 && b <= 0xFE)))
          n = 2;
        std::u16string u(4, u'\0');
        int32_t got = 0;
        if (conv) {
          UErrorCode err = U_ZERO_ERROR;
          ucnv_reset(conv.get());
          got = ucnv_toUChars(conv.get(), u.data(), int32_t(u.size()), src.data() + i, int32_t(n), &err);
          if (U_FAILURE(err)) got = 0;
        }
        if (got == 0) {
          u[0] = b < 0x80 ? char16_t(b) : u'\uFFFD';
          got = 1;
        }
        // One byte sequence can give several UTF-16 units. Surrogate pairs are joined, and the
        // resulting characters all share the same FC and CP.
        for (int32_t k = 0; k < got; ++k) {
          char32_t c = u[k];
          if (c >= 0xD800 && c <= 0xDBFF && k + 1 < got && u[k + 1] >= 0xDC00 && u[k + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[k + 1] - 0xDC00);
            ++k;
          }
          chars_.push_back(c);
          fcs_.push_back(std::uint32_t(p.offset + i));
          cps_.push_back(cp);
          piece_of_.push_back(std::uint32_t(pi));
        }
        // CPs count stored bytes here, so after a double-byte character at CP 10 the next one is
        // at CP 12.
        cp += std::uint32_t(n);
        i += n;
      }
    } else {
      for (std::size_t i = 0; i < take; ++i) {
        const char16_t u = char16_t(le16(src, 2 * i));
        char32_t c = u;
        const std::uint32_t fc = std::uint32_t(p.offset + 2 * i);
        std::uint32_t step = 1;
        // A surrogate pair becomes one entry but uses up two CPs: D83D DE00 gives 0x1F600 and
        // moves cp by 2. A half without its partner, including one cut off at the end of the
        // piece, becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < take) {
          const char16_t lo = char16_t(le16(src, 2 * (i + 1)));
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00);
            step = 2;
          } else {
            c = U'\uFFFD';
          }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          c = U'\uFFFD';
        }
        chars_.push_back(c);
        fcs_.push_back(fc);
        cps_.push_back(cp);
        piece_of_.push_back(std::uint32_t(pi));
        cp += step;
        i += step - 1;
      }
    }
    read += take;
  }
}

// Pages of a bin table (character or paragraph properties), each handed to `page`.
template <class F>
void for_each_page(std::string_view word, std::string_view table, std::uint32_t fc, std::uint32_t lcb, F&& page) {
  if (lcb < 8 || fc > table.size() || table.size() - fc < lcb) return;
  const std::string_view plc = table.substr(fc, lcb);
  // n pages take n + 1 FCs and n page numbers of four bytes each, so 20 bytes describe two pages,
  // with the numbers from byte 12. The FCs are not read here, as each page repeats those of its
  // runs.
  const std::size_t n = (plc.size() - 4) / 8;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t pn = le32(plc, 4 * (n + 1) + 4 * k) & 0x3FFFFF;
    const std::uint64_t at = pn * kPage;
    // Page number 5 means byte 2560. A page that does not fit into the stream is skipped, and the
    // others are still read.
    if (at > word.size() || word.size() - at < kPage) continue;
    page(word.substr(at, kPage));
  }
}

// The last byte of a page is its run count c. The page begins with c + 1 FCs, then has one byte
// per run with half the offset of its modifiers; for c = 3 these bytes start at 16. Offset zero
// means a run without modifiers.
void Reader::read_char_pages() {
  for_each_page(w_, table_, fib32(w_, 250), fib32(w_, 254), [&](std::string_view pg) {
    const std::size_t c = static_cast<unsigned char>(pg[kPage - 1]);
    for (std::size_t j = 0; j < c; ++j) {
      const std::size_t off_at = 4 * (c + 1) + j;
      if (off_at >= kPage - 1 || 4 * (j + 2) > kPage) break;
      CharRun r;
      r.fc_start = le32(pg, 4 * j);
      r.fc_end = le32(pg, 4 * (j + 1));
      const std::size_t off = 2 * std::size_t(static_cast<unsigned char>(pg[off_at]));
      if (off != 0) {
        if (off >= kPage) continue;
        const std::size_t len = static_cast<unsigned char>(pg[off]);
        if (off + 1 + len > kPage) continue;
        r.modifiers.assign(pg.substr(off + 1, len));
      }
      char_runs_.push_back(std::move(r));
    }
  });
  // char_run_at does a binary search and needs ascending starts. The sort is stable, so of several
  // runs with the same start the one read last is found.
  std::stable_sort(char_runs_.begin(), char_runs_.end(),
                   [](const CharRun& a, const CharRun& b) { return a.fc_start < b.fc_start; });
}

void Reader::read_para_pages() {
  for_each_page(w_, table_, fib32(w_, 258), fib32(w_, 262), [&](std::string_view pg) {
    const std::size_t c = static_cast<unsigned char>(pg[kPage - 1]);
    for (std::size_t j = 0; j < c; ++j) {
      // Each run has a 13-byte entry after the FCs. Only its first byte is used, which is half the
      // offset of the properties.
      const std::size_t entry = 4 * (c + 1) + 13 * j;
      if (entry + 13 > kPage - 1 || 4 * (j + 2) > kPage) break;
      const std::size_t off = 2 * std::size_t(static_cast<unsigned char>(pg[entry]));
      if (off == 0 || off >= kPage) continue;
      const std::size_t cb = static_cast<unsigned char>(pg[off]);
      std::size_t start = 0, len = 0;
      // The length comes in two forms. A nonzero count cb stands for 2 * cb - 1 bytes, so 5 means
      // 9: two for the style index and seven of modifiers. After a zero, the next byte counts
      // two-byte units instead.
      if (cb != 0) {
        start = off + 1;
        len = 2 * cb - 1;
      } else {
        if (off + 1 >= kPage) continue;
        start = off + 2;
        len = 2 * std::size_t(static_cast<unsigned char>(pg[off + 1]));
      }
      // Two bytes are the minimum, because the list starts with the style index.
      if (start + len > kPage || len <= 1) continue;
      const std::string_view list = pg.substr(start, len);
      ParaRun r;
      r.fc_start = le32(pg, 4 * j);
      r.fc_end = le32(pg, 4 * (j + 1));
      r.style = le16(list, 0);
      doc::apply_paragraph_modifiers(list.substr(2), data_, r.props);
      para_runs_.push_back(std::move(r));
    }
  });
  // Pages come in bin-table order, which is nearly always FC order already.
  if (!std::is_sorted(para_runs_.begin(), para_runs_.end(),
                      [](const ParaRun& a, const ParaRun& b) { return a.fc_start < b.fc_start; })) {
    // Sorting indexes means that each run, with its props, is moved only once.
    std::vector<std::size_t> order(para_runs_.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return para_runs_[a].fc_start < para_runs_[b].fc_start; });
    std::vector<ParaRun> sorted;
    sorted.reserve(order.size());
    for (std::size_t k : order) sorted.push_back(std::move(para_runs_[k]));
    para_runs_ = std::move(sorted);
  }
}

// Gives the first character at or after cp, or chars_.size() when there is none. A CP inside a
// two-CP character therefore leads to the character after it. The search needs cps_ ascending,
// that is, pieces in CP order.
std::size_t Reader::index_of_cp(std::uint64_t cp) const {
  return std::size_t(std::lower_bound(cps_.begin(), cps_.end(), cp,
                                      [](std::uint32_t a, std::uint64_t b) { return std::uint64_t(a) < b; }) -
                     cps_.begin());
}

// Ties each reference mark in the body to its text in a subdocument. The reference table has n + 1
// CPs and two more bytes per note, so 16 bytes mean two notes, named "fn0" and "fn1" for the
// prefix "fn". The text table counts from sub_start, and note i runs from its entry i to entry i +
// 1.
void Reader::read_notes(std::uint32_t ref_fc_off, std::uint32_t txt_fc_off, const char* prefix,
                        std::uint32_t sub_start, bool endnote) {
  // An absent or out-of-bounds table gives an empty view, so the document is still read, only
  // without these notes.
  auto plc = [&](std::uint32_t at) -> std::string_view {
    const std::uint32_t fc = fib32(w_, at), lcb = fib32(w_, at + 4);
    if (lcb == 0 || fc > table_.size() || table_.size() - fc < lcb) return {};
    return std::string_view(table_).substr(fc, lcb);
  };
  const std::string_view refs = plc(ref_fc_off), txt = plc(txt_fc_off);
  if (refs.size() < 4) return;
  const std::size_t n = (refs.size() - 4) / 6;
  const std::size_t t = txt.size() / 4;  // CPs in the text table
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t cp = le32(refs, 4 * i);
    const std::size_t mark = index_of_cp(cp);
    const std::string id = fmt::format("{}{}", prefix, i);
    note_marks_[mark] = id;
    if (i + 1 < t) {
      NoteRange r;
      r.id = id;
      r.mark = mark;
      r.begin = index_of_cp(std::uint64_t(sub_start) + le32(txt, 4 * i));
      r.end = index_of_cp(std::uint64_t(sub_start) + le32(txt, 4 * (i + 1)));
      r.endnote = endnote;
      notes_.push_back(std::move(r));
    }
  }
}

// Takes the last run that starts at or before fc. The result is null before the first run or when
// fc lies past the end of the run found, and callers then use no direct formatting.
const CharRun* Reader::char_run_at(std::uint32_t fc) const {
  auto it = std::upper_bound(char_runs_.begin(), char_runs_.end(), fc,
                             [](std::uint32_t v, const CharRun& r) { return v < r.fc_start; });
  if (it == char_runs_.begin()) return nullptr;
  --it;
  return fc < it->fc_end ? &*it : nullptr;
}

// Searches like char_run_at. On null the callers fall back to style 0.
const ParaRun* Reader::para_run_at(std::uint32_t fc) const {
  auto it = std::upper_bound(para_runs_.begin(), para_runs_.end(), fc,
                             [](std::uint32_t v, const ParaRun& r) { return v < r.fc_start; });
  if (it == para_runs_.begin()) return nullptr;
  --it;
  return fc < it->fc_end ? &*it : nullptr;
}

// Builds the flags in layers: the style, then the run's modifiers, then those of the piece. The
// style is the paragraph's unless the run names another with opcode 0x4A30. Both modifier passes
// get the plain style flags as reference, not the flags built up so far.
std::uint32_t Reader::char_flags(std::size_t i) {
  const ParaRun* pr = para_run_at(fcs_[i]);
  const CharRun* cr = char_run_at(fcs_[i]);
  std::uint16_t style = pr ? pr->style : 0;
  if (cr) {
    const std::string_view m(cr->modifiers);
    std::size_t k = 0;
    while (m.size() - k >= 2) {
      const std::uint16_t op = le16(m, k);
      k += 2;
      const std::size_t n = doc::modifier_operand_size(op, m.substr(k));
      // An operand longer than the remaining bytes ends the scan. This keeps k within the list, so
      // m.size() - k cannot wrap.
      if (n > m.size() - k) break;
      if (op == 0x4A30 && n >= 2) style = le16(m, k);
      k += n;
    }
  }
  const FlagKey key{cr, style, piece_of_[i]};
  // The flags depend on these three values alone, so a stretch of characters that share them is
  // resolved once.
  if (flag_cached_ && key == flag_key_) return flag_value_;
  const std::uint32_t reference = styles_.resolve(style).flags;
  std::uint32_t flags = reference;
  if (cr) flags = doc::apply_character_modifiers(cr->modifiers, flags, reference);
  const Piece& p = pieces_[piece_of_[i]];
  if (p.modifiers) flags = doc::apply_character_modifiers(piece_modifiers_[*p.modifiers], flags, reference);
  flag_key_ = key;
  flag_value_ = flags;
  flag_cached_ = true;
  return flags;
}

// A paragraph's properties belong to its end mark, so mark is the index of that character and not
// of the first one. The layers are the style, the paragraph's own settings and the piece's
// modifiers, each laid over the one before. The style index goes back to the caller through the
// reference.
doc::ParagraphProps Reader::paragraph_props(std::size_t mark, std::uint16_t& style) {
  const ParaRun* pr = mark < fcs_.size() ? para_run_at(fcs_[mark]) : nullptr;
  style = pr ? pr->style : 0;
  doc::ParagraphProps props = styles_.resolve(style).props;
  if (pr) props = doc::overlay_paragraph_properties(props, pr->props);
  if (mark < piece_of_.size()) {
    const Piece& p = pieces_[piece_of_[mark]];
    if (p.modifiers) {
      doc::ParagraphProps own;
      doc::apply_paragraph_modifiers(piece_modifiers_[*p.modifiers], data_, own);
      props = doc::overlay_paragraph_properties(props, own);
    }
  }
  return props;
}

// The run goes to the field that is innermost at this moment, so it must be closed before a field
// is opened, switched to its result or ended.
void Reader::close_run() {
  if (!run_open_) return;
  run_open_ = false;
  Inline t = Inline::make_text(std::move(run_), run_flags_);
  run_.clear();
  add_inline(std::move(t));
}

// Sends the inline to the innermost open field, or to the paragraph if there is none. An inline
// other than text first closes the open run, which keeps earlier text in front of it. In the
// instruction part only plain text is kept, so the result of a nested field becomes part of the
// outer instruction.
void Reader::add_inline(Inline in) {
  if (in.kind != InlineKind::Text) close_run();
  if (!fields_.empty()) {
    Field& f = fields_.back();
    if (!f.in_result) {
      f.instruction += inline_plain_text({in});
      return;
    }
    f.result.push_back(std::move(in));
    return;
  }
  inlines_.push_back(std::move(in));
}

// Characters with equal flags gather in one run, and a change of flags starts a new one.
// Instruction text bypasses the runs, as it carries no formatting.
void Reader::add_text(char32_t c, std::uint32_t flags) {
  if (!fields_.empty() && !fields_.back().in_result) {
    close_run();
    append_utf8(fields_.back().instruction, c);
    return;
  }
  if (run_open_ && flags != run_flags_) close_run();
  if (!run_open_) {
    run_open_ = true;
    run_flags_ = flags;
  }
  append_utf8(run_, c);
}

std::vector<Inline> Reader::take_paragraph() {
  close_run();
  std::vector<Inline> out = std::move(inlines_);
  inlines_.clear();
  // A field that runs over several paragraphs (a table of contents) gives
  // each paragraph the part of its result that lies in it.
  for (auto& f : fields_) {
    // Going from the outermost field to the innermost follows the text order, since an inner field
    // opens after what the outer one has collected. The fields stay open for the next paragraph.
    for (auto& in : f.result) out.push_back(std::move(in));
    f.result.clear();
  }
  return out;
}

// Items are gathered flat and nested only once the list ends, when the levels of the whole
// sequence are known.
void Reader::flush_lists(std::vector<Block>& out) {
  if (list_items_.empty()) return;
  for (auto& b : nest_list_items(std::move(list_items_))) out.push_back(std::move(b));
  list_items_.clear();
}

void Reader::flush_pending(std::vector<Block>& out) {
  group_.flush(out);
  flush_lists(out);
}

// Closes the open table, if there is one. It must run before a block outside the table is emitted,
// or that block would land in front of the table.
void Reader::end_table(std::vector<Block>& out) {
  if (!row_cells_.empty() || !cell_blocks_.empty()) {
    // A row without its row-end mark still keeps its cells.
    cell_group_.flush(cell_blocks_);
    if (!cell_blocks_.empty()) row_cells_.push_back({std::move(cell_blocks_), 0});
    cell_blocks_.clear();
    // No table definition is at hand here, so the right edges are set at equal steps of 1000,
    // 2000, 3000 and cells with the same index line up.
    for (std::size_t i = 0; i < row_cells_.size(); ++i) row_cells_[i].right = std::int64_t(i + 1) * 1000;
    rows_.push_back({false, std::move(row_cells_)});
    row_cells_.clear();
  }
  if (rows_.empty()) return;
  if (auto t = build_grid_table(std::move(rows_))) out.push_back(std::move(*t));
  rows_.clear();
}

// Handles a picture character. The run's 0x6A03 operand is an offset into data_, where a header of
// cb_header bytes precedes the drawing records. The first record that decodes to a blip becomes an
// asset and an image inline; if the offset or a usable blip is missing, the character yields
// nothing.
void Reader::picture(std::size_t i) {
  const CharRun* cr = char_run_at(fcs_[i]);
  if (!cr) return;
  const std::string_view m(cr->modifiers);
  std::optional<std::uint32_t> at;
  std::size_t k = 0;
  while (m.size() - k >= 2) {
    const std::uint16_t op = le16(m, k);
    k += 2;
    const std::size_t n = doc::modifier_operand_size(op, m.substr(k));
    if (n > m.size() - k) break;
    if (op == 0x6A03 && n >= 4) at = le32(m, k);
    k += n;
  }
  if (!at) return;
  const std::string_view data(data_);
  if (*at > data.size() || data.size() - *at < 6) return;
  const std::uint32_t lcb = le32(data, *at);
  const std::uint16_t cb_header = le16(data, *at + 4);
  if (data.size() - *at < lcb) {
    spdlog::debug("[parchy::formats::doc] picture data out of bounds in the Data stream");
    return;
  }
  const std::size_t end = *at + lcb;
  std::size_t pos = *at + cb_header;
  std::vector<std::size_t> open;  // ends of the containers entered
  std::optional<BlipPicture> blip;
  for (std::size_t records = 0; records < kMaxDrawingRecords && pos + 8 <= end && !blip; ++records) {
    while (!open.empty() && pos >= open.back()) open.pop_back();
    const std::uint16_t ver_inst = le16(data, pos), type = le16(data, pos + 2);
    const std::uint32_t len = le32(data, pos + 4);
    const std::size_t body = pos + 8;
    // A length that runs past the data is cut to what is left, so the substr below stays inside
    // the picture.
    const std::size_t rec_end = std::min<std::size_t>(end, body + std::min<std::size_t>(len, end - body));
    // A version of 0xF marks a container, which is entered by moving on to its body. open serves
    // only to limit the depth.
    if ((ver_inst & 0xF) == 0xF) {
      if (open.size() >= kMaxDrawingDepth) break;
      open.push_back(rec_end);
      pos = body;
      continue;
    }
    // This record has 36 fixed bytes and a name, whose length is the byte at 33, in front of an
    // embedded blip. Moving just past the name makes the blip the next record, whereas going on to
    // rec_end would skip it.
    if (type == 0xF007) {
      if (body + 36 > end) break;
      pos = body + 36 + static_cast<unsigned char>(data[body + 33]);
      continue;
    }
    blip = decode_blip(ver_inst, type, data.substr(body, rec_end - body));
    pos = rec_end;
  }
  if (!blip) {
    spdlog::debug("[parchy::formats::doc] skipping picture with no supported blip payload");
    return;
  }
  const std::size_t index =
      assets_.add(blip->media_type, fmt::format("data/pic{}.{}", *at, blip->extension), std::move(blip->data));
  add_inline(Inline::image("", "", index));
}

// Turns the collected inlines into a block, using the properties found at the mark. The inlines
// are taken before any return, so that dropped text cannot run into the next paragraph. The order
// of the tests sets the priority: table, grouped block style, blank, heading, list, plain
// paragraph.
void Reader::paragraph_end(std::size_t mark, bool cell_mark, std::vector<Block>& out) {
  std::uint16_t style_index = 0;
  const doc::ParagraphProps props = paragraph_props(mark, style_index);
  std::vector<Inline> inlines = take_paragraph();
  const doc::ResolvedStyle& style = styles_.resolve(style_index);

  if (cell_mark || props.in_table.value_or(false)) {
    // Text before the table has to reach out now, because the table itself is added only later by
    // end_table.
    flush_pending(out);
    // Inner tables are flattened: their paragraphs and cells become paragraphs of the enclosing
    // outer cell.
    const bool nested = props.table_depth.value_or(0) > 1 || props.inner_cell.value_or(false) ||
                        props.inner_row_end.value_or(false);
    auto add_to_cell = [&] {
      if (style.block != BlockStyle::None) {
        cell_group_.add(style.block, std::move(inlines), cell_blocks_);
      } else if (!is_blank(inlines)) {
        cell_group_.flush(cell_blocks_);
        cell_blocks_.push_back(Block::paragraph(std::move(inlines)));
      }
    };
    if (nested || !cell_mark) {
      add_to_cell();
      return;
    }
    if (!props.row_end.value_or(false)) {
      add_to_cell();
      cell_group_.flush(cell_blocks_);
      // The cell is added even when it has no blocks, so that an empty cell keeps its column.
      row_cells_.push_back({std::move(cell_blocks_), 0});
      cell_blocks_.clear();
      return;
    }
    // The row-end mark closes the row; its own text is dropped.
    const doc::TableDefinition* def = props.table ? &*props.table : nullptr;
    for (std::size_t i = 0; i < row_cells_.size(); ++i) {
      GridCell& c = row_cells_[i];
      // bounds begins with the left edge of the first cell, so cell i ends at bounds[i + 1]: with
      // 0, 2000, 5000 the second cell ends at 5000. Cells beyond the definition get steps of 1000.
      c.right = def && i + 1 < def->bounds.size() ? def->bounds[i + 1] : std::int64_t(i + 1) * 1000;
      const std::uint8_t m = def && i < def->merge.size() ? def->merge[i] : 0;
      c.h_first = m & doc::kMergeHFirst;
      c.h_cont = m & doc::kMergeHCont;
      c.v_start = m & doc::kMergeVStart;
      c.v_cont = m & doc::kMergeVCont;
    }
    rows_.push_back({def && def->header, std::move(row_cells_)});
    row_cells_.clear();
    return;
  }

  // Even a blank paragraph outside the table closes it, so tables with an empty paragraph between
  // them stay separate.
  end_table(out);
  // Comes before the blank test, so that empty paragraphs of such a style still reach the group.
  if (style.block != BlockStyle::None) {
    flush_lists(out);
    group_.add(style.block, std::move(inlines), out);
    return;
  }
  // Returning here means that a blank paragraph uses up no list number and does not break an open
  // list.
  if (is_blank(inlines)) return;

  std::optional<std::uint8_t> heading = style.heading;
  if (!heading && props.outline && *props.outline >= 1 && *props.outline <= 9) heading = props.outline;
  const doc::ListInstance* list = nullptr;
  std::uint32_t instance = 0;
  // The values 0 and 0xF801 are taken as "not in a list". An instance that lists_ does not know
  // also leaves list null.
  if (props.list_instance && *props.list_instance != 0 && *props.list_instance != 0xF801) {
    instance = *props.list_instance;
    if (auto it = lists_.find(instance); it != lists_.end()) list = &it->second;
  }
  const std::uint8_t level = std::min<std::uint8_t>(props.list_level.value_or(0), 8);

  if (heading) {
    flush_pending(out);
    strip_style_emphasis(inlines, style.flags);
    if (list) {
      const NumberFormat f = list->levels[level].format;
      if (f != NumberFormat::Bullet && f != NumberFormat::None) {
        // A heading has no list item to carry its number, so the label goes in front of its text.
        // Headings and list items advance the same counters, which makes the order of these calls
        // matter.
        auto [number, label] = numbering_.next(instance, *list, level);
        inlines.insert(inlines.begin(), Inline::make_text(label.value_or(render_default_label(f, number)) + " "));
      }
    }
    out.push_back(Block::heading(*heading, std::move(inlines)));
    return;
  }
  if (list && list->levels[level].format != NumberFormat::None) {
    // The list item stays pending, so a group that came before it must be written out first.
    group_.flush(out);
    FlatListItem item;
    item.level = level;
    item.list_id = list->list_id;
    item.format = list->levels[level].format;
    if (item.format != NumberFormat::Bullet) {
      auto [number, label] = numbering_.next(instance, *list, level);
      item.number = number;
      item.label = std::move(label);
    }
    item.blocks.push_back(Block::paragraph(std::move(inlines)));
    list_items_.push_back(std::move(item));
    return;
  }
  flush_pending(out);
  out.push_back(Block::paragraph(std::move(inlines)));
}

// Walks the characters from begin up to end. Text collects as inlines until a mark character
// arrives, and paragraph_end then decides what they become.
void Reader::emit_range(std::size_t begin, std::size_t end, std::vector<Block>& out) {
  for (std::size_t i = begin; i < end; ++i) {
    // Tested before the character itself, so the note reference takes the place of whatever
    // character marks it.
    if (auto it = note_marks_.find(i); it != note_marks_.end()) {
      add_inline(Inline::note_ref(it->second));
      continue;
    }
    const char32_t c = chars_[i];
    switch (c) {
      case 0x01:
        picture(i);
        break;
      case 0x02:
      case 0x05:
      case 0x08:
      case 0x1F:
        break;
      // This character ends both cells and rows; paragraph_end tells them apart by the properties
      // at the mark.
      case 0x07:
        paragraph_end(i, true, out);
        break;
      case 0x0C:
      case 0x0D:
      case 0x0E:
        paragraph_end(i, false, out);
        break;
      case 0x09:
        add_text(U' ', char_flags(i));
        break;
      case 0x1E:
        add_text(U'-', char_flags(i));
        break;
      case 0x0B:
        add_inline(Inline::line_break());
        break;
      case 0x13:
        // Without this, text from before the field would end up in the field's instruction.
        close_run();
        fields_.push_back({});
        break;
      case 0x14:
        close_run();
        if (!fields_.empty()) fields_.back().in_result = true;
        break;
      case 0x15:
        // An end without an open field is ignored. The field is removed before its inlines are
        // added, so that they go to the enclosing field or to the paragraph.
        if (!fields_.empty()) {
          close_run();
          Field f = std::move(fields_.back());
          fields_.pop_back();
          for (auto& in : field_to_inlines(f.instruction, std::move(f.result))) add_inline(std::move(in));
        }
        break;
      default:
        // Drops the remaining control characters, including 0x7F to 0x9F.
        if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) add_text(c, char_flags(i));
        break;
    }
  }
  // Fields still open at the end of the range are finished here, innermost first, so that they do
  // not swallow the text of the next note.
  while (!fields_.empty()) {
    close_run();
    Field f = std::move(fields_.back());
    fields_.pop_back();
    for (auto& in : field_to_inlines(f.instruction, std::move(f.result))) add_inline(std::move(in));
  }
  // Text after the last paragraph mark is kept as a plain paragraph.
  std::vector<Inline> rest = take_paragraph();
  if (!is_blank(rest)) {
    end_table(out);
    flush_pending(out);
    out.push_back(Block::paragraph(std::move(rest)));
  }
  end_table(out);
  flush_pending(out);
}

}  // namespace

// A container that cannot be opened or a stream that fails to read is reported as malformed, and a
// stream that yields no value as a missing part. cf lives until the function returns, so the
// Reader's reference to it stays valid.
Document read_doc(std::string_view bytes) {
  std::optional<CompoundFile> cf;
  try {
    cf = CompoundFile::open(bytes);
  } catch (const std::runtime_error& e) {
    throw DocumentError::malformed(fmt::format("not an OLE2 compound file: {}", e.what()));
  }
  std::optional<std::string> word;
  try {
    word = cf->read_stream("WordDocument", kNoLimit);
  } catch (const std::runtime_error& e) {
    throw DocumentError::malformed(fmt::format("not an OLE2 compound file: {}", e.what()));
  }
  if (!word) throw DocumentError::missing_part("WordDocument");
  return Reader(*cf, std::move(*word)).read();
}

}  // namespace parchy
