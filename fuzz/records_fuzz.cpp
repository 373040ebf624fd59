// The record readers of the program's own files, which users edit by hand
// and which come back from backups and imports: strict JSON, TOML records
// and YAML front matter. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/records/json_reader.h"
#include "core/schema/toml_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      try {
        varo::records::json_parse_strict(text).to_json();
      } catch (const varo::records::JsonReadError&) {
      }
      break;
    case 1:
      varo::schema::tomlrec::read_text(text, [](const toml::table& t) {
        for (const auto& [key, node] : t) varo::schema::tomlrec::describe(node);
      });
      break;
    case 2:
      varo::items::front_matter_read(text);
      varo::items::yaml_parse_value(text);
      break;
    default:
      varo::items::front_matter_data(text);
  }
  return 0;
}
