/*
 * Turns a binary Word file into Markdown by trying two readers in turn. The office reader's result
 * is taken if it holds any visible text; otherwise the file is read as a compound container, from
 * which only the text is recovered. That second path finds the characters through the piece table,
 * a plain byte range or, as a last resort, a scan for printable runs, then cleans control
 * characters and splits paragraphs. Its failures travel as FallbackFailed up to
 * legacy_word_to_markdown, which joins both readers' reasons into one document error.
 */
#include "core/convert/legacy_word.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdint>
#include <optional>

#include "core/convert/office.h"
#include "core/error/kinds.h"
#include "core/web/encoding.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/shared/text.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

// A failure of the fallback reader; its text becomes the second reason.
struct FallbackFailed {
  std::string reason;
};

// Marked noreturn so that helpers such as scan_or_fail can end in it without returning a value.
[[noreturn]] void legacy_word_fail(std::string reason) { throw FallbackFailed{std::move(reason)}; }

// Reads low byte first, so bytes EC A5 give 0xA5EC on any host. There is no bounds check: the
// caller must know that off + 1 lies inside b. The casts keep bytes above 0x7F from being
// sign-extended.
std::uint16_t u16(std::string_view b, std::size_t off) {
  return std::uint16_t(std::uint8_t(b[off]) | std::uint8_t(b[off + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t off) {
  return std::uint32_t(u16(b, off)) | std::uint32_t(u16(b, off + 2)) << 16;
}

std::string cp1252(std::string_view bytes) { return decode_bom_aware(encoding_windows_1252(), bytes).text; }

std::string stream(const parchy::CompoundFile& cf, std::string_view name) {
  try {
    auto s = cf.read_stream(name, UINT64_MAX);
    // FallbackFailed is not a runtime_error, so the handler below lets this reason through
    // unchanged.
    if (!s) legacy_word_fail(fmt::format("打开 stream /{} 失败: {}", name, "没有这个流"));
    return std::move(*s);
  } catch (const std::runtime_error& e) {
    legacy_word_fail(fmt::format("读取 stream /{} 失败: {}", name, e.what()));
  }
}

// Recasts the scan's Error as FallbackFailed, the only type that the caller's fallback handler
// turns into the combined message.
std::string scan_or_fail(std::string_view w) {
  try {
    return doc_byte_scan(w);
  } catch (const Error&) {
    legacy_word_fail(".doc 兜底扫描未找到正文");
  }
}

// Text of the main story through the piece table; nothing when the Clx holds
// no piece table.
std::optional<std::string> piece_text(std::string_view w, std::string_view clx, std::uint32_t ccp_text,
                                      std::uint64_t story_total) {
  // A Clx is a run of tagged entries. Tag 1 carries a 16-bit size and is skipped; tag 2 has a
  // 4-byte length and then the piece table. The length isn't used: the rest of the Clx is taken as
  // the table.
  std::size_t i = 0;
  std::string_view plc;
  for (;;) {
    if (i >= clx.size()) return std::nullopt;
    if (clx[i] == 1) {
      if (i + 3 > clx.size()) return std::nullopt;
      i += 3 + u16(clx, i + 1);
    } else if (clx[i] == 2) {
      if (i + 5 > clx.size()) return std::nullopt;
      plc = clx.substr(i + 5);
      break;
    } else {
      return std::nullopt;
    }
  }
  if (plc.size() < 16) legacy_word_fail("PlcPcd 太小");
  // The table is n + 1 character positions of 4 bytes followed by n descriptors of 8, which makes
  // 12n + 4 bytes. With 40 bytes n is 3 and the descriptors start at 16. The check above
  // guarantees at least one piece.
  const std::size_t n = (plc.size() - 4) / 12;
  std::string out;
  out.reserve(ccp_text);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t pcd = 4 * (n + 1) + 8 * p;
    if (4 * (p + 2) > plc.size() || pcd + 8 > plc.size()) break;
    const std::uint32_t first = u32(plc, 4 * p);
    const std::uint32_t last = u32(plc, 4 * (p + 1));
    if (story_total == 0 || first > story_total) break;
    // Positions from ccp_text on belong to footnotes, headers and the like, not to the main story.
    if (first >= ccp_text) continue;
    // Positions are unsigned, so a pair that doesn't ascend must give 0 here instead of wrapping
    // to a huge count.
    std::uint64_t count = last > first ? last - first : 0;
    // Cuts a piece that straddles the end of the main story: from 8 with 6 characters and ccp_text
    // 10, 2 remain.
    if (first + count > ccp_text) count = ccp_text - first;
    const std::uint32_t fc = u32(plc, pcd + 2);
    const std::uint32_t raw = fc & 0x3FFFFFFFu;
    // With this bit set the piece is 8-bit text and its offset is stored doubled; otherwise it is
    // UTF-16 at the offset as it stands, two bytes per character.
    if (fc & 0x40000000u) {
      const std::uint64_t off = raw / 2;
      // A piece pointing outside the stream is skipped and the others still count. The sum is
      // 64-bit, so it can't wrap.
      if (off + count > w.size()) continue;
      out += cp1252(w.substr(off, count));
    } else {
      const std::uint64_t off = raw;
      if (off + 2 * count > w.size()) continue;
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint16_t unit = u16(w, off + 2 * k);
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        parchy::append_utf8(out, unit);
      }
    }
  }
  return out;
}

// May return an empty string, which the caller has to treat as failure; other failures throw
// FallbackFailed.
std::string fallback_text(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    legacy_word_fail(fmt::format("读取 .doc 失败: {}", e.code().message()));
  }
  // Without this check any plain text file named .doc would pass the byte scan further down and
  // count as converted.
  if (!parchy::has_cfb_signature(bytes)) legacy_word_fail(".doc 头部缺失：不是合法 OLE 容器");
  std::optional<parchy::CompoundFile> cf;
  try {
    cf.emplace(parchy::CompoundFile::open(bytes));
  } catch (const std::runtime_error& e) {
    spdlog::warn("cfb 拒绝 .doc 容器（{}），退化为字节扫描", e.what());
    const std::string text = doc_clean_text(scan_or_fail(bytes));
    if (text.empty()) legacy_word_fail(fmt::format(".doc 不可读: {}", e.what()));
    return text;
  }
  const std::string w = stream(*cf, "WordDocument");
  // Byte 11, whose bit picks the table stream below, is the last one read before the next size
  // check.
  if (w.size() < 12) legacy_word_fail("WordDocument stream 太短");
  if (u16(w, 0) != 0xA5EC) legacy_word_fail(fmt::format("DOC magic number 不匹配: 0x{:04X}，期望 0xA5EC", u16(w, 0)));
  std::string table;
  // An unreadable table stream is not fatal. It leaves table empty, so the Clx range can't fit and
  // the text is sought without pieces.
  try {
    table = cf->read_stream((std::uint8_t(w[11]) & 0x02) ? "1Table" : "0Table", UINT64_MAX).value_or("");
  } catch (const std::runtime_error&) {
  }
  const std::uint16_t nfib = u16(w, 2);
  std::string text;
  // Older files have the text in one stretch: its start is at 24 and its length at 76, hence the
  // minimum of 80 bytes. A shorter stream leaves text empty.
  if (nfib < 101) {
    if (w.size() >= 80) {
      const std::uint32_t ccp = u32(w, 76);
      const std::uint32_t fmin = u32(w, 24);
      if (std::uint64_t(fmin) + ccp <= w.size()) {
        text = cp1252(std::string_view(w).substr(fmin, ccp));
      } else {
        try {
          text = doc_byte_scan(w);
        } catch (const Error&) {
        }
      }
    }
  } else {
    if (w.size() < 34) legacy_word_fail("FIB 缺 csw");
    const std::uint16_t csw = u16(w, 32);
    // The header's arrays vary in length, so each offset builds on the count before it. With csw
    // 14, cslw sits at 62 and l is 64; with cslw 22, c is 152.
    const std::size_t l = 36 + 2 * std::size_t(csw);
    if (w.size() < l) legacy_word_fail("FIB 缺 cslw");
    if (w.size() < l + 16) legacy_word_fail("FIB 缺 ccpText");
    const std::uint16_t cslw = u16(w, 34 + 2 * std::size_t(csw));
    const std::size_t c = l + 4 * std::size_t(cslw);
    if (w.size() < c + 2) legacy_word_fail("FIB 缺 cbRgFcLcb");
    if (w.size() < c + 2 + 272) legacy_word_fail("FIB 缺 fcClx/lcbClx");
    const std::uint32_t ccp_text = u32(w, l + 12);
    // Adds the lengths of the six other stories to the main one, in 64 bits. piece_text stops at
    // pieces that start beyond this total.
    std::uint64_t story_total = ccp_text;
    for (std::size_t k = 4; k <= 9; ++k)
      if (l + 4 * k + 4 <= w.size()) story_total += u32(w, l + 4 * k);
    const std::uint32_t fc_clx = u32(w, c + 2 + 264);
    const std::uint32_t lcb_clx = u32(w, c + 2 + 268);
    const std::uint32_t fc_min = u32(w, 24);
    const std::uint32_t fc_mac = u32(w, 28);
    std::optional<std::string> pieces;
    if (fc_clx != 0 && lcb_clx != 0 && std::uint64_t(fc_clx) + lcb_clx <= table.size()) {
      pieces = piece_text(w, std::string_view(table).substr(fc_clx, lcb_clx), ccp_text, story_total);
      if (!pieces) {
        text = scan_or_fail(w);
      } else {
        text = std::move(*pieces);
      }
    } else if (fc_min != 0 && fc_min < w.size() && fc_min < fc_mac) {
      const std::string_view range = std::string_view(w).substr(fc_min, fc_mac - fc_min);
      std::size_t zeros = 0;
      for (char b : range) zeros += b == 0;
      // Guesses the encoding. Two bytes or more per expected character means UTF-16, and so do
      // zeros in over a quarter of the range, since Latin text in UTF-16 has one in every second
      // byte.
      if (range.size() >= 2 * std::uint64_t(ccp_text) || zeros * 4 > range.size()) {
        const std::size_t units = std::min<std::size_t>(range.size() / 2, ccp_text);
        text = decode_without_bom(encoding_utf16le(), range.substr(0, 2 * units)).text;
      } else {
        text = cp1252(range.substr(0, std::min<std::size_t>(range.size(), ccp_text)));
      }
      // A range that cleans down to nothing was no text, so the scan gets a try.
      if (doc_clean_text(text).empty()) {
        text = scan_or_fail(w);
      }
    } else {
      text = scan_or_fail(w);
    }
  }
  return doc_clean_text(text);
}

}  // namespace

