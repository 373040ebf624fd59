// multipart/form-data bodies: the reader of the routes that take a file
// (part by part over the body the server has already buffered, with the
// size and length ceilings and the messages callers show) and the writer
// of the forms the service sends on to the local engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serve/router.h"

namespace varo::serve {

// One part as its headers declare it; `data` points into the request body.
struct FormPart {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string_view data;
  bool broken = false;  // the body ends inside this part's content
};

class MultipartReader {
 public:
  // The boundary of a multipart/form-data request, or none when the request
  // does not declare one.
  static std::optional<std::string> boundary_of(const Request& r);
  MultipartReader(std::string_view body, std::string boundary);

  // The next part; none at the end of the body or once the framing is broken
  // (failed() tells which).
  std::optional<FormPart> next();
  bool failed() const { return failed_; }

 private:
  std::string_view body_;
  std::string delimiter_;  // "--" + boundary
  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool failed_ = false;
};

// The upload of a file part.
struct Upload {
  std::string file_name;
  std::string data;
};

inline constexpr uint64_t kUploadCeiling = 209715200;  // 200 MiB

// The failures below are thrown as varo::Error::of(ApiError) with
// BAD_REQUEST and the message a client is shown.

// The part's declared file name cut to its last component; "upload" when
// there is none, it is not UTF-8, or it holds "..".
std::string upload_file_name(const std::optional<std::string>& declared);
Upload read_file_field(const FormPart& part, uint64_t ceiling);
// The first part named "file"; other parts are skipped.
Upload read_upload(MultipartReader& form);
// The part's text decoded by its charset (a byte-order mark decides);
// none when empty.
std::optional<std::string> read_text_field(const FormPart& part, const std::string& name, uint64_t ceiling);
// As read_text_field, trimmed; none when nothing is left.
std::optional<std::string> read_trimmed_text_field(const FormPart& part, const std::string& name,
                                                   uint64_t ceiling);

// The handler of a route whose body is a multipart form: a body that is not
// one is refused in plain text (400) before the handler runs.
using MultipartHandler = std::function<Answer(MultipartReader& form, const Request& r, ServiceState& s)>;
Handler multipart_route(MultipartHandler handler);

// One part of a form to send; a file part has a file name.
struct FormField {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
};
struct FormBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};
// The parts in the given order under a boundary found in none of them.
FormBody multipart_form(const std::vector<FormField>& fields);

}  // namespace varo::serve
