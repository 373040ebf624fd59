// Writes IWA streams for tests: protobuf fields, archives of objects and
// Snappy chunks of literal elements. No program here writes iWork packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varo::test_iwa {

inline std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += char((v & 0x7F) | 0x80);
  return out + char(v);
}
inline std::string vfield(std::uint32_t n, std::uint64_t v) {
  return varint(std::uint64_t(n) << 3) + varint(v);
}
inline std::string bfield(std::uint32_t n, const std::string& b) {
  return varint(std::uint64_t(n) << 3 | 2) + varint(b.size()) + b;
}

struct Obj {
  std::uint64_t id;
  std::uint32_t type;
  std::string payload;
};
// One archive per object: its info (identifier, one message info with type
// and length), then the payload.
inline std::string archives(const std::vector<Obj>& objs) {
  std::string out;
  for (const auto& o : objs) {
    const std::string info = vfield(1, o.id) + bfield(2, vfield(1, o.type) + vfield(3, o.payload.size()));
    out += varint(info.size()) + info + o.payload;
  }
  return out;
}
// A text storage's strings (field 3).
inline std::string storage(const std::vector<std::string>& texts) {
  std::string out = vfield(1, 0);
  for (const auto& t : texts) out += bfield(3, t);
  return out;
}
// An object whose field 1 refers to another object.
inline std::string note_ref(std::uint64_t id) { return bfield(1, vfield(1, id)); }

// A Snappy block made of literal elements only.
inline std::string snappy_literals(const std::string& data) {
  std::string out = varint(data.size());
  for (std::size_t i = 0; i < data.size(); i += 1000) {
    const std::string piece = data.substr(i, 1000);
    if (piece.size() <= 60) {
      out += char((piece.size() - 1) << 2);
    } else {
      out += char(61 << 2);  // two length bytes follow
      out += char((piece.size() - 1) & 0xFF);
      out += char((piece.size() - 1) >> 8);
    }
    out += piece;
  }
  return out;
}
inline std::string chunk(unsigned type, const std::string& payload) {
  return std::string{char(type), char(payload.size() & 0xFF), char((payload.size() >> 8) & 0xFF),
                     char(payload.size() >> 16)} +
         payload;
}
// An IWA entry: the stream as one Snappy chunk.
inline std::string iwa(const std::string& stream) { return chunk(0, snappy_literals(stream)); }

}  // namespace varo::test_iwa
