/*
 * Turns the bytes of a MOBI book into Markdown with its pictures as assets. The header and record
 * table are parsed first into a structure that views the caller's bytes, then the text records are
 * stripped, decompressed and joined into one raw text. Links inside that text are byte offsets
 * into it, so chapters are cut from the raw bytes and only then decoded to characters. Each
 * chapter is cleaned, given a heading and joined with page-break comments. Parsing and decoding
 * helpers throw MobiError, which the byte converter turns into a defect error; the two public
 * record decoders let it through to their caller.
 */
#include "core/convert/mobi.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/convert/asciidoc.h"
#include "core/convert/read_text.h"
#include "core/error/kinds.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"
#include "core/web/pre_block.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

// Limits of the Huffman dictionary scheme: hostile dictionaries cannot
// recurse or expand without bound.
constexpr int kMaxPhraseNesting = 32;
// Bytes that one huffman_unpack call may produce. It applies to each nested phrase expansion as
// well as to a whole record, while Huffman::budget limits the sum.
constexpr std::size_t kMaxCallOutput = 65536;

// Every parsing helper reports through this one exception type, so callers can tell malformed book
// data from other failures.
[[noreturn]] void fail(std::string message) { throw MobiError{std::move(message)}; }

// Each byte passes through unsigned char because a plain char of 0x80 or more may be negative and
// would sign-extend over the higher bytes. Neither this nor be16 checks bounds: the caller must
// have made sure the bytes exist.
std::uint32_t be32(std::string_view s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
std::uint16_t be16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

// A forward reader that fails short reads with the container's message.
struct Cursor {
  std::string_view data;
  std::size_t pos = 0;
  std::string_view take(std::size_t n) {
    // The clamp keeps the subtraction from wrapping should pos ever lie past the end; the result
    // is then zero bytes available and an ordinary short-read failure.
    const std::size_t have = data.size() - std::min(pos, data.size());
    if (have < n) fail(fmt::format("Tried to read {} byte header, only {} bytes available", n, have));
    const std::string_view out = data.substr(pos, n);
    pos += n;
    return out;
  }
  std::uint32_t u32() { return be32(take(4), 0); }
  std::uint16_t u16() { return be16(take(2), 0); }
};

// What mobi_read learned about the book. Nothing of the record data is copied: the book bytes
// behind file must outlive this object and every Slice taken from it.
struct Book {
  std::string_view file;
  // Start of each record in the file, never descending; record i runs up to offset i + 1.
  std::vector<std::uint32_t> offsets;
  std::uint16_t compression = 1;
  std::uint16_t text_records = 0;
  std::uint16_t encryption = 0;
  // Code page of the text: decode_chars treats 1252 as windows-1252 and any other value as UTF-8.
  std::uint32_t encoding = 65001;
  // Index of the record that holds picture number 1.
  std::uint32_t first_image = 0;
  std::uint32_t huff_record = 0;
  std::uint32_t huff_count = 0;
  // Says which trailing entries mobi_record_strip cuts from each text record; zero means none.
  std::uint16_t trailing_flags = 0;
  // Metadata values by record type, in file order, since one type may occur several times. The
  // strings are raw bytes, not yet decoded.
  std::map<std::uint32_t, std::vector<std::string>> exth;
  std::string full_name;
};

// Reads strictly forwards: the container header, the record table, the book header, the optional
// metadata block and last the full name. Any short or inconsistent field throws MobiError, so a
// returned Book has at least one record offset.
Book mobi_read(std::string_view file) {
  Book b;
  b.file = file;
  Cursor c{file};
  const std::string_view name = c.take(32);
  if (name.starts_with("TPZ")) fail("this book is an Amazon Topaz book and it cannot be processed");
  // The literal is split because a hex escape takes every hex digit that follows, and the D after
  // EA would otherwise join it. The explicit length of 8 is one byte, six letters and one byte.
  if (name.starts_with(std::string_view("\xEA"
                                        "DRMION\xEE",
                                        8)))
    fail("this book is an Amazon KFX book and it cannot be processed");
  // Skipping these 28 bytes after the 32-byte name brings the cursor to offset 60, where the type
  // stands, with the creator at 64.
  c.take(2 + 2 + 24);
  const std::string_view type = c.take(4);
  const std::string_view creator = c.take(4);
  if (type != "BOOK" && type != "TEXT") fail("expected type header identifier BOOK or TEXT");
  if (creator != "MOBI" && creator != "READ") fail("expected creator header identifier MOBI or READ");
  c.take(8);
  const std::uint16_t count = c.u16();
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t off = c.u32();
    c.u32();
    // Equal offsets are accepted and give an empty record; a descending one would give a record
    // that ends before it starts.
    if (!b.offsets.empty() && off < b.offsets.back()) fail("PDBRecords contained non-ascending offsets");
    b.offsets.push_back(off);
  }
  c.take(2);
  if (b.offsets.empty()) fail("No records present in file");
  const std::size_t rec0 = c.pos;
  const std::string_view palm = c.take(16);
  b.compression = be16(palm, 0);
  b.text_records = be16(palm, 8);
  b.encryption = be16(palm, 12);
  if (c.take(4) != "MOBI") fail("Expected header to be identifier as MOBI");
  const std::uint32_t length = c.u32();
  // The stated length includes the four magic bytes and the length field itself. Less than 8 would
  // make length - 8 below wrap to a huge number.
  if (length < 8) fail(fmt::format("MOBI 头长度 {} 不足 8 字节", length));
  // The fields this reader uses end at offset 132 of record 0.
  if (length < 116) {
    const std::size_t have = std::min<std::size_t>(length - 8, file.size() - std::min(c.pos, file.size()));
    fail(fmt::format("Tried to read {} byte header, only {} bytes available", 108, have));
  }
  const std::string_view block = c.take(length - 8);
  // Offsets are counted from the start of record 0. The block begins after 16 bytes of leading
  // header, 4 of magic and 4 of length, hence the 24. The last field read this way, at 128, ends
  // at 132, which the minimum length of 116 just covers.
  auto field32 = [&](std::size_t rec_offset) { return be32(block, rec_offset - 24); };
  b.encoding = field32(28);
  const std::uint32_t version = field32(36);
  const std::uint32_t name_offset = field32(84);
  const std::uint32_t name_length = field32(88);
  b.first_image = field32(108);
  b.huff_record = field32(112);
  b.huff_count = field32(116);
  const std::uint32_t exth_flags = field32(128);
  // The flags occupy bytes 242 and 243 of record 0, so the header must reach 16 + 228 = 244.
  // Shorter or older headers keep zero, and their records are not stripped.
  if (length >= 228 && version >= 5) b.trailing_flags = be16(block, 242 - 24);
  (void)rec0;
  // This bit announces a metadata block directly behind the header, where the cursor now stands.
  if (exth_flags & 0x40) {
    if (c.take(4) != "EXTH") fail("Expected header to be identifier as EXTH");
    c.u32();
    const std::uint32_t records = c.u32();
    for (std::uint32_t i = 0; i < records; ++i) {
      const std::uint32_t t = c.u32();
      const std::uint32_t len = c.u32();
      // The length counts its own 8 bytes of type and length, so a record of length 13 carries a
      // 5-byte value. A smaller length would wrap in the subtraction below.
      if (len < 8) fail("Record length is less than 8 bytes");
      b.exth[t].emplace_back(c.take(len - 8));
    }
  }
  // The name offset is relative to record 0. Adding in 64 bits keeps two large 32-bit values from
  // wrapping to a small position that would pass the checks.
  const std::uint64_t at = static_cast<std::uint64_t>(b.offsets[0]) + name_offset;
  if (at > SIZE_MAX) fail("attempted to seek with overflow");
  if (at < c.pos) fail("can only seek position forwards");
  if (at > file.size()) fail("Tried to set cursor position past EOF");
  c.pos = static_cast<std::size_t>(at);
  b.full_name = std::string(c.take(name_length));
  return b;
}

