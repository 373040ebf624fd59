// How many leading rows of a finished table form its header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

enum class CellValueKind { Blank, Number, Boolean, Date, Text };
CellValueKind cell_value_kind(std::string_view text);

std::uint64_t detect_header_rows(const std::vector<TableRow>& rows, std::uint64_t explicit_count);

}  // namespace parchy
