// Recognition of one file by the cloud service's document task: create the
// task, upload the file, follow the task to its end, download the images the
// result lists. Nothing is written to disk here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "libs/platform/clock.h"

namespace varo {

struct CloudRecognitionSettings {
  std::string base_url;  // trailing "/" removed before use
  std::string api_key;   // "x-api-key" of every service request
  std::string mode = "quality";
  std::optional<std::string> pages;  // as the user wrote it
};

struct RecognizedImage {
  std::string path;  // "images/..."
  std::string bytes;
};

struct RecognitionResult {
  std::string markdown;                 // never empty
  std::vector<RecognizedImage> images;  // in the order their downloads finished
};

// MIME type by the lower-cased extension; "application/octet-stream" else.
std::string upload_mime_type(const std::string& file_name);
// Appends "&pages=" and the selection: blanks dropped, digits "," "-" kept,
// any other byte percent-encoded in upper case.
std::string pages_query_append(std::string url, const std::optional<std::string>& pages);
// "pdf-ocr.v1." + hex SHA-256 of digest, 0, mode, 0, trimmed pages, 0.
std::string recognition_idempotency_key(const std::string& file_digest, const std::string& mode,
                                        const std::optional<std::string>& pages);
// 401/403 (sign-in), 429 (quota, or the rate-limit message); none else.
std::optional<Error> cloud_refusal_error(int status, const std::string& body);
// Whether an image address named by a task result may be fetched: http(s)
// only; for a service that is not on this computer, https to a host that is
// not this computer or a private network.
bool image_url_allowed(const std::string& url, const std::string& base_url);

struct CloudPollTiming {
  std::chrono::milliseconds poll_interval{5000};
  std::chrono::seconds stall_limit{600};
  std::chrono::seconds request_timeout{600};
  std::chrono::seconds download_timeout{30};
};

// Throws varo::Error with the user's message (see the texts in the source).
RecognitionResult cloud_pdf_recognize(const std::filesystem::path& input,
                                      const CloudRecognitionSettings& settings,
                                      platform::Clock& clock = platform::system_clock(),
                                      const CloudPollTiming& timing = {});

}  // namespace varo
