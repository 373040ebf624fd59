/*
 * Turns bytes in a labelled encoding into UTF-8. A label is matched in kLabels, and the name found
 * there is resolved by by_name to one of the constant Encoding objects, whose address callers then
 * pass around. decode_without_bom compares that address to pick a decoder: UTF-8, UTF-16 and
 * windows-1252 are handled without ICU, the rest through a converter opened for the call. Each
 * decoder returns the text together with its count of replacements. decode_bom_aware lets a
 * byte-order mark overrule the caller's choice first, while text_prepare uses the UTF-8 path
 * alone.
 */
#include "core/web/encoding.h"
#include "libs/textkit/utf8.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstring>
#include <memory>

namespace varo {

namespace {

// These four have no converter name, so decode_without_bom must route them away from decode_icu.
// Their address is their identity: a copy with the same name would fail the pointer comparisons
// there.
const Encoding kUtf8{"UTF-8", nullptr};
const Encoding kUtf16le{"UTF-16LE", nullptr};
const Encoding kUtf16be{"UTF-16BE", nullptr};
const Encoding kWindows1252{"windows-1252", nullptr};

// The left column is compared exactly by by_name, case included, and the right one goes to
// ucnv_open. The two differ where ICU decodes under another name: Big5 is read through Big5-HKSCS
// and Shift_JIS through windows-31j. ISO-8859-8-I shares a converter with ISO-8859-8 but keeps its
// own row, so the result still reports the encoding that the label named.
const Encoding kEncodings[] = {
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GBK"},
    {"gb18030", "GB18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
};

// Returns the address of the constant itself, which stays valid for the whole run. A null result
// reaches the caller of encoding_for_label looking just like an unknown label, so a new row in
// kLabels needs its name to exist here.
const Encoding* by_name(std::string_view name) {
  if (name == kUtf8.name) return &kUtf8;
  if (name == kUtf16le.name) return &kUtf16le;
  if (name == kUtf16be.name) return &kUtf16be;
  if (name == kWindows1252.name) return &kWindows1252;
  for (const auto& e : kEncodings)
    if (name == e.name) return &e;
  return nullptr;
}

// Labels must be stored in lower case and without outer whitespace, because encoding_for_label
// brings its input to that form and then tests for equality. Many labels may share a name:
// "latin1" and "ascii" both lead to windows-1252.
struct Label {
  const char* label;
  const char* name;
};

// The label table of the Encoding Standard (encodings this build decodes).
const Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
};

void append_utf8(std::string& out, char32_t c) { textkit::utf8_append(out, c); }

// U+FFFD as its three UTF-8 bytes, so it can be appended to output text directly.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The counter's address goes into the repair call, so the text and its count come from the same
// pass.
DecodedText decode_utf8(std::string_view b) {
  DecodedText out;
  out.text = textkit::utf8_repair(b, &out.replacements);
  return out;
}

// Reads two bytes at a time and joins surrogate pairs into one code point. Little-endian bytes 3D
// D8 00 DE give the units D83D and DE00, and 0x10000 + (0x3D << 10) + 0x200 is U+1F600.
DecodedText decode_utf16(std::string_view b, bool little) {
  DecodedText out;
  out.text.reserve(b.size());
  std::size_t i = 0;
  // Needs at + 1 to lie inside b, which both callers check first. Going through unsigned char
  // keeps bytes from 0x80 up from being sign-extended before the shift.
  auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(b[at]), c = static_cast<unsigned char>(b[at + 1]);
    return little ? (char32_t(c) << 8 | a) : (char32_t(a) << 8 | c);
  };
  while (i + 1 < b.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        const char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out.text, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Reached when a high surrogate has no low one behind it. Only the surrogate has been
      // consumed, so the next unit is read again on its own: D800 0041 gives U+FFFD followed by
      // "A".
      out.text += kReplacement;
      ++out.replacements;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.text += kReplacement;
      ++out.replacements;
    } else {
      append_utf8(out.text, u);
    }
  }
  // An odd length leaves one byte that cannot form a unit. It counts as one malformed sequence, so
  // a single byte of input yields one U+FFFD.
  if (i < b.size()) {
    out.text += kReplacement;
    ++out.replacements;
  }
  return out;
}

