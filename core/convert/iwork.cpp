/*
 * Turns Pages, Numbers and Keynote packages into Markdown. Package opens the ZIP, lists its .iwa
 * entries and decodes one on request, from chunks through Snappy blocks to a single stream. That
 * stream is cut into objects whose protobuf payloads are read without a schema. Pages and Keynote
 * take the text storages first and scan for string-like fields when there are none or when parsing
 * stopped early; Numbers relies on that scan alone. The converters sort entries by name into body
 * and side material, and an entry that cannot be decoded is skipped.
 */
#include "core/convert/iwork.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <variant>

#include "core/convert/bounded_zip.h"
#include "core/convert/doc_nodes.h"
#include "core/items/text_util.h"
#include "core/text/utf8.h"

namespace varo {

namespace md = kiv::md;

namespace {

constexpr std::uint64_t kBudget = 1073741824;
constexpr std::size_t kMaxFields = 100000;
constexpr std::size_t kMaxObjects = 1000000;
// Both depth limits bound the recursion over nested fields, since arbitrary bytes can look like
// messages inside messages.
constexpr int kRefDepth = 16;
constexpr int kHarvestDepth = 32;
constexpr std::uint32_t kTextStorage = 2001;

[[noreturn]] void fail(std::string message) { throw document_error(std::move(message)); }

// Reads a base-128 varint, low seven bits first: AC 02 gives 0x2C + (2 << 7) = 300. The position
// moves even on failure, so a caller that wants to resume must save it beforehand.
bool read_varint(std::string_view d, std::size_t& pos, std::uint64_t& out) {
  out = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= d.size()) return false;
    const auto b = static_cast<unsigned char>(d[pos++]);
    // Nine bytes supply 63 bits, so the tenth may add only the top bit; a larger value would
    // overflow 64 bits.
    if (i == 9 && b > 1) return false;
    out |= std::uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Lengths come from the file, and a wrapped sum could slip under a bounds check. Sticking at the
// maximum makes such a check fail instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool alnum_cp(char32_t c) {
  return u_isUAlphabetic(UChar32(c)) || u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool has_alnum(std::string_view s) {
  for (char32_t c : items::utf8_decode(s))
    if (alnum_cp(c)) return true;
  return false;
}

// Walks the bytes as a protobuf message of unknown schema and collects what looks like text. The
// first malformed field ends this level, but strings already found stay in the list.
void harvest(std::string_view msg, int level, std::vector<std::string>& out) {
  std::size_t pos = 0;
  while (pos < msg.size()) {
    std::uint64_t key = 0;
    if (!read_varint(msg, pos, key)) return;
    std::uint64_t v = 0;
    switch (key & 7) {
      case 0:
        if (!read_varint(msg, pos, v)) return;
        break;
      case 1:
        if (msg.size() - pos < 8) return;
        pos += 8;
        break;
      case 5:
        if (msg.size() - pos < 4) return;
        pos += 4;
        break;
      case 2: {
        // The length is compared with what is left before anything is added to the position, so a
        // huge value cannot wrap around.
        if (!read_varint(msg, pos, v) || v > msg.size() - pos) return;
        const std::string_view bytes = msg.substr(pos, v);
        pos += v;
        const bool utf8 = is_valid_utf8(bytes);
        if (utf8) {
          const std::string_view t = items::trim_ws(bytes);
          // The size is in bytes after trimming: "ab" is dropped, while a single Chinese
          // character, three bytes in UTF-8, passes. Requiring a letter or digit removes runs of
          // punctuation.
          if (t.size() > 2 && has_alnum(t)) out.emplace_back(t);
        }
        const bool control = std::any_of(bytes.begin(), bytes.end(), [](char c) {
          const auto b = static_cast<unsigned char>(c);
          return b < 32 && b != '\t' && b != '\n' && b != '\r';
        });
        // Small tags and lengths make a nested message either invalid UTF-8 or text with control
        // bytes, so those are the cases to descend into. Both outcomes can apply to one field: 0A
        // 05 "Hello" is valid UTF-8 and kept as it is, and its 05 byte also leads to a descent
        // that yields "Hello".
        if ((!utf8 || control) && level + 1 < kHarvestDepth) harvest(bytes, level + 1, out);
        break;
      }
      default:
        return;
    }
  }
}

void refs(const std::vector<ProtoField>& fields, int level,
          std::vector<std::pair<std::uint32_t, std::uint64_t>>& out) {
  for (const auto& f : fields) {
    if (f.varint) continue;
    const auto inner = proto_fields_read(f.bytes);
    // A message whose only readable field is a varint numbered 1 counts as a reference. The bytes
    // 08 2A inside field 5 are reported as the pair (5, 42); anything else is searched one level
    // deeper.
    if (inner.size() == 1 && inner[0].number == 1 && inner[0].varint) {
      out.emplace_back(f.number, inner[0].value);
    } else if (level + 1 < kRefDepth) {
      refs(inner, level + 1, out);
    }
  }
}

// The text cut at every line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // The bound is inclusive so that text after the last line feed counts even when empty: "a\n"
  // gives "a" and "", and an empty text gives one empty line. The pieces are views, so the text
  // must outlive them.
  while (i <= text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  return out;
}

struct Format {
  const char* display;  // "Pages 文档"
  const char* app;      // "Pages"
  const char* ext;      // "pages"
};

std::string file_name(std::string_view entry) {
  const auto slash = entry.rfind('/');
  return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

class Package {
 public:
  Package(const std::filesystem::path& path, const Format& f) : format_(f) {
    // Opened only to report a missing or unreadable file with the system's message; ENOENT stands
    // in when errno was left at zero.
    if (std::ifstream probe(path, std::ios::binary); !probe)
      fail(fmt::format("读取 .{} 文件失败: {}", f.ext,
                       std::generic_category().message(errno ? errno : ENOENT)));
    auto opened = BoundedZip::open(path, kBudget);
    if (auto* e = std::get_if<std::string>(&opened)) fail(fmt::format("打开 iWork ZIP 失败: {}", *e));
    zip_.emplace(std::move(std::get<BoundedZip>(opened)));
    const auto names = zip_->names();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].ends_with(".iwa")) entries_.emplace_back(names[i], i);
    if (entries_.empty()) fail(fmt::format("未在 ZIP 内找到任何 .iwa 文件，可能不是有效的 {}", f.display));
    // One decodable entry is enough to accept the package, and the search ends there. When none
    // decodes, the package is reported as encrypted.
    bool readable = false;
    for (const auto& e : entries_) {
      if (read(e.first)) {
        readable = true;
        break;
      }
    }
    if (!readable)
      fail(fmt::format(
          "检测到 {} 加密保护，varo 不解锁。请用 {} 打开后另存为非加密版本（菜单：文件 → 设定密码 → "
          "移除密码）再上传。",
          f.display, f.app));
  }

