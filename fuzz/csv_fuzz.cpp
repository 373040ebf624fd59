// Delimited text: the record reader with the table's field cap, as the CSV
// converter drives it (each record counted, then read, each field escaped
// for a Markdown table cell). The first byte picks the delimiter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/convert/csv_reader.h"
#include "libs/kiv-doc-md/md_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr char kDelimiters[] = {',', '\t', ';', '|'};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  varo::CsvReader reader(text, kDelimiters[data[0] % 4], 4096);
  try {
    for (int row = 0; row < 100000; ++row) {
      varo::CsvReader at = reader;
      if (!at.next_count()) break;
      auto record = reader.next();
      if (!record) break;
      for (const auto& field : *record) kiv::md::doc_md_table_cell(field);
    }
  } catch (const varo::CsvParseError&) {
  }
  return 0;
}