// Each byte has a code point, so nothing is ever replaced and the count stays zero. Only 0x80 to
// 0x9F need the table: 0x93 reads high[19], which is U+201C. Bytes that the code page leaves
// undefined, such as 0x81, map to the control character of the same value.
DecodedText decode_1252(std::string_view b) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  DecodedText out;
  out.text.reserve(b.size());
  for (char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    append_utf8(out.text, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

// Lives on the stack of decode_icu, and ICU passes its address back to the callback on each error.
struct CountingContext {
  std::size_t errors = 0;
};

// ICU calls this for each sequence it cannot convert. Clearing the error code is what lets the
// conversion go on; with the code left set, ucnv_toUnicode would stop at the first bad sequence.
void count_and_replace(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  // Higher reasons are reset, close and clone notices, not bad input. Returning before the context
  // is touched also matters at the end of decode_icu: ctx is destroyed before the converter, and
  // ucnv_close still sends a close notice with that address.
  if (reason > UCNV_IRREGULAR) return;
  ++static_cast<CountingContext*>(const_cast<void*>(context))->errors;
  *err = U_ZERO_ERROR;
  // The replacement is written through ICU's own helper, which advances the target pointer and
  // keeps the offset bookkeeping right. The 0 is the offset of the source position it belongs to.
  const UChar rep = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &rep, 1, 0, err);
}

// Converts to UTF-16 with ICU, then to UTF-8 by hand. The converter is opened and closed within
// the call, so no conversion state carries over from one text to the next. enc->icu must not be
// null here.
DecodedText decode_icu(const Encoding* enc, std::string_view b) {
  DecodedText out;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(enc->icu, &err), ucnv_close);
  if (U_FAILURE(err) || !conv) {
    // An encoding the runtime lacks: nothing decodes cleanly with it.
    out.text = kReplacement;
    out.replacements = b.empty() ? 0 : 1;
    return out;
  }
  CountingContext ctx;
  ucnv_setToUCallBack(conv.get(), count_and_replace, &ctx, nullptr, nullptr, &err);
  // Two units per input byte plus 16, so 10 bytes get room for 36 units. The extra 16 also keep
  // the buffer non-empty for empty input.
  std::u16string units(b.size() * 2 + 16, u'\0');
  const char* src = b.data();
  const char* src_end = b.data() + b.size();
  UChar* dst = reinterpret_cast<UChar*>(units.data());
  UChar* dst_end = dst + units.size();
  // ucnv_toUnicode returns at once if it is handed a failure code, so the conversion starts from a
  // cleared one.
  err = U_ZERO_ERROR;
  // The flush argument is true because this is the whole input: a multi-byte sequence cut off at
  // the end is then reported to the callback instead of being held back for a next call.
  ucnv_toUnicode(conv.get(), &dst, dst_end, &src, src_end, nullptr, true, &err);
  // dst has moved past the last unit written, so its distance from the start is the real length.
  // Without this cut, the unused zero units would end up in the text as NUL characters.
  units.resize(static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(units.data())));
  out.replacements = ctx.errors;
  // Joins surrogate pairs with the same arithmetic as decode_utf16. A surrogate left without its
  // partner becomes U+FFFD, since UTF-8 has no valid form for it.
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out.text, u);
  }
  return out;
}

}  // namespace

// Trims, folds to lower case, then scans kLabels in order: " Latin1\n" becomes "latin1" and
// returns the windows-1252 object. The folding touches A to Z only and does not depend on the
// locale.
const Encoding* encoding_for_label(std::string_view label) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && ws(label.back())) label.remove_suffix(1);
  // The length is tested after trimming, so padding does not count towards it. Each label in the
  // table is far shorter than 40 characters, so the limit rejects no known one and spares copying
  // long input.
  if (label.empty() || label.size() > 40) return nullptr;
  std::string lower(label);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& l : kLabels)
    if (lower == l.label) return by_name(l.name);
  return nullptr;
}

// These give other files the very addresses that decode_without_bom compares against.
const Encoding* encoding_utf8() { return &kUtf8; }
const Encoding* encoding_utf16le() { return &kUtf16le; }
const Encoding* encoding_utf16be() { return &kUtf16be; }
const Encoding* encoding_windows_1252() { return &kWindows1252; }

// The marks differ in their first byte, so at most one branch can match. Input shorter than a mark
// never reaches its memcmp. Only two bytes decide UTF-16LE, whatever follows them.
const Encoding* bom_sniff(std::string_view b, std::size_t* bom_length) {
  const Encoding* enc = nullptr;
  std::size_t len = 0;
  if (b.size() >= 3 && std::memcmp(b.data(), "\xEF\xBB\xBF", 3) == 0) {
    enc = &kUtf8;
    len = 3;
  } else if (b.size() >= 2 && std::memcmp(b.data(), "\xFF\xFE", 2) == 0) {
    enc = &kUtf16le;
    len = 2;
  } else if (b.size() >= 2 && std::memcmp(b.data(), "\xFE\xFF", 2) == 0) {
    enc = &kUtf16be;
    len = 2;
  }
  // Written in the no-mark case too, as 0, so a caller can skip that many bytes without testing
  // the result.
  if (bom_length) *bom_length = len;
  return enc;
}

// enc must be a non-null pointer from this file's tables. A mark in the input is decoded like
// other content, so for the Unicode encodings it shows up in the text as U+FEFF.
DecodedText decode_without_bom(const Encoding* enc, std::string_view bytes) {
  DecodedText out;
  if (enc == &kUtf8) {
    out = decode_utf8(bytes);
  } else if (enc == &kUtf16le || enc == &kUtf16be) {
    out = decode_utf16(bytes, enc == &kUtf16le);
  } else if (enc == &kWindows1252) {
    out = decode_1252(bytes);
  } else {
    out = decode_icu(enc, bytes);
  }
  // Set last because the decoder's result has just overwritten the whole of out, and the decoders
  // leave this field null.
  out.encoding = enc;
  return out;
}

DecodedText decode_bom_aware(const Encoding* enc, std::string_view bytes) {
  std::size_t len = 0;
  // The result names the mark's encoding, not enc: bytes EF BB BF 41 passed with windows-1252 give
  // "A" and report UTF-8.
  if (const Encoding* bom = bom_sniff(bytes, &len)) return decode_without_bom(bom, bytes.substr(len));
  return decode_without_bom(enc, bytes);
}

// Repairs first and normalises afterwards, so the loop below works on valid UTF-8. There a CR byte
// is always a real carriage return and never part of a longer sequence.
std::string text_prepare(std::string_view bytes) {
  std::string t = decode_utf8(bytes).text;
  std::string_view v = t;
  // At most one mark is removed; a second U+FEFF stays as content. v is a view into t, so t has to
  // stay alive and unchanged until the loop ends.
  if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, whose newline is already written: "a\r\nb\rc" becomes
      // "a\nb\nc", and "\r\r\n" becomes two newlines.
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace varo