// The bytes of one record that really lie in the file; truncated is set when the table claimed
// more than that.
struct Slice {
  std::string_view bytes;
  bool truncated = false;
};

// The index must be below offsets.size(). The last record runs to the end of the file. Ranges are
// clamped rather than refused, which leaves the choice to the caller: text and dictionary records
// reject a truncated slice, while pictures use what is there.
Slice record_slice(const Book& b, std::size_t i) {
  const std::size_t len = b.file.size();
  const std::uint64_t off = b.offsets[i];
  const std::uint64_t next = i + 1 < b.offsets.size() ? std::max<std::uint64_t>(b.offsets[i + 1], off) : len;
  Slice s;
  s.truncated = off > len || next > len;
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(off, len));
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(next, len));
  s.bytes = b.file.substr(start, end - start);
  return s;
}

// ---- HUFF/CDIC ----

struct Huffman {
  // These three tables are indexed by the first byte of a code: its bit length, whether that byte
  // alone settles the length, and the largest code of that length, padded to 32 bits with ones.
  std::uint32_t t1_len[256] = {};
  bool t1_term[256] = {};
  std::uint32_t t1_max[256] = {};
  // Smallest and largest code for each bit length from 1 to 32, aligned to the top of 32 bits so
  // they compare directly with the bit window. Slot 0 is not used.
  std::uint64_t min_code[33] = {};
  std::uint64_t max_code[33] = {};
  struct Phrase {
    std::string bytes;
    // False while bytes still holds compressed data; huffman_unpack replaces it with the expansion
    // on first use and sets the flag.
    bool decoded = false;
    // Set while the phrase is being expanded, so meeting it again further down means a cycle.
    bool busy = false;
  };
  std::vector<Phrase> phrases;
  // Output bytes still allowed, shared by all records and nested phrases of the book.
  std::uint64_t budget = 0;
};

std::string_view need(std::string_view rec, std::size_t at, std::size_t n) {
  // Comparing against the remaining size instead of computing at + n means a huge length cannot
  // wrap past the test.
  if (at > rec.size() || rec.size() - at < n) fail(fmt::format("HUFF/CDIC 记录在偏移 {} 处被截断", at));
  return rec.substr(at, n);
}

