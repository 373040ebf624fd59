/*
 * Turns the record stream of an old binary workbook into grids, tables or Markdown. Workbook::open
 * walks the globals once, collecting the sheet directory, shared strings, code page and number
 * formats; read_sheet then starts at one directory entry's offset and sends raw values to a sink,
 * which render_cell turns into text with those formats. So open has to finish before a sheet can
 * be read. Both walks step through next_biff_record and share one record counter, so the record
 * limit covers the globals and the sheets together. Records split over CONTINUE records are
 * gathered into fragments and read through FragmentReader.
 */
#include "libs/parchy/formats/sheet/xls.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/sheet/xlsb.h"
#include "libs/parchy/formats/sheet/xlsx.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/shared/text.h"

namespace parchy {
namespace xls {

namespace {

constexpr const char* kLog = "[parchy::formats::sheet::xls]";

// Record types read here.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kObj = 0x005D,
  kColInfo = 0x007D,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kMsoDrawing = 0x00EC,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kTxo = 0x01B6,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRow = 0x0208,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

// The casts to an unsigned byte matter because char may be signed: without them a byte such as
// 0xFF would sign-extend and overwrite the other half. Bytes 34 12 give 0x1234. There is no bounds
// check here, so callers test the size first.
std::uint16_t le16(std::string_view b, std::size_t off) {
  return std::uint16_t(std::uint8_t(b[off]) | std::uint8_t(b[off + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t off) {
  return std::uint32_t(le16(b, off)) | std::uint32_t(le16(b, off + 2)) << 16;
}
// Copied with memcpy because a field inside a payload need not be aligned for a double.
double f64(std::string_view b, std::size_t off) {
  double v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}

// UTF-16 code units to UTF-8, unpaired surrogates replaced.
std::string utf16_text(const std::u16string& u) {
  std::string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // A pair carries 20 bits, ten from each half. For D83D DE00 that is 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. The extra step of the index below keeps the low half from being read
      // again as an unpaired surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string decode_code_page(const char* encoding, std::string_view bytes) {
  // Pure ASCII text is returned as it is, so no converter is opened for the commonest names and
  // labels.
  bool ascii = true;
  for (char c : bytes) ascii = ascii && std::uint8_t(c) < 0x80;
  if (ascii) return std::string(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(encoding, &err), ucnv_close);
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    conv.reset(ucnv_open("windows-1252", &err));
    if (U_FAILURE(err)) return sanitize_utf8(bytes);
  }
  // Two units per input byte, plus two, leave room for the conversion and its terminator. The
  // string is cut to the length ICU returns afterwards; otherwise the zero padding would end up in
  // the text.
  std::u16string u(bytes.size() * 2 + 2, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(u.data()), int32_t(u.size()),
                                  bytes.data(), int32_t(bytes.size()), &err);
  if (U_FAILURE(err)) return sanitize_utf8(bytes);
  u.resize(std::size_t(n));
  return utf16_text(u);
}

bool is_bof_of(const std::optional<BiffRecord>& r) { return r && r->type == kBof; }

}  // namespace

std::optional<BiffRecord> next_biff_record(std::string_view stream, std::size_t pos, std::uint64_t& counter) {
  if (pos >= stream.size()) return std::nullopt;
  // The order of the tests matters: the length field at pos + 2 may only be read once four header
  // bytes are known to be there. The subtractions cannot wrap, since pos is below the stream size
  // by now.
  if (stream.size() - pos < 4 || stream.size() - pos - 4 < le16(stream, pos + 2)) {
    spdlog::warn("{} workbook stream ends mid-record at byte {}; output may be partial", kLog, pos);
    return std::nullopt;
  }
  // Only complete records are counted, and the record that brings the count to exactly kMaxRecords
  // is still accepted.
  if (++counter > kMaxRecords)
    throw DocumentError::resource_limit("max_records",
                                        fmt::format("workbook stream exceeds {} records", kMaxRecords));
  BiffRecord r;
  r.type = le16(stream, pos);
  const std::uint16_t len = le16(stream, pos + 2);
  r.payload = stream.substr(pos + 4, len);
  // The length excludes the four header bytes: a record at 100 with length 8 is followed by one at
  // 112.
  r.next = pos + 4 + std::size_t(len);
  return r;
}

// The payloads are views into the stream, not copies, so the stream must outlive the result.
// Callers have to continue from the returned offset, or they would meet the CONTINUE records a
// second time as records of their own.
Fragments read_biff_record_fragments(std::string_view stream, std::string_view payload, std::size_t next,
                                     std::uint64_t& counter) {
  Fragments f;
  f.pieces.push_back(payload);
  f.next = next;
  while (auto r = next_biff_record(stream, f.next, counter)) {
    if (r->type != kContinue) {
      --counter;  // read again by the caller
      break;
    }
    f.pieces.push_back(r->payload);
    f.next = r->next;
  }
  return f;
}

// A loop rather than a single step, because a CONTINUE payload may be empty and several of them
// can follow each other.
void FragmentReader::settle() {
  while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].size()) {
    ++piece_;
    pos_ = 0;
  }
}

// Whatever is left of the current piece is dropped. When there is no further piece the reader is
// put at its end, so later reads return nothing instead of going back to the last piece.
bool FragmentReader::next_piece() {
  if (piece_ + 1 >= pieces_.size()) {
    piece_ = pieces_.size();
    pos_ = 0;
    return false;
  }
  ++piece_;
  pos_ = 0;
  return true;
}

// On failure no bytes of the current piece are consumed. A field split over two pieces fails even
// if both together hold enough bytes; skip and the string readers are the ones that cross the
// boundary.
std::optional<std::string_view> FragmentReader::take(std::size_t n) {
  settle();
  if (piece_ >= pieces_.size() || pieces_[piece_].size() - pos_ < n) return std::nullopt;
  std::string_view s = pieces_[piece_].substr(pos_, n);
  pos_ += n;
  return s;
}

std::optional<std::string_view> FragmentReader::available() {
  settle();
  if (piece_ >= pieces_.size()) return std::nullopt;
  return pieces_[piece_].substr(pos_);
}

bool FragmentReader::skip(std::size_t n) {
  while (n > 0) {
    settle();
    if (piece_ >= pieces_.size()) return false;
    // Takes what this piece can give and carries the rest over: skipping 10 with 4 bytes left uses
    // those 4, then 6 of the next piece. If the pieces run out, the reader stays at the end.
    const std::size_t here = std::min(n, pieces_[piece_].size() - pos_);
    pos_ += here;
    n -= here;
  }
  return true;
}

std::optional<std::uint8_t> FragmentReader::u8() {
  auto s = take(1);
  if (!s) return std::nullopt;
  return std::uint8_t((*s)[0]);
}
std::optional<std::uint16_t> FragmentReader::u16() {
  auto s = take(2);
  if (!s) return std::nullopt;
  return le16(*s, 0);
}
std::optional<std::uint32_t> FragmentReader::u32() {
  auto s = take(4);
  if (!s) return std::nullopt;
  return le32(*s, 0);
}

std::optional<std::string> read_unicode_string(FragmentReader& r, bool short_length, bool rich) {
  std::optional<std::uint32_t> count;
  if (short_length) {
    if (auto c = r.u8()) count = *c;
  } else if (auto c = r.u16()) {
    count = *c;
  }
  auto flags = r.u8();
  if (!count || !flags) return std::nullopt;
  // The run count and the extended size stand before the characters, but the data they describe
  // comes after them. Both are kept until the text is read and then used to skip to the start of
  // the next string.
  std::uint32_t runs = 0, ext = 0;
  if (rich && (*flags & 0x08)) {
    auto n = r.u16();
    if (!n) return std::nullopt;
    runs = *n;
  }
  if (rich && (*flags & 0x04)) {
    auto n = r.u32();
    if (!n) return std::nullopt;
    ext = *n;
  }
  bool wide = *flags & 0x01;
  std::u16string units;
  // The count comes from the file, so the reservation is capped; a longer string grows as its
  // characters are really found.
  units.reserve(std::min<std::uint32_t>(*count, 4096));
  while (units.size() < *count) {
    // This has to be tested before available(), which would step silently into the next piece and
    // hand out its option byte as a character.
    if (r.piece_exhausted()) {
      // Characters continued in the next piece start with an option byte of their own.
      if (!r.next_piece()) return std::nullopt;
      auto f = r.u8();
      if (!f) return std::nullopt;
      wide = *f & 0x01;
      continue;
    }
    const std::string_view bytes = *r.available();
    // Counted in characters, not bytes. With 10 characters wanted and 7 bytes left, a wide piece
    // gives 3 and leaves one odd byte, while a narrow one gives 7.
    const std::size_t want = *count - units.size();
    const std::size_t chars = std::min(want, wide ? bytes.size() / 2 : bytes.size());
    if (chars == 0) {
      // A lone byte where a 16-bit character should be: the characters go on in the next piece.
      r.take(bytes.size());
      continue;
    }
    for (std::size_t i = 0; i < chars; ++i)
      units.push_back(wide ? char16_t(le16(bytes, 2 * i)) : char16_t(std::uint8_t(bytes[i])));
    r.take(wide ? 2 * chars : chars);
  }
  // The result of the skips is not checked: a string whose characters were complete is returned
  // even if its trailing data is cut off.
  if (r.skip(std::size_t(runs) * 4)) r.skip(ext);
  return utf16_text(units);
}

std::optional<std::string> read_biff_string(const char* encoding, bool biff8, FragmentReader& r,
                                            bool short_length) {
  if (biff8) return read_unicode_string(r, short_length, false);
  std::optional<std::uint32_t> len;
  if (short_length) {
    if (auto c = r.u8()) len = *c;
  } else if (auto c = r.u16()) {
    len = *c;
  }
  if (!len) return std::nullopt;
  std::string bytes;
  while (bytes.size() < *len) {
    // Unlike the BIFF8 case, a continued piece has no option byte here, so the bytes are simply
    // joined. available() steps over empty pieces, so each round adds at least one byte. Decoding
    // waits for the whole string because a multi-byte character may be split between pieces.
    auto piece = r.available();
    if (!piece) return std::nullopt;
    const std::size_t n = std::min(piece->size(), *len - bytes.size());
    bytes.append(piece->substr(0, n));
    r.take(n);
  }
  return decode_code_page(encoding, bytes);
}

const char* code_page_encoding(std::uint16_t cp) {
  switch (cp) {
    case 1250:
      return "windows-1250";
    case 1251:
      return "windows-1251";
    case 1252:
      return "windows-1252";
    case 1253:
      return "windows-1253";
    case 1254:
      return "windows-1254";
    case 1255:
      return "windows-1255";
    case 1256:
      return "windows-1256";
    case 1257:
      return "windows-1257";
    case 1258:
      return "windows-1258";
    case 874:
      return "windows-874";
    case 932:
      return "Shift_JIS";
    case 936:
      return "GBK";
    case 949:
      return "EUC-KR";
    case 950:
      return "Big5";
    // The same encoding a Workbook starts with, so an unlisted value reads like a missing CODEPAGE
    // record.
    default:
      return "windows-1252";
  }
}

std::optional<CellHeader> read_cell_header(std::string_view payload) {
  if (payload.size() < 6) return std::nullopt;
  CellHeader h{le16(payload, 0), le16(payload, 2), le16(payload, 4)};
  // The format has 256 columns, so a larger index marks a damaged record and the cell is dropped.
  if (h.col >= 256) return std::nullopt;
  return h;
}

// Walks the tree without recursion: entering a container only moves past its 8-byte header, so its
// children are read as if they stood at the top level. Each shape container clears what the
// previous one left, which is why the last shape decides the result.
std::optional<ShapeAnchor> drawing_anchor(std::string_view p) {
  std::optional<ShapeAnchor> anchor;
  bool hidden = false;
  std::size_t pos = 0;
  while (p.size() - pos >= 8) {
    const std::uint16_t ver = le16(p, pos), type = le16(p, pos + 2);
    const std::uint32_t len = le32(p, pos + 4);
    const std::size_t body = pos + 8;
    if ((ver & 0x0F) == 0x0F) {
      // Containers are entered; a shape container starts a new shape.
      if (type == 0xF004) {
        anchor.reset();
        hidden = false;
      }
      pos = body;
      continue;
    }
    // A record that claims more than is left ends the walk, but an anchor found before it is still
    // returned.
    if (len > p.size() - body) break;
    std::string_view data = p.substr(body, len);
    if (type == 0xF010 && data.size() > 7) {
      anchor = ShapeAnchor{le16(data, 6), le16(data, 2), hidden};
    } else if (type == 0xF00B) {
      // The upper 12 bits of the first field hold the number of 6-byte properties. The loop also
      // stops at the end of the data, so a count that is too high does no harm.
      const std::size_t n = ver >> 4;
      for (std::size_t i = 0; i < n && 6 * i + 6 <= data.size(); ++i) {
        const std::uint16_t id = le16(data, 6 * i) & 0x3FFF;
        const std::uint32_t value = le32(data, 6 * i + 2);
        // Bit 17 tells whether bit 1 is meant at all. 0x00020002 hides the shape, 0x00020000 shows
        // it, and 0x00000002 leaves the state as it was.
        if (id == 0x03BF && (value & (1u << 17))) hidden = value & 0x02;
      }
    }
    pos = body + len;
  }
  // Set once more at the end because the properties may come after the anchor, which then still
  // holds the earlier value.
  if (anchor) anchor->hidden = hidden;
  return anchor;
}

const sheet::CellNumberFormat* Workbook::cell_format(std::uint16_t xf) const {
  // Null also for an index past the table, so a cell with a bad format index is still rendered.
  return xf < cell_formats_.size() ? cell_formats_[xf].get() : nullptr;
}

Workbook Workbook::open(const CompoundFile& cf) {
  Workbook wb;
  const CompoundFile::Entry* entry = nullptr;
  for (const auto& e : cf.root_entries()) {
    if (!e.is_stream) continue;
    const std::string name = ascii_lower(e.name);
    if (name == "workbook" || name == "book") {
      entry = &e;
      break;
    }
  }
  if (!entry) throw DocumentError::missing_part("Workbook");
  try {
    // Asking for one byte more than the cap lets the size test below tell a stream of exactly the
    // cap from a longer one.
    wb.stream_ = cf.read_entry(*entry, kMaxEntryBytes + 1);
  } catch (const std::runtime_error& e) {
    throw DocumentError::malformed(fmt::format("unreadable stream: {}", e.what()), entry->name);
  }
  if (wb.stream_.size() > kMaxEntryBytes)
    throw DocumentError::resource_limit("max_entry_bytes",
                                        fmt::format("{} stream exceeds the read cap", entry->name));
  const std::string_view s = wb.stream_;
  auto first = next_biff_record(s, 0, wb.counter_);
  if (!first) throw DocumentError::malformed("empty workbook stream");
  if (first->type != kBof) throw DocumentError::malformed("workbook stream does not start with a BOF record");
  wb.biff8_ = first->payload.size() >= 2 && le16(first->payload, 0) == 0x0600;

  std::map<std::uint32_t, std::string> custom;
  std::vector<std::uint16_t> xf_ids;
  // Depth 1 is the globals substream whose BOF was read above. A nested BOF raises it and the
  // matching EOF lowers it, so records in between are passed over and only the outer EOF ends the
  // loop.
  int depth = 1;
  std::size_t pos = first->next;
  while (auto r = next_biff_record(s, pos, wb.counter_)) {
    pos = r->next;
    if (r->type == kBof) {
      ++depth;
      continue;
    }
    if (r->type == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth != 1) continue;
    const std::string_view p = r->payload;
    switch (r->type) {
      case kDateMode:
        wb.date1904_ = p.size() >= 2 && le16(p, 0) == 1;
        break;
      // Thrown as soon as the record is met, before any later payload is taken for plain data.
      case kFilePass:
        throw DocumentError::encrypted();
      case kCodePage:
        // Takes effect for strings decoded from here on; names and format codes read earlier are
        // not decoded again.
        if (p.size() >= 2) wb.encoding_ = code_page_encoding(le16(p, 0));
        break;
      case kBoundSheet: {
        // The fixed part is a 4-byte stream offset, a byte whose low two bits are zero for a shown
        // sheet, and the type byte. The name follows at 6 with a one-byte length.
        if (p.size() < 6) break;
        FragmentReader fr({p.substr(6)});
        auto name = read_biff_string(wb.encoding_, wb.biff8_, fr, true);
        if (!name) break;
        // Visual Basic modules stay listed (the plain listing names them) but are never read as tables.
        const std::uint8_t type = std::uint8_t(p[5]);
        wb.sheets_.push_back(
            {std::move(*name), le32(p, 0), type != 6 && (std::uint8_t(p[4]) & 0x03) == 0, type});
        break;
      }
      case kXf:
        // Cell records hold a 16-bit index into this list, so entries past 65536 could not be
        // reached.
        if (p.size() >= 4 && xf_ids.size() < 65536) xf_ids.push_back(le16(p, 2));
        break;
      case kFormat: {
        if (p.size() < 2) break;
        FragmentReader fr({p.substr(2)});
        // The length before a format code is 16 bits wide in BIFF8 and 8 bits in the older layout,
        // hence the negated flag.
        if (auto code = read_biff_string(wb.encoding_, wb.biff8_, fr, !wb.biff8_)) custom[le16(p, 0)] = *code;
        break;
      }
      case kSst: {
        if (!wb.biff8_) break;
        Fragments f = read_biff_record_fragments(s, p, r->next, wb.counter_);
        pos = f.next;
        FragmentReader fr(std::move(f.pieces));
        // The total is read only to move past it; the number of distinct strings drives the loop.
        // If the table is cut off, the strings read so far stay and keep their indexes.
        auto total = fr.u32();
        auto unique = fr.u32();
        if (!total || !unique) break;
        for (std::uint32_t i = 0; i < *unique; ++i) {
          auto text = read_unicode_string(fr, false, true);
          if (!text) {
            spdlog::debug("{} shared string table truncated at entry {}", kLog, i);
            break;
          }
          wb.shared_.push_back(std::move(*text));
        }
        break;
      }
      default:
        break;
    }
  }
  // One parsed format per distinct id, shared by every cell format that uses it.
  std::map<std::uint32_t, sheet::CellFormatRef> cache;
  // Done after the loop so that a cell format may refer to a FORMAT record that comes later in the
  // stream. One entry is pushed for each id, repeated ids included, because cells address this
  // list by position.
  for (std::uint16_t id : xf_ids) {
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.emplace(id, sheet::resolve_number_format(id, custom)).first;
    wb.cell_formats_.push_back(it->second);
  }
  return wb;
}

bool Workbook::read_sheet(const SheetEntry& sheet, const CellSink& on_cell, sheet::SheetState* grid,
                          bool worksheet_only) {
  const std::string_view s = stream_;
  auto bof = next_biff_record(s, sheet.offset, counter_);
  if (!is_bof_of(bof)) return false;
  // The second field of the BOF payload is the substream type, and 0x0010 is a worksheet.
  if (worksheet_only && !(bof->payload.size() >= 4 && le16(bof->payload, 2) == 0x0010)) return false;

  // A formula whose text result comes in the next STRING record.
  bool formula_pending = false;
  CellHeader formula;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> label_cell;  // the checkbox awaiting its label
  // Set by a drawing record and used up by the checkbox object that follows it.
  std::optional<ShapeAnchor> anchor;
  auto put = [&](std::uint16_t row, std::uint16_t col, std::uint16_t xf, CellValue v) {
    on_cell(row, col, xf, std::move(v));
  };
  auto text_value = [](std::string t) {
    CellValue v;
    v.kind = CellValue::Kind::Text;
    v.text = std::move(t);
    return v;
  };
  auto number_value = [](double d) {
    CellValue v;
    v.number = d;
    return v;
  };
  auto flag_value = [](CellValue::Kind kind, std::uint8_t code) {
    CellValue v;
    v.kind = kind;
    v.code = code;
    return v;
  };

  // Counts nested substreams as in open, so the cells of a chart embedded in the sheet do not
  // reach the sink as cells of the sheet.
  int depth = 1;
  std::size_t pos = bof->next;
  while (auto r = next_biff_record(s, pos, counter_)) {
    pos = r->next;
    if (r->type == kBof) {
      ++depth;
      continue;
    }
    if (r->type == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth != 1) continue;
    const std::string_view p = r->payload;
    switch (r->type) {
      case kNumber:
        if (auto h = read_cell_header(p); h && p.size() >= 14)
          put(h->row, h->col, h->xf, number_value(f64(p, 6)));
        break;
      case kRk:
        if (auto h = read_cell_header(p); h && p.size() >= 10)
          put(h->row, h->col, h->xf, number_value(sheet_rk_value(le32(p, 6))));
        break;
      case kMulRk: {
        if (p.size() < 6) break;
        const std::uint16_t row = le16(p, 0);
        std::uint32_t col = le16(p, 2);
        // Six bytes are the row, the first column and the last column at the end; each cell
        // between takes a 2-byte format index and a 4-byte value. An 18-byte payload therefore
        // holds two cells. The stored last column is not used.
        const std::size_t n = (p.size() - 6) / 6;
        for (std::size_t i = 0; i < n && col < 256; ++i, ++col)
          put(row, std::uint16_t(col), le16(p, 4 + 6 * i),
              number_value(sheet_rk_value(le32(p, 4 + 6 * i + 2))));
        break;
      }
      case kLabelSst:
        if (auto h = read_cell_header(p); h && p.size() >= 10) {
          const std::uint32_t idx = le32(p, 6);
          if (idx < shared_.size())
            put(h->row, h->col, h->xf, text_value(shared_[idx]));
          else
            spdlog::debug("{} shared string index {} out of range", kLog, idx);
        }
        break;
      case kLabel:
      case kRString: {
        Fragments f = read_biff_record_fragments(s, p, r->next, counter_);
        pos = f.next;
        auto h = read_cell_header(p);
        if (!h) break;
        // Removes the cell header so the reader starts at the text length. The header test above
        // guarantees the six bytes.
        f.pieces[0] = f.pieces[0].substr(6);
        FragmentReader fr(std::move(f.pieces));
        if (auto t = read_biff_string(encoding_, biff8_, fr, false))
          put(h->row, h->col, h->xf, text_value(std::move(*t)));
        break;
      }
      case kBoolErr:
        if (auto h = read_cell_header(p); h && p.size() >= 8) {
          const std::uint8_t v = std::uint8_t(p[6]), kind = std::uint8_t(p[7]);
          // An error code without a text gives an empty string here, and the cell is dropped.
          if (kind == 0)
            put(h->row, h->col, h->xf, flag_value(CellValue::Kind::Bool, v != 0));
          else if (kind == 1 && *sheet_error_text(v))
            put(h->row, h->col, h->xf, flag_value(CellValue::Kind::Error, v));
        }
        break;
      case kFormula:
        if (auto h = read_cell_header(p); h && p.size() >= 14) {
          // The 8-byte result is a number unless its top two bytes are both FF. In that case byte
          // 6 gives the kind and byte 8 the truth value or error code; kind 0 is text that arrives
          // in a STRING record, so the cell position is kept until then.
          if (!(std::uint8_t(p[12]) == 0xFF && std::uint8_t(p[13]) == 0xFF)) {
            put(h->row, h->col, h->xf, number_value(f64(p, 6)));
            break;
          }
          const std::uint8_t kind = std::uint8_t(p[6]), v = std::uint8_t(p[8]);
          if (kind == 0) {
            formula = *h;
            formula_pending = true;
          } else if (kind == 1)
            put(h->row, h->col, h->xf, flag_value(CellValue::Kind::Bool, v != 0));
          else if (kind == 2 && *sheet_error_text(v))
            put(h->row, h->col, h->xf, flag_value(CellValue::Kind::Error, v));
        }
        break;
      case kString: {
        // Gathered even when no formula is waiting, so that the position moves past the CONTINUE
        // records either way.
        Fragments f = read_biff_record_fragments(s, p, r->next, counter_);
        pos = f.next;
        if (formula_pending) {
          FragmentReader fr(std::move(f.pieces));
          if (auto t = read_biff_string(encoding_, biff8_, fr, false))
            put(formula.row, formula.col, formula.xf, text_value(std::move(*t)));
        }
        formula_pending = false;
        break;
      }
      case kRow:
        if (grid && p.size() >= 13 && (std::uint8_t(p[12]) & 0x20)) grid->hidden_rows.insert(le16(p, 0));
        break;
      case kColInfo:
        if (grid && p.size() >= 10 && le16(p, 2) >= le16(p, 0) && (le16(p, 8) & 1))
          grid->hidden_columns.push_back({le16(p, 0), std::min<std::uint32_t>(le16(p, 2), 255)});
        break;
      case kMergedCells: {
        if (!grid || p.size() < 2) break;
        // The stored count is limited to the regions that fit: a count of 5 in an 18-byte payload
        // gives (18 - 2) / 8 = 2.
        const std::size_t n = std::min<std::size_t>(le16(p, 0), (p.size() - 2) / 8);
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t o = 2 + 8 * i;
          std::uint32_t r0 = le16(p, o), r1 = le16(p, o + 2), c0 = le16(p, o + 4), c1 = le16(p, o + 6);
          if (r0 > r1) std::swap(r0, r1);
          if (c0 > c1) std::swap(c0, c1);
          // A region of a single cell merges nothing, and one that starts past the last column has
          // no cell in the grid.
          if (c0 >= 256 || (r0 == r1 && c0 == c1)) continue;
          grid->merges.push_back({r0, c0, r1, std::min<std::uint32_t>(c1, 255)});
        }
        break;
      }
      case kMsoDrawing: {
        if (!biff8_) break;
        Fragments f = read_biff_record_fragments(s, p, r->next, counter_);
        pos = f.next;
        // The drawing tree can be split at any byte, even inside a header, so the pieces are
        // joined before it is walked.
        std::string joined;
        for (auto piece : f.pieces) joined.append(piece);
        anchor = drawing_anchor(joined);
        break;
      }
      case kObj: {
        if (!biff8_) break;
        // Cleared for each object, so the text of a later shape is not attached to an earlier
        // checkbox.
        label_cell.reset();
        bool checkbox = false;
        std::optional<std::uint16_t> state;
        // Sub-records of a 2-byte type and a 2-byte size. The size test in the loop keeps o within
        // the payload, so the subtraction in the condition cannot wrap.
        for (std::size_t o = 0; p.size() - o >= 4;) {
          const std::uint16_t type = le16(p, o), size = le16(p, o + 2);
          if (type == 0 || size > p.size() - o - 4) break;
          const std::string_view data = p.substr(o + 4, size);
          if (type == 0x0015 && data.size() >= 2) checkbox = le16(data, 0) == 11;
          if (type == 0x0012 && data.size() >= 2) state = le16(data, 0);
          o += 4 + std::size_t(size);
        }
        if (!checkbox || !state || *state > 1) break;
        std::optional<ShapeAnchor> a = anchor;
        // An anchor serves one checkbox; a second one without a drawing record of its own gets no
        // cell.
        anchor.reset();
        if (!grid || !a || a->col >= 256 || a->hidden) break;
        auto& list = grid->controls[{a->row, a->col}];
        list.push_back({std::string(), std::uint8_t(*state)});
        label_cell = std::make_pair(std::uint32_t(a->row), std::uint32_t(a->col));
        break;
      }
      case kTxo: {
        Fragments f = read_biff_record_fragments(s, p, r->next, counter_);
        pos = f.next;
        auto cell = label_cell;
        label_cell.reset();
        if (!cell || !grid || p.size() < 12) break;
        const std::size_t want = le16(p, 10);
        std::u16string units;
        bool abandoned = false;
        // Starts at 1 because piece 0 is the record's own payload and the characters are in the
        // CONTINUE records, each with its own option byte. Stopping at the wanted count keeps the
        // formatting data that follows out of the label.
        for (std::size_t i = 1; i < f.pieces.size() && units.size() < want; ++i) {
          std::string_view piece = f.pieces[i];
          if (piece.empty()) {
            abandoned = true;
            break;
          }
          const bool wide = std::uint8_t(piece[0]) & 0x01;
          piece.remove_prefix(1);
          if (wide)
            for (std::size_t k = 0; k + 1 < piece.size() && units.size() < want; k += 2)
              units.push_back(char16_t(le16(piece, k)));
          else
            for (std::size_t k = 0; k < piece.size() && units.size() < want; ++k)
              units.push_back(char16_t(std::uint8_t(piece[k])));
        }
        if (abandoned) break;
        auto it = grid->controls.find(*cell);
        // The checkbox added last to this cell is the one waiting for its label, since a cell can
        // hold several.
        if (it != grid->controls.end() && !it->second.empty())
          it->second.back().label = clean_text(utf16_text(units));
        break;
      }
      default:
        break;
    }
  }
  return true;
}

std::string render_cell(const Workbook& book, std::uint16_t xf, const CellValue& v) {
  // Only numbers and text go through the cell's format; truth values and errors have fixed texts.
  switch (v.kind) {
    case CellValue::Kind::Number:
      return sheet::render_number(book.cell_format(xf), v.number, book.date1904());
    case CellValue::Kind::Text:
      return sheet::render_text(book.cell_format(xf), v.text);
    case CellValue::Kind::Bool:
      return v.code ? "TRUE" : "FALSE";
    case CellValue::Kind::Error:
      return sheet_error_text(v.code);
  }
  return {};
}

}  // namespace xls

