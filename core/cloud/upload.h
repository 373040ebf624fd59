// Large payloads (recorded audio above all) go to the cloud service as one
// zstd-compressed POST body with a few descriptive headers. When a proxy or
// tunnel broke the connection the upload is tried once more without any
// proxy; transport failures become messages that say what to check.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/http_post.h"

namespace varo {

class Error;

struct UploadTarget {
  std::string base_url;
  std::string token;         // sent as X-Internal-Token
  std::string path;          // below base_url
  std::string content_type;  // of the uncompressed payload
  std::string file_name;     // sent percent-encoded as X-Filename
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

// The zstd frame of `bytes`; throws varo::Error with the library's reason.
// Callers use level 3 and add "zstd 压缩失败".
std::string zstd_compress(std::string_view bytes, int level);
// The inverse, for the stand-in service and tests; throws varo::Error.
std::string zstd_decompress(std::string_view frame);

// base_url without trailing "/", one "/", path without leading "/".
std::string upload_url(const UploadTarget& target);
// Every byte except ASCII letters and digits as %XX.
std::string upload_file_name_header(std::string_view name);

// One POST; any status comes back as a reply, transport failures as
// HttpFailure (an unusable header counts as one).
HttpResult upload_send(const UploadTarget& target, const std::string& url, const std::string& body,
                       uint64_t original_size, bool no_proxy);

using UploadSender =
    std::function<HttpResult(const UploadTarget&, const std::string&, const std::string&, uint64_t, bool)>;
// upload_send, and once more without proxies when the failure names a proxy
// or tunnel. Throws the error of upload_error_message on failure.
HttpReply upload_with_proxy_fallback(const UploadTarget& target, const std::string& url,
                                     const std::string& body, uint64_t original_size,
                                     const UploadSender& send = upload_send);
// What to tell the user about a failed upload to `base_url`.
Error upload_error_message(const std::string& failure_text, const std::string& base_url);

}  // namespace varo