// Loads one HUFF record with the code tables, then huff_count - 1 CDIC records with the phrases.
// Phrase numbers continue from one CDIC record to the next, so the records must be read in order.
Huffman huffman_load(const Book& b) {
  if (b.huff_count == 0) fail("MOBI 头声明使用 HUFF 压缩，但没有 HUFF 记录");
  Huffman h;
  std::uint64_t total = 0;
  auto record = [&](std::size_t i) {
    if (i >= b.offsets.size())
      fail(fmt::format("第 {} 条记录（HUFF 字典）声明的范围超出文件末尾（文件可能被截断）", i));
    const Slice s = record_slice(b, i);
    if (s.truncated)
      fail(fmt::format("第 {} 条记录（HUFF 字典）声明的范围超出文件末尾（文件可能被截断）", i));
    // Sums the compressed dictionary size, from which the output budget is derived below.
    total += s.bytes.size();
    return s.bytes;
  };
  const std::string_view huff = record(b.huff_record);
  const std::string_view head = need(huff, 0, 16);
  if (head.substr(0, 4) != "HUFF" || be32(head, 4) != 24) fail("expected HUFF magic header");
  const std::uint32_t off1 = be32(head, 8);
  const std::uint32_t off2 = be32(head, 12);
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t v = be32(need(huff, off1 + 4u * static_cast<unsigned>(i), 4), 0);
    const std::uint32_t len = v & 0x1F;
    const bool term = (v & 0x80) != 0;
    // A code of zero bits would consume no input, and the unpacking loop could not advance.
    if (len == 0) fail("code len out of bounds");
    if (len <= 8 && !term) fail("bad termination code");
    h.t1_len[i] = len;
    h.t1_term[i] = term;
    // The upper 24 bits hold the largest code, which is moved to the top with ones filled in
    // below. For length 8 and value 0x41 this gives (0x42 << 24) - 1 = 0x41FFFFFF.
    h.t1_max[i] = static_cast<std::uint32_t>((((static_cast<std::uint64_t>(v >> 8) + 1) << (32 - len)) - 1) &
                                             0xFFFFFFFFu);
  }
  for (int len = 1; len <= 32; ++len) {
    const std::string_view pair = need(huff, off2 + 8u * static_cast<unsigned>(len - 1), 8);
    h.min_code[len] = static_cast<std::uint64_t>(be32(pair, 0)) << (32 - len);
    h.max_code[len] = ((static_cast<std::uint64_t>(be32(pair, 4)) + 1) << (32 - len)) - 1;
  }
  std::uint64_t loaded = 0;
  for (std::uint32_t k = 1; k < b.huff_count; ++k) {
    const std::string_view cdic = record(b.huff_record + k);
    const std::string_view ch = need(cdic, 0, 16);
    if (ch.substr(0, 4) != "CDIC" || be32(ch, 4) != 16) fail("expected CDIC magic header");
    const std::uint32_t phrase_total = be32(ch, 8);
    const std::uint32_t bits = be32(ch, 12);
    if (phrase_total < loaded)
      fail(fmt::format("CDIC 声明的词条总数 {} 少于前面记录已装入的 {} 条", phrase_total, loaded));
    // A record holds at most 2^bits phrases, and the last one only the rest: with 2500 phrases and
    // 10 bits, three records supply 1024, 1024 and 452. The test for 32 avoids an undefined shift
    // and loses nothing, because the total itself is a 32-bit number.
    const std::uint64_t n =
        std::min<std::uint64_t>(bits >= 32 ? UINT64_MAX : (1ull << bits), phrase_total - loaded);
    for (std::uint64_t p = 0; p < n; ++p) {
      // Phrase offsets are relative to the end of the 16-byte header. At that place stand two
      // bytes with the length in the low 15 bits and, in the top bit, the mark of a literal
      // phrase, followed by the phrase bytes.
      const std::uint16_t off = be16(need(cdic, 16 + 2 * p, 2), 0);
      const std::uint16_t hdr = be16(need(cdic, 16u + off, 2), 0);
      Huffman::Phrase ph;
      ph.decoded = (hdr & 0x8000) != 0;
      ph.bytes = std::string(need(cdic, 18u + off, hdr & 0x7FFF));
      h.phrases.push_back(std::move(ph));
    }
    loaded += n;
  }
  // Allows 32 times the dictionary size, but at least 16 MiB and at most 1 GiB. A 100 KiB
  // dictionary gets the 16 MiB floor, a 1 MiB one gets 32 MiB.
  h.budget = std::min<std::uint64_t>(std::max<std::uint64_t>(32 * total, 16u << 20), 1ull << 30);
  return h;
}

// Expands one record or one phrase. Codes are matched against a 64-bit window with the next unread
// bit on top, and each code names a dictionary phrase that may itself be compressed, which leads
// to recursion. Results are kept in the dictionary, so h changes with use and a phrase is expanded
// once for the whole book.
std::string huffman_unpack(Huffman& h, std::string_view data, int depth) {
  if (depth > kMaxPhraseNesting) fail(fmt::format("词条嵌套超过 {} 层", kMaxPhraseNesting));
  std::string out;
  // Counts the real input bits only. The window is padded with zeros past the end, so this count,
  // not the window, decides when to stop.
  std::int64_t bits_left = static_cast<std::int64_t>(data.size()) * 8;
  std::size_t byte_pos = 0;
  std::uint64_t window = 0;
  int have = 0;
  auto refill = [&] {
    // Leaves at least 57 valid bits, more than the 32 that the longest code needs. With 56 present
    // the new byte lands at shift 0 and fills the window exactly.
    while (have <= 56) {
      const std::uint64_t next = byte_pos < data.size() ? static_cast<unsigned char>(data[byte_pos]) : 0;
      ++byte_pos;
      window |= next << (56 - have);
      have += 8;
    }
  };
  while (true) {
    refill();
    const std::uint32_t code = static_cast<std::uint32_t>(window >> 32);
    const std::uint32_t top = code >> 24;
    std::uint32_t len = h.t1_len[top];
    std::uint64_t maxc = h.t1_max[top];
    // The first byte did not settle the length: it gives the shortest candidate, and the search
    // goes on until the code is not below the minimum for that length.
    if (!h.t1_term[top]) {
      while (len <= 32 && code < h.min_code[len]) ++len;
      if (len > 32) fail(fmt::format("码字 {:#010x} 在最小码表里找不到对应的码长", code));
      maxc = h.max_code[len];
    }
    // Fewer bits left than the code needs means they are padding at the end of the last byte, not
    // an error.
    if (bits_left < static_cast<std::int64_t>(len)) break;
    bits_left -= len;
    window <<= len;
    have -= static_cast<int>(len);
    // Codes of one length count downwards from the largest. With maxc 0x41FFFFFF and length 8, a
    // code starting with 0x41 gives index 0 and one starting with 0x3F gives 2. A code above maxc
    // wraps to a huge index and fails the next check.
    const std::uint64_t index = (maxc - code) >> (32 - len);
    if (index >= h.phrases.size()) fail("the provided index to huffman dictionary was out of bounds");
    auto& ph = h.phrases[index];
    if (ph.busy) fail(fmt::format("词条 {} 在展开时引用了自己（直接或间接）", index));
    if (!ph.decoded) {
      // Must be set before the recursion, which reads from a view into ph.bytes: any route back to
      // this phrase then fails instead of looping, and the bytes stay unchanged until the
      // expansion is complete.
      ph.busy = true;
      std::string decoded = huffman_unpack(h, ph.bytes, depth + 1);
      h.phrases[index].busy = false;
      h.phrases[index].bytes = std::move(decoded);
      h.phrases[index].decoded = true;
    }
    const std::string& bytes = h.phrases[index].bytes;
    if (out.size() + bytes.size() > kMaxCallOutput)
      fail(fmt::format("单段解压输出超过 {} 字节", kMaxCallOutput));
    if (bytes.size() > h.budget) fail(fmt::format("解压总输出超过 {} 字节", h.budget));
    // Nested calls have already paid for their own output, so the budget measures copying work as
    // well as final text size.
    h.budget -= bytes.size();
    out += bytes;
  }
  return out;
}