std::string doc_byte_scan(std::string_view bytes) {
  std::string out;
  const std::size_t start = std::min<std::size_t>(256, bytes.size());
  // Bytes from 0x80 up count as printable because they may be Windows-1252 letters; 0xFF does not.
  auto printable = [](unsigned char b) {
    return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0xFE);
  };
  std::size_t i = start;
  while (i < bytes.size()) {
    if (!printable(std::uint8_t(bytes[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < bytes.size() && printable(std::uint8_t(bytes[j]))) ++j;
    if (j - i > 2) {
      if (!out.empty()) out += ' ';
      out += cp1252(bytes.substr(i, j - i));
    }
    i = j;
  }
  if (out.empty()) throw document_error(".doc 兜底扫描未找到正文");
  return out;
}

// Works byte by byte on UTF-8, which is sound because every value it tests is below 0x20 and never
// occurs inside a multi-byte character.
std::string doc_clean_text(std::string_view text) {
  std::string pass;
  pass.reserve(text.size());
  for (char ch : text) {
    const auto c = std::uint8_t(ch);
    // Only the marks go, so a field keeps both its instruction and its result.
    if (c == 0x01 || c == 0x08 || c == 0x13 || c == 0x14 || c == 0x15) continue;
    if (c == 0x0B || c == 0x0C || c == 0x0D) {
      pass += '\n';
    } else if (c == 0x07) {
      pass += '\t';
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      continue;
    } else {
      pass += ch;
    }
  }
  std::string out;
  // Counts line feeds in a row and drops the third and later ones. This has to follow the first
  // pass, which creates most of them from other breaks.
  std::size_t run = 0;
  for (char ch : pass) {
    run = ch == '\n' ? run + 1 : 0;
    if (run <= 2) out += ch;
  }
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t a = 0, b = out.size();
  while (a < b && is_space(out[a])) ++a;
  while (b > a && is_space(out[b - 1])) --b;
  return out.substr(a, b - a);
}

std::string doc_text_to_markdown(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // Using <= lets the last line through without a closing line feed; pos then becomes size + 1 and
  // ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    while (!line.empty() && std::isspace(std::uint8_t(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(std::uint8_t(line.back()))) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += "\n\n";
      out += line;
    }
    pos = nl + 1;
  }
  if (!out.empty()) out += '\n';
  return out;
}

ReaderOutput legacy_word_to_markdown(const std::filesystem::path& path) {
  std::string first;
  try {
    ReaderOutput out = office_to_markdown(path);
    // The format stays "doc" even when the file turns out to be a newer package under that name.
    out.format = "doc";
    // A document the office reader finds no text in goes to the byte-level
    // reader, which may still find some; an empty result is never a success.
    if (out.markdown.find_first_not_of(" \t\r\n") != std::string::npos) return out;
    first = ".doc 无可读正文";
  } catch (const Error& e) {
    // Only the office reader's own text goes into the combined message.
    const CoreError* core = e.find<CoreError>();
    first = core ? core->text : e.message();
  }
  try {
    const std::string text = fallback_text(path);
    // Thrown inside the try, so an empty result is reported like any other fallback failure.
    if (text.empty()) legacy_word_fail(".doc 无可读正文");
    ReaderOutput out;
    out.markdown = doc_text_to_markdown(text);
    out.format = "doc";
    return out;
  } catch (const FallbackFailed& f) {
    throw document_error(
        fmt::format("这份 .doc 两条解析路径都失败了。\n  主路径（parchy）：{}\n  兜底路径（自研 OLE2）：{}",
                    first, f.reason));
  }
}

}  // namespace varo
