// What a run tells at its end about the files it produced: where they landed
// and whether every one of them really is on the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "core/error/error.h"

namespace varo::cli::convert {

// "📁 产物落盘（共 N 个）：" with up to five folders and their counts; nothing
// for fewer than two products.
void landed_products_summary(std::ostream& err, const std::vector<std::filesystem::path>& outputs,
                             bool colors);

// Lists the products missing or empty on the disk and returns the run's
// error for them; none when all are there.
std::optional<Error> products_on_disk_check(std::ostream& err,
                                            const std::vector<std::filesystem::path>& outputs, bool colors);

}  // namespace varo::cli::convert
