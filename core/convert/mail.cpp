#include "core/convert/mail.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/convert/mime.h"
#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "core/web/encoding.h"
#include "core/web/pre_block.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

struct Collected {
  std::vector<const mime::Part*> text;  // first choice per body: plain, else HTML
  std::vector<const mime::Part*> html;  // HTML, else plain
  std::vector<const mime::Part*> attachments;
};

bool is_body_leaf(const mime::Part& p) {
  if (p.disposition == "attachment") return false;
  if (!p.has_type) return true;
  return p.type == "text" && (p.subtype == "plain" || p.subtype == "html");
}

bool is_html(const mime::Part& p) { return p.has_type && p.type == "text" && p.subtype == "html"; }

void collect(const mime::Part& p, Collected& c) {
  if (p.multipart()) {
    if (p.subtype != "alternative") {
      for (const auto& child : p.children) collect(child, c);
      return;
    }
    Collected sub;
    for (const auto& child : p.children) collect(child, sub);
    const mime::Part* plain = nullptr;
    const mime::Part* html = nullptr;
    for (const auto* t : sub.text)
      if (!is_html(*t) && !plain) plain = t;
    for (const auto* h : sub.html)
      if (is_html(*h) && !html) html = h;
    if (plain || html) {
      c.text.push_back(plain ? plain : html);
      c.html.push_back(html ? html : plain);
    }
    c.attachments.insert(c.attachments.end(), sub.attachments.begin(), sub.attachments.end());
    return;
  }
  if (!p.nested_message && is_body_leaf(p)) {
    c.text.push_back(&p);
    c.html.push_back(&p);
  } else {
    c.attachments.push_back(&p);
  }
}

std::optional<std::string> nonempty(std::string s) {
  if (items::trim_ws(s).empty()) return std::nullopt;
  return s;
}

std::optional<std::string> address_header(const mime::Part& msg, const char* name) {
  const std::string* raw = msg.header(name);
  if (!raw) return std::nullopt;
  const auto list = mime::parse_address_list(*raw);
  if (!list) return std::nullopt;
  std::string out;
  for (const auto& a : *list) {
    const std::string n(items::trim_ws(a.name));
    const std::string addr(items::trim_ws(a.address));
    std::string piece = !n.empty() && !addr.empty() ? fmt::format("{} <{}>", n, addr) : !n.empty() ? n : addr;
    if (piece.empty()) continue;
    if (!out.empty()) out += ", ";
    out += piece;
  }
  return nonempty(std::move(out));
}

std::optional<std::string> date_header(const mime::Part& msg) {
  const std::string* raw = msg.header("Date");
  if (!raw) return std::nullopt;
  const auto d = mime::parse_date(*raw);
  if (!d) return std::nullopt;
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d->year, d->month, d->day,
                                        d->hour, d->minute, d->second);
  if (d->zone_hours == 0 && d->zone_minutes == 0) return stamp + "Z";
  return fmt::format("{}{}{:02}:{:02}", stamp, d->zone_behind ? "-" : "+", d->zone_hours, d->zone_minutes);
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '<' || c == '>' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string image_extension(std::string_view media_type) {
  const std::string_view sub = media_type.substr(6);
  if (sub == "jpeg" || sub == "jpg") return "jpg";
  for (const char* same : {"png", "gif", "webp", "bmp", "tiff"})
    if (sub == same) return same;
  if (sub == "svg+xml") return "svg";
  return "bin";
}

std::string plain_as_html(std::string_view text) {
  std::string out = "<html><body>";
  for (char c : text) {
    if (c == '\n')
      out += "<br/>";
    else if (c == '\r')
      continue;
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out + "</body></html>";
}

[[noreturn]] void read_failed(std::string_view what, int err) {
  throw document_error(fmt::format("读取{}失败: {}", what, std::generic_category().message(err)));
}

std::string read_mail_file(const std::filesystem::path& path) { return document_bytes(path, "读取邮件失败"); }

}  // namespace

