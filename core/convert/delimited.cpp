#include "core/convert/delimited.h"

#include <fmt/format.h>

#include <deque>
#include <vector>

#include "core/convert/csv_reader.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/web/encoding.h"
#include "core/work/cancel.h"
#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

std::string decode_table_text(std::string_view bytes) {
  std::size_t bom_len = 0;
  const Encoding* bom = bom_sniff(bytes, &bom_len);
  DecodedText d = decode_bom_aware(bom ? bom : encoding_utf8(), bytes.substr(bom_len));
  if (d.replacements > 0) {
    throw document_error(fmt::format(
        "表格文件解码失败：{}。\n  请用 Excel / 文本编辑器另存为 UTF-8（或带 BOM 的 Unicode）后重试。",
        bom ? "BOM 声明的编码与实际内容对不上" : "没有 BOM 可据以判断真实编码"));
  }
  return std::move(d.text);
}

bool blank(std::string_view t) {
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

char choose_delimiter(std::string_view text) {
  char best = ',';
  std::size_t best_fields = 0;
  for (char cand : {',', '\t', ';'}) {
    std::size_t fields = 0;
    try {
      CsvReader r(text, cand, kMaxTableCells + 1);
      fields = r.next_count().value_or(0);
    } catch (const CsvTooWide& e) {
      fields = e.fields;
    } catch (const CsvParseError&) {
    }
    if (fields > best_fields) {
      best = cand;
      best_fields = fields;
    }
  }
  return best;
}

std::string too_large(bool tab, std::uint64_t cells) {
  return fmt::format("{} 表格过大（合计约 {} 单元格，上限 {}）。请把文件拆成几份后分别转换",
                     tab ? "TSV" : "CSV", cells, kMaxTableCells);
}

// Marks whose escaping looks at the characters around them (at most 7
// before and one after, or 33 after for "&"), or that a neighbour's escaping
// looks at.
bool escape_sensitive(char c) {
  switch (c) {
    case '*':
    case '_':
    case '$':
    case '&':
    case '`':
    case '.':
    case ':':
    case '<':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '!':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// The first cut at or after `from` with no sensitive mark in the 40 bytes
// before it and the 32 after (at least 10 and 8 characters), no "&" in the
// 140 before (35 characters) and a character starting at it; or npos.
std::size_t quiet_cut(std::string_view text, std::size_t from) {
  constexpr std::size_t kBefore = 40, kAfter = 32, kAmpBefore = 140;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t last_mark = none, last_amp = none;
  for (std::size_t q = from > kAmpBefore ? from - kAmpBefore : 0; q < text.size(); ++q) {
    if (escape_sensitive(text[q])) last_mark = q;
    if (text[q] == '&') last_amp = q;
    if (q + 1 < kAfter + from) continue;
    const std::size_t p = q + 1 - kAfter;
    if ((last_mark == none || last_mark + kBefore < p) && (last_amp == none || last_amp + kAmpBefore < p) &&
        (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80)
      return p;
  }
  return none;
}

// Appends one table row; cells go straight into `out`, so a huge field is
// not copied into a row line first.
void append_row(std::string& out, const std::vector<std::string_view>& fields) {
  out += '|';
  for (const auto& f : fields) {
    out += ' ';
    // Trimmed in place; only a cell with carriage returns needs a copy.
    std::string_view cell = f;
    const auto ws = " \t\n\r\f\v";
    const std::size_t a = cell.find_first_not_of(ws);
    cell =
        a == std::string_view::npos ? std::string_view() : cell.substr(a, cell.find_last_not_of(ws) - a + 1);
    if (cell.find('\r') == std::string_view::npos)
      append_table_cell_markdown(out, cell);
    else
      append_table_cell_markdown(out, table_cell_text(cell));
    out += " |";
  }
}

std::string table_markdown(const std::string& text, bool tab);

}  // namespace

std::vector<std::size_t> table_cell_cuts(std::string_view text, std::size_t piece) {
  std::vector<std::size_t> cuts;
  // A "[" and a "]" anywhere may pair up across any cut.
  if (text.find('[') != std::string_view::npos && text.find(']') != std::string_view::npos) return cuts;
  for (std::size_t from = 0; text.size() - from > piece;) {
    const std::size_t cut = quiet_cut(text, from + piece);
    if (cut == std::string_view::npos) break;
    cuts.push_back(cut);
    from = cut;
  }
  return cuts;
}

void append_table_cell_markdown(std::string& out, std::string_view text, std::size_t piece) {
  std::size_t from = 0;
  if (text.size() > piece) {
    for (std::size_t cut : table_cell_cuts(text, piece)) {
      out += kiv::md::doc_md_table_cell(text.substr(from, cut - from));
      from = cut;
    }
  }
  out += kiv::md::doc_md_table_cell(text.substr(from));
}

std::string delimited_bytes_to_markdown(std::string_view bytes, bool tab) {
  return table_markdown(decode_table_text(bytes), tab);
}

namespace {

std::string table_markdown(const std::string& text, bool tab) {
  if (blank(text)) throw document_error("表格文件为空");
  const char delimiter = tab ? '\t' : choose_delimiter(text);

  // A record wider than the whole table may be stops before its fields are
  // kept: one line of millions of fields would otherwise take gigabytes.
  CsvReader reader(text, delimiter, kMaxTableCells);
  // Fields are views of the text (a huge field is not copied out of it),
  // or of `joined` where doubled quotes were undone.
  std::deque<std::string> joined;
  std::vector<std::string_view> header;
  try {
    // Counted first: a header too wide is refused before its fields are kept.
    CsvReader probe = reader;
    probe.next_count();
    auto first = reader.next_views(joined);
    if (!first) throw document_error("CSV 无有效列");
    header = std::move(*first);
  } catch (const CsvTooWide& e) {
    throw document_error(too_large(tab, e.fields));
  } catch (const CsvParseError& e) {
    throw document_error(fmt::format("CSV 表头解析失败: {}", e.what()));
  }
  const std::size_t columns = header.size();
  if (columns == 0) throw document_error("CSV 无有效列");

  // Written row by row: a table at the cell cap would take gigabytes as a
  // node tree. The text is what table_from_rows and doc_nodes_render give.
  std::string out;
  // Room for the text and a little markup: one huge field is then written
  // without the string doubling past it.
  out.reserve(text.size() + text.size() / 8 + 64);
  append_row(out, header);
  out += "\n|";
  for (std::size_t c = 0; c < columns; ++c) out += "---|";
  std::uint64_t cells = columns;
  reader.set_max_fields(columns);
  try {
    auto mismatch = [&](std::size_t line, std::size_t fields) {
      return document_error(
          fmt::format("CSV 行解析失败: 第 {} 行有 {} 个字段，表头有 {} 个", line, fields, columns));
    };
    for (std::uint64_t row = 1;; ++row) {
      if (row % 4096 == 0) cancel_point();
      // A row wider than the header is counted, not kept.
      CsvReader at = reader;
      std::optional<std::vector<std::string_view>> record;
      joined.clear();
      try {
        record = reader.next_views(joined);
      } catch (const CsvTooWide&) {
        at.set_max_fields(SIZE_MAX);
        const std::size_t fields = at.next_count().value_or(0);
        throw mismatch(at.record_line(), fields);
      }
      if (!record) break;
      if (record->size() != columns) throw mismatch(reader.record_line(), record->size());
      cells += record->size();
      if (cells > kMaxTableCells) {
        // Count the rest without keeping it, to say how large the file is.
        out.clear();
        try {
          while (auto more = reader.next_count()) cells += *more;
        } catch (const CsvTooWide& e) {
          cells += e.fields;
        } catch (const CsvParseError&) {
        }
        throw document_error(too_large(tab, cells));
      }
      out += '\n';
      append_row(out, *record);
    }
  } catch (const CsvParseError& e) {
    throw document_error(fmt::format("CSV 行解析失败: {}", e.what()));
  }
  out += '\n';
  return out;
}

}  // namespace

std::string delimited_to_markdown(const std::filesystem::path& path, bool tab) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_io_error(fmt::format("{}: {}", path.string(), e.code().message()));
  }
  std::string text = decode_table_text(bytes);
  // The raw bytes are not needed once decoded.
  std::string().swap(bytes);
  return table_markdown(text, tab);
}

}  // namespace varo