CompoundFile open_workbook_container(std::string_view bytes) {
  std::optional<CompoundFile> cf;
  try {
    cf = CompoundFile::open(bytes);
  } catch (const std::runtime_error& e) {
    throw DocumentError::malformed(fmt::format("not an OLE2 compound file: {}", e.what()));
  }
  // An encrypted OOXML package is itself stored in a compound file, so opening succeeds and only
  // these stream names reveal it.
  if (cf->has_stream("EncryptionInfo") || cf->has_stream("EncryptedPackage"))
    throw DocumentError::encrypted();
  return std::move(*cf);
}

void read_xls_sheets(
    const CompoundFile& cf,
    const std::function<void(const std::string& name, bool heading, sheet::SheetState state)>& on_sheet) {
  xls::Workbook book = xls::Workbook::open(cf);
  // Pointers into the book's own list, which stays unchanged while the sheets are read.
  std::vector<const xls::SheetEntry*> visible;
  for (const auto& s : book.sheets())
    if (s.visible) visible.push_back(&s);
  std::size_t skipped = 0;
  for (const xls::SheetEntry* entry : visible) {
    sheet::SheetState st;
    auto on_cell = [&](std::uint16_t row, std::uint16_t col, std::uint16_t xf, xls::CellValue v) {
      std::string text = xls::render_cell(book, xf, v);
      // Cells that render to nothing are left out of the grid.
      if (!text.empty()) st.cells[{row, col}] = std::move(text);
    };
    if (!book.read_sheet(*entry, on_cell, &st)) {
      spdlog::warn("[parchy::formats::sheet::xls] skipping unreadable sheet {}", entry->name);
      ++skipped;
      continue;
    }
    // The heading depends on how many sheets are visible, not on how many could be read: with two
    // visible and one skipped, the other still gets its heading.
    on_sheet(entry->name, visible.size() >= 2, std::move(st));
  }
  // One unreadable sheet costs only itself; the call fails when none of the visible ones could be
  // read. A workbook without visible sheets is no error and gives no output.
  if (!visible.empty() && skipped == visible.size())
    throw DocumentError::malformed("no sheet in the workbook could be read");
}

Document read_xls(const CompoundFile& cf) {
  Document doc;
  // Declared outside the callback so that one count is passed along for all sheets of the
  // workbook.
  std::uint64_t grid_slots = 0;
  read_xls_sheets(cf, [&](const std::string& name, bool heading, sheet::SheetState st) {
    auto table = sheet::sheet_to_table(std::move(st), grid_slots);
    // Tested before the heading is added, so a sheet that yields no table leaves no heading
    // behind.
    if (!table) return;
    if (heading) doc.blocks.push_back(Block::heading(2, {Inline::make_text(name)}));
    doc.blocks.push_back(std::move(*table));
  });
  return doc;
}

std::string xls_markdown(const CompoundFile& cf) {
  // Sheets are handed to the sink as they are read, without building a Document first.
  return sheets_markdown([&](const SheetSink& sink) { read_xls_sheets(cf, sink); });
}

}  // namespace parchy
