/*
 * Turns one drawing record, given as its version/instance word, type and payload, into picture
 * bytes with a media type and a file extension. JPEG and PNG bytes are copied as they stand once
 * the prefix is skipped, while EMF and WMF carry a further 34-byte header that decides whether the
 * rest goes through inflate_raw. Both functions answer unusable input with nullopt, and a
 * payload's length is checked before it is cut.
 */
#include "libs/parchy/shared/officeart.h"

#include <zlib.h>

#include <algorithm>

namespace parchy {

namespace {

constexpr std::uint64_t kMaxInflated = 134217728;

// Raw DEFLATE, cut at `limit` bytes; nothing when the stream is damaged.
std::optional<std::string> inflate_raw(std::string_view in, std::uint64_t limit) {
  z_stream zs{};
  // Negative window bits make zlib expect bare DEFLATE data, without the zlib header and checksum.
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
  char buf[16384];
  int rc = Z_OK;
  while (out.size() < limit) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - zs.avail_out;
    // The last chunk may overshoot: with a limit of 20000 the first pass can add 16384 bytes and
    // the second at most 3616.
    out.append(buf, std::min<std::uint64_t>(got, limit - out.size()));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      // Output that was cut at the limit is complete for our purpose; anything else is damage.
      if (rc == Z_BUF_ERROR && got == 0 && zs.avail_in == 0) break;
      inflateEnd(&zs);
      return std::nullopt;
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

std::optional<BlipPicture> decode_blip(std::uint16_t ver_instance, std::uint16_t record_type,
                                       std::string_view payload) {
  // The low four bits hold the version, so 0x46B0 gives instance 0x46B.
  const std::uint16_t instance = ver_instance >> 4;
  if (record_type == 0xF01D || record_type == 0xF01E) {
    const bool two = instance == 0x46B || instance == 0x6E1 || instance == 0x6E3;
    const std::size_t block = two ? 33 : 17;
    if (payload.size() < block) return std::nullopt;
    const bool jpeg = record_type == 0xF01D;
    return BlipPicture{std::string(payload.substr(block)), jpeg ? "image/jpeg" : "image/png",
                       jpeg ? "jpg" : "png"};
  }
  if (record_type == 0xF01A || record_type == 0xF01B) {
    const bool two = instance == 0x217 || instance == 0x3D5;
    const std::size_t block = two ? 32 : 16;
    // Guarantees a whole header, so reading header[32] below stays in range; the picture data
    // after it may still be empty.
    if (payload.size() < block + 34) return std::nullopt;
    const std::string_view header = payload.substr(block, 34);
    std::uint32_t size = 0;
    // Little-endian: the bytes 10 27 00 00 give 0x2710, a declared size of 10000.
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(header[i]);
    const std::string_view data = payload.substr(block + 34);
    const bool emf = record_type == 0xF01A;
    BlipPicture pic{{}, emf ? "image/emf" : "image/wmf", emf ? "emf" : "wmf"};
    if (header[32] == 0) {
      auto inflated = inflate_raw(data, std::min<std::uint64_t>(size, kMaxInflated));
      if (!inflated) return std::nullopt;
      pic.data = std::move(*inflated);
    } else {
      pic.data = std::string(data);
    }
    return pic;
  }
  return std::nullopt;
}

}  // namespace parchy
