/*
 * Converts an Outlook message, a compound file of small property streams, to Markdown with its
 * headers, body and attachments. read_storage loads one storage at a time into a Storage: the root
 * first, since it names the code pages needed for 8-bit text, then each recipient and attachment.
 * The property helpers look values up there and treat what is missing, too large or unreadable as
 * absent, so msg_to_markdown can fall back from one property to the next. Property reads share one
 * byte budget and picture contents another. The collected parts end in mail_markdown_render.
 */
#include "core/convert/msg.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "core/web/encoding.h"
#include "core/web/pre_block.h"
#include "libs/parchy/package/cfb.h"

namespace varo {

namespace {

// These five are property types, the low half of a property tag; kAttachData below is a property
// id, the high half.
constexpr std::uint16_t kInt32 = 0x0003;
constexpr std::uint16_t kTime = 0x0040;
constexpr std::uint16_t kString8 = 0x001E;
constexpr std::uint16_t kUnicode = 0x001F;
constexpr std::uint16_t kBinary = 0x0102;
constexpr std::uint16_t kAttachData = 0x3701;

// Limits that keep a damaged or hostile file from exhausting memory.
constexpr std::uint64_t kMaxPropertyStream = 64ull << 20;
// Shared by the root, the recipients and the attachments in that order, so a very large message
// can leave later storages without some of their properties.
constexpr std::uint64_t kPropertyBudget = 128ull << 20;
constexpr std::uint64_t kMaxImageAttachment = 32ull << 20;
constexpr std::uint64_t kAttachmentBudget = 128ull << 20;

constexpr std::string_view kPropPrefix = "__substg1.0_";

struct PropStream {
  std::string path;
  // Taken from the directory entry, so it is known even when the contents are not read.
  std::uint64_t size = 0;
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  // Empty when the stream went over a limit, failed to read or holds attachment data, which is
  // left for later.
  std::optional<std::string> bytes;
};

// The properties of one storage: the message itself, a recipient or an attachment.
struct Storage {
  std::vector<PropStream> streams;
  std::string table;
  // Bytes before the first table entry: 32 for the message itself, 8 for a recipient or an
  // attachment. A wrong value shifts each entry and no tag would match.
  std::size_t header = 0;

  // Walks the table in 16-byte entries: a 4-byte tag, 4 bytes skipped here, then the 8-byte value.
  // The first match wins and an incomplete last entry is ignored. The result points into table, so
  // it must not outlive this Storage.
  std::optional<std::string_view> fixed(std::uint16_t id, std::uint16_t type) const {
    for (std::size_t off = header; off + 16 <= table.size(); off += 16) {
      const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(table[off + i])); };
      // The tag is little-endian: the bytes 03 00 FD 3F give 0x3FFD0003, which is id 0x3FFD with
      // type 0x0003.
      const std::uint32_t tag = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
      if ((tag & 0xFFFF) == type && (tag >> 16) == id) return std::string_view(table).substr(off + 8, 8);
    }
    return std::nullopt;
  }
  std::optional<std::int32_t> int32(std::uint16_t id) const {
    const auto v = fixed(id, kInt32);
    if (!v) return std::nullopt;
    std::uint32_t x = 0;
    // Uses the first four of the eight value bytes, lowest first: E9 FD 00 00 gives 0xFDE9 =
    // 65001.
    for (int i = 3; i >= 0; --i) x = x << 8 | static_cast<unsigned char>((*v)[i]);
    return static_cast<std::int32_t>(x);
  }
  // A Windows file time; 0 counts as absent.
  std::optional<std::uint64_t> time(std::uint16_t id) const {
    const auto v = fixed(id, kTime);
    if (!v) return std::nullopt;
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | static_cast<unsigned char>((*v)[i]);
    if (x == 0) return std::nullopt;
    return x;
  }
  // A found stream may still have no bytes, so callers test both. The pointer goes into streams
  // and is valid while that vector is unchanged.
  const PropStream* stream(std::uint16_t id, std::uint16_t type) const {
    for (const auto& s : streams)
      if (s.id == id && s.type == type) return &s;
    return nullptr;
  }
  std::optional<std::string_view> binary(std::uint16_t id) const {
    const PropStream* s = stream(id, kBinary);
    if (!s || !s->bytes) return std::nullopt;
    return std::string_view(*s->bytes);
  }
};

int msg_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "__substg1.0_" and eight hexadecimal digits: the id and the type.
std::optional<std::pair<std::uint16_t, std::uint16_t>> prop_name(std::string_view name) {
  // "__substg1.0_0037001F" gives id 0x0037 and type 0x001F. The exact length check turns away
  // names with anything after the eight digits.
  if (!name.starts_with(kPropPrefix) || name.size() != kPropPrefix.size() + 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : name.substr(kPropPrefix.size())) {
    const int h = msg_hex_value(c);
    if (h < 0) return std::nullopt;
    v = v << 4 | std::uint32_t(h);
  }
  return std::pair{std::uint16_t(v >> 16), std::uint16_t(v & 0xFFFF)};
}