MailResult mail_markdown_render(const MailHeaders& headers, std::string_view body,
                                std::vector<MailAttachment> attachments, bool list_only) {
  MailResult r;
  std::string out;
  const std::pair<const std::optional<std::string>*, const char*> lines[] = {{&headers.subject, "主题"},
                                                                             {&headers.from, "发件人"},
                                                                             {&headers.to, "收件人"},
                                                                             {&headers.cc, "抄送"},
                                                                             {&headers.date, "日期"}};
  bool any = false;
  for (const auto& [value, label] : lines) {
    if (!*value || (*value)->empty()) continue;
    out += fmt::format("> **{}**：{}  \n", label, **value);
    any = true;
  }
  if (any) out += '\n';
  if (!body.empty()) {
    out += body;
    out += "\n\n";
  }
  std::vector<std::string> att_lines;
  std::size_t images = 0;
  for (auto& a : attachments) {
    const std::string type_text = a.size ? fmt::format("{}, {} 字节", a.media_type, *a.size) : a.media_type;
    const std::string name = escape_name(a.name);
    if (!list_only && a.media_type.starts_with("image/") && !a.bytes.empty()) {
      ++images;
      DocAsset asset = asset_webp_name(
          fmt::format("images/attachment-{}.{}", images, image_extension(a.media_type)), std::move(a.bytes));
      att_lines.push_back(fmt::format("- {} ({}) → ![]({})", name, type_text, asset.name));
      r.assets.push_back(std::move(asset));
    } else {
      att_lines.push_back(fmt::format("- {} ({})", name, type_text));
    }
  }
  if (!att_lines.empty()) {
    out += "## 附件\n\n";
    for (const auto& l : att_lines) out += l + "\n";
    out += '\n';
  }
  if (items::trim_ws(out).empty()) throw document_error("邮件无可转换内容");
  r.markdown = std::move(out);
  r.title = headers.subject;
  return r;
}

MailResult eml_to_markdown(std::string_view bytes, bool list_only) {
  const auto msg = mime::parse(bytes);
  if (!msg) throw document_error("邮件解析失败：不是合法的 RFC 5322 邮件");
  MailHeaders h;
  if (const std::string* s = msg->header("Subject"))
    h.subject = nonempty(std::string(items::trim_ws(mime::decode_header_text(*s))));
  h.from = address_header(*msg, "From");
  h.to = address_header(*msg, "To");
  h.cc = address_header(*msg, "Cc");
  h.date = date_header(*msg);

  Collected c;
  collect(*msg, c);
  std::string body;
  if (!c.text.empty()) {
    const mime::Part& t = *c.text.front();
    body = is_html(t) ? mime::html_to_plain(mime::part_text(t)) : mime::part_text(t);
    // Mail travels with CR LF line ends; the Markdown keeps plain line feeds.
    body = text_prepare(items::trim_ws(body));
  } else if (!c.html.empty()) {
    const mime::Part& t = *c.html.front();
    const std::string html = is_html(t) ? mime::part_text(t) : plain_as_html(mime::part_text(t));
    body = std::string(items::trim_ws(pre_block_protect(html)));
  }

  std::vector<MailAttachment> atts;
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    const mime::Part& p = *c.attachments[i];
    MailAttachment a;
    if (auto f = p.disposition_params.find("filename"); f != p.disposition_params.end() && !f->second.empty())
      a.name = f->second;
    else if (auto n = p.type_params.find("name"); n != p.type_params.end() && !n->second.empty())
      a.name = n->second;
    else
      a.name = fmt::format("附件 {}", i + 1);
    a.media_type = !p.has_type         ? "application/octet-stream"
                   : p.subtype.empty() ? p.type
                                       : fmt::format("{}/{}", p.type, p.subtype);
    if (!p.nested_message && !p.multipart()) a.bytes = p.content;
    a.size = a.bytes.size();
    atts.push_back(std::move(a));
  }
  return mail_markdown_render(h, body, std::move(atts), list_only);
}

ReaderOutput eml_file_read(const std::filesystem::path& path) {
  MailResult m = eml_to_markdown(read_mail_file(path), false);
  ReaderOutput out;
  out.markdown = std::move(m.markdown);
  out.assets = std::move(m.assets);
  out.title = std::move(m.title);
  out.format = "eml";
  return out;
}

