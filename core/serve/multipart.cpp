/*
 * Takes multipart bodies apart and puts new ones together. A request's boundary opens a
 * MultipartReader, whose next() walks the body from delimiter to delimiter and yields parts that
 * are views into it; the field readers then check a part and copy it out as a file or as decoded
 * text. Framing trouble travels as flags on the part and the reader, and becomes a thrown
 * BAD_REQUEST when a field reader meets a broken part. The writer runs the other way and picks a
 * boundary that the field data does not contain.
 */
#include "core/serve/multipart.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/serve/envelope.h"
#include "core/web/encoding.h"

namespace varo::serve {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr const char* kBroken = "Error parsing `multipart/form-data` request";

[[noreturn]] void bad_request(const std::string& message) {
  throw Error::of(api_error("BAD_REQUEST", message));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameter `key` of a header value such as `form-data; name="file"`
// (case-insensitive key; quoted or bare value).
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  // Starts at the first semicolon, which skips the leading value. key must be given in lower case,
  // since only the name found is lowered.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos) return std::nullopt;
    if (value[eq] == ';') {
      i = eq;
      continue;
    }
    const std::string name = lower(trim_ascii(value.substr(i, eq - i)));
    std::string v;
    size_t j = eq + 1;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        // A backslash is dropped and the character after it kept, so an escaped quote does not end
        // the value.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      // j is at the closing quote, so a semicolon inside the quotes was not taken for a separator.
      // With no closing quote the value runs to the end of the header.
      i = value.find(';', j);
    } else {
      i = value.find(';', j);
      v = std::string(
          trim_ascii(value.substr(j, i == std::string_view::npos ? std::string_view::npos : i - j)));
    }
    if (name == key) return v;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) { return decode_without_bom(encoding_utf8(), s).replacements == 0; }

std::string form_header_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A raw quote or line break would end the quoted value or the header line early.
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> MultipartReader::boundary_of(const Request& r) {
  auto it = r.headers.find("content-type");
  if (it == r.headers.end()) return std::nullopt;
  const std::string_view v = it->second;
  if (lower(trim_ascii(v.substr(0, v.find(';')))) != "multipart/form-data") return std::nullopt;
  auto b = header_param(v, "boundary");
  if (!b || b->empty() || b->size() > 200) return std::nullopt;
  return b;
}

MultipartReader::MultipartReader(std::string_view body, std::string boundary)
    : body_(body), delimiter_("--" + std::move(boundary)) {}

// Between calls pos_ is at the "--" of a delimiter that was matched there, which keeps each substr
// start below inside the body. Once done_ or failed_ is set, further calls yield nothing.
std::optional<FormPart> MultipartReader::next() {
  if (done_ || failed_) return std::nullopt;
  auto fail = [this] {
    failed_ = true;
    return std::nullopt;
  };
  if (!started_) {
    started_ = true;
    if (body_.substr(0, delimiter_.size()) == delimiter_) {
      pos_ = 0;
    } else {
      // Text before the first delimiter is skipped, but the delimiter must then begin a line.
      const size_t at = body_.find(std::string(kCrlf) + delimiter_);
      if (at == std::string_view::npos) return fail();
      pos_ = at + kCrlf.size();
    }
  }
  // pos_ is at a delimiter: "--" closes the body, else padding and CRLF.
  size_t p = pos_ + delimiter_.size();
  if (body_.substr(p, 2) == "--") {
    done_ = true;
    return std::nullopt;
  }
  while (p < body_.size() && (body_[p] == ' ' || body_[p] == '\t')) ++p;
  if (body_.substr(p, 2) != kCrlf) return fail();
  p += 2;
  size_t content;
  std::string_view head;
  if (body_.substr(p, 2) == kCrlf) {
    content = p + 2;
  } else {
    const size_t end = body_.find("\r\n\r\n", p);
    if (end == std::string_view::npos) return fail();
    head = body_.substr(p, end - p);
    content = end + 4;
  }
  FormPart part;
  // The last line has no CRLF, so at becomes head.size() + 2 and ends the loop. An empty head
  // takes one pass over an empty line.
  for (size_t at = 0; at <= head.size();) {
    size_t eol = head.find(kCrlf, at);
    if (eol == std::string_view::npos) eol = head.size();
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim_ascii(line.substr(0, colon)));
    const std::string_view value = trim_ascii(line.substr(colon + 1));
    if (name == "content-disposition") {
      part.name = header_param(value, "name");
      part.file_name = header_param(value, "filename");
    } else if (name == "content-type") {
      part.content_type = std::string(value);
    }
  }
  // The CRLF before a delimiter belongs to the delimiter and not to the data, so content that
  // itself ends in CRLF keeps it.
  const size_t end = body_.find(std::string(kCrlf) + delimiter_, content);
  if (end == std::string_view::npos) {
    // The cut part is still handed out, marked broken, so that the field reader can report it;
    // failed_ stops the calls after it.
    part.data = body_.substr(content);
    part.broken = true;
    failed_ = true;
    return part;
  }
  part.data = body_.substr(content, end - content);
  pos_ = end + kCrlf.size();
  return part;
}

