/*
 * Turns the bytes of a property list, binary or XML, into a tree of Value nodes. The entry point
 * looks at the first eight bytes and picks a reader; both readers recurse from the root value
 * under the same depth limit. A dict holds its keys and values in two parallel vectors, which the
 * lookup methods walk by index. Input that fails a structural check ends in a std::runtime_error,
 * so the caller gets no partial tree.
 */
#include "core/convert/plist.h"

#include <pugixml.hpp>

#include <cstring>
#include <stdexcept>

#include "core/items/text_util.h"
#include "core/text/base64.h"

namespace varo::plist {

// With duplicate keys the first one wins. The pointer leads into items, so it lasts only while
// that vector is left unchanged.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

// Null covers both a missing key and a value of another kind; an empty string still gives a
// non-null pointer.
const std::string* Value::string(std::string_view key) const {
  const Value* v = find(key);
  return v && v->kind == Kind::String ? &v->text : nullptr;
}

const std::string* Value::data(std::string_view key) const {
  const Value* v = find(key);
  return v && v->kind == Kind::Data ? &v->text : nullptr;
}

namespace {

// The root has depth 0, so 65 nested levels pass and the next one throws.
constexpr int kPlistMaxDepth = 64;

[[noreturn]] void plist_fail(const char* why) { throw std::runtime_error(why); }

// ---- binary form ----

struct Binary {
  std::string_view b;
  unsigned offset_size = 0, ref_size = 0;
  std::uint64_t count = 0, table = 0;
  std::vector<bool> active;  // objects on the current path: a reference back to one is a cycle
  // Counts decoding steps, not distinct objects: an object shared by several parents is decoded
  // anew for each, so a small file could otherwise grow into a huge tree.
  std::size_t decoded = 0;

  // Reads big-endian: bytes 01 02 give 258. The range test subtracts from b.size() because adding
  // size to a huge pos could wrap.
  std::uint64_t uint_at(std::uint64_t pos, unsigned size) const {
    if (size == 0 || size > 8 || pos > b.size() || b.size() - pos < size) plist_fail("越界的整数");
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
    return v;
  }

  std::uint64_t object_offset(std::uint64_t ref) const {
    if (ref >= count) plist_fail("对象引用越界");
    return uint_at(table + ref * offset_size, offset_size);
  }

  // The length of a container or string: the low nibble, or an integer
  // object that follows when the nibble is 0xF. Returns the length and the
  // position after it.
  std::pair<std::uint64_t, std::uint64_t> length(std::uint64_t pos, unsigned nibble) const {
    // For example, 5F 10 14 is a string whose length follows: 10 announces a one-byte integer, 14
    // gives 20, and the text starts at pos + 3.
    if (nibble != 0xF) return {nibble, pos + 1};
    if (pos + 1 >= b.size()) plist_fail("长度越界");
    const unsigned char m = static_cast<unsigned char>(b[pos + 1]);
    if ((m >> 4) != 0x1) plist_fail("长度不是整数");
    const unsigned size = 1u << (m & 0xF);
    return {uint_at(pos + 2, size), pos + 2 + size};
  }

  void need(std::uint64_t pos, std::uint64_t n) const {
    if (pos > b.size() || b.size() - pos < n) plist_fail("数据越界");
  }

  Value object(std::uint64_t ref, int depth) {
    if (depth > kPlistMaxDepth) plist_fail("嵌套太深");
    if (++decoded > 1'000'000) plist_fail("对象太多");
    if (active[ref]) plist_fail("对象引用成环");
    const std::uint64_t pos = object_offset(ref);
    need(pos, 1);
    const unsigned char marker = static_cast<unsigned char>(b[pos]);
    const unsigned hi = marker >> 4, lo = marker & 0xF;
    Value v;
    switch (hi) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          v.kind = Value::Kind::Bool;
          v.boolean = marker == 0x09;
        }
        return v;
      case 0x1: {
        v.kind = Value::Kind::Integer;
        const unsigned size = 1u << lo;
        v.integer = static_cast<std::int64_t>(uint_at(pos + 1, size > 8 ? 8 : size));
        return v;
      }
      case 0x2: {
        v.kind = Value::Kind::Real;
        const unsigned size = 1u << lo;
        const std::uint64_t bits = uint_at(pos + 1, size > 8 ? 8 : size);
        // A four-byte value is a float, so its bits are copied at that width and then widened to
        // double.
        if (size == 4) {
          float f;
          const auto u = static_cast<std::uint32_t>(bits);
          std::memcpy(&f, &u, 4);
          v.real = f;
        } else {
          std::memcpy(&v.real, &bits, 8);
        }
        return v;
      }
      case 0x3:
        v.kind = Value::Kind::Date;
        return v;
      case 0x4:
      case 0x5: {
        const auto [n, start] = length(pos, lo);
        need(start, n);
        v.kind = hi == 0x4 ? Value::Kind::Data : Value::Kind::String;
        v.text.assign(b.substr(start, n));
        return v;
      }
      case 0x6: {
        const auto [n, start] = length(pos, lo);
        // n counts 16-bit units. Ruling out a large n first keeps n * 2 from wrapping and slipping
        // past need.
        if (n > b.size() / 2) plist_fail("数据越界");
        need(start, n * 2);
        v.kind = Value::Kind::String;
        for (std::uint64_t i = 0; i < n; ++i) {
          char32_t cp = static_cast<char32_t>(uint_at(start + i * 2, 2));
          // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600. A half without its partner turns into U+FFFD below.
          if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
            const auto lo16 = static_cast<char32_t>(uint_at(start + (i + 1) * 2, 2));
            if (lo16 >= 0xDC00 && lo16 < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo16 - 0xDC00);
              ++i;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          items::utf8_append(v.text, cp);
        }
        return v;
      }
      case 0x8:
        v.kind = Value::Kind::Uid;
        return v;
      case 0xA:
      case 0xD: {
        const auto [n, start] = length(pos, lo);
        const std::uint64_t refs = hi == 0xD ? n * 2 : n;
        // Dividing by ref_size, which parse_binary has already limited to 1 to 8, avoids an
        // overflowing product.
        if (n > b.size() || refs > b.size() / ref_size) plist_fail("数据越界");
        need(start, refs * ref_size);
        // Set only while the children are decoded and cleared afterwards, so siblings may share an
        // object but a child may not refer to its own ancestor.
        active[ref] = true;
        if (hi == 0xA) {
          v.kind = Value::Kind::Array;
          for (std::uint64_t i = 0; i < n; ++i)
            v.items.push_back(object(uint_at(start + i * ref_size, ref_size), depth + 1));
        } else {
          v.kind = Value::Kind::Dict;
          for (std::uint64_t i = 0; i < n; ++i) {
            // All key references come first, then all value references: with n = 2 and one-byte
            // references, the keys sit at start and start + 1, their values at start + 2 and start
            // + 3.
            Value key = object(uint_at(start + i * ref_size, ref_size), depth + 1);
            Value val = object(uint_at(start + (n + i) * ref_size, ref_size), depth + 1);
            // A pair whose key is not a string is dropped whole, which keeps keys and items the
            // same length.
            if (key.kind == Value::Kind::String) {
              v.keys.push_back(std::move(key.text));
              v.items.push_back(std::move(val));
            }
          }
        }
        active[ref] = false;
        return v;
      }
      default:
        return v;
    }
  }
};

