/*
 * Reports on a finished run's products from the list of their paths. The summary groups them by
 * parent folder, while the disk check probes each path in parallel, then reports in the order of
 * the list. Both shorten long listings but count everything.
 */
#include "cli/convert/products.h"

#include <map>
#include <string>

#include "cli/convert/paint.h"
#include "core/exec/executor.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

void landed_products_summary(std::ostream& err, const std::vector<fs::path>& outputs, bool colors) {
  if (outputs.size() < 2) return;
  std::map<std::string, size_t> folders;
  for (const auto& o : outputs) {
    std::string parent = o.parent_path().string();
    // A bare file name has no parent and is counted under ".".
    ++folders[parent.empty() ? "." : parent];
  }
  err << "\n📁 产物落盘（共 " << outputs.size() << " 个）：\n";
  size_t shown = 0;
  for (const auto& [folder, count] : folders) {
    // The map is sorted, so the first five folders by name are shown; with seven, the closing line
    // tells of 2 more.
    if (shown++ == 5) break;
    err << "  " << folder << " " << paint("2", "（" + std::to_string(count) + " 个）", colors) << "\n";
  }
  if (folders.size() > 5)
    err << "  " << paint("2", "… 另有 " + std::to_string(folders.size() - 5) + " 个目录", colors) << "\n";
}

std::optional<Error> products_on_disk_check(std::ostream& err, const std::vector<fs::path>& outputs,
                                            bool colors) {
  // One look at each, side by side when a batch has many; a few are looked at here.
  std::vector<char> absent(outputs.size(), 0);
  // Each call writes only its own element. The flags are chars because vector<bool> packs
  // neighbours into shared bytes, which parallel writes would race on.
  Executor::parallel_for_shared(
      outputs.size(),
      [&](size_t i) {
        std::error_code ec;
        const auto st = fs::status(outputs[i], ec);
        // status follows links, so a dangling link is absent. Only regular files are tested for
        // size.
        absent[i] = ec || !fs::exists(st) || (fs::is_regular_file(st) && fs::file_size(outputs[i], ec) == 0);
      },
      64);
  std::vector<std::string> missing;
  for (size_t i = 0; i < outputs.size(); ++i)
    if (absent[i]) missing.push_back(outputs[i].string());
  if (missing.empty()) return std::nullopt;
  err << "\n"
      << paint("31", "✗", colors) << " " << missing.size() << " 个产物不在盘上（应已落盘却缺失或为空）：\n";
  for (size_t i = 0; i < missing.size() && i < 20; ++i) err << "  " << missing[i] << "\n";
  if (missing.size() > 20)
    err << "  " << paint("2", "… 另有 " + std::to_string(missing.size() - 20) + " 个", colors) << "\n";
  return Error(std::to_string(missing.size()) +
               " 个产物缺失（磁盘空间 / 权限 / 输出路径异常）。请检查后重跑——这批的成功计数不可信。");
}

}  // namespace varo::cli::convert
