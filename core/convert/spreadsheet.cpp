#include "core/convert/spreadsheet.h"

#include <fmt/format.h>
#include <freexl.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/run/cancel.h"
#include "libs/parchy/formats/sheet/xlsb.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"
#include "libs/platform/files.h"
#include "libs/platform/isolate.h"

namespace varo {

namespace {

namespace md = kiv::md;

bool starts_with_zip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, 4)) return false;
  return std::string_view(head, 4) == std::string_view("PK\x03\x04", 4);
}

std::string freexl_reason(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND:
      return "文件不存在或无法打开";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "内存不足";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "不是合法的 OLE 复合文档";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "复合文档里没有工作簿";
    case FREEXL_CRAFTED_FILE:
      return "文件结构严重损坏";
    default:
      return fmt::format("文件已损坏或格式不受支持（FreeXL 错误 {}）", rc);
  }
}

std::string number_text(double v) { return parchy::xlsb_number_text(v); }

std::uint16_t le16(std::string_view b, std::size_t off) {
  return std::uint16_t(std::uint8_t(b[off]) | std::uint8_t(b[off + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t off) {
  return std::uint32_t(le16(b, off)) | std::uint32_t(le16(b, off + 2)) << 16;
}

using CellKeys = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// What the record stream says beyond FreeXL's cell values: the sheet types
// (FreeXL lists chart and macro sheets as worksheets), truth and error values
// (which FreeXL reports as plain numbers) and the serial numbers of date-time
// cells (which FreeXL turns into date texts). Best effort: a stream that
// cannot be walked leaves the book as FreeXL read it.
void xls_overlay(const std::filesystem::path& path, WorkbookContent& book,
                 const std::vector<CellKeys>& dates) {
  std::string stream;
  try {
    const std::string bytes = platform::read_file(path);
    const parchy::CompoundFile cf = parchy::CompoundFile::open(bytes);
    auto s = cf.read_stream("Workbook", parchy::kMaxEntryBytes);
    if (!s) s = cf.read_stream("Book", parchy::kMaxEntryBytes);
    if (!s) return;
    stream = std::move(*s);
  } catch (const std::exception&) {
    return;
  }
  const std::string_view w = stream;
  // Globals: the sheet list with each sheet's type and substream offset.
  std::vector<std::pair<std::uint8_t, std::uint32_t>> listed;
  std::size_t pos = 0;
  while (pos + 4 <= w.size()) {
    const std::uint16_t type = le16(w, pos), len = le16(w, pos + 2);
    if (pos + 4 + len > w.size()) break;
    const std::string_view body = w.substr(pos + 4, len);
    pos += 4 + std::size_t(len);
    if (type == 0x0085 && body.size() >= 6) listed.emplace_back(std::uint8_t(body[5]), le32(body, 0));
    if (type == 0x000A) break;
  }
  if (listed.size() != book.sheets.size()) return;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::uint8_t dt = listed[i].first;
    SheetType t = dt == 2   ? SheetType::Chart
                  : dt == 1 ? SheetType::Macro
                  : dt == 6 ? SheetType::Module
                            : SheetType::Worksheet;
    book.sheets[i].type = t;
    auto& cells = book.ranges[i].second;
    if (t == SheetType::Chart || !cells) continue;
    // The sheet's own records, up to the end of its substream (embedded
    // charts nest their own begin and end).
    int depth = 0;
    for (std::size_t at = listed[i].second; at + 4 <= w.size();) {
      const std::uint16_t type = le16(w, at), len = le16(w, at + 2);
      if (at + 4 + len > w.size()) break;
      const std::string_view body = w.substr(at + 4, len);
      at += 4 + std::size_t(len);
      if (type == 0x0809) ++depth;
      if (type == 0x000A && --depth <= 0) break;
      if (depth != 1 || body.size() < 8) continue;
      const std::pair<std::uint32_t, std::uint32_t> key{le16(body, 0), le16(body, 2)};
      const bool date = i < dates.size() && dates[i].count(key);
      if (type == 0x00BD && body.size() >= 12) {
        // Several RK numbers in one row.
        const std::uint32_t first = le16(body, 2);
        for (std::size_t k = 0; 4 + 6 * (k + 1) + 2 <= body.size(); ++k) {
          const std::pair<std::uint32_t, std::uint32_t> at_key{key.first, first + std::uint32_t(k)};
          if (i < dates.size() && dates[i].count(at_key))
            (*cells)[at_key] = number_text(parchy::sheet_rk_value(le32(body, 4 + 6 * k + 2)));
        }
      } else if (date && type == 0x0203 && body.size() >= 14) {
        double v;
        std::memcpy(&v, body.data() + 6, 8);
        (*cells)[key] = number_text(v);
      } else if (date && type == 0x027E && body.size() >= 10) {
        (*cells)[key] = number_text(parchy::sheet_rk_value(le32(body, 6)));
      } else if (date && type == 0x0006 && body.size() >= 14 && le16(body, 12) != 0xFFFF) {
        double v;
        std::memcpy(&v, body.data() + 6, 8);
        (*cells)[key] = number_text(v);
      } else if (type == 0x0205) {
        const std::uint8_t v = std::uint8_t(body[6]);
        (*cells)[key] = body[7] ? parchy::sheet_error_text(v) : v ? "true" : "false";
      } else if (type == 0x0006 && body.size() >= 14 && le16(body, 12) == 0xFFFF) {
        const std::uint8_t kind = std::uint8_t(body[6]), v = std::uint8_t(body[8]);
        if (kind == 1) (*cells)[key] = v ? "true" : "false";
        if (kind == 2) (*cells)[key] = parchy::sheet_error_text(v);
      }
    }
  }
}

struct XlsRead {
  WorkbookContent book;
  std::vector<CellKeys> dates;
};

XlsRead read_xls_freexl(const std::filesystem::path& path) {
  const void* handle = nullptr;
  const int rc = freexl_open(path.c_str(), &handle);
  std::unique_ptr<const void, int (*)(const void*)> guard(handle, freexl_close);
  if (rc != FREEXL_OK) throw document_error(fmt::format("打开 .xls 失败: {}", freexl_reason(rc)));
  unsigned int password = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
      password == FREEXL_BIFF_OBFUSCATED)
    throw document_error("打开 .xls 失败: 工作簿有密码保护");
  unsigned int count = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;

  WorkbookContent book;
  std::vector<CellKeys> dates(count < 65536 ? count : 65536);
  for (unsigned int i = 0; i < count && i < 65536; ++i) {
    const char* name = nullptr;
    SheetListing listing;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) == FREEXL_OK && name)
      listing.name = name;
    book.sheets.push_back(listing);
    std::optional<SheetCells> cells;
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(i)) == FREEXL_OK &&
        freexl_worksheet_dimensions(handle, &rows, &cols) == FREEXL_OK) {
      cells.emplace();
      // Dimensions far beyond the cell limit would take forever to walk:
      // record the corners only, so the size check refuses the workbook.
      if (rows == 0 || cols == 0) {
        // An empty sheet.
      } else if (std::uint64_t(rows) * cols > kSpreadsheetMaxCells) {
        (*cells)[{0, 0}] = "";
        (*cells)[{rows - 1, std::uint32_t(cols - 1)}] = "";
      } else {
        for (unsigned int r = 0; r < rows; ++r)
          for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
            std::string text;
            switch (v.type) {
              case FREEXL_CELL_INT:
                text = std::to_string(v.value.int_value);
                break;
              case FREEXL_CELL_DOUBLE:
                text = number_text(v.value.double_value);
                break;
              case FREEXL_CELL_DATE:
              case FREEXL_CELL_DATETIME:
              case FREEXL_CELL_TIME:
                // Kept as FreeXL's text unless the record stream gives the serial number.
                dates[i].insert({r, c});
                text = v.value.text_value ? v.value.text_value : "";
                break;
              case FREEXL_CELL_TEXT:
              case FREEXL_CELL_SST_TEXT:
                text = v.value.text_value ? v.value.text_value : "";
                break;
              default:
                continue;
            }
            (*cells)[{r, c}] = std::move(text);
          }
      }
    }
    book.ranges.emplace_back(listing.name, std::move(cells));
  }
  return {std::move(book), std::move(dates)};
}

