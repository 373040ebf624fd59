#include "core/convert/office.h"

#include <set>

#include "core/error/kinds.h"
#include "libs/parchy/convert.h"

namespace varo {

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

ReaderOutput office_to_markdown(const std::filesystem::path& path) {
  parchy::ConvertedOffice office;
  try {
    office = parchy::parchy_convert(path);
  } catch (const parchy::ConvertError& e) {
    if (e.defect() == parchy::ConvertError::Defect::Encrypted) {
      CoreError err = CoreError::of(CoreError::Variant::Defective, e.message());
      err.defect = CoreError::DefectKind::Encrypted;
      throw Error::of(std::move(err));
    }
    throw document_error(e.message());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw document_error(std::string("解析失败: ") + e.what());
  }

  ReaderOutput out;
  out.markdown = std::move(office.markdown);
  std::set<std::string> used;
  for (const auto& img : office.images) used.insert(img.path);
  for (auto& img : office.images) {
    const std::string original = img.path;
    DocAsset asset = asset_webp_name(img.path, std::move(img.bytes));
    if (asset.name != original) {
      asset.name = asset_name_unique(asset.name, used);
      replace_all(out.markdown, original, asset.name);
    }
    out.assets.push_back(std::move(asset));
  }
  return out;
}

}  // namespace varo