std::string upload_file_name(const std::optional<std::string>& declared) {
  std::string name = declared.value_or("upload");
  // A name that climbs folders is not trusted at all.
  if (name.find("..") != std::string::npos) return "upload";
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  // Trailing separators and "." components name nothing of their own.
  for (;;) {
    while (!name.empty() && separator(name.back())) name.pop_back();
    // "dir/scan.png/." loses the dot, then the slash on the next round, and ends as "scan.png".
    if (name == "." || (name.size() >= 2 && name.back() == '.' && separator(name[name.size() - 2])))
      name.pop_back();
    else
      break;
  }
  const size_t cut = name.find_last_of("/\\");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  // "C:\" has shrunk to "C:" by now, which is a drive and not a file name.
  const bool drive = last.size() == 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0]));
  if (last.empty() || drive || !valid_utf8(last)) return "upload";
  return last;
}

Upload read_file_field(const FormPart& part, uint64_t ceiling) {
  Upload u;
  u.file_name = upload_file_name(part.file_name);
  // Checked before the size, since the length of a cut part says nothing about the file. A file of
  // exactly the ceiling is allowed, and the message rounds down to whole MB.
  if (part.broken) bad_request(kBroken);
  if (part.data.size() > ceiling)
    bad_request("文件过大（" + std::to_string(part.data.size() / 1048576) + "MB），最大 " +
                std::to_string(ceiling / 1048576) + "MB");
  u.data = std::string(part.data);
  return u;
}

Upload read_upload(MultipartReader& form) {
  // The name must match exactly, so "File" does not count. Framing that breaks before the field is
  // found ends the loop and is reported as a missing field.
  while (auto part = form.next())
    if (part->name == "file") return read_file_field(*part, kUploadCeiling);
  bad_request("缺少 file 字段");
}

std::optional<std::string> read_text_field(const FormPart& part, const std::string& name, uint64_t ceiling) {
  if (part.broken) bad_request(kBroken);
  const Encoding* enc = nullptr;
  if (part.content_type)
    if (auto label = header_param(*part.content_type, "charset")) enc = encoding_for_label(*label);
  // Without an encoding from the charset the text is read as UTF-8. The ceiling applies to the
  // decoded text, not to the bytes received.
  std::string text = decode_bom_aware(enc ? enc : encoding_utf8(), part.data).text;
  if (text.size() > ceiling) bad_request(name + " 字段过长（上限 " + std::to_string(ceiling) + " 字节）");
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> read_trimmed_text_field(const FormPart& part, const std::string& name,
                                                   uint64_t ceiling) {
  auto text = read_text_field(part, name, ceiling);
  if (!text) return std::nullopt;
  // t points into text, so it is copied before returning. The ceiling was applied with the outer
  // spaces still in.
  const std::string_view t = items::trim_ws(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Handler multipart_route(MultipartHandler handler) {
  return [handler = std::move(handler)](const Request& r, ServiceState& s) -> Answer {
    auto boundary = MultipartReader::boundary_of(r);
    if (!boundary) return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    // The reader lives only for this call; a handler that defers its work must not keep a
    // reference to it.
    MultipartReader form(r.body, *boundary);
    return handler(form, r, s);
  };
}

FormBody multipart_form(const std::vector<FormField>& fields) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string boundary;
  auto clashes = [&] {
    // Searching the data is enough: line breaks in names are escaped, so a name cannot start a
    // line with the boundary.
    return std::any_of(fields.begin(), fields.end(),
                       [&](const FormField& f) { return f.data.find(boundary) != std::string::npos; });
  };
  do {
    boundary = "varo-form-";
    // Three 64-bit numbers give 48 hex digits, 58 characters with the prefix, well under the 200
    // that boundary_of accepts.
    for (int i = 0; i < 3; ++i) {
      char buf[17];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
      boundary += buf;
    }
  } while (clashes());
  FormBody out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  for (const auto& f : fields) {
    out.body +=
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + form_header_value(f.name) + "\"";
    if (f.file_name) out.body += "; filename=\"" + form_header_value(*f.file_name) + "\"";
    out.body += "\r\n\r\n";
    out.body += f.data;
    out.body += "\r\n";
  }
  out.body += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace varo::serve