// What the reading child sends back: the sheets, their cells and the date
// cells, as JSON.
std::string xls_read_dump(const XlsRead& r) {
  nlohmann::json sheets = nlohmann::json::array();
  for (std::size_t i = 0; i < r.book.sheets.size(); ++i) {
    nlohmann::json s{{"name", r.book.sheets[i].name}, {"type", int(r.book.sheets[i].type)}};
    const auto& cells = r.book.ranges[i].second;
    if (cells) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [at, text] : *cells)
        list.push_back(nlohmann::json::array({at.first, at.second, text}));
      s["cells"] = std::move(list);
    }
    nlohmann::json dates = nlohmann::json::array();
    if (i < r.dates.size())
      for (const auto& at : r.dates[i]) dates.push_back(nlohmann::json::array({at.first, at.second}));
    s["dates"] = std::move(dates);
    sheets.push_back(std::move(s));
  }
  // Cell texts FreeXL decoded are not always valid UTF-8.
  return sheets.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

XlsRead xls_read_load(const std::string& payload) {
  XlsRead r;
  for (const auto& s : nlohmann::json::parse(payload)) {
    SheetListing listing{s["name"].get<std::string>(), SheetType(s["type"].get<int>())};
    std::optional<SheetCells> cells;
    if (s.contains("cells")) {
      cells.emplace();
      for (const auto& c : s["cells"])
        (*cells)[{c[0].get<std::uint32_t>(), c[1].get<std::uint32_t>()}] = c[2].get<std::string>();
    }
    CellKeys dates;
    for (const auto& d : s["dates"]) dates.insert({d[0].get<std::uint32_t>(), d[1].get<std::uint32_t>()});
    r.book.sheets.push_back(listing);
    r.book.ranges.emplace_back(listing.name, std::move(cells));
    r.dates.push_back(std::move(dates));
  }
  return r;
}