  std::vector<std::string> entry_names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

  // The decompressed stream of one entry; none when it cannot be read.
  std::optional<std::string> read(const std::string& name) {
    std::uint64_t index = 0;
    bool found = false;
    for (const auto& e : entries_)
      if (e.first == name) {
        index = e.second;
        found = true;
      }
    if (!found) return std::nullopt;
    std::string raw;
    if (auto err = zip_->read(index, raw)) {
      // Exceeding the total budget ends the whole conversion by throwing, while other read errors
      // cost only this entry. The shift turns bytes into megabytes: 1073741824 >> 20 is 1024.
      if (err->kind == BoundedZipError::Kind::TotalTooLarge)
        fail(fmt::format("{}解压后超过 {}MB，不转。", format_.display, err->limit >> 20));
      return std::nullopt;
    }
    std::string out, error;
    if (!iwa_chunks_decode(raw, out, error)) return std::nullopt;
    return out;
  }

  std::optional<std::string> text(std::string_view name) {
    auto r = zip_->read_part(name);
    auto* s = std::get_if<std::string>(&r);
    if (!s || !is_valid_utf8(*s)) return std::nullopt;
    return std::move(*s);
  }

  // The property list's title wins; the trimmed document identifier is used only when that gives
  // nothing.
  std::optional<std::string> title() {
    if (auto plist = text("Metadata/Properties.plist"))
      if (auto t = iwork_plist_title(*plist)) return t;
    if (auto id = text("Metadata/DocumentIdentifier")) {
      const std::string t(items::trim_ws(*id));
      if (!t.empty()) return t;
    }
    return std::nullopt;
  }

