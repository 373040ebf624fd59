// A small blocking HTTP client for the AI and account calls.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace varo {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpFailure {
  bool connect = false;    // the request never reached the server
  bool timed_out = false;  // no complete reply within the time limit
  std::string text;
};

// Sends one request. A transport failure is returned as HttpFailure;
// statuses are replies. Only http and https addresses are sent.
struct HttpResult {
  std::optional<HttpReply> reply;
  HttpFailure failure;
};
HttpResult http_send(const std::string& method, const std::string& url,
                     const std::map<std::string, std::string>& headers, const std::string& body,
                     std::chrono::milliseconds timeout);

}  // namespace varo
