// Excel 97-2003 workbooks (.xls): the BIFF8 (and older BIFF5) record stream inside a compound file,
// read into one table per visible worksheet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/formats/sheet/numfmt.h"
#include "libs/parchy/model/document.h"

namespace parchy {

class CompoundFile;

namespace xls {

// Records read from one workbook stream at most (globals and sheets together).
inline constexpr std::uint64_t kMaxRecords = 16000000;

struct BiffRecord {
  std::uint16_t type = 0;
  std::string_view payload;
  std::size_t next = 0;  // offset of the following record's header
};

// The record whose header starts at `pos`, counting it against `counter`; nothing at the end of the
// stream, or when the stream ends inside the record (logged: what was read stays). Throws
// ResourceLimit "max_records" past kMaxRecords.
std::optional<BiffRecord> next_biff_record(std::string_view stream, std::size_t pos, std::uint64_t& counter);

struct Fragments {
  std::vector<std::string_view> pieces;  // the record's payload, then each CONTINUE payload
  std::size_t next = 0;                  // the first record that is no CONTINUE
};
// The record's payload with the CONTINUE records that directly follow it. The record after them is
// given back to the counter: the next read counts it again.
Fragments read_biff_record_fragments(std::string_view stream, std::string_view payload, std::size_t next,
                                     std::uint64_t& counter);

// Reads fields across the pieces of a record and its CONTINUEs. A fixed-width read never spans two
// pieces; exhausted pieces are stepped over before each read.
class FragmentReader {
 public:
  explicit FragmentReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  std::optional<std::string_view> take(std::size_t n);
  bool skip(std::size_t n);
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  // Whatever is left of the current piece (stepping over exhausted ones first), not consumed; nothing
  // when all pieces are used up.
  std::optional<std::string_view> available();
  // Whether the current piece is used up (there may be more pieces).
  bool piece_exhausted() const { return piece_ >= pieces_.size() || pos_ >= pieces_[piece_].size(); }
  // Moves to the start of the next piece; false when there is none.
  bool next_piece();

 private:
  void settle();
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0, pos_ = 0;
};

// An XLUnicodeString (8- or 16-bit character count, option byte, characters; with `rich`, formatting
// runs and extended data that are skipped). Characters continued in a later piece take their width from
// the option byte that piece starts with. Nothing when the pieces run out.
std::optional<std::string> read_unicode_string(FragmentReader& r, bool short_length, bool rich);
// A BIFF8 string as above (never rich); a BIFF5 string is a length and bytes in the workbook's code
// page (`encoding` is an ICU converter name).
std::optional<std::string> read_biff_string(const char* encoding, bool biff8, FragmentReader& r,
                                            bool short_length);

// The encoding of a CODEPAGE value: windows-1250 to -1258, windows-874, Shift_JIS, GBK, EUC-KR, Big5,
// else windows-1252.
const char* code_page_encoding(std::uint16_t code_page);

struct CellHeader {
  std::uint16_t row = 0, col = 0, xf = 0;
};
// Row, column (below 256) and cell-format index of a cell record; nothing when too short.
std::optional<CellHeader> read_cell_header(std::string_view payload);

struct ShapeAnchor {
  std::uint16_t row = 0, col = 0;
  bool hidden = false;
};
// The client anchor of the last shape in a drawing record's OfficeArt tree, with whether that shape
// is hidden; nothing when the last shape has no anchor.
std::optional<ShapeAnchor> drawing_anchor(std::string_view payload);

// A cell as the workbook stores it, before any number format.
struct CellValue {
  enum class Kind { Number, Text, Bool, Error } kind = Kind::Number;
  double number = 0;
  std::string text;
  std::uint8_t code = 0;  // the truth value or the error code
};

struct SheetEntry {
  std::string name;
  std::uint32_t offset = 0;  // the sheet's BOF record in the stream
  bool visible = true;
  std::uint8_t type = 0;  // the sheet-directory type: 0 worksheet or dialog, 1 macro, 2 chart, 6 module
};

using CellSink = std::function<void(std::uint16_t row, std::uint16_t col, std::uint16_t xf, CellValue v)>;

class Workbook {
 public:
  // Finds the "Workbook" (or "Book") stream and reads the globals. Throws DocumentError: MissingPart
  // "Workbook", Malformed for an empty stream or one that does not start with a BOF record,
  // Encrypted, ResourceLimit.
  static Workbook open(const CompoundFile& cf);

  // Every sheet of the directory, hidden ones and modules included, in order.
  const std::vector<SheetEntry>& sheets() const { return sheets_; }
  bool biff8() const { return biff8_; }
  bool date1904() const { return date1904_; }
  // The number format of a cell-format index; null for General.
  const sheet::CellNumberFormat* cell_format(std::uint16_t xf) const;

  // Reads one sheet: every cell value to `on_cell` and, when `grid` is given, hidden rows and columns,
  // merged regions and checkboxes into it. False, having read nothing, when the record at the sheet's
  // offset is no BOF or, with `worksheet_only`, is not a worksheet's. Throws ResourceLimit.
  bool read_sheet(const SheetEntry& sheet, const CellSink& on_cell, sheet::SheetState* grid,
                  bool worksheet_only = true);

 private:
  std::string stream_;
  std::uint64_t counter_ = 0;
  bool biff8_ = false, date1904_ = false;
  const char* encoding_ = "windows-1252";
  std::vector<SheetEntry> sheets_;
  std::vector<sheet::CellFormatRef> cell_formats_;
  std::vector<std::string> shared_;
};

// Plain-text of a cell value with its format (empty: no cell); truth values as "TRUE" and "FALSE".
std::string render_cell(const Workbook& book, std::uint16_t xf, const CellValue& v);

}  // namespace xls

// Opens a workbook's bytes as a compound file: Encrypted for a password-protected OOXML package stored
// in one, Malformed "not an OLE2 compound file: ..." when they are no compound file.
CompoundFile open_workbook_container(std::string_view bytes);

// Each visible worksheet's grid, in order, with whether it gets a heading (two or more listed). Throws
// DocumentError.
void read_xls_sheets(
    const CompoundFile& cf,
    const std::function<void(const std::string& name, bool heading, sheet::SheetState state)>& on_sheet);

// The visible worksheets as tables (with a heading each when there are two or more). Throws
// DocumentError.
Document read_xls(const CompoundFile& cf);
// The same workbook's Markdown, written row by row (see sheets_markdown).
std::string xls_markdown(const CompoundFile& cf);

}  // namespace parchy