Value parse_binary(std::string_view b) {
  if (b.size() < 8 + 32) plist_fail("文件太短");
  Binary p;
  p.b = b;
  const std::uint64_t t = b.size() - 32;
  p.offset_size = static_cast<unsigned char>(b[t + 6]);
  p.ref_size = static_cast<unsigned char>(b[t + 7]);
  p.count = p.uint_at(t + 8, 8);
  const std::uint64_t top = p.uint_at(t + 16, 8);
  p.table = p.uint_at(t + 24, 8);
  if (p.offset_size == 0 || p.offset_size > 8 || p.ref_size == 0 || p.ref_size > 8) plist_fail("尾部字段无效");
  if (p.count == 0 || p.count > b.size() || top >= p.count) plist_fail("对象表无效");
  // The first test must come first, or t - p.table would wrap. Once this passes, each of the count
  // entries lies before the trailer.
  if (p.table > t || (t - p.table) / p.offset_size < p.count) plist_fail("偏移表越界");
  p.active.assign(p.count, false);
  return p.object(top, 0);
}

// ---- XML form ----

Value xml_value(const pugi::xml_node& n, int depth) {
  if (depth > kPlistMaxDepth) plist_fail("嵌套太深");
  Value v;
  const std::string_view name = n.name();
  if (name == "dict") {
    v.kind = Value::Kind::Dict;
    std::optional<std::string> key;
    for (const auto& c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::string_view(c.name()) == "key") {
        // A key waits here for the next element. A second key in a row replaces it, and a value
        // with no key waiting is skipped.
        key = c.child_value();
      } else if (key) {
        Value val = xml_value(c, depth + 1);
        v.keys.push_back(std::move(*key));
        v.items.push_back(std::move(val));
        key.reset();
      }
    }
  } else if (name == "array") {
    v.kind = Value::Kind::Array;
    for (const auto& c : n.children())
      if (c.type() == pugi::node_element) v.items.push_back(xml_value(c, depth + 1));
  } else if (name == "string") {
    v.kind = Value::Kind::String;
    v.text = n.child_value();
  } else if (name == "data") {
    v.kind = Value::Kind::Data;
    v.text = base64_decode_lenient(n.child_value());
  } else if (name == "integer") {
    v.kind = Value::Kind::Integer;
    // Text without leading digits gives 0, and a number beyond the 64-bit range is clamped to its
    // nearest end.
    v.integer = std::strtoll(n.child_value(), nullptr, 10);
  } else if (name == "real") {
    v.kind = Value::Kind::Real;
    v.real = std::strtod(n.child_value(), nullptr);
  } else if (name == "true" || name == "false") {
    v.kind = Value::Kind::Bool;
    v.boolean = name == "true";
  } else if (name == "date") {
    v.kind = Value::Kind::Date;
    v.text = n.child_value();
  }
  return v;
}

Value parse_xml(std::string_view bytes) {
  pugi::xml_document doc;
  const auto res = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!res) plist_fail("XML 无法解析");
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "plist") plist_fail("根元素不是 plist");
  // Only the first element under the root is read; later siblings are ignored.
  for (const auto& c : root.children())
    if (c.type() == pugi::node_element) return xml_value(c, 0);
  plist_fail("plist 是空的");
}

}  // namespace

Value parse(std::string_view bytes) {
  // Anything without this exact prefix, empty input included, goes to the XML reader, which throws
  // if it cannot parse it.
  if (bytes.starts_with("bplist00")) return parse_binary(bytes);
  return parse_xml(bytes);
}

}  // namespace varo::plist
