// A PDF opened with qpdf for structural work (merge, split, inspect,
// compress), with its warnings kept quiet.
#pragma once

// The current (non-deprecated) qpdf pointer API.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>

#include <filesystem>
#include <memory>

namespace varo {

// Throws Error "加载 PDF {} 失败：{}" when qpdf cannot read the file.
std::unique_ptr<QPDF> qpdf_open(const std::filesystem::path& path);

}  // namespace varo