// Text records are numbers 1 to text_records, since record 0 is the header. Each is stripped of
// trailing data before decompression, because those bytes are not part of the compressed stream.
// One dictionary serves all records, and compression values other than 2 and 17480 copy the bytes
// as they are.
std::string decode_text(const Book& b) {
  std::string text;
  std::optional<Huffman> huff;
  if (b.compression == 17480) huff = huffman_load(b);
  for (std::size_t i = 1; i <= b.text_records; ++i) {
    try {
      if (i >= b.offsets.size()) fail("记录表里没有这条记录");
      const Slice s = record_slice(b, i);
      if (s.truncated) fail("记录表声明的范围超出文件末尾（文件可能被截断）");
      const std::string body = mobi_record_strip(s.bytes, b.trailing_flags);
      if (b.compression == 2)
        text += mobi_palmdoc_decode(body);
      else if (huff)
        text += huffman_unpack(*huff, body, 0);
      else
        text += body;
    } catch (const MobiError& e) {
      if (e.message.starts_with("第 ")) throw;
      // Adds the record number, which the low-level decoders do not know.
      fail(fmt::format("第 {} 条正文记录损坏：{}", i, e.message));
    }
  }
  return text;
}

// For text already cut to its final range: decoding changes byte lengths, after which filepos
// offsets would no longer fit.
std::string decode_chars(const Book& b, std::string_view bytes) {
  return decode_without_bom(b.encoding == 1252 ? encoding_windows_1252() : encoding_utf8(), bytes).text;
}

// ---- content ----

std::optional<std::uint64_t> filepos_attr(std::string_view attrs) {
  // Reads the number after filepos, with or without quotes and with spaces around the equals sign:
  // filepos="0000012345" gives 12345. The search ignores case.
  const std::string lower = items::ascii_lower(attrs);
  std::size_t k = lower.find("filepos");
  if (k == std::string::npos) return std::nullopt;
  k += 7;
  while (k < lower.size() && lower[k] == ' ') ++k;
  if (k >= lower.size() || lower[k] != '=') return std::nullopt;
  ++k;
  while (k < lower.size() && lower[k] == ' ') ++k;
  if (k < lower.size() && (lower[k] == '"' || lower[k] == '\'')) ++k;
  std::size_t e = k;
  while (e < lower.size() && std::isdigit(static_cast<unsigned char>(lower[e]))) ++e;
  // Up to 18 digits fit in 64 bits, so the conversion below cannot throw for overflow.
  if (e == k || e - k > 18) return std::nullopt;
  return std::stoull(lower.substr(k, e - k));
}

// One tag as found by next_tag. The name is lower case, but attrs is a view into the scanned text,
// keeps its case and may end with the slash of a self-closing tag.
struct Tag {
  std::size_t start = 0;
  std::size_t end = 0;  // past ">"
  bool closing = false;
  std::string name;
  std::string_view attrs;
};

// The next tag at or after `from`; comments are skipped. None at the end or
// at a "<" without ">" (the scan ends there).
std::optional<Tag> next_tag(std::string_view t, std::size_t from) {
  while (true) {
    const auto lt = t.find('<', from);
    if (lt == std::string_view::npos) return std::nullopt;
    if (t.substr(lt).starts_with("<!--")) {
      const auto e = t.find("-->", lt + 4);
      if (e == std::string_view::npos) return std::nullopt;
      from = e + 3;
      continue;
    }
    const auto gt = t.find('>', lt);
    if (gt == std::string_view::npos) return std::nullopt;
    Tag tag;
    tag.start = lt;
    tag.end = gt + 1;
    std::size_t k = lt + 1;
    if (k < gt && t[k] == '/') {
      tag.closing = true;
      ++k;
    }
    std::size_t n = k;
    while (n < gt && !std::isspace(static_cast<unsigned char>(t[n])) && t[n] != '/') ++n;
    tag.name = items::ascii_lower(t.substr(k, n - k));
    tag.attrs = t.substr(n, gt - n);
    return tag;
  }
}

// A link that may name a chapter: filepos is the byte offset it points to, tag_pos the offset
// where the link itself stands. Comparing the two tells forward links from backward ones.
struct TocEntry {
  std::string title;
  std::uint64_t filepos = 0;
  std::size_t tag_pos = 0;
  unsigned level = 0;
  long score = 0;
  bool in_sup = false;
};

// A level of 0 is the top and becomes a single hash in the Markdown. The html is already decoded
// to UTF-8.
struct Chapter {
  std::string title;
  unsigned level = 0;
  std::string html;
};

std::string title_key_normalize(std::string_view s);

// Collects every link with a filepos and a usable title, in text order. The nesting of blockquotes
// around the link gives its level.
std::vector<TocEntry> toc_scan(std::string_view t) {
  std::vector<TocEntry> out;
  int depth = 0;
  int sup = 0;  // inside a superscript: a note reference, not a contents entry
  std::optional<TocEntry> open;
  std::size_t pos = 0;
  while (auto tag = next_tag(t, pos)) {
    // The text between the previous tag and this one is added before the tag is handled, so a
    // title broken up by inner tags such as <b> is still joined in full.
    if (open) {
      const std::string_view text = t.substr(pos, tag->start - pos);
      if (decode_without_bom(encoding_utf8(), text).replacements == 0)
        open->title += html_entities_decode(text);
    }
    pos = tag->end;
    if (tag->name == "blockquote") depth = tag->closing ? std::max(0, depth - 1) : depth + 1;
    if (tag->name == "sup") sup = tag->closing ? std::max(0, sup - 1) : sup + 1;
    if (tag->name != "a") continue;
    // A link that opens inside an open one is ignored, and the first closing tag ends the outer
    // link.
    if (!tag->closing && !open) {
      if (auto fp = filepos_attr(tag->attrs)) {
        open = TocEntry{};
        open->filepos = *fp;
        open->tag_pos = tag->start;
        // Depths 0, 1 and 2 are used as levels; deeper quoting counts as level 0.
        open->level = depth < 3 ? static_cast<unsigned>(depth) : 0;
        open->in_sup = sup > 0;
      }
    } else if (tag->closing && open) {
      open->title = std::string(items::trim_ws(open->title));
      // Note references and their back links ("↩︎") name no chapter.
      const bool note = open->in_sup || title_key_normalize(open->title).empty();
      if (!open->title.empty() && !note) out.push_back(std::move(*open));
      open.reset();
    }
  }
  return out;
}

