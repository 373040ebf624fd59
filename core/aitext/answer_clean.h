// Clean-up of model answers shared by the AI text tools: Markdown tables
// that a model squeezed onto one line are put back into rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varo::aitext {

struct TableRepair {
  std::string text;
  uint64_t repaired = 0;  // tables put back into rows
};

// Splits every line that holds a whole table ("| a | b | |---|---| | 1 | 2 |")
// into its rows; a line whose cells do not fall into rows of the header's
// width is left as it is.
TableRepair compressed_tables_repair(std::string_view text);
// The same, with the log line "[markdown] 修复了 {} 处压缩表格" when any
// table was repaired.
std::string answer_table_repair(std::string_view text);

}  // namespace varo::aitext