 private:
  Format format_;
  std::optional<BoundedZip> zip_;
  std::vector<std::pair<std::string, std::uint64_t>> entries_;
};

// The strings of a whole stream. Each object's payload is harvested on its
// own, then the unparsed rest: read as one message, the archive framing in
// front of the first object would throw the scan off and lose the entry.
std::vector<std::string> harvest_stream(std::string_view stream, const IwaParse& parsed) {
  // With no object parsed there are no payload bounds to follow, so the stream is scanned as one
  // message.
  if (parsed.objects.empty()) return proto_strings_harvest(stream);
  std::vector<std::string> found;
  for (const auto& o : parsed.objects)
    for (auto& s : proto_strings_harvest(o.payload)) found.push_back(std::move(s));
  for (auto& s : proto_strings_harvest(stream.substr(parsed.stop))) found.push_back(std::move(s));
  return found;
}

// Harvested strings cleaned, empty ones and later duplicates dropped.
std::vector<std::string> harvest_clean(const std::vector<std::string>& strings) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : strings) {
    std::string t = iwork_text_clean(s);
    if (!t.empty() && seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

// Returns the cleaned lines of the given entries, in entry order. Lines from text storages keep
// their repetitions, since a document may say the same thing twice; scanned strings are
// deduplicated within their entry.
std::vector<std::string> pages_entries_text(Package& pkg, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const auto& name : names) {
    auto stream = pkg.read(name);
    if (!stream) continue;
    const IwaParse parsed = iwa_objects_parse(*stream);
    std::vector<std::string> mine;
    for (const auto& o : parsed.objects) {
      if (o.type != kTextStorage) continue;
      for (const auto& s : storage_text_strings(o.payload)) {
        for (auto line : lines_of(s)) {
          std::string piece = iwork_text_clean(line);
          if (!piece.empty()) mine.push_back(std::move(piece));
        }
      }
    }
    std::vector<std::string> extra;
    // Without storage text the whole stream is scanned. With some, only the part behind the last
    // parsed object is, because scanning the objects again would repeat the text just taken.
    if (mine.empty())
      extra = harvest_clean(harvest_stream(*stream, parsed));
    else if (parsed.stop < stream->size())
      extra = harvest_clean(proto_strings_harvest(std::string_view(*stream).substr(parsed.stop)));
    for (auto& s : extra) mine.push_back(std::move(s));
    for (auto& s : mine) lines.push_back(std::move(s));
  }
  return lines;
}

std::size_t char_count(std::string_view s) { return items::utf8_length(s); }

char32_t last_char(std::string_view s) {
  const auto cps = items::utf8_decode(s);
  return cps.empty() ? 0 : cps.back();
}

// Accepts a line of at most 100 characters that does not end like a sentence and holds a letter,
// so "2024" alone is no title.
bool title_line(std::string_view line) {
  if (line.empty() || char_count(line) > 100 || line.find('\n') != std::string_view::npos) return false;
  const char32_t last = last_char(line);
  if (last == U'.' || last == U'!' || last == U'?' || last == U'。' || last == U'！' || last == U'？')
    return false;
  for (char32_t c : items::utf8_decode(line))
    if (u_isUAlphabetic(UChar32(c))) return true;
  return false;
}

// Needs a non-empty line, because it looks at the first byte; its caller skips empty ones. Scanned
// strings may still contain line feeds, hence the test for them.
bool heading_line(std::string_view line) {
  if (char_count(line) > 80 || line.find('\n') != std::string_view::npos) return false;
  const char32_t last = last_char(line);
  if (last == U'.' || last == U',' || last == U'。' || last == U'，') return false;
  const auto first = static_cast<unsigned char>(line.front());
  // Bytes from 0x80 up begin a non-ASCII character and are let through without a case check:
  // "Budget" and "预算" pass, "budget" does not.
  if (!((first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') || first >= 0x80)) return false;
  // Text written without spaces counts as one word, so for such a line the 80-character limit is
  // the effective one.
  return items::split_ws(line).size() <= 10;
}

ReaderOutput output(md::DocNodes nodes, std::optional<std::string> title, const char* format) {
  ReaderOutput out;
  out.markdown = nodes.empty() ? std::string() : doc_nodes_render(std::move(nodes));
  out.title = std::move(title);
  out.format = format;
  return out;
}

}  // namespace

// Appends one decoded Snappy block to the output. The limit applies to the output as a whole,
// earlier blocks included, and is checked against the declared length before memory is reserved.
// On failure the output has the length it came with.
bool snappy_block_decode(std::string_view block, std::string& out, std::uint64_t limit, std::string& error) {
  std::size_t pos = 0;
  std::uint64_t declared = 0;
  if (!read_varint(block, pos, declared) || declared > UINT32_MAX) {
    error = fmt::format("Snappy header 解析失败: {}", "长度字段无效");
    return false;
  }
  if (out.size() + declared > limit) {
    error = fmt::format("IWA 解压声明 {} 字节超过 {} 上限", declared, limit);
    return false;
  }
  const std::size_t base = out.size();
  const std::size_t end = base + declared;
  out.reserve(end);
  // Cuts off whatever this block has written, so a failed block leaves no partial data behind.
  auto bad = [&](const char* why) {
    error = fmt::format("Snappy 解压失败: {}", why);
    out.resize(base);
    return false;
  };
  // Reads n bytes as a little-endian number and advances only when all are present.
  auto le = [&](std::size_t n, std::uint64_t& v) {
    if (block.size() - pos < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= std::uint64_t(static_cast<unsigned char>(block[pos + i])) << (8 * i);
    pos += n;
    return true;
  };
  while (pos < block.size()) {
    const auto tag = static_cast<unsigned char>(block[pos++]);
    std::uint64_t len = 0, offset = 0;
    switch (tag & 3) {
      case 0: {
        len = tag >> 2;
        // Lengths up to 60 fit in the tag as length minus one. Tag values 60 to 63 mean that one
        // to four length bytes follow: tag F0 gives 60, and a next byte of 63 hex (99) makes a
        // literal of 100 bytes.
        if (len >= 60) {
          if (!le(len - 59, len)) return bad("字面量长度被截断");
        }
        len += 1;
        if (block.size() - pos < len) return bad("字面量越界");
        if (out.size() - base + len > declared) return bad("输出超过声明的长度");
        out.append(block.substr(pos, len));
        pos += len;
        continue;
      }
      case 1:
        // A short copy covers 4 to 11 bytes, with an 11-bit offset whose top three bits sit in the
        // tag. Tag 25 hex followed by 10 hex gives length 5 and offset 256 + 16 = 272.
        len = ((tag >> 2) & 7) + 4;
        if (pos >= block.size()) return bad("复制偏移被截断");
        offset = (std::uint64_t(tag >> 5) << 8) | static_cast<unsigned char>(block[pos++]);
        break;
      case 2:
        len = (tag >> 2) + 1;
        if (!le(2, offset)) return bad("复制偏移被截断");
        break;
      default:
        len = (tag >> 2) + 1;
        if (!le(4, offset)) return bad("复制偏移被截断");
        break;
    }
    // Measured from this block's start, so a copy cannot reach back into the output of an earlier
    // block.
    if (offset == 0 || offset > out.size() - base) return bad("复制偏移无效");
    if (out.size() - base + len > declared) return bad("输出超过声明的长度");
    const std::size_t from = out.size() - offset;
    // Copied byte by byte because the source may overlap what is being written: after "ab", offset
    // 2 and length 6 append "ababab", reading bytes this same loop has just added.
    for (std::uint64_t i = 0; i < len; ++i) out.push_back(out[from + i]);
  }
  if (out.size() != end) return bad("输出短于声明的长度");
  return true;
}

// Joins the chunks of an entry into one stream. The output grows across chunks, so the size limit
// covers their sum. A failure can leave earlier chunks in the output, so the result is usable only
// when true is returned.
bool iwa_chunks_decode(std::string_view data, std::string& out, std::string& error) {
  out.clear();
  std::size_t pos = 0;
  // The header is one type byte and a 24-bit little-endian length: 00 10 02 00 announces 528 bytes
  // of Snappy data. Fewer than four bytes at the end are ignored.
  while (data.size() - pos >= 4) {
    const auto type = static_cast<unsigned char>(data[pos]);
    const std::size_t len = static_cast<unsigned char>(data[pos + 1]) |
                            std::size_t(static_cast<unsigned char>(data[pos + 2])) << 8 |
                            std::size_t(static_cast<unsigned char>(data[pos + 3])) << 16;
    pos += 4;
    if (len > data.size() - pos) {
      error = fmt::format("IWA chunk 越界: offset={} len={} data_len={}", pos, len, data.size());
      return false;
    }
    const std::string_view payload = data.substr(pos, len);
    pos += len;
    if (type == 0) {
      if (!snappy_block_decode(payload, out, kIwaOutputLimit, error)) return false;
    } else if (type == 1) {
      if (out.size() + len > kIwaOutputLimit) {
        error = fmt::format("IWA 未压缩块超过 {} 字节上限", kIwaOutputLimit);
        return false;
      }
      out.append(payload);
    } else {
      // The length is known even for an unknown type, so the chunk is skipped and decoding goes
      // on.
      spdlog::warn("未知 IWA chunk type: 0x{:02x}, len={}", type, len);
    }
  }
  return true;
}

// Splits one message level into fields. The byte fields are views into the input, which must stay
// alive while they are used. Malformed data ends the loop and the fields read before it are
// returned, so a short list does not prove a short message.
std::vector<ProtoField> proto_fields_read(std::string_view m) {
  std::vector<ProtoField> out;
  std::size_t pos = 0;
  while (pos < m.size() && out.size() < kMaxFields) {
    std::uint64_t key = 0, v = 0;
    if (!read_varint(m, pos, key)) break;
    ProtoField f;
    f.number = static_cast<std::uint32_t>(key >> 3);
    // The low three bits of the key are the wire type, the rest the field number: 1A hex is 26,
    // which means field 3 with length-delimited bytes.
    const unsigned wire = key & 7;
    if (wire == 0) {
      if (!read_varint(m, pos, v)) break;
      f.varint = true;
      f.value = v;
      out.push_back(f);
    } else if (wire == 1 || wire == 5) {
      // Fixed-width values are stepped over without an entry in the result, so callers do not see
      // these fields at all.
      const std::size_t step = wire == 1 ? 8 : 4;
      if (m.size() - pos < step) break;
      pos += step;
    } else if (wire == 2) {
      if (!read_varint(m, pos, v) || v > m.size() - pos) break;
      f.bytes = m.substr(pos, v);
      pos += v;
      out.push_back(f);
    } else {
      break;
    }
  }
  return out;
}

// Reads records of a varint length, an info message and then the payloads it describes, back to
// back. The payloads of one record become separate objects with the same id. The stop position
// tells callers where the unparsed rest begins.
IwaParse iwa_objects_parse(std::string_view s) {
  IwaParse r;
  std::size_t pos = 0;
  while (pos < s.size() && r.objects.size() < kMaxObjects) {
    const std::size_t start = pos;
    std::uint64_t n = 0;
    if (!read_varint(s, pos, n) || n > s.size() - pos) {
      // Going back to the record's start keeps its length prefix and info in the unparsed rest,
      // which the callers scan for strings.
      pos = start;
      break;
    }
    const auto info = proto_fields_read(s.substr(pos, n));
    pos += n;
    std::uint64_t id = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> messages;  // type, length
    for (const auto& f : info) {
      if (f.number == 1 && f.varint) id = f.value;
      if (f.number == 2 && !f.varint) {
        std::uint32_t type = 0;
        std::uint64_t length = 0;
        for (const auto& g : proto_fields_read(f.bytes)) {
          if (g.number == 1 && g.varint) type = static_cast<std::uint32_t>(g.value);
          // The saturating sum matters here: two lengths of 2^63 would otherwise add up to 0 and
          // pass the check against the remaining bytes.
          if (g.number == 3 && g.varint) length = saturating_add(length, g.value);
        }
        messages.emplace_back(type, length);
      }
    }
    std::uint64_t total = 0;
    for (const auto& m : messages) total = saturating_add(total, m.second);
    // Checked for the record as a whole before any payload is cut. Lengths 10 and 20 need 30
    // bytes; with 29 left, neither becomes an object.
    if (total > s.size() - pos) {
      pos = start;
      break;
    }
    for (const auto& [type, length] : messages) {
      if (r.objects.size() >= kMaxObjects) break;
      r.objects.push_back({std::string(s.substr(pos, length)), id, type});
      pos += length;
    }
  }
  r.stop = pos;
  return r;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> proto_refs_collect(
    const std::vector<ProtoField>& fields) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  refs(fields, 0, out);
  return out;
}

std::vector<std::string> proto_strings_harvest(std::string_view message) {
  std::vector<std::string> out;
  harvest(message, 0, out);
  return out;
}

// Takes the text of a storage object from its field 3, which may repeat; pieces that are not valid
// UTF-8 are left out.
std::vector<std::string> storage_text_strings(std::string_view payload) {
  std::vector<std::string> out;
  for (const auto& f : proto_fields_read(payload))
    if (f.number == 3 && !f.varint && is_valid_utf8(f.bytes)) out.emplace_back(f.bytes);
  return out;
}

std::string iwork_text_clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // These three bytes are U+FFFC, the object replacement character that marks an embedded object
    // in text. Trimming comes after the removal, so spaces next to a marker at either end go too.
    if (text.substr(i, 3) == "\xEF\xBF\xBC") {
      i += 3;
      continue;
    }
    out += text[i++];
  }
  return std::string(items::trim_ws(out));
}

// Works line by line rather than as an XML parser: a key must stand on one line and its string on
// the next non-blank one. "<key>title</key>" followed by "<string>Plan</string>" gives "Plan"; an
// empty string element counts as no value and the search continues.
std::optional<std::string> iwork_plist_title(std::string_view plist) {
  std::vector<std::string_view> lines = lines_of(plist);
  for (auto& l : lines) l = items::trim_ws(l);
  auto inner = [](std::string_view line, std::string_view name) -> std::optional<std::string_view> {
    const std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
    const auto a = line.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = line.find(close);
    if (b == std::string_view::npos || b < a + open.size()) return std::nullopt;
    const auto text = line.substr(a + open.size(), b - a - open.size());
    if (text.empty()) return std::nullopt;
    return text;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto key = inner(lines[k], "key");
    if (!key) continue;
    std::size_t j = k + 1;
    while (j < lines.size() && lines[j].empty()) ++j;
    if (j >= lines.size()) break;
    const auto value = inner(lines[j], "string");
    // The position is not moved here, so the line that held no string is itself tried as a key
    // next.
    if (!value) continue;
    if (*key == "title" || *key == "Title") return std::string(*value);
    k = j;
  }
  return std::nullopt;
}

ReaderOutput pages_to_markdown(const std::filesystem::path& path) {
  Package pkg(path, {"Pages 文档", "Pages", "pages"});
  auto title = pkg.title();
  std::vector<std::string> primary, secondary;
  for (const auto& name : pkg.entry_names()) {
    const std::string file = file_name(name);
    (file.starts_with("Document") || file.starts_with("Section") || file.starts_with("Text") ? primary
                                                                                             : secondary)
        .push_back(name);
  }
  // When no name matches, the other entries become the body, and the notes section stays empty.
  if (primary.empty()) primary.swap(secondary);
  const auto p = pages_entries_text(pkg, primary);
  const auto s = pages_entries_text(pkg, secondary);
  const std::set<std::string> in_p(p.begin(), p.end());

  md::DocNodes nodes;
  std::optional<std::string> candidate;
  std::size_t from = 0;
  // A lone line is not promoted to title, as it would leave the document without a body.
  if (p.size() >= 2) {
    const std::string first(items::trim_ws(p[0]));
    if (title_line(first)) {
      nodes.push_back(md::heading(1, {md::text_node(first)}));
      candidate = first;
      from = 1;
    }
  }
  for (std::size_t i = from; i < p.size(); ++i) {
    const std::string line(items::trim_ws(p[i]));
    if (line.empty()) continue;
    nodes.push_back(heading_line(line) ? md::heading(2, {md::text_node(line)}) : paragraph_text_node(line));
  }
  md::DocNodes notes;
  for (const auto& line : s) {
    // The side entries may repeat body text; only lines the body lacks go under the notes heading.
    if (in_p.count(line)) continue;
    const std::string t(items::trim_ws(line));
    if (!t.empty()) notes.push_back(paragraph_text_node(t));
  }
  if (!notes.empty()) {
    nodes.push_back(md::heading(2, {md::text_node("批注")}));
    for (auto& n : notes) nodes.push_back(std::move(n));
  }
  // The title from the package metadata takes precedence over the one guessed from the first line.
  return output(std::move(nodes), title ? title : candidate, "pages");
}

ReaderOutput numbers_to_markdown(const std::filesystem::path& path) {
  Package pkg(path, {"Numbers 表格", "Numbers", "numbers"});
  auto title = pkg.title();
  std::vector<std::string> tables, others;
  for (const auto& name : pkg.entry_names())
    (name.find("Table") != std::string::npos || name.find("DataStore") != std::string::npos ? tables : others)
        .push_back(name);
  if (tables.empty()) tables.swap(others);
  auto gather = [&](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& name : names) {
      auto stream = pkg.read(name);
      if (!stream) continue;
      // The strings returned own their bytes, so they may outlive the temporary parse result and
      // be moved out. The set spans all entries of the group, so a string appears once at its
      // first place.
      for (auto& s : harvest_stream(*stream, iwa_objects_parse(*stream)))
        if (seen.insert(s).second) out.push_back(std::move(s));
    }
    return out;
  };
  const auto a = gather(tables);
  auto b = gather(others);
  const std::set<std::string> in_a(a.begin(), a.end());
  // A string already listed with the tables is not shown again among the document information.
  std::erase_if(b, [&](const std::string& s) { return in_a.count(s) > 0; });

  md::DocNodes nodes;
  auto section = [&](const char* heading, const std::vector<std::string>& strings) {
    if (strings.empty()) return;
    nodes.push_back(md::heading(1, {md::text_node(heading)}));
    md::DocNode list(md::List{std::nullopt, false, true});
    for (const auto& s : strings) {
      const std::string t(items::trim_ws(s));
      if (t.empty()) continue;
      md::DocNode item(md::ListItem{});
      item.children.push_back(paragraph_text_node(t));
      list.children.push_back(std::move(item));
    }
    if (!list.children.empty()) nodes.push_back(std::move(list));
  };
  section("表格数据", a);
  section("文档信息", b);
  return output(std::move(nodes), title, "numbers");
}

ReaderOutput keynote_to_markdown(const std::filesystem::path& path) {
  Package pkg(path, {"Keynote 演示", "Keynote", "key"});
  auto title = pkg.title();
  std::vector<std::string> slides;
  for (const auto& name : pkg.entry_names())
    if (file_name(name).starts_with("Slide")) slides.push_back(name);
  std::sort(slides.begin(), slides.end());

  md::DocNodes nodes;
  std::size_t number = 0;
  for (const auto& name : slides) {
    auto stream = pkg.read(name);
    if (!stream) continue;
    const IwaParse parsed = iwa_objects_parse(*stream);
    // Collected in a pass of its own, because an object may refer to a storage that comes later in
    // the stream.
    std::set<std::uint64_t> storages, notes_ids;
    for (const auto& o : parsed.objects)
      if (o.type == kTextStorage) storages.insert(o.archive_id);
    for (const auto& o : parsed.objects) {
      if (o.type == kTextStorage) continue;
      // A storage counts as speaker notes when another object has exactly one reference, in field
      // 1, and it points there. The payload 0A 02 08 2A refers to id 42; an object with a second
      // reference does not qualify.
      const auto r = proto_refs_collect(proto_fields_read(o.payload));
      if (r.size() == 1 && r[0].first == 1 && storages.count(r[0].second)) notes_ids.insert(r[0].second);
    }
    std::vector<std::string> body, notes;
    // Kept apart so that a sentence used both on the slide and in its notes appears in both
    // places.
    std::set<std::string> seen_body, seen_notes;
    for (const auto& o : parsed.objects) {
      if (o.type != kTextStorage) continue;
      const bool note = notes_ids.count(o.archive_id) > 0;
      for (const auto& s : storage_text_strings(o.payload)) {
        std::string t = iwork_text_clean(s);
        if (t.empty()) continue;
        if (note ? seen_notes.insert(t).second : seen_body.insert(t).second)
          (note ? notes : body).push_back(std::move(t));
      }
    }
    std::vector<std::string> extra;
    if (body.empty() && notes.empty())
      extra = harvest_stream(*stream, parsed);
    else if (parsed.stop < stream->size())
      extra = proto_strings_harvest(std::string_view(*stream).substr(parsed.stop));
    for (const auto& s : extra) {
      std::string t = iwork_text_clean(s);
      // Scanned strings carry no sign of being notes, so they join the body and are checked
      // against it alone.
      if (!t.empty() && seen_body.insert(t).second) body.push_back(std::move(t));
    }
    if (body.empty() && notes.empty()) continue;

    // Counted after the empty check, so an entry without text uses up no number and adds no page
    // break.
    ++number;
    if (number > 1) nodes.push_back(md::DocNode(md::Html{"<!-- page break -->"}));
    // The first body string becomes part of the heading, which is why the paragraphs below begin
    // at index 1. A slide with notes only is headed by its number.
    nodes.push_back(
        md::heading(1, {md::text_node(body.empty() ? fmt::format("Slide {}", number)
                                                   : fmt::format("Slide {}: {}", number, body[0]))}));
    for (std::size_t i = 1; i < body.size(); ++i) {
      const std::string t(items::trim_ws(body[i]));
      if (!t.empty()) nodes.push_back(paragraph_text_node(t));
    }
    md::DocNodes paragraphs;
    for (const auto& note : notes) {
      std::string current;
      // Ends the paragraph being gathered; blank lines in between then add nothing. The note
      // "a\nb\n\nc" gives the paragraphs "a\nb" and "c", the last one through the call after the
      // loop.
      auto flush = [&] {
        if (!current.empty()) paragraphs.push_back(paragraph_text_node(std::move(current)));
        current.clear();
      };
      for (auto line : lines_of(note)) {
        const std::string_view l = items::trim_ws(line);
        if (l.empty()) {
          flush();
        } else {
          if (!current.empty()) current += '\n';
          current += l;
        }
      }
      flush();
    }
    if (!paragraphs.empty()) {
      md::DocNode quote(md::BlockQuote{});
      quote.children.push_back(paragraph_text_node("演讲备注："));
      for (auto& p : paragraphs) quote.children.push_back(std::move(p));
      nodes.push_back(std::move(quote));
    }
  }
  return output(std::move(nodes), title, "key");
}

}  // namespace varo