// Finds the contents list among the book's internal links and cuts the text at their targets.
// Links are grouped by closeness, groups are scored by how many links point forwards, and each
// title is kept once. The result is in order of text position, and is empty when no link
// qualifies.
std::vector<Chapter> chapters_of(const Book& b, std::string_view t) {
  std::vector<TocEntry> entries = toc_scan(t);
  // Targets at or past the end of the text can start no chapter. Removing them first also keeps
  // them out of the scores.
  std::erase_if(entries, [&](const TocEntry& e) { return e.filepos >= t.size(); });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TocEntry& a, const TocEntry& c) { return a.tag_pos < c.tag_pos; });
  std::vector<std::vector<TocEntry>> groups;
  for (auto& e : entries) {
    // A gap of more than 1024 bytes starts a new group: links at 5000, 5080 and 5160 stay
    // together, while one at 9000 stands alone. The test relies on the sort by tag_pos above.
    if (groups.empty() || e.tag_pos > groups.back().back().tag_pos + 1024) groups.emplace_back();
    groups.back().push_back(e);
  }
  long best_score = -1;
  std::size_t toc_pos = std::string::npos;
  for (auto& g : groups) {
    long forward = 0;
    for (const auto& e : g) forward += e.tag_pos < e.filepos;
    // Share of forward links in thousandths, so 9 of 10 gives 900. A contents list at the front
    // points forwards almost throughout.
    const long score = 1000 * forward / static_cast<long>(g.size());
    for (auto& e : g) e.score = score;
    // On equal scores the later group wins. Because the best score starts at -1, even a group of
    // backward links with score 0 sets toc_pos, which covers a contents list at the end of the
    // book.
    if (score >= best_score) {
      best_score = score;
      toc_pos = g.front().tag_pos;
      for (const auto& e : g) toc_pos = std::min(toc_pos, e.tag_pos);
    }
  }
  std::vector<std::string> order;
  std::map<std::string, TocEntry> by_title;
  for (auto& g : groups)
    for (auto& e : g) {
      // A repeated title keeps its first place in order, but takes its target from the group with
      // the higher score; on a tie the earlier entry stays.
      auto it = by_title.find(e.title);
      if (it == by_title.end()) {
        order.push_back(e.title);
        by_title.emplace(e.title, e);
      } else if (e.score > it->second.score) {
        it->second = e;
      }
    }
  std::vector<TocEntry> kept;
  for (const auto& title : order) kept.push_back(by_title[title]);
  std::erase_if(kept, [&](const TocEntry& e) { return e.filepos >= t.size(); });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TocEntry& a, const TocEntry& c) { return a.filepos < c.filepos; });
  std::vector<Chapter> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::uint64_t start = kept[i].filepos;
    std::uint64_t end = i + 1 < kept.size() ? kept[i + 1].filepos : t.size();
    // Ends a chapter where the contents list begins, so the list is not taken for chapter text.
    // With the last chapter at 5000, the list at 9000 and 9500 bytes of text, the chapter covers
    // 5000 to 9000.
    if (toc_pos != std::string::npos && toc_pos > start && toc_pos < end) end = toc_pos;
    end = std::min<std::uint64_t>(end, t.size());
    Chapter c;
    c.title = kept[i].title;
    c.level = std::min(kept[i].level, 5u);
    // Two titles with the same target leave the first with an empty range; it is still kept and
    // becomes a heading without text.
    if (end > start) c.html = decode_chars(b, t.substr(start, end - start));
    out.push_back(std::move(c));
  }
  return out;
}

// A KF8 (AZW3) resource reference "kindle:embed:000A?mime=...": its number,
// in base 32 (digits and A to V), counts the book's resources from 1 as
// recindex does.
std::optional<std::uint32_t> kindle_embed(std::string_view attrs) {
  const auto at = attrs.find("kindle:embed:");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint32_t n = 0;
  std::size_t digits = 0;
  // Six digits of base 32 are 30 bits, so n cannot overflow. Reading stops at the first other
  // character, such as the question mark before mime: 000A gives 10 and 0011 gives 33.
  for (std::size_t i = at + 13; i < attrs.size() && digits < 6; ++i, ++digits) {
    const char c = attrs[i];
    int v = -1;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'V')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'v')
      v = c - 'a' + 10;
    if (v < 0) break;
    n = n * 32 + static_cast<std::uint32_t>(v);
  }
  // Numbering starts at 1, so zero refers to nothing.
  if (digits == 0 || n == 0) return std::nullopt;
  return n;
}

// Lists the picture numbers used by img tags, each once and in order of first use, which is also
// the order in which the assets are stored.
std::vector<std::uint32_t> image_refs(std::string_view t) {
  std::vector<std::uint32_t> out;
  std::set<std::uint32_t> seen;
  std::size_t pos = 0;
  while (auto tag = next_tag(t, pos)) {
    pos = tag->end;
    if (tag->closing || tag->name != "img") continue;
    const std::string_view a = tag->attrs;
    if (const auto embed = kindle_embed(a)) {
      if (seen.insert(*embed).second) out.push_back(*embed);
      continue;
    }
    const auto k = a.find("recindex");
    if (k == std::string_view::npos) continue;
    std::size_t p = k + 8;
    while (p < a.size() && a[p] == ' ') ++p;
    if (p >= a.size() || a[p] != '=') continue;
    ++p;
    while (p < a.size() && a[p] == ' ') ++p;
    char quote = 0;
    if (p < a.size() && (a[p] == '"' || a[p] == '\'')) quote = a[p++];
    std::size_t e = p;
    // A quoted value ends at the same quote character, an unquoted one at white space or a slash,
    // so recindex=00001/ is read as 00001.
    while (e < a.size() &&
           (quote ? a[e] != quote : !std::isspace(static_cast<unsigned char>(a[e])) && a[e] != '/'))
      ++e;
    std::string_view v = items::trim_ws(a.substr(p, e - p));
    if (v.starts_with('+')) v.remove_prefix(1);
    // Nine digits fit in 32 bits, so the conversion below can neither throw nor lose digits.
    if (v.empty() || v.size() > 9 || !items::is_ascii_digits(v)) continue;
    const auto n = static_cast<std::uint32_t>(std::stoul(std::string(v)));
    if (n == 0 || !seen.insert(n).second) continue;
    out.push_back(n);
  }
  return out;
}

