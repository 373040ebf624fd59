// Writes minimal Excel 97-2003 (BIFF8) workbook streams for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varo::test_biff {

// Builds a workbook stream in memory as a chain of records, each a 16-bit type, a 16-bit body
// length and the body. Numbers are copied in the host's byte order, so the output is little-endian
// only on a little-endian machine. The sheets' substreams are built first, then the globals that
// point to them, and the two are joined last. A body must fit the 16-bit length, as nothing here
// splits long records.
inline std::string rec(std::uint16_t type, const std::string& body) {
  std::string out(4, '\0');
  const std::uint16_t len = std::uint16_t(body.size());
  std::memcpy(&out[0], &type, 2);
  std::memcpy(&out[2], &len, 2);
  return out + body;
}

// The type sets the field's width, so literals need it spelled out: le<std::uint16_t>(0) gives two
// bytes, a plain le(0) the size of an int.
template <typename T>
std::string le(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

// Only the Number kind writes number; the other kinds write value.
struct Cell {
  std::uint16_t row, col;
  enum Kind { Number, Rk, Sst, Bool, Error } kind;
  double number = 0;
  std::uint32_t value = 0;  // RK bits, string index, truth value or error code
  std::uint16_t xf = 0;     // 16: the date format (built-in format 14)
};

struct Sheet {
  std::string name;
  std::uint8_t type = 0;  // 0 worksheet, 2 chart
  std::vector<Cell> cells;
};

inline std::string bof(std::uint16_t dt) {
  return rec(0x0809, le<std::uint16_t>(0x0600) + le<std::uint16_t>(dt) + le<std::uint16_t>(0x0DBB) +
                         le<std::uint16_t>(0x07CC) + le<std::uint32_t>(0) + le<std::uint32_t>(0x0206));
}

// A workbook stream: globals with the sheet list and shared strings (ASCII
// only), then each sheet's substream.
inline std::string workbook(const std::vector<Sheet>& sheets, const std::vector<std::string>& strings) {
  std::vector<std::string> subs;
  for (const Sheet& s : sheets) {
    std::string body = bof(s.type == 2 ? 0x0020 : 0x0010);
    std::uint32_t rows = 0;
    std::uint16_t cols = 0;
    for (const Cell& c : s.cells) {
      // The bounds are one past the last used cell: a single cell at row 4, column 2 gives 5 and
      // 3. A sheet without cells gives 0 and 0.
      rows = std::max<std::uint32_t>(rows, c.row + 1u);
      cols = std::max<std::uint16_t>(cols, std::uint16_t(c.col + 1));
    }
    body += rec(0x0200, le<std::uint32_t>(0) + le<std::uint32_t>(rows) + le<std::uint16_t>(0) +
                            le<std::uint16_t>(cols) + le<std::uint16_t>(0));
    for (const Cell& c : s.cells) {
      const std::string head = le(c.row) + le(c.col) + le(c.xf);
      switch (c.kind) {
        case Cell::Number:
          body += rec(0x0203, head + le(c.number));
          break;
        case Cell::Rk:
          body += rec(0x027E, head + le(c.value));
          break;
        case Cell::Sst:
          body += rec(0x00FD, head + le(c.value));
          break;
        case Cell::Bool:
          body += rec(0x0205, head + le<std::uint8_t>(std::uint8_t(c.value)) + le<std::uint8_t>(0));
          break;
        // Shares its record type with Bool; the last byte, 1 here and 0 there, tells them apart.
        case Cell::Error:
          body += rec(0x0205, head + le<std::uint8_t>(std::uint8_t(c.value)) + le<std::uint8_t>(1));
          break;
      }
    }
    subs.push_back(body + rec(0x000A, ""));
  }
  // Globals, with the sheet offsets patched in once the length is known.
  std::string globals = bof(0x0005) + rec(0x0042, le<std::uint16_t>(1200));
  std::string xf;
  // Cells refer to these by position, so the seventeenth, index 16, is the one with format 14.
  for (int i = 0; i < 17; ++i) {
    std::string x = le<std::uint16_t>(0) + le<std::uint16_t>(i == 16 ? 14 : 0) +
                    le<std::uint16_t>(i < 15 ? 0xFFF5 : 0x0001);
    x.resize(20, '\0');
    xf += rec(0x00E0, x);
  }
  globals += xf;
  std::vector<std::size_t> patch;
  for (const Sheet& s : sheets) {
    // Skips the record's 4-byte header to reach the offset field that opens its body. With 100
    // bytes of globals so far, the field is at 104.
    patch.push_back(globals.size() + 4);
    globals += rec(0x0085, le<std::uint32_t>(0) + le<std::uint8_t>(0) + le<std::uint8_t>(s.type) +
                               le<std::uint8_t>(std::uint8_t(s.name.size())) + le<std::uint8_t>(0) + s.name);
  }
  std::string sst =
      le<std::uint32_t>(std::uint32_t(strings.size())) + le<std::uint32_t>(std::uint32_t(strings.size()));
  for (const auto& t : strings) sst += le<std::uint16_t>(std::uint16_t(t.size())) + le<std::uint8_t>(0) + t;
  globals += rec(0x00FC, sst) + rec(0x000A, "");
  // The globals must be complete here, since their size is where the first sheet starts. Patching
  // overwrites bytes in place and moves nothing: with 900 bytes of globals and a first sheet of
  // 80, the offsets are 900 and 980.
  std::size_t offset = globals.size();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const std::uint32_t pos = std::uint32_t(offset);
    std::memcpy(&globals[patch[i]], &pos, 4);
    offset += subs[i].size();
  }
  std::string out = globals;
  for (const auto& s : subs) out += s;
  return out;
}

}  // namespace varo::test_biff
