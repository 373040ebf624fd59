/*
 * Turns an Excel binary workbook (.xlsb) into a document with one table per readable sheet. A part
 * is first cut into records, whose bodies are views into the part's bytes, and a checked cursor
 * then decodes the fields of the types that matter. Shared strings are loaded before the sheets,
 * because cells refer to them by index. A sheet that turns out malformed loses only its own cells,
 * while an exceeded resource limit ends the whole read.
 */
#include "libs/parchy/formats/sheet/xlsb.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Record types used here.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kCellRString = 62,
  kBundleSh = 156,
};

// Reads little-endian fields from a record body; every read is checked.
class Cursor {
 public:
  // Keeps a view and copies nothing, so the part's bytes must outlive the cursor.
  explicit Cursor(std::string_view b) : b_(b) {}
  std::uint32_t u8() { return std::uint8_t(take(1)[0]); }
  std::uint32_t u32() {
    // Copied with memcpy because a field can start at any byte and need not be aligned.
    auto s = take(4);
    std::uint32_t v;
    std::memcpy(&v, s.data(), 4);
    return v;
  }
  double f64() {
    auto s = take(8);
    double v;
    std::memcpy(&v, s.data(), 8);
    return v;
  }
  // A length-prefixed UTF-16 string; nothing for the null marker.
  std::optional<std::string> wide(bool nullable) {
    const std::uint32_t n = u32();
    // Only a nullable field gives the marker this meaning. Elsewhere 0xFFFFFFFF is an ordinary
    // length and fails the check below.
    if (nullable && n == 0xFFFFFFFFu) return std::nullopt;
    // The length counts 16-bit units. Halving what is left, instead of doubling the length, cannot
    // overflow; with 5 bytes left, at most 2 units pass.
    if (n > (b_.size() - pos_) / 2) bad("truncated record payload");
    std::string_view s = take(2 * std::size_t(n));
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
      char32_t c = std::uint8_t(s[i]) | std::uint8_t(s[i + 1]) << 8;
      // The second half of a pair is looked at only if both of its bytes are there.
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < s.size()) {
        const char32_t lo = std::uint8_t(s[i + 2]) | std::uint8_t(s[i + 3]) << 8;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
          // then passes over the second half.
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      // A surrogate still here has no partner and has no valid form in UTF-8, so the replacement
      // character takes its place.
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      append_utf8(out, c);
    }
    return out;
  }

 private:
  std::string_view take(std::size_t n) {
    if (n > b_.size() - pos_) bad("truncated record payload");
    std::string_view s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  [[noreturn]] void bad(const char* what) { throw DocumentError::malformed(what); }

  std::string_view b_;
  // Never greater than the size of b_, since take() checks before it advances. The subtractions
  // above rely on this, as they are unsigned.
  std::size_t pos_ = 0;
};

}  // namespace

// Unpacks a number held in 32 bits: bit 1 chooses integer or floating point, and bit 0 divides by
// 100. For example, 103 is (25 << 2) | 3, so 25 / 100 = 0.25.
double sheet_rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    // The shift is done on a signed value so that negatives survive: 0xFFFFFFFE gives -1.
    v = double(std::int32_t(rk) >> 2);
  } else {
    // The upper 30 bits are the top of a double whose other bits are zero, so 0x3FF00000 stands
    // for 1.0.
    const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

// An unknown code gives an empty string and not null, and read_cells then stores a cell with empty
// text.
const char* sheet_error_text(std::uint32_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "";
  }
}

namespace {

PartBytes read_required(PackageArchive& archive, const std::string& part) {
  auto bytes = archive.read_part(part);
  if (!bytes) throw DocumentError::missing_part(part);
  return *bytes;
}

std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> read_cells(
    std::string_view part, const std::vector<std::string>& strings) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> cells;
  // Cells carry only their column. The row comes from the latest row header, and is 0 until one
  // has been seen.
  std::uint32_t row = 0;
  for (const XlsbRecord& r : xlsb_records(part)) {
    if (r.type == kRowHdr) {
      row = Cursor(r.body).u32();
      continue;
    }
    // Relies on the numeric order of the cell types, 1 to 11, with 62 as the one exception. Other
    // records are dropped before their bodies are read, so a short one cannot raise an error.
    if (r.type == kCellBlank || (r.type > kFmlaError && r.type != kCellRString)) continue;
    Cursor c(r.body);
    const std::uint32_t col = c.u32();
    c.u32();  // style and flags
    std::string text;
    switch (r.type) {
      case kCellRk:
        text = xlsb_number_text(sheet_rk_value(c.u32()));
        break;
      case kCellError:
      case kFmlaError:
        text = sheet_error_text(c.u8());
        break;
      case kCellBool:
      case kFmlaBool:
        text = c.u8() ? "true" : "false";
        break;
      case kCellReal:
      case kFmlaNum:
        text = xlsb_number_text(c.f64());
        break;
      case kCellSt:
      // In formula records the cached result comes first, so the formula bytes after it are left
      // unread.
      case kFmlaString:
        text = c.wide(false).value_or("");
        break;
      case kCellRString:
        c.u8();
        text = c.wide(false).value_or("");
        break;
      case kCellIsst: {
        const std::uint32_t i = c.u32();
        if (i >= strings.size()) continue;  // a dangling index shows nothing
        text = strings[i];
        break;
      }
      default:
        continue;
    }
    // If a cell occurs twice, the later one wins.
    cells[{row, col}] = std::move(text);
  }
  return cells;
}

}  // namespace

