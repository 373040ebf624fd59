/*
 * Loads a PDF into a heap-allocated QPDF and rethrows any standard exception from the read as an
 * Error naming the path.
 */
#include "core/pdf/qpdf_open.h"

#include <fmt/format.h>

#include "core/error/error.h"

namespace varo {

std::unique_ptr<QPDF> qpdf_open(const std::filesystem::path& path) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  try {
    q->processFile(path.string().c_str());
  } catch (const std::exception& e) {
    throw Error(fmt::format("加载 PDF {} 失败：{}", path.string(), e.what()));
  }
  return q;
}

}  // namespace varo