ReaderOutput emlx_file_read(const std::filesystem::path& path) {
  const std::string bytes = read_mail_file(path);
  const auto nl = bytes.find('\n');
  const char* not_emlx = "不是 Apple Mail 邮件（.emlx 首行应为邮件字节数）";
  if (nl == std::string::npos) throw document_error(not_emlx);
  const std::string_view first = std::string_view(bytes).substr(0, nl);
  if (!library::is_valid_utf8(first)) throw document_error(not_emlx);
  const std::string_view count = items::trim_ws(first);
  if (count.empty() || count.size() > 19 || !items::is_ascii_digits(count)) throw document_error(not_emlx);
  const std::uint64_t n = std::stoull(std::string(count));
  const std::string_view message = std::string_view(bytes).substr(nl + 1, n);
  MailResult m = eml_to_markdown(message, false);
  ReaderOutput out;
  out.markdown = std::move(m.markdown);
  out.assets = std::move(m.assets);
  out.title = std::move(m.title);
  out.format = "emlx";
  return out;
}

namespace {

bool two_digits(std::string_view s) { return s.size() == 2 && items::is_ascii_digits(s); }

// "From sender Wed Aug  1 10:20:30 2023": the envelope date of an mbox
// separator.
bool envelope_dated(std::string_view line) {
  if (!library::is_valid_utf8(line)) return false;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t s = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > s) words.push_back(line.substr(s, i - s));
  }
  if (words.size() < 7) return false;
  static const std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (std::find(std::begin(days), std::end(days), words[2]) == std::end(days)) return false;
  if (std::find(std::begin(months), std::end(months), words[3]) == std::end(months)) return false;
  if (words[4].empty() || words[4].size() > 2 || !items::is_ascii_digits(words[4])) return false;
  const std::string_view t = words[5];
  if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !two_digits(t.substr(0, 2)) ||
      !two_digits(t.substr(3, 2)) || !two_digits(t.substr(6, 2)))
    return false;
  for (std::size_t k = 6; k < words.size(); ++k)
    if (words[k].size() == 4 && items::is_ascii_digits(words[k])) return true;
  return false;
}

struct Mailbox {
  std::string markdown;
  std::size_t converted = 0;
  std::size_t failed = 0;
};

void mbox_add_message(Mailbox& box, std::string_view bytes) {
  try {
    MailResult m = eml_to_markdown(bytes, true);
    ++box.converted;
    std::string heading = m.title ? *m.title : "（无主题）";
    std::string clean;
    std::size_t i = 0;
    while (i < heading.size()) {
      const std::size_t s = i;
      const char32_t cp = items::utf8_next(heading, i);
      if (cp < 32 || (cp >= 127 && cp <= 159))
        clean += ' ';
      else
        clean.append(heading, s, i - s);
    }
    box.markdown += fmt::format("# {}\n\n", clean);
    box.markdown += items::trim_ws_end(m.markdown);
    box.markdown += "\n\n";
  } catch (const Error&) {
    ++box.failed;
  }
}

}  // namespace

ReaderOutput mbox_file_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) read_failed("邮箱", errno ? errno : ENOENT);
  std::vector<char> buffer(8192);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  Mailbox box;
  std::optional<std::string> open;
  bool prev_blank = true;
  bool first = true;
  std::string line;
  while (std::getline(in, line)) {
    if (!in.eof()) line += '\n';
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    if (line.starts_with("From ") && (prev_blank || !open || envelope_dated(line))) {
      if (open) mbox_add_message(box, *open);
      open = std::string();
      prev_blank = false;
      continue;
    }
    prev_blank = line.find_first_not_of(" \t\n\f\r") == std::string::npos;
    if (!open) continue;
    const auto gt = line.find_first_not_of('>');
    if (gt != std::string::npos && gt > 0 && line.compare(gt, 5, "From ") == 0) line.erase(0, 1);
    *open += line;
  }
  if (in.bad()) read_failed("邮箱", errno ? errno : EIO);
  if (open) mbox_add_message(box, *open);
  if (box.converted == 0) throw document_error("邮箱里没有能转换的邮件（mbox 每封邮件应以 `From ` 行开头）");
  if (box.failed > 0) box.markdown += fmt::format("> 另有 {} 封邮件解析失败，未收入。\n", box.failed);
  ReaderOutput out;
  out.markdown = std::move(box.markdown);
  out.format = "mbox";
  return out;
}

}  // namespace varo