// Types and sizes are stored seven bits to a byte, lowest first, and a set high bit means more
// follow. The bytes 9C 01 give 0x1C + (1 << 7) = 156. A type ends after two bytes at the latest, a
// size after four.
std::vector<XlsbRecord> xlsb_records(std::string_view part) {
  std::vector<XlsbRecord> out;
  std::size_t pos = 0;
  auto bad = [] { throw DocumentError::malformed("truncated record header"); };
  while (pos < part.size()) {
    // Checked before each record is added, so the list never grows past the limit.
    if (out.size() >= kXlsbMaxRecords)
      throw DocumentError::resource_limit("max_records", "record stream exceeds the record budget");
    std::uint32_t type = 0;
    for (int i = 0; i < 2; ++i) {
      if (pos >= part.size()) bad();
      const auto b = std::uint8_t(part[pos++]);
      type |= std::uint32_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= part.size()) bad();
      const auto b = std::uint8_t(part[pos++]);
      size |= std::uint64_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
      if (i == 3) throw DocumentError::malformed("record size runs past four bytes");
    }
    if (size > part.size() - pos) throw DocumentError::malformed("record payload runs past the part");
    out.push_back({type, part.substr(pos, size)});
    pos += size;
  }
  return out;
}

std::string xlsb_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation writes out every digit: the largest double has 309 before the point, and the
  // smallest needs over 320 after it, so 400 is enough.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::vector<XlsbSheet> read_xlsb(PackageArchive& archive) {
  // The usual place, kept when the package relationships are missing, malformed or name no
  // workbook.
  std::string wb_part = "xl/workbook.bin";
  try {
    Relationships pkg = archive.read_relationships("_rels/.rels");
    if (const Relationship* r = pkg.by_type(std::string(kRelBase) + "officeDocument"))
      if (auto res = resolve_reference_opt("", r->target)) wb_part = res->part;
  } catch (const DocumentError&) {
  }
  const PartBytes wb = read_required(archive, wb_part);
  Relationships rels;
  try {
    rels = archive.read_relationships(rels_part_for(wb_part));
  } catch (const DocumentError&) {
  }

  // The shared strings: by relationship, else under their usual name beside the workbook.
  std::string sst_part;
  // If several relationships match, the last one that resolves is used.
  for (const auto& [id, rel] : rels.all())
    if (!rel.external && rel.rel_type == std::string(kRelBase) + "sharedStrings")
      if (auto res = resolve_reference_opt(wb_part, rel.target)) sst_part = res->part;
  if (sst_part.empty()) {
    const auto slash = wb_part.rfind('/');
    sst_part =
        slash == std::string::npos ? "sharedStrings.bin" : wb_part.substr(0, slash) + "/sharedStrings.bin";
  }
  std::vector<std::string> strings;
  if (auto sst = archive.read_part(sst_part))
    for (const XlsbRecord& r : xlsb_records(**sst))
      if (r.type == kSstItem) {
        Cursor c(r.body);
        c.u8();  // rich-text and phonetic flags
        // Empty strings are added too, because cells count on each string's position in this list.
        strings.push_back(c.wide(false).value_or(""));
      }

  std::vector<XlsbSheet> sheets;
  for (const XlsbRecord& r : xlsb_records(*wb)) {
    if (r.type != kBundleSh) continue;
    Cursor c(r.body);
    // Read only to reach the fields behind it, so sheets are listed whatever their visibility.
    c.u32();  // visibility
    c.u32();  // tab id
    const std::optional<std::string> rel_id = c.wide(true);
    XlsbSheet sheet;
    sheet.name = c.wide(false).value_or("");
    const Relationship* rel = rel_id ? rels.get(*rel_id) : nullptr;
    if (rel) {
      const std::string& t = rel->rel_type;
      if (t.ends_with("/chartsheet"))
        sheet.type = XlsbSheetType::Chart;
      else if (t.ends_with("/dialogsheet"))
        sheet.type = XlsbSheetType::Dialog;
      else if (t.ends_with("/xlMacrosheet") || t.ends_with("/xlIntlMacrosheet"))
        sheet.type = XlsbSheetType::Macro;
      if (sheet.type != XlsbSheetType::Chart && !rel->external) try {
          if (auto res = resolve_reference_opt(wb_part, rel->target))
            if (auto part = archive.read_part(res->part)) sheet.cells = read_cells(**part, strings);
        } catch (const DocumentError& e) {
          // Damage stays within this sheet, which is still listed but without cells. A used-up
          // budget has to stop the whole read, or each further sheet could spend it again.
          if (e.kind() == DocumentError::Kind::ResourceLimit) throw;
          sheet.cells.reset();
        }
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

Document read_xlsb_document(PackageArchive& archive) {
  std::vector<XlsbSheet> sheets = read_xlsb(archive);
  Document doc;
  std::uint64_t grid_slots = 0;
  for (auto& s : sheets) {
    // No cells at all means a chart, an unresolved relationship or a damaged part, unlike a sheet
    // that was read and found empty.
    if (!s.cells) continue;
    sheet::SheetState st;
    st.cells = std::move(*s.cells);
    auto table = sheet::sheet_to_table(std::move(st), grid_slots);
    if (!table) continue;
    // The number of listed sheets decides, not the number of tables, so one worksheet beside a
    // chart still gets its heading.
    if (sheets.size() >= 2) doc.blocks.push_back(Block::heading(2, {Inline::make_text(s.name)}));
    doc.blocks.push_back(std::move(*table));
  }
  return doc;
}

}  // namespace parchy
