#include "core/convert/office.h"

#include "core/assets/image_webp.h"
#include "core/error/kinds.h"
#include "libs/parchy/convert.h"

namespace varo {

ReaderOutput office_to_markdown(const std::filesystem::path& path) {
  parchy::ConvertedOffice office;
  try {
    // The office library names and re-encodes its pictures itself, once, with
    // the references in its Markdown already pointing at the final names.
    office = parchy::parchy_convert(path, [](std::string_view bytes) { return asset_webp_reencode(bytes); });
  } catch (const parchy::ConvertError& e) {
    // Damaged and protected documents keep their defect so callers can tell
    // them apart; their message carries the converter's prefix itself.
    if (e.defect() != parchy::ConvertError::Defect::None) {
      CoreError err = CoreError::of(CoreError::Variant::Defective, "文档转换错误: " + e.message());
      err.defect = e.defect() == parchy::ConvertError::Defect::Encrypted ? CoreError::DefectKind::Encrypted
                                                                         : CoreError::DefectKind::Corrupt;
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
  out.title = std::move(office.title);
  for (auto& img : office.images) out.assets.push_back(DocAsset{std::move(img.path), std::move(img.bytes)});
  return out;
}

}  // namespace varo
