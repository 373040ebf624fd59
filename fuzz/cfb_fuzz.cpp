// Compound files (OLE2): our own bounded reader with every stream read (nested storages too), and
// the Word 97, PowerPoint 97 and Excel 97 readers over it. The first byte picks which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "libs/parchy/error.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/parse.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      try {
        const auto cf = parchy::CompoundFile::open(bytes);
        for (const auto& e : cf.root_entries())
          if (e.is_stream) cf.read_stream(e.name, 1 << 20);
        // Nested storages, a few levels down, with their streams.
        std::vector<std::string> storages = {"/"};
        for (std::size_t i = 0; i < storages.size() && i < 64; ++i)
          if (const auto listed = cf.list_storage(storages[i]))
            for (const auto& e : *listed) {
              const std::string path = (storages[i] == "/" ? "" : storages[i]) + "/" + e.name;
              if (e.is_stream)
                cf.read_stream_at(path, 1 << 16);
              else if (std::count(path.begin(), path.end(), '/') < 4)
                storages.push_back(path);
            }
      } catch (const std::runtime_error&) {
      }
      break;
    default:
      try {
        const parchy::DocumentFormat formats[] = {parchy::DocumentFormat::Doc, parchy::DocumentFormat::Ppt,
                                                  parchy::DocumentFormat::Spreadsheet};
        parchy::parse_document(bytes, formats[data[0] % 4 - 1]);
      } catch (const parchy::DocumentError&) {
      }
      break;
  }
  return 0;
}
