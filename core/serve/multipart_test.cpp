// Reading multipart forms: part framing, file names, ceilings, text
// decoding, and the writer's forms read back.
#include "core/serve/multipart.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/serve/envelope.h"

namespace varo::serve {
namespace {

// The BAD_REQUEST message a read threw, or "" when it returned.
template <class F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    const auto* api = e.find<ApiError>();
    if (!api) return "not an ApiError: " + e.alternate();
    // The check runs inside the helper, so a wrong code fails the calling test while the text is
    // still compared there.
    EXPECT_EQ(api->code, "BAD_REQUEST");
    return api->text;
  }
  return "";
}

// Each header in extra_headers must end with its own CRLF. The pieces can be joined end to end,
// because the CRLF that closes one part belongs to the next delimiter.
std::string part(const std::string& name, const std::string& data, const std::string& extra_headers = "",
                 const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n" + extra_headers +
         "\r\n" + data + "\r\n";
}
const std::string kEnd = "--XyZ--\r\n";

// The data of the parts points into the body, so the tests keep the body in a named string.
std::vector<FormPart> all_parts(MultipartReader& r) {
  std::vector<FormPart> out;
  while (auto p = r.next()) out.push_back(*p);
  return out;
}

TEST(ServeMultipart, BoundaryOfTheRequest) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  // The media type ignores case, and a quoted boundary may hold spaces and semicolons.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"application/json", std::nullopt},
  };
  for (const auto& c : cases) {
    Request r;
    r.headers["content-type"] = c.content_type;
    EXPECT_EQ(MultipartReader::boundary_of(r), c.boundary) << c.content_type;
  }
  EXPECT_EQ(MultipartReader::boundary_of(Request{}), std::nullopt);
}

TEST(ServeMultipart, PartsInOrderWithTheirHeaders) {
  // The near miss "--XY" sits at the start of a line but falls short of the delimiter "--XyZ", and
  // name=file shows a bare value. The preamble and epilogue must not become parts.
  const std::string body =
      "preamble\r\n" + part("a", "one\r\n--XY not a boundary", "Content-Type: text/plain; charset=gbk\r\n") +
      "--XyZ\r\nContent-Disposition: form-data; name=file; filename=\"scan.png\"\r\n\r\n"
      "\x89PNG\r\n" +
      part("empty", "") + kEnd + "epilogue";
  MultipartReader r(body, "XyZ");
  auto parts = all_parts(r);
  EXPECT_FALSE(r.failed());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "a");
  EXPECT_EQ(parts[0].data, "one\r\n--XY not a boundary");
  EXPECT_EQ(parts[0].content_type, "text/plain; charset=gbk");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].file_name, "scan.png");
  EXPECT_EQ(parts[1].data, "\x89PNG");
  EXPECT_EQ(parts[2].data, "");
}

TEST(ServeMultipart, BrokenFraming) {
  {
    MultipartReader r("no delimiter at all", "XyZ");
    // The very first call already fails, which is told apart from an empty form only by failed().
    EXPECT_FALSE(r.next());
    EXPECT_TRUE(r.failed());
  }
  {
    // The body ends inside the second part's content.
    const std::string body =
        part("a", "1") + "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ncut";
    MultipartReader r(body, "XyZ");
    // The cut part is counted: two parts come back and the reader still reports failure.
    auto parts = all_parts(r);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FALSE(parts[0].broken);
    EXPECT_TRUE(parts[1].broken);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(refusal([&] { read_file_field(parts[1], kUploadCeiling); }),
              "Error parsing `multipart/form-data` request");
    // The ceiling of 10 is not what refuses it, as the part holds just 3 bytes.
    EXPECT_EQ(refusal([&] { read_text_field(parts[1], "file", 10); }),
              "Error parsing `multipart/form-data` request");
  }
}

TEST(ServeMultipart, ReadUploadSkipsOtherParts) {
  {
    const std::string body = part("model", "m") + part("file", "IMG") + kEnd;
    MultipartReader r(body, "XyZ");
    Upload u = read_upload(r);
    EXPECT_EQ(u.data, "IMG");
    EXPECT_EQ(u.file_name, "upload");
  }
  // Field names are case-sensitive, and a body without framing gives the same message, since
  // read_upload only learns that no part named file turned up.
  for (const std::string& body : {part("File", "IMG") + kEnd, std::string("garbage")}) {
    MultipartReader r(body, "XyZ");
    EXPECT_EQ(refusal([&] { read_upload(r); }), "缺少 file 字段") << body;
  }
}