// Goes by the leading bytes of the data, as the record itself carries no file name or type.
// Anything unrecognised becomes bin.
const char* picture_ext(std::string_view d) {
  if (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return "webp";
  if (d.size() >= 8 && d.substr(1, 3) == "PNG") return "png";
  if (d.starts_with("GIF")) return "gif";
  if (d.starts_with("\xFF\xD8\xFF")) return "jpeg";
  return "bin";
}

// Copies the HTML while dropping page-break tags, unwrapping internal links and pointing pictures
// at their assets. The map goes from picture number to asset name. A tag that matches no case is
// copied character by character, so a picture without an asset keeps its original tag.
std::string html_cleanup(std::string_view h, const std::map<std::uint32_t, std::string>& assets) {
  std::string out;
  std::size_t k = 0;
  while (k < h.size()) {
    if (h[k] != '<') {
      out += h[k++];
      continue;
    }
    const std::string_view rest = h.substr(k);
    if (rest.starts_with("<mbp:pagebreak")) {
      const auto gt = h.find('>', k);
      if (gt != std::string_view::npos) {
        k = gt + 1;
        continue;
      }
    } else if (rest.starts_with("<a ")) {
      const auto gt = h.find('>', k);
      // Links inside the book (filepos, KF8's kindle:pos) keep their text.
      if (gt != std::string_view::npos &&
          (filepos_attr(h.substr(k + 3, gt - k - 3)) ||
           h.substr(k + 3, gt - k - 3).find("kindle:pos:") != std::string_view::npos)) {
        const auto close = h.find("</a>", gt + 1);
        // Without a closing tag only the opening tag is dropped, and the text after it is scanned
        // as usual.
        if (close == std::string_view::npos) {
          k = gt + 1;
        } else {
          out += h.substr(gt + 1, close - gt - 1);
          k = close + 4;
        }
        continue;
      }
    } else if (rest.starts_with("<img ")) {
      const auto gt = h.find('>', k);
      if (gt != std::string_view::npos && gt + 1 - k >= 8) {
        const std::string_view tag = h.substr(k, gt + 1 - k);
        if (const auto embed = kindle_embed(tag)) {
          if (auto it = assets.find(*embed); it != assets.end()) {
            // The whole tag is rebuilt here, so other attributes of such a picture are not carried
            // over, unlike in the recindex case below.
            out += "<img src=\"" + it->second + "\">";
            k = gt + 1;
            continue;
          }
        }
        const auto r = tag.find("recindex");
        if (r != std::string_view::npos) {
          std::size_t p = r + 8;
          while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
          if (p < tag.size() && tag[p] == '=') {
            ++p;
            while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
            char quote = 0;
            if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) quote = tag[p++];
            std::size_t e = p;
            while (e < tag.size() && std::isdigit(static_cast<unsigned char>(tag[e]))) ++e;
            if (e > p && e - p <= 9) {
              const auto n = static_cast<std::uint32_t>(std::stoul(std::string(tag.substr(p, e - p))));
              if (auto it = assets.find(n); it != assets.end()) {
                if (quote && e < tag.size() && tag[e] == quote) ++e;
                // Only the recindex attribute is replaced. If picture 1 is stored as images/1.png,
                // then <img width="5" recindex="00001"/> becomes <img width="5"
                // src="images/1.png"/>. The closing quote is skipped first so that it is not
                // doubled.
                out += tag.substr(0, r);
                out += "src=\"" + it->second + "\"";
                out += tag.substr(e);
                k = gt + 1;
                continue;
              }
            }
          }
        }
      }
    }
    out += h[k++];
  }
  return out;
}

std::string title_key_normalize(std::string_view s);

// The heading level older Kindle books give a chapter's title line by its
// font size (<font size="7"> for the first level, 6, then 5 or 4 below it), when
// the chapter opens with that line and it names the chapter.
std::optional<unsigned> font_size_level(std::string_view html, std::string_view title) {
  const std::string_view head = html.substr(0, 600);
  const auto at = head.find("<font size=\"");
  // The digit stands at at + 12 and its closing quote at at + 13; both must lie within the 600
  // bytes examined.
  if (at == std::string_view::npos || at + 13 >= head.size()) return std::nullopt;
  const char size = head[at + 12];
  if (size < '4' || size > '7' || head[at + 13] != '"') return std::nullopt;
  // Nothing but tags before it.
  std::string before;
  bool in_tag = false;
  for (char c : head.substr(0, at)) {
    if (c == '<')
      in_tag = true;
    else if (c == '>')
      in_tag = false;
    else if (!in_tag)
      before += c;
  }
  // Any letter or digit before the line means the chapter does not open with it. Punctuation and
  // spaces do not count.
  if (!title_key_normalize(before).empty()) return std::nullopt;
  const auto close = head.find("</font>", at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string text;
  in_tag = false;
  for (char c : head.substr(at, close - at)) {
    if (c == '<')
      in_tag = true;
    else if (c == '>')
      in_tag = false;
    else if (!in_tag)
      text += c;
  }
  const std::string key = title_key_normalize(text);
  if (key.empty() || key != title_key_normalize(title)) return std::nullopt;
  // Size 7 gives level 0, 6 gives 1, and both 5 and 4 give 2.
  return std::min(2u, static_cast<unsigned>('7' - size));
}

// Reduces a title to its letters and digits so that spacing and punctuation do not matter in
// comparisons: "第 1 章：Start" becomes "第1章Start". Case is kept. An empty result marks a title made
// of signs only, which callers treat as no title.
std::string title_key_normalize(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t st = i;
    const char32_t c = items::utf8_next(s, i);
    const bool keep = u_isalnum(static_cast<UChar32>(c)) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9EFF) || (c >= 0x3040 && c <= 0x30FF) ||
                      (c >= 0xAC00 && c <= 0xD7AF);
    if (keep) out.append(s, st, i - st);
  }
  return out;
}

