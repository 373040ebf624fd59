// Text encodings by the WHATWG Encoding Standard's labels: label lookup,
// byte-order-mark sniffing and decoding with U+FFFD for malformed input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varo {

struct Encoding {
  const char* name;  // the standard name, such as "UTF-8", "GBK", "windows-1252"
  const char* icu;   // the converter that decodes it (nullptr: decoded by hand)
};

// The encoding a label names: ASCII whitespace trimmed, case ignored. nullptr
// for unknown labels.
const Encoding* encoding_for_label(std::string_view label);

const Encoding* encoding_utf8();
const Encoding* encoding_utf16le();
const Encoding* encoding_utf16be();
const Encoding* encoding_windows_1252();

// The encoding named by a byte-order mark at the start of `bytes` (UTF-8,
// UTF-16LE, UTF-16BE) and the mark's length; nullptr when there is none.
const Encoding* bom_sniff(std::string_view bytes, std::size_t* bom_length = nullptr);

struct DecodedText {
  std::string text;                    // UTF-8
  std::size_t replacements = 0;        // malformed sequences turned into U+FFFD
  const Encoding* encoding = nullptr;  // what actually decoded it
};

// Decodes without looking at a byte-order mark.
DecodedText decode_without_bom(const Encoding* enc, std::string_view bytes);

// The standard's "decode": a byte-order mark at the start overrides `enc`
// and is skipped.
DecodedText decode_bom_aware(const Encoding* enc, std::string_view bytes);

// UTF-8 with invalid sequences replaced, a leading U+FEFF stripped and CR LF
// and lone CR turned into LF: how text formats are prepared.
std::string text_prepare(std::string_view bytes);

}  // namespace varo