// FreeXL reads with fixed buffers of its own and trusts the lengths it finds:
// it only sees files whose compound structure and workbook stream our
// bounded reader accepted, and reads them in a child process, so that a
// crafted file can crash or exhaust only that child.
WorkbookContent read_xls(const std::filesystem::path& path) {
  {
    std::string bytes;
    try {
      bytes = platform::read_file(path);
    } catch (const std::system_error& e) {
      throw document_io_error(fmt::format("{}: {}", path.string(), e.code().message()));
    }
    std::optional<std::string> stream;
    try {
      const parchy::CompoundFile cf = parchy::CompoundFile::open(bytes);
      stream = cf.read_stream("Workbook", 8);
      if (!stream) stream = cf.read_stream("Book", 8);
    } catch (const std::exception& e) {
      throw document_error(fmt::format("打开 .xls 失败: 不是合法的 OLE 复合文档（{}）", e.what()));
    }
    if (!stream) throw document_error("打开 .xls 失败: 复合文档里没有工作簿");
    if (stream->size() < 4 || le16(*stream, 0) != 0x0809)
      throw document_error("打开 .xls 失败: 工作簿数据流不以 BOF 记录开头");
  }
  platform::IsolationLimits limits;
  limits.wall = std::chrono::minutes(10);
  if (auto token = cancel_token_current()) limits.abandon = [token] { return token->cancelled(); };
  auto outcome = platform::run_isolated([&] { return xls_read_dump(read_xls_freexl(path)); }, limits);
  using S = platform::IsolatedOutcome::Status;
  XlsRead read;
  switch (outcome.status) {
    case S::Ok:
      read = xls_read_load(outcome.payload);
      break;
    case S::Failed:
      throw document_error(outcome.payload);
    case S::Crashed:
      throw document_error(
          fmt::format("打开 .xls 失败: 读取进程异常退出（信号 {}），文件可能已损坏", outcome.signal));
    case S::TimedOut:
      throw document_error(fmt::format("打开 .xls 失败: 读取超过 {} 秒未完成", limits.wall.count() / 1000));
    case S::StartFailed:
      throw document_error("打开 .xls 失败: 无法启动读取进程");
    case S::Abandoned:
      throw Error::of(AttemptCancelled{});
  }
  xls_overlay(path, read.book, read.dates);
  return std::move(read.book);
}

SheetType sheet_type(parchy::XlsbSheetType t) {
  switch (t) {
    case parchy::XlsbSheetType::Chart:
      return SheetType::Chart;
    case parchy::XlsbSheetType::Dialog:
      return SheetType::Dialog;
    case parchy::XlsbSheetType::Macro:
      return SheetType::Macro;
    default:
      return SheetType::Worksheet;
  }
}

WorkbookContent read_xlsb_file(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw parchy::DocumentError::io(ec.message());
    if (size > parchy::kMaxTotalBytes)
      throw parchy::DocumentError::resource_limit("max_total_bytes",
                                                  fmt::format("文件过大（{} 字节）", size));
    const std::string bytes = platform::read_file(path);
    parchy::PackageArchive archive = parchy::PackageArchive::open(bytes);
    WorkbookContent book;
    for (auto& s : parchy::read_xlsb(archive)) {
      book.sheets.push_back({s.name, sheet_type(s.type)});
      std::optional<SheetCells> cells;
      if (s.cells) cells.emplace(std::move(*s.cells));
      book.ranges.emplace_back(std::move(s.name), std::move(cells));
    }
    return book;
  } catch (const parchy::DocumentError& e) {
    throw document_error(fmt::format("打开 .xlsb 失败: {}", e.message()));
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("打开 .xlsb 失败: {}", e.code().message()));
  }
}