// Removes a level-1 or level-2 heading near the top that repeats the title.
std::string drop_duplicate_heading(std::string md, std::string_view title) {
  const std::string key = title_key_normalize(title);
  std::size_t pos = 0;
  int seen = 0;
  bool first = true;
  // Looks at no more than five non-blank lines, so a heading of the same name further down in the
  // chapter stays.
  while (pos < md.size() && seen < 5) {
    std::size_t eol = md.find('\n', pos);
    if (eol == std::string::npos) eol = md.size();
    std::string_view line = std::string_view(md).substr(pos, eol - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (items::trim_ws(line).empty()) {
      pos = eol + 1;
      continue;
    }
    ++seen;
    int indent = 0;
    for (char ch : line) {
      if (ch == ' ')
        indent += 1;
      else if (ch == '\t')
        indent += 4;
      else
        break;
    }
    // An indented or fenced code block ends the search, since a hash inside it is not a heading.
    if (indent >= 4 || line.starts_with("```") || line.starts_with("~~~")) break;
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    const bool heading = hashes >= 1 && hashes <= 6 &&
                         (hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t') &&
                         !items::trim_ws(line.substr(hashes)).empty();
    // Older Kindle books set headings as bold paragraphs: a first line that
    // is all bold and names the chapter is its heading again.
    const std::string_view trimmed = items::trim_ws(line);
    // The inner search for ** refuses lines such as "**a** b **c**", which start and end bold but
    // are not bold throughout.
    if (!heading && first && trimmed.size() > 4 && trimmed.starts_with("**") && trimmed.ends_with("**") &&
        trimmed.substr(2, trimmed.size() - 4).find("**") == std::string_view::npos) {
      const std::string bkey = title_key_normalize(trimmed.substr(2, trimmed.size() - 4));
      if (!bkey.empty() && bkey == key) {
        std::size_t after = eol;
        while (after < md.size() && (md[after] == '\n' || md[after] == '\r')) ++after;
        return md.substr(after);
      }
    }
    if (!heading) {
      first = false;
      pos = eol + 1;
      continue;
    }
    // A deeper heading is part of the chapter's own structure, and the search ends there. A
    // level-1 or level-2 heading with another text ends it too, at the break below.
    if (hashes >= 3) break;
    const std::string hkey = title_key_normalize(line.substr(hashes));
    if (!hkey.empty() && hkey == key) {
      std::size_t after = eol;
      while (after < md.size() && (md[after] == '\n' || md[after] == '\r')) ++after;
      const bool crlf = eol > pos && md[eol - 1] == '\r';
      if (first) return md.substr(after);
      std::string before = md.substr(0, pos);
      // Keeps what stood before the removed heading and makes sure a blank line still parts it
      // from what follows, in the line-ending style of the heading line.
      const bool blank_before = before.ends_with("\n\n") || before.ends_with("\r\n\r\n");
      return before + (blank_before ? "" : (crlf ? "\r\n" : "\n")) + md.substr(after);
    }
    break;
  }
  return md;
}

Error defective(std::string message, CoreError::DefectKind kind) {
  CoreError e = CoreError::of(CoreError::Variant::Defective, std::move(message));
  e.defect = kind;
  return Error::of(std::move(e));
}

}  // namespace

// Cuts trailing entries off the end, for flag bits 1 to 15 in ascending order and bit 0 last,
// because each entry's length is found at the end of what remains. Throws MobiError when a length
// is missing or larger than the record.
std::string mobi_record_strip(std::string_view record, std::uint16_t flags) {
  std::size_t r = record.size();
  for (int bit = 1; bit < 16; ++bit) {
    if (!(flags & (1u << bit))) continue;
    std::uint64_t size = 0;
    bool found = false;
    int shift = 0;
    for (std::size_t k = 0; k < 4 && k < r; ++k) {
      const auto byte = static_cast<unsigned char>(record[r - 1 - k]);
      // The length is read backwards, 7 bits per byte with the lowest group last, until a byte has
      // its top bit set. A record ending in 0x81 0x05 gives 5 + (1 << 7) = 133 bytes.
      size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if (byte & 0x80) {
        found = true;
        break;
      }
    }
    if (!found) fail("尾随数据的长度字段在末尾 4 字节内没有起始字节（最高位为 1 的字节）");
    // The size covers the whole entry including its length bytes, so zero is impossible and would
    // cut nothing.
    if (size == 0 || size > r) fail(fmt::format("尾随数据声明 {} 字节，超出记录剩余的 {} 字节", size, r));
    r -= static_cast<std::size_t>(size);
  }
  if (flags & 1) {
    if (r == 0) fail(fmt::format("尾随数据声明 {} 字节，超出记录剩余的 {} 字节", 1, r));
    // The low two bits of the last byte count the extra bytes before it, and the byte itself is
    // one more: 0x02 removes 3 bytes.
    const std::size_t n = (static_cast<unsigned char>(record[r - 1]) & 3) + 1;
    if (n > r) fail(fmt::format("尾随数据声明 {} 字节，超出记录剩余的 {} 字节", n, r));
    r -= n;
  }
  return std::string(record.substr(0, r));
}

// Expands PalmDoc compression, where the first byte selects one of four forms: a plain character,
// a run of 1 to 8 literal bytes, a back reference of two bytes, or a space joined with a
// character. Bad runs and references throw MobiError with their input offset.
std::string mobi_palmdoc_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t at = i;
    const auto c = static_cast<unsigned char>(in[i++]);
    if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
      out += static_cast<char>(c);
    } else if (c <= 0x08) {
      if (in.size() - i < c) fail(fmt::format("字面量段在偏移 {} 声明 {} 字节，越过记录末尾", at, c));
      out += in.substr(i, c);
      i += c;
    } else if (c <= 0xBF) {
      if (i >= in.size()) fail(fmt::format("回指在偏移 {} 缺第二个字节", at));
      const unsigned v = (c << 8) | static_cast<unsigned char>(in[i++]);
      // Eleven bits of distance and three of length: the bytes 0x80 0x2C give distance 5 and
      // length 4 + 3 = 7.
      const std::size_t dist = (v >> 3) & 0x7FF;
      const std::size_t len = (v & 7) + 3;
      if (dist == 0 || dist > out.size())
        fail(fmt::format("回指在偏移 {} 的距离 {} 无效（已输出 {} 字节）", at, dist, out.size()));
      // Copies one byte at a time because the source may overlap the output being written:
      // distance 5 and length 7 after "hello" append "hellohe", the last two bytes coming from the
      // copy itself.
      for (std::size_t k = 0; k < len; ++k) out += out[out.size() - dist];
    } else {
      out += ' ';
      // Byte 0xE1 stands for a space followed by 0x61, the letter a.
      out += static_cast<char>(c ^ 0x80);
    }
  }
  return out;
}

