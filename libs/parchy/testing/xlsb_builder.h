// Builds Excel binary workbooks (.xlsb) for tests, record by record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libs/parchy/testing/zip_builder.h"

namespace parchy::testing {

// The bytes are copied in the host's own order, so they come out little-endian on a little-endian
// host.
inline std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string le8(std::uint8_t v) { return std::string(1, char(v)); }
inline std::string le_double(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// Frames one record: type, body size, body. Both numbers are written in groups of 7 bits, lowest
// first, with the high bit set on every byte but the last: type 156 becomes 9C 01. The loops test
// at the end, so a zero (the type in row(), or the size of an empty body) still takes one byte.
inline std::string brec(std::uint32_t type, const std::string& body) {
  std::string out;
  do {
    const std::uint8_t b = type & 0x7F;
    type >>= 7;
    out += char(b | (type ? 0x80 : 0));
  } while (type);
  std::uint32_t size = std::uint32_t(body.size());
  do {
    const std::uint8_t b = size & 0x7F;
    size >>= 7;
    out += char(b | (size ? 0x80 : 0));
  } while (size);
  return out + body;
}

// The count is in characters, not bytes, and each character is widened with a zero byte, which
// holds for ASCII only: "ab" gives 02 00 00 00 61 00 62 00.
inline std::string wide(const std::string& ascii) {
  std::string out = le32(std::uint32_t(ascii.size()));
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

inline std::string cell_head(std::uint32_t col) { return le32(col) + le32(0); }
inline std::string row(std::uint32_t r) { return brec(0, le32(r) + std::string(13, '\0')); }

inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct BinSheet {
  std::string name;
  std::string kind;  // relationship type suffix: worksheet, chartsheet, ...
  std::string part;  // the sheet part's records
};

inline std::string make_xlsb(const std::vector<BinSheet>& sheets, const std::vector<std::string>& strings) {
  std::string wb;
  std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  Parts parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    // The id written here must equal the Id of the relationship added below, since it is what ties
    // the sheet's name to its part.
    wb += brec(156, le32(0) + le32(std::uint32_t(i + 1)) + wide(id) + wide(sheets[i].name));
    const std::string target = "worksheets/sheet" + std::to_string(i + 1) + ".bin";
    rels +=
        "<Relationship Id=\"" + id + "\" Type=\"" + kRel + sheets[i].kind + "\" Target=\"" + target + "\"/>";
    parts.emplace_back("xl/" + target, sheets[i].part);
  }
  std::string sst;
  // Strings go in unsorted and duplicates stay, so a string's index is its place in `strings`.
  for (const auto& s : strings) sst += brec(19, le8(0) + wide(s));
  // "rIdS" cannot clash with the sheets' ids, which end in a number.
  rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRel +
          "sharedStrings\" Target=\"sharedStrings.bin\"/>";
  rels += "</Relationships>";
  parts.emplace_back("_rels/.rels", package_rels("xl/workbook.bin"));
  parts.emplace_back("xl/workbook.bin", wb);
  parts.emplace_back("xl/_rels/workbook.bin.rels", rels);
  parts.emplace_back("xl/sharedStrings.bin", sst);
  return make_zip(parts);
}

}  // namespace parchy::testing