TEST(ServeMultipart, FileNames) {
  struct Case {
    std::optional<std::string> declared;
    std::string name;
  };
  // "a..b.png" is refused though it climbs nowhere, since two dots in a row are enough. Both
  // separator styles count, and a trailing "/" or "/." is dropped before the last component is
  // taken.
  const Case cases[] = {
      {std::nullopt, "upload"},
      {"", "upload"},
      {"scan.png", "scan.png"},
      {"../../etc/passwd", "upload"},
      {"a..b.png", "upload"},
      {"/", "upload"},
      {"C:\\", "upload"},
      {"C:\\Users\\me\\扫描.png", "扫描.png"},
      {"dir/sub/scan.png/", "scan.png"},
      {"dir/scan.png/.", "scan.png"},
      {std::string("bad\xff.png"), "upload"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload_file_name(c.declared), c.name) << c.declared.value_or("(none)");
}

TEST(ServeMultipart, FileCeiling) {
  const uint64_t ceiling = 2 * 1048576;
  const std::string exact(ceiling, 'x');
  FormPart p;
  p.data = exact;
  EXPECT_EQ(read_file_field(p, ceiling).data.size(), ceiling);
  // One byte over is refused, though 2097153 / 1048576 rounds down and the message shows 2MB on
  // both sides.
  const std::string over(ceiling + 1, 'x');
  p.data = over;
  EXPECT_EQ(refusal([&] { read_file_field(p, ceiling); }), "文件过大（2MB），最大 2MB");
  const std::string three(3 * 1048576, 'x');
  p.data = three;
  EXPECT_EQ(refusal([&] { read_file_field(p, ceiling); }), "文件过大（3MB），最大 2MB");
}

TEST(ServeMultipart, TextFieldsDecodeAndTrim) {
  struct Case {
    std::string data;
    std::optional<std::string> content_type;
    std::optional<std::string> text;
    std::optional<std::string> trimmed;
  };
  const std::string utf16le_bom("\xFF\xFE\x2D\x4E\x87\x65", 6);  // "中文"
  // There is no byte-order mark here, so the charset in the content type has to decide the byte
  // order.
  const std::string utf16be("\x4E\x2D\x65\x87", 4);
  // text is what read_text_field gives and trimmed what the trimming reader gives: three spaces
  // are a value for the first and nothing for the second. A byte that does not decode turns into a
  // replacement character and is no refusal.
  const Case cases[] = {
      {"  m1 ", std::nullopt, "  m1 ", "m1"},
      {"   ", std::nullopt, "   ", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"\xE3\x80\x80m\xC2\xA0", std::nullopt, "\xE3\x80\x80m\xC2\xA0",
       "m"},  // ideographic and no-break spaces
      {utf16le_bom, std::nullopt, "中文", "中文"},
      {utf16be, "text/plain; charset=utf-16be", "中文", "中文"},
      {"\xD6\xD0", "text/plain; charset=gbk", "中", "中"},
      {"ok\xff", "text/plain; charset=no-such-set", "ok\xEF\xBF\xBD", "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    FormPart p;
    p.data = c.data;
    p.content_type = c.content_type;
    EXPECT_EQ(read_text_field(p, "model", 256), c.text) << c.data;
    EXPECT_EQ(read_trimmed_text_field(p, "model", 256), c.trimmed) << c.data;
  }
}

TEST(ServeMultipart, TextCeilingCountsUtf8Bytes) {
  FormPart p;
  const std::string ok(256, 'a'), over(257, 'a');
  p.data = ok;
  EXPECT_EQ(read_text_field(p, "model", 256)->size(), 256u);
  p.data = over;
  EXPECT_EQ(refusal([&] { read_text_field(p, "model", 256); }), "model 字段过长（上限 256 字节）");
  // 100 characters: 200 bytes as UTF-16, 300 as UTF-8.
  std::string utf16 = "\xFF\xFE";
  for (int i = 0; i < 100; ++i) utf16 += std::string("\x2D\x4E", 2);
  p.data = utf16;
  // The 202 bytes sent would pass under 256; the decoded 300 do not.
  EXPECT_EQ(refusal([&] { read_trimmed_text_field(p, "state", 256); }), "state 字段过长（上限 256 字节）");
}

TEST(ServeMultipart, WrittenFormsReadBack) {
  // The first field holds a line break, dashes, a zero byte and a final CRLF, which must all
  // survive; the explicit length 11 keeps the zero from ending the string.
  const std::vector<FormField> fields = {
      {"file", std::string("\x89PNG\r\n--\0\r\n", 11), "image"},
      {"model", "kestrel-ocr", std::nullopt},
      {"state", "", std::nullopt},
      {"na\"me", "x", "a\r\nb.png"},
  };
  const FormBody form = multipart_form(fields);
  Request req;
  req.headers["content-type"] = form.content_type;
  auto boundary = MultipartReader::boundary_of(req);
  ASSERT_TRUE(boundary);
  MultipartReader r(form.body, *boundary);
  auto parts = all_parts(r);
  EXPECT_FALSE(r.failed());
  ASSERT_EQ(parts.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(parts[i].data, fields[i].data) << i;
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].file_name, "image");
  EXPECT_EQ(parts[1].file_name, std::nullopt);
  // Quotes and line breaks cannot break out of the part's header.
  EXPECT_EQ(parts[3].name, "na%22me");
  // The reader does not undo the escapes, so the escaped form is what comes back.
  EXPECT_EQ(parts[3].file_name, "a%0D%0Ab.png");
}

}  // namespace
}  // namespace varo::serve