// The end of a KF8 book's first flow (its HTML), from the flow table of its
// "FDST" record: "FDST", the table's offset, the flow count, then each
// flow's start and end. Nothing for a book with one flow or no such record.
std::optional<std::size_t> kf8_first_flow_end(const Book& b) {
  auto be32 = [](std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3]));
  };
  // The search starts behind the text records, whose content could begin with the same four
  // letters by chance.
  for (std::size_t i = std::size_t(b.text_records) + 1; i < b.offsets.size(); ++i) {
    const std::string_view r = record_slice(b, i).bytes;
    if (!r.starts_with("FDST") || r.size() < 12) continue;
    const std::uint32_t table = be32(r, 4), count = be32(r, 8);
    // Only the first flow's 8-byte entry is read, so only that much has to fit. The first
    // sufficiently long FDST record decides; if its values do not fit, the text is left whole.
    if (count < 2 || table > r.size() || r.size() - table < 8) return std::nullopt;
    const std::uint32_t start = be32(r, table), end = be32(r, table + 4);
    if (start != 0 || end == 0) return std::nullopt;
    return end;
  }
  return std::nullopt;
}

ReaderOutput mobi_bytes_to_markdown(std::string_view bytes, std::string_view stem) {
  Book b;
  try {
    b = mobi_read(bytes);
  } catch (const MobiError& e) {
    throw defective(fmt::format("文档转换错误: {}: {}", "解析 .mobi 失败", e.message),
                    CoreError::DefectKind::Corrupt);
  }
  // Checked before any text is decoded, so an encrypted book is reported as such and not as
  // damaged text.
  if (b.encryption == 1 || b.encryption == 2)
    throw defective(
        "文档转换错误: 此 .mobi 文件含 DRM 加密，varo 不解锁。请先用合法方式去除加密，如 Kindle "
        "移除设备、Amazon "
        "客户端导出，再上传",
        CoreError::DefectKind::Encrypted);
  ReaderOutput out;
  out.format = "mobi";
  std::string title;
  // The title comes from metadata type 503, else from the full name in the header, else from the
  // file stem, and at last is the word MOBI.
  if (auto it = b.exth.find(503); it != b.exth.end() && !it->second.empty())
    title = decode_without_bom(encoding_utf8(), it->second[0]).text;
  else
    title = decode_without_bom(encoding_utf8(), b.full_name).text;
  if (items::trim_ws(title).empty()) title = stem.empty() ? std::string("MOBI") : std::string(stem);
  out.title = title;

  std::string text;
  try {
    text = decode_text(b);
  } catch (const MobiError& e) {
    throw defective(fmt::format("文档转换错误: {}: {}", "解析 .mobi 正文失败", e.message),
                    CoreError::DefectKind::Undecodable);
  }
  // A KF8 (AZW3) book's text is its HTML flow followed by its style sheets
  // and other flows; its FDST record gives where each flow ends.
  if (const auto end = kf8_first_flow_end(b); end && *end < text.size()) text.resize(*end);
  std::vector<Chapter> chapters = chapters_of(b, text);
  // Without usable contents links the whole text becomes one untitled chapter.
  if (chapters.empty()) chapters.push_back({"", 0, decode_chars(b, text)});

  std::map<std::uint32_t, std::string> names;
  std::set<std::string> used;
  for (std::uint32_t n : image_refs(text)) {
    // Picture 1 is the record at first_image itself. The sum is made in 64 bits so that a large
    // picture number cannot wrap round to a valid record.
    const std::uint64_t rec = static_cast<std::uint64_t>(b.first_image) + n - 1;
    if (rec < b.first_image || rec >= b.offsets.size()) continue;
    const Slice s = record_slice(b, static_cast<std::size_t>(rec));
    if (s.bytes.empty()) continue;
    DocAsset asset =
        asset_webp_name(fmt::format("images/{}.{}", n, picture_ext(s.bytes)), std::string(s.bytes));
    // The name must be made unique before it enters the map, so that the links written by
    // html_cleanup match the stored asset.
    asset.name = asset_name_unique(asset.name, used);
    names[n] = asset.name;
    out.assets.push_back(std::move(asset));
  }

  std::vector<std::string> parts;
  for (const auto& c : chapters) {
    std::string md(items::trim_ws(pre_block_protect(html_cleanup(c.html, names))));
    const std::string_view t = items::trim_ws(c.title);
    // A title of signs only (a note's "↩︎" back link listed as a chapter)
    // names nothing: the chapter keeps its text without a heading.
    if (!t.empty() && !title_key_normalize(t).empty()) {
      md = drop_duplicate_heading(std::move(md), t);
      // A level from the contents list goes first; only level 0, which may just mean a flat list,
      // is refined by font size. The chapter's uncleaned html is examined for this.
      const unsigned level = c.level == 0 ? font_size_level(c.html, t).value_or(0) : c.level;
      const std::string prefix = std::string(std::min(level + 1, 6u), '#') + " " + std::string(t) + "\n\n";
      // A chapter without text still gives its heading, without the blank line that would follow
      // it.
      md = md.empty() ? std::string(items::trim_ws_end(prefix)) : prefix + md;
    }
    if (!items::trim_ws(md).empty()) parts.push_back(std::move(md));
  }
  if (parts.empty()) throw document_error("MOBI 解析后无可识别正文，请确认文件未损坏");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.markdown += "\n\n<!-- page break -->\n\n";
    out.markdown += parts[i];
  }
  out.markdown += '\n';
  return out;
}

// Reads the whole file into memory, where it stays until the conversion is done, as the parsed
// book only views it. Read failures become an I/O error, apart from the errors for a defective
// book.
ReaderOutput mobi_file_read(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::exception& e) {
    throw document_io_error(e.what());
  }
  return mobi_bytes_to_markdown(bytes, path.stem().string());
}

}  // namespace varo