// Reads a stream when it fits the per-stream cap and the shared budget.
std::optional<std::string> read_bounded(const parchy::CompoundFile& cf, const parchy::CompoundFile::Entry& e,
                                        std::uint64_t cap, std::uint64_t& budget) {
  // Comparing with the budget first keeps the unsigned subtraction from wrapping. The budget is
  // charged before the read, so a stream that fails to read has still used its share.
  if (e.size > cap || e.size > budget) return std::nullopt;
  budget -= e.size;
  try {
    return cf.read_entry(e, e.size);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

Storage read_storage(const parchy::CompoundFile& cf, const std::string& path, std::size_t header,
                     std::uint64_t& budget) {
  Storage st;
  st.header = header;
  const auto entries = cf.list_storage(path);
  // A storage that cannot be listed gives an empty Storage, on which all lookups report absent.
  if (!entries) return st;
  for (const auto& e : *entries) {
    if (!e.is_stream) continue;
    // The root path already ends in a slash; joining it like the others would give "//name".
    const std::string stream_path = path == "/" ? "/" + e.name : fmt::format("{}/{}", path, e.name);
    if (e.name == "__properties_version1.0") {
      // A table that is too large or unreadable becomes empty: the numbers and times are lost, but
      // the text streams remain usable.
      st.table = read_bounded(cf, e, kMaxPropertyStream, budget).value_or("");
      continue;
    }
    const auto id = prop_name(e.name);
    if (!id) continue;
    PropStream p;
    p.path = stream_path;
    p.size = e.size;
    p.id = id->first;
    p.type = id->second;
    // Attachment contents are read later, and only for pictures.
    if (!(p.id == kAttachData && p.type == kBinary))
      p.bytes = read_bounded(cf, e, kMaxPropertyStream, budget);
    st.streams.push_back(std::move(p));
  }
  return st;
}

// A code page and whether it is one this reader decodes.
struct CodePage {
  // Meaningful only while known is true; otherwise decode_8bit ignores it and goes by the bytes.
  std::int32_t value = 0;
  bool known = false;
};

const Encoding* code_page_encoding(std::int32_t cp) {
  const char* label = nullptr;
  switch (cp) {
    case 874:
      label = "windows-874";
      break;
    case 932:
      label = "Shift_JIS";
      break;
    case 936:
      label = "GBK";
      break;
    case 949:
      label = "EUC-KR";
      break;
    case 950:
      label = "Big5";
      break;
    case 1250:
    case 1251:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
      return encoding_for_label(fmt::format("windows-{}", cp));
    case 1252:
    case 20127:
    // ASCII (20127) and Latin-1 (28591) are read as windows-1252, which agrees with both on
    // printable characters and also gives characters for most of 0x80 to 0x9F.
    case 28591:
      return encoding_windows_1252();
    case 54936:
      label = "gb18030";
      break;
    case 65001:
      return encoding_utf8();
    default:
      // A null result makes supported() false, so an unknown code page counts as not given at all.
      return nullptr;
  }
  return encoding_for_label(label);
}

bool supported(std::optional<std::int32_t> cp) { return cp && code_page_encoding(*cp) != nullptr; }

// White space and NUL characters trimmed from both ends.
std::string trim_text(std::string_view s) {
  // Repeats until nothing changes, because removing a NUL can uncover white space and the reverse:
  // "a", space, NUL, space, NUL needs several rounds to become "a". Characters inside the text are
  // kept.
  while (true) {
    const std::size_t before = s.size();
    s = items::trim_ws(s);
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    if (s.size() == before) break;
  }
  return std::string(s);
}

// A known code page decides. Without one, valid UTF-8 is kept as it is and the rest is read as
// windows-1252, so a lone byte E9 becomes "é".
std::string decode_8bit(std::string_view bytes, CodePage cp) {
  if (cp.known)
    if (const Encoding* enc = code_page_encoding(cp.value)) return decode_bom_aware(enc, bytes).text;
  if (library::is_valid_utf8(bytes)) return std::string(bytes);
  return decode_without_bom(encoding_windows_1252(), bytes).text;
}

// Prefers the Unicode form and takes the 8-bit one when the first is missing, unread or blank. It
// returns no value instead of an empty string, which the fallback chains in msg_to_markdown rely
// on.
std::optional<std::string> string_prop(const Storage& st, std::uint16_t id, CodePage cp) {
  if (const PropStream* u = st.stream(id, kUnicode); u && u->bytes) {
    std::string_view b = *u->bytes;
    // UTF-16 needs whole pairs, so an odd last byte is dropped: 5 bytes become 4.
    b = b.substr(0, b.size() & ~std::size_t(1));
    std::string text = trim_text(decode_without_bom(encoding_utf16le(), b).text);
    if (!text.empty()) return text;
  }
  if (const PropStream* a = st.stream(id, kString8); a && a->bytes) {
    std::string text = trim_text(decode_8bit(*a->bytes, cp));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> address_prop(const Storage& st, std::uint16_t id, CodePage cp) {
  auto v = string_prop(st, id, cp);
  // These properties can hold an Exchange directory name instead of a mail address; without an "@"
  // the value counts as absent.
  if (v && v->find('@') == std::string::npos) return std::nullopt;
  return v;
}

std::optional<std::string> combine(std::optional<std::string> name, std::optional<std::string> address) {
  if (!name) return address;
  if (!address) return name;
  if (items::ascii_iequals(*name, *address)) return address;
  return fmt::format("{} <{}>", *name, *address);
}

std::string file_time_text(std::uint64_t ft) {
  using namespace std::chrono;
  // File times count 100 ns steps from 1601; the subtraction moves the start to 1970.
  // 116444736000000000 gives 0 seconds, printed as 1970-01-01T00:00:00Z. Fractions of a second are
  // dropped.
  const std::int64_t secs = std::int64_t(ft / 10000000) - 11644473600LL;
  const sys_seconds t{seconds{secs}};
  // floor rounds down for times before 1970 as well, so the time within the day is never negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::vector<std::string> child_storages(const parchy::CompoundFile& cf, std::string_view prefix) {
  std::vector<std::string> names;
  if (const auto root = cf.list_storage("/"))
    for (const auto& e : *root)
      if (!e.is_stream && e.name.starts_with(prefix)) names.push_back(e.name);
  // Sorting makes the order of recipients and the numbers given to unnamed attachments independent
  // of the directory order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string guess_image_type(const std::vector<std::string>& candidates) {
  // The first candidate with a known ending wins and an unknown one passes to the next, so ".JPG"
  // gives image/jpeg. With no match the result is not an image type, and the contents will not be
  // read.
  for (const auto& c : candidates) {
    std::string_view v = c;
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
    const std::string ext = items::ascii_lower(v);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "bmp") return "image/bmp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
  }
  return "application/octet-stream";
}

}  // namespace

MailResult msg_to_markdown(std::string_view bytes) {
  std::optional<parchy::CompoundFile> cf;
  try {
    cf.emplace(parchy::CompoundFile::open(bytes));
  } catch (const std::runtime_error&) {
    throw document_error("不是 Outlook 邮件（.msg）：打不开它的容器");
  }
  std::uint64_t budget = kPropertyBudget;
  const Storage root = read_storage(*cf, "/", 32, budget);
  // A compound file of another kind opens without trouble too; one with neither property streams
  // nor table data past the header is refused here.
  if (root.streams.empty() && root.table.size() <= root.header)
    throw document_error("不是 Outlook 邮件（.msg）：里面没有邮件属性");

  const auto message_cp = root.int32(0x3FFD);
  const auto internet_cp = root.int32(0x3FDE);
  CodePage text_cp, html_cp;
  // One supported code page is enough for both, since each side borrows the other's when its own
  // is missing. With 936 as message and 65001 as internet code page, text is read as GBK and HTML
  // as UTF-8; with only 65001, both are UTF-8.
  text_cp.known = html_cp.known = supported(message_cp) || supported(internet_cp);
  if (text_cp.known) {
    text_cp.value = supported(message_cp) ? *message_cp : *internet_cp;
    html_cp.value = supported(internet_cp) ? *internet_cp : *message_cp;
  }

  // Recipients: To and Cc lists; Bcc and untyped recipients are left out.
  std::vector<std::string> to, cc;
  for (const auto& name : child_storages(*cf, "__recip_version1.0_")) {
    const Storage r = read_storage(*cf, "/" + name, 8, budget);
    auto address = string_prop(r, 0x39FE, text_cp);
    if (!address) address = string_prop(r, 0x3003, text_cp);
    // Without an "@" the address is dropped but the recipient can still appear by name.
    if (address && address->find('@') == std::string::npos) address.reset();
    const auto who = combine(string_prop(r, 0x3001, text_cp), address);
    if (!who) continue;
    const auto type = r.int32(0x0C15);
    // A missing type equals neither number, so such a recipient joins neither list.
    if (type == 1) to.push_back(*who);
    if (type == 2) cc.push_back(*who);
  }
  const auto join = [](const std::vector<std::string>& list) -> std::optional<std::string> {
    // No value, not an empty string, so that the display lists 0x0E04 and 0x0E03 are tried when no
    // recipient storage supplied a name.
    if (list.empty()) return std::nullopt;
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
    return out;
  };

  MailHeaders h;
  h.subject = string_prop(root, 0x0037, text_cp);
  {
    auto address = string_prop(root, 0x5D02, text_cp);
    if (!address) address = address_prop(root, 0x0065, text_cp);
    h.from = combine(string_prop(root, 0x0042, text_cp), address);
    // The first group of properties names the person the mail was sent for, this second group the
    // account that sent it. It is used only when the first has neither name nor address.
    if (!h.from) {
      auto sender = string_prop(root, 0x5D01, text_cp);
      if (!sender) sender = address_prop(root, 0x0C1F, text_cp);
      h.from = combine(string_prop(root, 0x0C1A, text_cp), sender);
    }
  }
  h.to = join(to);
  if (!h.to) h.to = string_prop(root, 0x0E04, text_cp);
  h.cc = join(cc);
  if (!h.cc) h.cc = string_prop(root, 0x0E03, text_cp);
  // The time of sending comes first, then the time of delivery. With neither, the date stays
  // unset.
  auto when = root.time(0x0039);
  if (!when) when = root.time(0x0E06);
  if (when) h.date = file_time_text(*when);

  std::string body;
  // The HTML body is looked at only when there is no plain text with content.
  if (auto plain = string_prop(root, 0x1000, text_cp)) {
    // Outlook stores CR LF line ends; the Markdown keeps plain line feeds.
    body = text_prepare(*plain);
  } else {
    std::optional<std::string> html;
    // HTML may be stored as bytes or as a string property under the same id. The bytes are tried
    // first, decoded with the HTML code page.
    if (auto raw = root.binary(0x1013)) {
      std::string text = decode_8bit(*raw, html_cp);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      text = std::string(items::trim_ws(text));
      if (!text.empty()) html = std::move(text);
    }
    if (!html) html = string_prop(root, 0x1013, html_cp);
    if (html) body = std::string(items::trim_ws(pre_block_protect(*html)));
  }

  std::vector<MailAttachment> atts;
  std::uint64_t attach_budget = kAttachmentBudget;
  std::size_t number = 0;
  for (const auto& name : child_storages(*cf, "__attach_version1.0_")) {
    // Counts each attachment storage, including named ones and forwarded messages, so an unnamed
    // third attachment is "附件 3".
    ++number;
    const Storage a = read_storage(*cf, "/" + name, 8, budget);
    auto file_name = string_prop(a, 0x3707, text_cp);
    if (!file_name) file_name = string_prop(a, 0x3704, text_cp);
    MailAttachment att;
    if (a.int32(0x3705) == 5) {
      // An attached message is listed, not opened.
      auto shown = string_prop(a, 0x3001, text_cp);
      if (!shown) shown = file_name;
      att.name = fmt::format("{}（转发的邮件，没有展开）", shown ? *shown : fmt::format("附件 {}", number));
      att.media_type = "message/rfc822";
      atts.push_back(std::move(att));
      continue;
    }
    att.name = file_name ? *file_name : fmt::format("附件 {}", number);
    const auto mime_tag = string_prop(a, 0x370E, text_cp);
    const std::string lowered = mime_tag ? items::ascii_lower(*mime_tag) : std::string();
    // application/octet-stream says nothing about the contents, so it is handled like a missing
    // type and the file ending decides. Lower case matters for the "image/" test further down.
    if (mime_tag && lowered != "application/octet-stream") {
      att.media_type = lowered;
    } else {
      std::vector<std::string> candidates;
      // The stored extension is tried before the ending of the file name.
      if (auto ext = string_prop(a, 0x3703, text_cp)) candidates.push_back(*ext);
      if (const auto dot = att.name.rfind('.'); dot != std::string::npos)
        candidates.push_back("." + att.name.substr(dot + 1));
      att.media_type = guess_image_type(candidates);
    }
    if (const PropStream* data = a.stream(kAttachData, kBinary)) {
      // The size is recorded for each attachment that has data. A 40 MiB picture is above the 32
      // MiB limit, so it is still listed with its size but its bytes stay empty.
      att.size = data->size;
      if (att.media_type.starts_with("image/") && data->size <= kMaxImageAttachment) {
        if (auto entry = cf->find(data->path))
          att.bytes = read_bounded(*cf, *entry, kMaxImageAttachment, attach_budget).value_or("");
      }
    }
    atts.push_back(std::move(att));
  }
  return mail_markdown_render(h, body, std::move(atts), false);
}

// Carries the Markdown, pictures and title over into the common reader result; errors from reading
// or converting pass through to the caller.
ReaderOutput msg_file_read(const std::filesystem::path& path) {
  MailResult m = msg_to_markdown(document_bytes(path, "读取邮件失败"));
  ReaderOutput out;
  out.markdown = std::move(m.markdown);
  out.assets = std::move(m.assets);
  out.title = std::move(m.title);
  out.format = "msg";
  return out;
}

}  // namespace varo
