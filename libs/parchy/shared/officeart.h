// Pictures stored as Office drawing (OfficeArt) blip records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parchy {

struct BlipPicture {
  std::string data;
  std::string media_type;
  std::string extension;
};

// The picture one record holds: JPEG, PNG, EMF or WMF (metafiles inflated when stored compressed,
// at most their declared size and 128 MiB). Nothing for other records and damaged ones.
std::optional<BlipPicture> decode_blip(std::uint16_t ver_instance, std::uint16_t record_type,
                                       std::string_view payload);

}  // namespace parchy