struct Bounds {
  std::uint32_t first_row, last_row, first_col, last_col;
};

std::optional<Bounds> bounds(const SheetCells& cells) {
  if (cells.empty()) return std::nullopt;
  Bounds b{cells.begin()->first.first, std::prev(cells.end())->first.first, UINT32_MAX, 0};
  for (const auto& [pos, text] : cells) {
    b.first_col = std::min(b.first_col, pos.second);
    b.last_col = std::max(b.last_col, pos.second);
  }
  return b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

md::DocNode sheet_table(const SheetCells& cells, const Bounds& b) {
  const std::size_t width = b.last_col - b.first_col + 1;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(b.last_row - b.first_row + 1);
  for (std::uint64_t r = b.first_row; r <= b.last_row; ++r) {
    std::vector<std::string> row(width);
    for (auto it = cells.lower_bound({std::uint32_t(r), 0}); it != cells.end() && it->first.first == r; ++it)
      row[it->first.second - b.first_col] = it->second;
    rows.push_back(std::move(row));
  }
  return table_from_rows(rows, width);
}

}  // namespace

const char* spreadsheet_label(const std::filesystem::path& path) {
  return starts_with_zip(path) ? "xlsb" : "xls";
}

std::string workbook_to_markdown(const WorkbookContent& book, const char* label) {
  struct Entry {
    std::string name;
    SheetType type;
    const std::optional<SheetCells>* cells;
  };
  static const std::optional<SheetCells> kNone;
  auto range_of = [&](const std::string& name) -> const std::optional<SheetCells>* {
    for (const auto& r : book.ranges)
      if (r.first == name) return &r.second;
    return &kNone;
  };
  std::vector<Entry> entries;
  for (const auto& s : book.sheets) entries.push_back({s.name, s.type, range_of(s.name)});
  for (const auto& r : book.ranges) {
    bool listed = false;
    for (const auto& s : book.sheets) listed = listed || s.name == r.first;
    if (!listed) entries.push_back({r.first, SheetType::Worksheet, &r.second});
  }
  if (entries.empty()) throw document_error(fmt::format(".{} 不含任何工作表", label));

  std::uint64_t total = 0;
  for (const auto& r : book.ranges) {
    if (!r.second) continue;
    if (auto b = bounds(*r.second))
      total = saturating_add(total, (std::uint64_t(b->last_row) - b->first_row + 1) *
                                        (std::uint64_t(b->last_col) - b->first_col + 1));
  }
  if (total > kSpreadsheetMaxCells)
    throw document_error(
        fmt::format(".{} 表格过大（合计约 {} 单元格，上限 "
                    "{}）。常见原因是某个工作表在很远的单元格有残留内容，撑大了数据范围。"
                    "请清理空白区域，或在 Excel 中另存为 .xlsx 后重试",
                    label, total, kSpreadsheetMaxCells));

  md::DocNodes nodes;
  for (const Entry& e : entries) {
    cancel_point();
    const auto first = e.name.find_first_not_of(" \t\n\r\f\v");
    const std::string name = first == std::string::npos
                                 ? "工作表"
                                 : e.name.substr(first, e.name.find_last_not_of(" \t\n\r\f\v") - first + 1);
    nodes.push_back(md::heading(2, {md::text_node(name)}));
    const std::optional<Bounds> b = *e.cells ? bounds(**e.cells) : std::nullopt;
    switch (e.type) {
      case SheetType::Chart:
        nodes.push_back(paragraph_text_node("（图表页，没有单元格内容）"));
        break;
      case SheetType::Worksheet:
        if (!*e.cells)
          nodes.push_back(paragraph_text_node("（这张工作表读不出来）"));
        else if (!b)
          nodes.push_back(paragraph_text_node("（空工作表）"));
        else
          nodes.push_back(sheet_table(**e.cells, *b));
        break;
      default:
        if (b)
          nodes.push_back(sheet_table(**e.cells, *b));
        else
          nodes.push_back(paragraph_text_node("（宏表或对话框页，没有转出内容）"));
    }
  }
  return doc_nodes_render(std::move(nodes));
}

std::string spreadsheet_to_markdown(const std::filesystem::path& path) {
  const char* label = spreadsheet_label(path);
  const WorkbookContent book = label == std::string_view("xlsb") ? read_xlsb_file(path) : read_xls(path);
  return workbook_to_markdown(book, label);
}

}  // namespace varo
