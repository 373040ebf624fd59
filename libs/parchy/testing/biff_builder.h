// Builds Excel 97 (BIFF8, or BIFF5 on request) workbook streams record by record for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace parchy::testing {

template <typename T>
std::string le(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

inline std::string biff(std::uint16_t type, const std::string& body) {
  return le<std::uint16_t>(type) + le<std::uint16_t>(std::uint16_t(body.size())) + body;
}

// BOF of the globals (0x0005) or of a worksheet (0x0010), chart (0x0020); version 0x0600 is BIFF8,
// 0x0500 BIFF5.
inline std::string biff_bof(std::uint16_t substream, std::uint16_t version = 0x0600) {
  return biff(0x0809, le<std::uint16_t>(version) + le<std::uint16_t>(substream) + std::string(12, '\0'));
}
inline std::string biff_eof() { return biff(0x000A, ""); }

// An 8-bit-character XLUnicodeString with a 16-bit count (ASCII text).
inline std::string biff_text16(const std::string& s) {
  return le<std::uint16_t>(std::uint16_t(s.size())) + std::string(1, '\0') + s;
}

inline std::string cell_head(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 0) {
  return le(row) + le(col) + le(xf);
}
inline std::string biff_number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf = 0) {
  return biff(0x0203, cell_head(row, col, xf) + le(v));
}
inline std::string biff_label(std::uint16_t row, std::uint16_t col, const std::string& s) {
  return biff(0x0204, cell_head(row, col) + biff_text16(s));
}

struct BiffSheet {
  std::string name;
  std::string records;     // between the sheet's BOF and EOF
  std::uint8_t state = 0;  // 0 visible, 1 hidden
  std::uint8_t type = 0;   // directory type: 0 worksheet, 2 chart, 6 module
  std::uint16_t substream = 0x0010;
};

// Globals (`globals` records after the BOF, then the sheet directory) and the sheets' substreams, with
// each directory entry pointing at its sheet's BOF.
inline std::string biff_workbook(const std::vector<BiffSheet>& sheets, const std::string& globals = "",
                                 std::uint16_t version = 0x0600) {
  std::string head = biff_bof(0x0005, version) + globals;
  std::vector<std::size_t> patch;
  for (const auto& s : sheets) {
    patch.push_back(head.size() + 4);
    std::string name = version == 0x0600 ? std::string(1, char(s.name.size())) + '\0' + s.name
                                         : std::string(1, char(s.name.size())) + s.name;
    head += biff(0x0085, le<std::uint32_t>(0) + le<std::uint8_t>(s.state) + le<std::uint8_t>(s.type) + name);
  }
  head += biff_eof();
  std::string out = head;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::uint32_t at = std::uint32_t(out.size());
    std::memcpy(&out[patch[i]], &at, 4);
    out += biff_bof(sheets[i].substream, version) + sheets[i].records + biff_eof();
  }
  return out;
}

}  // namespace parchy::testing
